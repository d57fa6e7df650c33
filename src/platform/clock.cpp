/*
 * Supplies the 32-bit millisecond tick and the local date and time. GetTickCount asks the source
 * installed by SetTickSource first and falls back to the steady clock. Both take the same lock, so
 * a tick read never sees a source that is half replaced.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace plat {

namespace {
std::mutex g_tickLock;
std::function<uint32_t()> g_tickSource;
}  // namespace

uint32_t GetTickCount()
{
    {
        std::lock_guard<std::mutex> g(g_tickLock);
        // The source runs while the lock is held, so a source that calls GetTickCount or
        // SetTickSource would block on the lock.
        if (g_tickSource) return g_tickSource();
    }
    using namespace std::chrono;
    // Only the low 32 bits of the millisecond count are kept, so the value wraps around.
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetTickSource(std::function<uint32_t()> source)
{
    std::lock_guard<std::mutex> g(g_tickLock);
    g_tickSource = std::move(source);
}

void GetLocalTime(SYSTEMTIME* out)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    out->wYear = uint16_t(tm.tm_year + 1900);
    out->wMonth = uint16_t(tm.tm_mon + 1);
    out->wDayOfWeek = uint16_t(tm.tm_wday);
    out->wDay = uint16_t(tm.tm_mday);
    out->wHour = uint16_t(tm.tm_hour);
    out->wMinute = uint16_t(tm.tm_min);
    out->wSecond = uint16_t(tm.tm_sec);
    // Microseconds are truncated to milliseconds, so 999999 µs gives 999.
    out->wMilliseconds = uint16_t(tv.tv_usec / 1000);
}

}  // namespace plat
