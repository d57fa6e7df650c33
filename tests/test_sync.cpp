#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/sync.h"
#include "platform/thread.h"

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
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(EndThreadBounded(stuck, 30));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // the thread is stuck for good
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
