#pragma once
// The 32-bit millisecond tick (wraps after about 49.7 days) and the local
// date/time record used by the device clock, file names and the logs.
#include <cstdint>
#include <functional>

namespace plat {

uint32_t GetTickCount();

// Tests may replace the tick source (for example a clock that runs faster);
// pass nullptr to restore the steady clock.
void SetTickSource(std::function<uint32_t()> source);

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

void GetLocalTime(SYSTEMTIME* out);

}  // namespace plat
