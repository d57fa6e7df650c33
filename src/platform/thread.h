#pragma once
// Worker threads with a bounded end.
//
// There is no safe way to kill a thread, so a thread that does not end within
// its bound is left running on its own (detached): everything it uses must be
// held through shared ownership. Such a thread is reported with exit code 31.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sync.h"

namespace plat {

constexpr uint32_t STILL_ACTIVE = 259;
constexpr uint32_t TERMINATED_EXIT_CODE = 31;
// The shortest wait of a bounded end (see EndThreadBounded).
constexpr uint32_t kMinimumEndWaitMs = 250;
// The longest a bounded end waits by the clock for a thread that stands ready
// to run without being given a processor, beyond its bound.
constexpr uint32_t kMaximumEndWaitExtraMs = 10000;

class ThreadObject {
public:
    uint32_t Id() const { return m_id; }
    bool HasEnded() const { return m_done->IsSet(); }
    uint32_t ExitCode() const { return m_exitCode.load(); }
    // Manual-reset event set once the routine has returned; wait on it to join.
    Waitable* EndedEvent() const { return m_done.get(); }
    // Set when a bounded end gave the thread up; the thread then leaves
    // everything shared alone (see ThisThreadGivenUp).
    bool GivenUp() const { return m_givenUp.load(); }

private:
    friend std::shared_ptr<ThreadObject> CreateThread(std::function<uint32_t()>, uint32_t*);
    friend bool EndThreadBounded(std::shared_ptr<ThreadObject>&, uint32_t);
    uint32_t m_id = 0;
    std::atomic<int> m_kernelId{0};  // the kernel's id of the thread, once it runs
    std::atomic<uint32_t> m_exitCode{STILL_ACTIVE};
    std::atomic<bool> m_givenUp{false};
    EventHandle m_done = CreateEvent(true, false);
};

using ThreadHandle = std::shared_ptr<ThreadObject>;

// Starts `routine` on a new thread; returns null when the thread cannot be created.
ThreadHandle CreateThread(std::function<uint32_t()> routine, uint32_t* threadId = nullptr);

// Names the calling thread as tools show it (at most 15 characters are kept);
// nothing else depends on it.
void NameThisThread(const char* name);

inline int WaitForSingleObject(const ThreadHandle& h, uint32_t timeoutMs)
{
    return h ? WaitForSingleObject(h->EndedEvent(), timeoutMs) : WAIT_FAILED;
}

// The bounded end of a thread: when `handle` is set, wait up to `ms` (at least
// kMinimumEndWaitMs) for it; if it has not ended, give it up with exit code 31. The handle is reset either
// way. Returns true when the thread ended by itself (or there was none).
// The bound is the thread's own time: the time it stood ready to run without
// being given a processor (a busy machine) does not count, since it could not
// end then; by the clock the wait is at most kMaximumEndWaitExtraMs longer.
bool EndThreadBounded(ThreadHandle& handle, uint32_t ms);

// Threads given up by a bounded end since the process started.
uint32_t AbandonedThreadCount();

// True on a thread (started by CreateThread) that a bounded end has given up:
// such a thread must not touch shared state any more and should return.
bool ThisThreadGivenUp();

// Waits up to `ms` for every thread that was given up and is still running.
// True when none runs any more: state that such a thread might still use may
// then be freed.
bool WaitForGivenUpThreads(uint32_t ms);

}  // namespace plat
