// PlatformDateTime.cpp - the calendar time of the host clock, local and universal.

#include "Win32Kernel.h"

#include <ctime>

namespace
{
// Both fields below a second and above it come from a single clock_gettime reading, so they can't
// straddle a second change.
void Fill(LPSYSTEMTIME time, bool local)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    if (local)
        localtime_r(&now.tv_sec, &parts);
    else
        gmtime_r(&now.tv_sec, &parts);
    // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 becomes January 2024.
    time->wYear = static_cast<WORD>(parts.tm_year + 1900);
    time->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    time->wDay = static_cast<WORD>(parts.tm_mday);
    time->wHour = static_cast<WORD>(parts.tm_hour);
    time->wMinute = static_cast<WORD>(parts.tm_min);
    // The platform has no leap second.
    time->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    // The division truncates, so 999999999 ns gives 999 and never 1000.
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
} // namespace

void WINAPI GetLocalTime(LPSYSTEMTIME time)
{
    if (time)
        Fill(time, true);
}

void WINAPI GetSystemTime(LPSYSTEMTIME time)
{
    if (time)
        Fill(time, false);
}
