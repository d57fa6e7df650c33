#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "support/gui_heartbeat.h"

using namespace plat;

TEST(Semaphore, RefusesReleasePastMaximumAndCountsDown)
{
    auto s = CreateSemaphore(1, 2);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Release(1));
    EXPECT_FALSE(s->Release(1));  // would pass the maximum of 2
    EXPECT_EQ(s->Count(), 2);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(CreateSemaphore(3, 2));  // initial above maximum
}

TEST(Event, AutoResetWakesOneWaitManualStaysSet)
{
    auto autoEv = CreateEvent(false, true);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
    auto manual = CreateEvent(true, false);
    manual->Set();
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    manual->Reset();
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST(WaitAny, ReturnsLowestSignalledIndexAndConsumesOnlyIt)
{
    auto a = CreateEvent(false, false), b = CreateEvent(false, true), c = CreateEvent(false, true);
    EXPECT_EQ(WaitForAny({a.get(), b.get(), c.get()}, 0), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(c->IsSet());
    EXPECT_EQ(WaitForAny({a.get(), b.get(), c.get()}, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForAny({a.get(), b.get(), c.get()}, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects({}, false, 0), WAIT_FAILED);
}

TEST(WaitAll, ConsumesAllOnlyWhenAllAreSignalled)
{
    auto s = CreateSemaphore(1, 1);
    auto e = CreateEvent(false, false);
    EXPECT_EQ(WaitForMultipleObjects({s.get(), e.get()}, true, 20), WAIT_TIMEOUT);
    EXPECT_EQ(s->Count(), 1);  // not taken by the failed wait
    e->Set();
    EXPECT_EQ(WaitForMultipleObjects({s.get(), e.get()}, true, 0), WAIT_OBJECT_0);
    EXPECT_EQ(s->Count(), 0);
}

TEST(Wait, TimesOutAfterAboutItsTimeAndWakesOnSignalFromAnotherThread)
{
    auto e = CreateEvent(false, false);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e, 50), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));

    auto th = CreateThread([e] {
        Sleep(20);
        e->Set();
        return 0u;
    });
    EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(EndThreadBounded(th, 5000));
}

TEST(Mutex, IsRecursiveForItsOwnerAndExcludesOthers)
{
    auto m = std::make_shared<Mutex>();
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
    std::atomic<int> other{-2};
    auto th = CreateThread([m, &other] {
        other = WaitForSingleObject(m.get(), 0);
        return 0u;
    });
    EndThreadBounded(th, 5000);
    EXPECT_EQ(other.load(), WAIT_TIMEOUT);
    EXPECT_TRUE(m->Release());
    EXPECT_TRUE(m->Release());
    EXPECT_FALSE(m->Release());
}

TEST(Thread, BoundedEndOfAStuckThreadGivesUpWithCode31AndKeepsItsObjectsAlive)
{
    auto stop = CreateEvent(true, false);
    auto started = CreateEvent(true, false);
    ThreadHandle stuck = CreateThread([stop, started] {
        started->Set();
        WaitForSingleObject(stop, INFINITE_WAIT);  // deaf to everything but `stop`
        return 7u;
    });
    ASSERT_TRUE(stuck);
    ASSERT_EQ(WaitForSingleObject(started, 5000), WAIT_OBJECT_0);
    ThreadHandle observer = stuck;
    uint32_t before = AbandonedThreadCount();
    testsupport::OwnStopwatch own;
    EXPECT_FALSE(EndThreadBounded(stuck, 30));
    // The thread is stuck for good: the end gives it up after its bound (at
    // least kMinimumEndWaitMs), counted in the waiting thread's own time so
    // that a loaded machine does not stretch it; a wait of a second more
    // exceeds this.
    std::printf("the bounded end: %ld ms own time, %ld ms by the clock\n", own.ElapsedMs(), own.WallMs());
    EXPECT_GE(own.WallMs(), long(kMinimumEndWaitMs));
    EXPECT_LT(own.ElapsedMs(), long(kMinimumEndWaitMs) + testsupport::kNoWaitOwnMs);
    EXPECT_FALSE(stuck);
    EXPECT_EQ(observer->ExitCode(), TERMINATED_EXIT_CODE);
    EXPECT_EQ(AbandonedThreadCount(), before + 1);
    stop->Set();  // the detached thread still finishes safely
    EXPECT_EQ(WaitForSingleObject(observer, 5000), WAIT_OBJECT_0);
}

TEST(Thread, BoundedEndOfAFinishedThreadKeepsItsExitCode)
{
    ThreadHandle t = CreateThread([] { return 5u; });
    ThreadHandle observer = t;
    EXPECT_TRUE(EndThreadBounded(t, 5000));
    EXPECT_EQ(observer->ExitCode(), 5u);
    ThreadHandle none;
    EXPECT_TRUE(EndThreadBounded(none, 10));  // no thread: nothing to do
}

// A thread told to end that stands ready to run but is given no processor (a
// busy machine) could not end yet: the bounded end waits for it rather than
// giving it up. Here it shares one processor with four threads that keep it
// busy for a second, and runs only when nothing else wants to.
TEST(Thread, BoundedEndWaitsForAThreadThatGetsNoProcessor)
{
    cpu_set_t mine;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof mine, &mine), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mine)) ++cpu;
    ASSERT_LT(cpu, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);

    auto ready = CreateEvent(true, false);
    auto wake = CreateEvent(true, false);
    auto idleThread = std::make_shared<pthread_t>();
    ThreadHandle idle = CreateThread([ready, wake, idleThread] {
        *idleThread = pthread_self();
        ready->Set();
        WaitForSingleObject(wake, INFINITE_WAIT);
        return 4u;
    });
    ASSERT_TRUE(idle);
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    sched_param none{};
    ASSERT_EQ(pthread_setschedparam(*idleThread, SCHED_IDLE, &none), 0);
    ASSERT_EQ(pthread_setaffinity_np(*idleThread, sizeof one, &one), 0);
    std::atomic<int> spinning{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    std::vector<std::thread> busy;
    for (int i = 0; i < 4; ++i)
        busy.emplace_back([&, one, mine] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            spinning.fetch_add(1);
            while (std::chrono::steady_clock::now() < until) {
            }
            // The last to stop makes the thread an ordinary one again, free
            // to run anywhere (a loaded machine may keep every processor busy).
            if (spinning.fetch_sub(1) == 1) {
                sched_param normal{};
                pthread_setschedparam(*idleThread, SCHED_OTHER, &normal);
                pthread_setaffinity_np(*idleThread, sizeof mine, &mine);
            }
        });
    while (spinning.load() < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ThreadHandle observer = idle;
    const uint32_t before = AbandonedThreadCount();
    wake->Set();
    const bool ended = EndThreadBounded(idle, 10);
    for (auto& t : busy) t.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(AbandonedThreadCount(), before);
    EXPECT_EQ(WaitForSingleObject(observer, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(observer->ExitCode(), 4u);
}
