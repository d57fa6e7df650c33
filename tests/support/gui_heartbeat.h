#pragma once
// A timer on the GUI thread that tells how late its ticks came and how long
// the event loop stayed away from its wait for events, each two ways: by the
// wall clock, and by the GUI thread's own time, which is the wall-clock time
// less the time the thread stood ready to run without being given a processor
// (the scheduler's run-queue wait). Work, a wait on the network, on a lock or
// a sleep on the GUI thread count in both; the scheduling delays of a loaded
// machine (other test programs, a sanitizer build beside) count only in the
// wall clock. Where the kernel does not tell the run-queue wait, both are
// the wall clock.
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace testsupport {

// A bound on a thread's own time (or a heartbeat's lateness in it) for work
// that must not wait: a wait of a second on that thread exceeds it, while the
// work itself, slowed by a loaded machine or a sanitizer build, stays well
// below.
constexpr long kNoWaitOwnMs = 700;
// The same for a shut-down that tells threads to end and waits for them: the
// ending threads' own wait for a processor counts in the waiter's own time, so
// a loaded machine stretches it further; a wait of a second still exceeds it.
constexpr long kShutdownOwnMs = 850;

// The calling thread's own time since the stopwatch was made (or Restart):
// the wall clock less the thread's run-queue wait. Work, sleeps and waits (on
// the network, a lock, a time-out) count; standing ready without a processor
// does not. Read it on the thread that made it.
class OwnStopwatch {
public:
    using Clock = std::chrono::steady_clock;
    OwnStopwatch() { Restart(); }
    void Restart();
    Clock::duration Elapsed() const;
    long ElapsedMs() const
    {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed()).count());
    }
    // The wall clock since the start, for a test's output.
    long WallMs() const
    {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wall_).count());
    }

private:
    Clock::time_point wall_{};
    std::int64_t queueNs_ = 0;
};

class GuiHeartbeat {
public:
    using Clock = std::chrono::steady_clock;
    explicit GuiHeartbeat(std::chrono::milliseconds interval, Qt::TimerType type = Qt::CoarseTimer);
    ~GuiHeartbeat();
    GuiHeartbeat(const GuiHeartbeat&) = delete;
    GuiHeartbeat& operator=(const GuiHeartbeat&) = delete;

    // The ticks so far (may be read from any thread).
    int Ticks() const { return ticks_.load(); }
    int IntervalMs() const { return timer_.interval(); }
    // The longest gap between two ticks (from the start to the first one
    // included), in the GUI thread's own time and by the wall clock.
    Clock::duration Longest() const { return longest_; }
    Clock::duration WallLongest() const { return wallLongest_; }
    // How much later than the interval the latest tick came.
    long LateMs() const { return Ms(longest_) - IntervalMs(); }
    long WallLateMs() const { return Ms(wallLongest_) - IntervalMs(); }
    // The longest stretch the event loop spent between waking and its next
    // wait for events.
    long BusiestMs() const { return Ms(busiest_); }
    long WallBusiestMs() const { return Ms(wallBusiest_); }
    // The GUI thread's run-queue wait since the start.
    long RunQueueMs() const;
    // True when the kernel tells the run-queue wait (else own time = wall clock).
    static bool SeesRunQueue();
    // Runs the GUI thread's events until `n` ticks have come, at most `ms`.
    bool WaitForTicks(int n, int ms);
    // One line for a test's output: the figures above.
    void Print(const char* what) const;

    // The calling thread's run-queue wait so far (0 where it is not told).
    static std::int64_t RunQueueNs();

private:
    static long Ms(Clock::duration d)
    {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    // Now on the GUI thread's own clock: wall clock less the run-queue wait.
    struct Stamp {
        Clock::time_point wall;
        std::int64_t queueNs;
        std::int64_t cpuNs;
    };
    Stamp Now() const;
    static Clock::duration Own(const Stamp& from, const Stamp& to);

    QTimer timer_;
    std::atomic<int> ticks_{0};
    Stamp start_{}, last_{}, awake_{};
    bool awakeSeen_ = false;
    Clock::duration longest_{}, longestCpu_{}, wallLongest_{}, busiest_{}, wallBusiest_{};
    QMetaObject::Connection awakeConn_, blockConn_;
};

}  // namespace testsupport
