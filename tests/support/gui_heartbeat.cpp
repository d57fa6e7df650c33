/*
 * Measures the GUI thread's lateness from /proc/thread-self/schedstat: each stamp pairs the steady
 * clock with the thread's run-queue wait, and own time is the wall difference less the queue
 * difference, floored at zero. The heartbeat's timer keeps the longest gap between ticks both
 * ways, while the event dispatcher's awake and aboutToBlock signals bracket each busy stretch of
 * the loop.
 */
#include "support/gui_heartbeat.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

namespace {
// /proc/thread-self/schedstat: time on a processor, time waiting on a run
// queue (both in ns), time slices. Read with the thread's own file.
std::int64_t ReadSchedStat(std::int64_t* cpuNs)
{
    // The descriptor is thread_local, so each thread opens its own file once; pread at offset 0
    // rereads fresh figures without seeking. When the open fails every read gives 0, so own time
    // equals the wall clock.
    thread_local int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = 0;
    char* end = nullptr;
    const std::int64_t cpu = std::strtoll(text, &end, 10);  // time on a processor
    // On a failed parse the result is 0 and cpuNs is left as it was.
    if (!end || end == text) return 0;
    if (cpuNs) *cpuNs = cpu;
    return std::strtoll(end, nullptr, 10);
}
std::int64_t ReadRunQueueNs() { return ReadSchedStat(nullptr); }
}  // namespace

std::int64_t GuiHeartbeat::RunQueueNs() { return ReadRunQueueNs(); }

void OwnStopwatch::Restart()
{
    wall_ = Clock::now();
    queueNs_ = ReadRunQueueNs();
}

OwnStopwatch::Clock::duration OwnStopwatch::Elapsed() const
{
    const auto wall = Clock::now() - wall_;
    const auto queued = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ReadRunQueueNs() - queueNs_));
    // The inner max drops a negative queue difference, the outer keeps the result non-negative:
    // 900 ms of wall time with 300 ms queued gives 600 ms.
    return std::max(Clock::duration{}, wall - std::max(Clock::duration{}, queued));
}

bool GuiHeartbeat::SeesRunQueue()
{
    return ::access("/proc/thread-self/schedstat", R_OK) == 0;
}

GuiHeartbeat::Stamp GuiHeartbeat::Now() const
{
    Stamp s{Clock::now(), 0, 0};
    s.queueNs = ReadSchedStat(&s.cpuNs);
    return s;
}

GuiHeartbeat::Clock::duration GuiHeartbeat::Own(const Stamp& from, const Stamp& to)
{
    const auto wall = to.wall - from.wall;
    const auto queued = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(to.queueNs - from.queueNs));
    return std::max(Clock::duration{}, wall - std::max(Clock::duration{}, queued));
}

GuiHeartbeat::GuiHeartbeat(std::chrono::milliseconds interval, Qt::TimerType type)
{
    start_ = last_ = Now();
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) {
        // awakeSeen_ keeps an aboutToBlock that comes before the first awake from being measured
        // from the zero awake_ stamp.
        awakeConn_ = QObject::connect(d, &QAbstractEventDispatcher::awake, [this] {
            awake_ = Now();
            awakeSeen_ = true;
        });
        blockConn_ = QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (!awakeSeen_) return;
            const Stamp now = Now();
            busiest_ = std::max(busiest_, Own(awake_, now));
            wallBusiest_ = std::max(wallBusiest_, now.wall - awake_.wall);
        });
    }
    timer_.setTimerType(type);
    timer_.setInterval(int(interval.count()));
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const Stamp now = Now();
        if (Own(last_, now) > longest_) {
            longest_ = Own(last_, now);
            // The processor time over that same gap is kept beside it for Print.
            longestCpu_ = std::chrono::nanoseconds(now.cpuNs - last_.cpuNs);
        }
        wallLongest_ = std::max(wallLongest_, now.wall - last_.wall);
        last_ = now;
        ++ticks_;
    });
    timer_.start();
}

GuiHeartbeat::~GuiHeartbeat()
{
    QObject::disconnect(awakeConn_);
    QObject::disconnect(blockConn_);
}

long GuiHeartbeat::RunQueueMs() const { return long((ReadRunQueueNs() - start_.queueNs) / 1000000); }

bool GuiHeartbeat::WaitForTicks(int n, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (ticks_.load() < n) {
        if (Clock::now() >= end) return false;
        // Runs events for at most 20 ms per pass so the timer can fire; ticks_ is atomic, so the
        // loop can read it safely.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void GuiHeartbeat::Print(const char* what) const
{
    std::printf("[ figure ] %s: %d ticks of %d ms; latest tick %ld ms late in the GUI thread's own time (%ld ms by "
                "the wall clock, %ld ms of it on a processor); busiest stretch %ld ms own (%ld ms wall); run-queue wait %ld ms%s\n",
                what, ticks_.load(), IntervalMs(), LateMs(), WallLateMs(), Ms(longestCpu_), BusiestMs(), WallBusiestMs(), RunQueueMs(),
                SeesRunQueue() ? "" : " (not told by the kernel)");
}

}  // namespace testsupport
