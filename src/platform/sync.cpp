#include "platform/sync.h"

#include <algorithm>
#include <array>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plat {

// One lock guards the state of every synchronisation object; each waiting
// thread has its own condition variable, registered with the objects it waits
// for, so a signal wakes only the threads that wait for that object.
namespace {
std::mutex& syncLock()
{
    static std::mutex m;
    return m;
}
}  // namespace

// A thread's waiter lives as long as the thread or a signal about to wake
// it, whichever is longer: a signal wakes its waiters after letting go of the
// lock, when a waiter that timed out meanwhile may have returned.
struct Waiter : std::enable_shared_from_this<Waiter> {
    std::condition_variable cv;
};

class Wakeups {
public:
    Wakeups() = default;
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;
    ~Wakeups()
    {
        for (size_t i = 0; i < m_count; ++i) m_first[i]->cv.notify_one();
        for (const auto& w : m_more) w->cv.notify_one();
    }
    void Add(Waiter* w)
    {
        if (m_count < m_first.size()) m_first[m_count++] = w->shared_from_this();
        else m_more.push_back(w->shared_from_this());
    }

private:
    std::array<std::shared_ptr<Waiter>, 4> m_first;  // the usual case allocates nothing
    size_t m_count = 0;
    std::vector<std::shared_ptr<Waiter>> m_more;
};

void Waitable::wakeWaitersLocked(Wakeups& wake)
{
    for (Waiter* w : m_waiters) wake.Add(w);
}

// Each signal below declares its Wakeups before taking the lock, so the lock
// is let go first and the waiters are woken after.
void Event::Set()
{
    Wakeups wake;
    std::lock_guard<std::mutex> g(syncLock());
    m_signalled = true;
    wakeWaitersLocked(wake);
}

void Event::Reset()
{
    std::lock_guard<std::mutex> g(syncLock());
    m_signalled = false;
}

bool Event::IsSet() const
{
    std::lock_guard<std::mutex> g(syncLock());
    return m_signalled;
}

bool Semaphore::Release(long count, long* previous)
{
    Wakeups wake;
    std::lock_guard<std::mutex> g(syncLock());
    if (previous) *previous = m_count;
    if (count <= 0 || m_count + count > m_max) return false;
    m_count += count;
    wakeWaitersLocked(wake);
    return true;
}

long Semaphore::Count() const
{
    std::lock_guard<std::mutex> g(syncLock());
    return m_count;
}

Mutex::Mutex(bool initiallyOwned)
{
    if (initiallyOwned) {
        m_owner = std::this_thread::get_id();
        m_recursion = 1;
    }
}

bool Mutex::isSignalledLocked() const
{
    return m_recursion == 0 || m_owner == std::this_thread::get_id();
}

void Mutex::consumeLocked()
{
    m_owner = std::this_thread::get_id();
    ++m_recursion;
}

bool Mutex::Release()
{
    Wakeups wake;
    std::lock_guard<std::mutex> g(syncLock());
    if (m_recursion == 0 || m_owner != std::this_thread::get_id()) return false;
    if (--m_recursion == 0) {
        m_owner = std::thread::id();
        wakeWaitersLocked(wake);
    }
    return true;
}

int WaitForMultipleObjects(const std::vector<Waitable*>& objects, bool waitAll, uint32_t timeoutMs)
{
    if (objects.empty()) return WAIT_FAILED;
    for (Waitable* o : objects)
        if (!o) return WAIT_FAILED;

    using clock = std::chrono::steady_clock;
    const bool infinite = timeoutMs == INFINITE_WAIT;
    const auto deadline = clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);

    // One waiter per thread, made once: a wait allocates nothing.
    thread_local const std::shared_ptr<Waiter> t_self = std::make_shared<Waiter>();
    Waiter& self = *t_self;
    std::unique_lock<std::mutex> lk(syncLock());
    bool registered = false;
    auto unregister = [&] {
        if (!registered) return;
        for (Waitable* o : objects) {
            auto& w = o->m_waiters;
            w.erase(std::remove(w.begin(), w.end(), &self), w.end());
        }
        registered = false;
    };

    for (;;) {
        if (waitAll) {
            bool all = std::all_of(objects.begin(), objects.end(),
                                   [](Waitable* o) { return o->isSignalledLocked(); });
            if (all) {
                for (Waitable* o : objects) o->consumeLocked();
                unregister();
                return WAIT_OBJECT_0;
            }
        } else {
            for (size_t i = 0; i < objects.size(); ++i) {
                if (objects[i]->isSignalledLocked()) {
                    objects[i]->consumeLocked();
                    unregister();
                    return WAIT_OBJECT_0 + int(i);
                }
            }
        }
        if (!infinite && clock::now() >= deadline) {
            unregister();
            return WAIT_TIMEOUT;
        }
        if (!registered) {
            for (Waitable* o : objects) o->m_waiters.push_back(&self);
            registered = true;
        }
        if (infinite)
            self.cv.wait(lk);
        else
            self.cv.wait_until(lk, deadline);
    }
}

int WaitForSingleObject(Waitable* object, uint32_t timeoutMs)
{
    // The list keeps its storage per thread, so a wait allocates nothing.
    thread_local std::vector<Waitable*> list;
    list.assign(1, object);
    return WaitForMultipleObjects(list, false, timeoutMs);
}

int WaitForAny(std::initializer_list<Waitable*> objects, uint32_t timeoutMs)
{
    thread_local std::vector<Waitable*> list;
    list.assign(objects);
    return WaitForMultipleObjects(list, false, timeoutMs);
}

void Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace plat
