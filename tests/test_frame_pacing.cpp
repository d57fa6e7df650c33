// The show thread's frame-pacing timer: off for every model, and when it is
// turned on it ticks, paces the show thread and stops cleanly.
#include <gtest/gtest.h>

#include <string>

#include "kernel/frame_pacing.h"

namespace {

TEST(FramePacingTimer, NoModelTurnsItOn)
{
    for (const char* model : {"ZK10", "ZK11", "ZK20", "ZK30", "ZK40", "ZK50", "ZK60", "ZK70", "ZK80", ""}) {
        SCOPED_TRACE(model);
        FramePacingTimer timer;
        timer.Init();
        EXPECT_EQ(timer.m_wResolution, 1);
        timer.Start(model);
        EXPECT_EQ(timer.m_dwTimerId, 0u);
        EXPECT_EQ(timer.Wait(), -1);
        timer.Stop();
    }
}

TEST(FramePacingTimer, TurnedOnItTicksUntilStopped)
{
    FramePacingTimer timer;
    timer.Init();
    timer.m_dwEnabled = 1;
    timer.Start("ZK40");  // this model clears the flag
    EXPECT_EQ(timer.Wait(), -1);

    timer.m_dwEnabled = 1;
    timer.Start("ZK60");
    EXPECT_NE(timer.m_dwTimerId, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(timer.Wait(), 0);
    timer.Stop();
    EXPECT_EQ(timer.m_dwTimerId, 0u);
    EXPECT_EQ(timer.Wait(), -1);  // no event left to wait for
    timer.Stop();                 // a second stop is harmless
    FramePacingTimer::TimerProc();  // a late tick with no timer is ignored
}

}  // namespace
