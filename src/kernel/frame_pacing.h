#pragma once
// The frame-pacing timer of the show thread. When enabled, a 1-ms periodic
// tick sets an auto-reset event and the show thread shows each picture no
// sooner than its interval after the previous one. No device model enables
// it: Start leaves it off, Wait answers -1, and every picture is shown as
// soon as it is decoded (by the decode thread itself).
#include <atomic>
#include <string_view>
#include <thread>

#include "kernel/types.h"
#include "platform/sync.h"

class FramePacingTimer {
public:
    FramePacingTimer() = default;
    ~FramePacingTimer() { Stop(); }
    FramePacingTimer(const FramePacingTimer&) = delete;
    FramePacingTimer& operator=(const FramePacingTimer&) = delete;

    // Timer resolution for the process: the finest period the tick source
    // offers (1 ms here).
    void Init();
    // Model code (product id): the ZK10 family and ZK40 keep the timer off;
    // no model turns it on. When the enabled flag is set, creates the tick
    // event and starts the 1-ms tick.
    void Start(std::string_view model);
    // -1 when not enabled; 0 when a tick arrives within 200 ms; 1 when not.
    int Wait();
    // Ends the tick and closes its event (any number of times).
    void Stop();
    // The tick: sets the process-wide tick event.
    static void TimerProc();

    WORD m_wResolution = 1;
    DWORD m_dwTimerId = 0;
    plat::EventHandle m_hTickEvent;  // changed only under the pacing lock
    std::atomic<DWORD> m_dwEnabled{0};

private:
    std::thread m_tick;
    std::atomic<bool> m_stopTick{false};
};
