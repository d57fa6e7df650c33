/*
 * Runs a 1-ms tick thread that sets an event published in a file-wide handle, so that the static
 * TimerProc can reach it, while Wait blocks on that event for up to 200 ms. The pacing lock guards
 * every read and change of both event handles.
 */
#include "kernel/frame_pacing.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "kernel/device_identity.h"

namespace {
// The tick event, shared with the tick callback.
std::mutex g_pacingLock;
plat::EventHandle g_hPacingEvent;
DWORD g_nextTimerId = 1;
}  // namespace

void FramePacingTimer::Init()
{
    // The tick source is a thread sleeping in milliseconds: periods from
    // 1 ms to 1 s; the finest one is used.
    constexpr WORD kMinimumPeriod = 1, kMaximumPeriod = 1000;
    m_wResolution = std::min<WORD>(std::max<WORD>(kMinimumPeriod, 1), kMaximumPeriod);
}

void FramePacingTimer::Start(std::string_view model)
{
    if (IsZK10Family(model) || IsZK40(model)) m_dwEnabled = 0;
    // A nonzero m_dwTimerId marks a running tick, so a second Start does nothing; ids start at 1.
    if (!m_dwEnabled || m_dwTimerId) return;
    {
        std::lock_guard<std::mutex> g(g_pacingLock);
        m_hTickEvent = plat::CreateEvent(false, false);
        g_hPacingEvent = m_hTickEvent;
        m_dwTimerId = g_nextTimerId++;
    }
    // Cleared before the thread starts, because an earlier Stop left it set.
    m_stopTick = false;
    const auto period = std::chrono::milliseconds(1);
    m_tick = std::thread([this, period] {
        // Sleeping until absolute deadlines keeps the period from drifting. After a late wake-up
        // the following deadlines are already due, so missed ticks are made up at once.
        auto next = std::chrono::steady_clock::now();
        while (!m_stopTick.load()) {
            next += period;
            std::this_thread::sleep_until(next);
            TimerProc();
        }
    });
}

int FramePacingTimer::Wait()
{
    if (!m_dwEnabled) return -1;
    plat::EventHandle tick;
    {
        std::lock_guard<std::mutex> g(g_pacingLock);  // Stop may close the event meanwhile
        tick = m_hTickEvent;
    }
    if (!tick) return -1;
    return plat::WaitForSingleObject(tick, 200) == plat::WAIT_OBJECT_0 ? 0 : 1;
}

void FramePacingTimer::Stop()
{
    if (m_tick.joinable()) {
        m_stopTick = true;
        m_tick.join();
    }
    m_dwTimerId = 0;
    std::lock_guard<std::mutex> g(g_pacingLock);
    // The shared handle is cleared only while it still holds this timer's event. The join above
    // ensures this timer's thread runs no further tick.
    if (m_hTickEvent && g_hPacingEvent == m_hTickEvent) g_hPacingEvent.reset();
    m_hTickEvent.reset();
}

void FramePacingTimer::TimerProc()
{
    std::lock_guard<std::mutex> g(g_pacingLock);
    if (g_hPacingEvent) g_hPacingEvent->Set();
}
