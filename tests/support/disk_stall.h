#pragma once
// A disk that stops answering, for the record writers (kernel/file_write.h):
// once frozen, every write and flush waits until the test lets it go (at most
// `cap`, so a test never hangs); with a slow flush, each flush takes `delay`.
// The state is shared with the hook, so a writer still inside it when the
// test ends finds it alive.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kernel/file_write.h"

class DiskStall {
public:
    using Clock = std::chrono::steady_clock;
    DiskStall() : m_s(std::make_shared<State>())
    {
        auto s = m_s;
        SetDiskHookForTest([s](DiskStep step) { s->Hold(step); });
    }
    ~DiskStall()
    {
        LetGo();
        SetDiskHookForTest(nullptr);
    }
    DiskStall(const DiskStall&) = delete;
    DiskStall& operator=(const DiskStall&) = delete;

    // Every write and flush from now on waits until LetGo (or `cap`).
    void Freeze(std::chrono::milliseconds cap)
    {
        std::lock_guard<std::mutex> l(m_s->m);
        m_s->frozen = true;
        m_s->released = false;
        m_s->until = Clock::now() + cap;
    }
    // Every flush from now on takes `delay` (a write is not slowed).
    void SlowFlush(std::chrono::milliseconds delay)
    {
        std::lock_guard<std::mutex> l(m_s->m);
        m_s->flushDelay = delay;
        m_s->released = false;
    }
    // The disk answers again: every held writer goes on.
    void LetGo()
    {
        std::lock_guard<std::mutex> l(m_s->m);
        m_s->released = true;
        m_s->frozen = false;
        m_s->flushDelay = std::chrono::milliseconds(0);
        m_s->cv.notify_all();
    }
    // Waits (at most `ms`) until a writer is held; true when one is.
    bool WaitHeld(int ms)
    {
        std::unique_lock<std::mutex> l(m_s->m);
        return m_s->cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_s->held > 0; });
    }
    int Held() const
    {
        std::lock_guard<std::mutex> l(m_s->m);
        return m_s->held;
    }

private:
    struct State {
        mutable std::mutex m;
        std::condition_variable cv;
        bool frozen = false;
        bool released = false;
        Clock::time_point until;
        std::chrono::milliseconds flushDelay{0};
        int held = 0;  // writers inside the hook now

        void Hold(DiskStep step)
        {
            std::unique_lock<std::mutex> l(m);
            Clock::time_point end;
            if (frozen)
                end = until;
            else if (step == DiskStep::Sync && flushDelay.count() > 0)
                end = Clock::now() + flushDelay;
            else
                return;
            ++held;
            cv.notify_all();
            cv.wait_until(l, end, [&] { return released; });
            --held;
            cv.notify_all();
        }
    };
    std::shared_ptr<State> m_s;
};
