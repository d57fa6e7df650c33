#pragma once
// Events, semaphores, mutexes and waits with time-outs, in the manner of the
// Windows kernel objects the client was designed around.
//
// Objects are held through shared handles (std::shared_ptr), so a thread that
// waits keeps the object alive even when its owner "closes" (resets) the
// handle meanwhile. A wait-any returns the lowest signalled index.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace plat {

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;
constexpr int WAIT_OBJECT_0 = 0;
constexpr int WAIT_TIMEOUT = 258;
constexpr int WAIT_FAILED = -1;

struct Waiter;
class Wakeups;

// Anything a thread can wait for.
class Waitable {
public:
    virtual ~Waitable() = default;
    Waitable() = default;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

protected:
    friend int WaitForMultipleObjects(const std::vector<Waitable*>&, bool, uint32_t);
    // Called with the global sync lock held.
    virtual bool isSignalledLocked() const = 0;
    virtual void consumeLocked() = 0;  // take one signal (auto-reset, semaphore count)
    // Gathers the threads that wait for this object; they are woken once the
    // lock is let go (a woken thread then finds the lock free).
    void wakeWaitersLocked(Wakeups& wake);
    std::vector<Waiter*> m_waiters;
};

class Event : public Waitable {
public:
    Event(bool manualReset, bool initialState) : m_manual(manualReset), m_signalled(initialState) {}
    void Set();
    void Reset();
    bool IsSet() const;

protected:
    bool isSignalledLocked() const override { return m_signalled; }
    void consumeLocked() override { if (!m_manual) m_signalled = false; }

private:
    const bool m_manual;
    bool m_signalled;
};

class Semaphore : public Waitable {
public:
    Semaphore(long initial, long maximum) : m_count(initial), m_max(maximum) {}
    // Adds `count`; refuses (returns false, count unchanged) past the maximum.
    bool Release(long count = 1, long* previous = nullptr);
    long Count() const;
    long Maximum() const { return m_max; }

protected:
    bool isSignalledLocked() const override { return m_count > 0; }
    void consumeLocked() override { --m_count; }

private:
    long m_count;
    const long m_max;
};

// A recursive mutex with owner tracking (like a Win32 mutex): a wait acquires it.
class Mutex : public Waitable {
public:
    explicit Mutex(bool initiallyOwned = false);
    bool Release();  // false when the caller does not own it

protected:
    bool isSignalledLocked() const override;
    void consumeLocked() override;

private:
    std::thread::id m_owner;
    int m_recursion = 0;
};

using EventHandle = std::shared_ptr<Event>;
using SemaphoreHandle = std::shared_ptr<Semaphore>;
using MutexHandle = std::shared_ptr<Mutex>;

inline EventHandle CreateEvent(bool manualReset, bool initialState)
{
    return std::make_shared<Event>(manualReset, initialState);
}
inline SemaphoreHandle CreateSemaphore(long initial, long maximum)
{
    if (initial < 0 || maximum <= 0 || initial > maximum) return nullptr;
    return std::make_shared<Semaphore>(initial, maximum);
}

// Returns WAIT_OBJECT_0 + index of the (lowest) object that ended the wait,
// WAIT_TIMEOUT, or WAIT_FAILED for an empty list or a null object.
// waitAll: all objects must be signalled at once; they are then all consumed.
int WaitForMultipleObjects(const std::vector<Waitable*>& objects, bool waitAll, uint32_t timeoutMs);

template <class H>
Waitable* raw(const std::shared_ptr<H>& h) { return h.get(); }

int WaitForSingleObject(Waitable* object, uint32_t timeoutMs);
template <class H>
int WaitForSingleObject(const std::shared_ptr<H>& h, uint32_t timeoutMs) { return WaitForSingleObject(h.get(), timeoutMs); }

// Convenience for shared handles: wait for any of them.
int WaitForAny(std::initializer_list<Waitable*> objects, uint32_t timeoutMs);

void Sleep(uint32_t ms);

}  // namespace plat
