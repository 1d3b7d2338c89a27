// PlatformFileTime.cpp - conversions of file times (100 ns since 1601, UTC) to and from calendar
// time and local time.

#include "PlatformErrors.h"
#include "Win32Kernel.h"

#include <ctime>

namespace
{
// Converts between FILETIME tick counts, calendar fields and local time. TicksOf and Store join
// and split the two halves of a count; in between it is reduced to seconds from 1970 for the C
// library, while the way back from calendar fields counts days with DaysFromCivil. The conversions
// refuse null pointers and out-of-range times with ERROR_INVALID_PARAMETER before they write any
// output.
constexpr int64_t TICKS_PER_SECOND = 10000000;
constexpr int64_t EPOCH_DIFFERENCE = 11644473600; // seconds from 1601 to 1970
constexpr uint64_t MAX_TICKS = 0x7FFFFFFFFFFFFFFFull;

uint64_t TicksOf(const FILETIME* time)
{
    return (uint64_t(time->dwHighDateTime) << 32) | time->dwLowDateTime;
}

void Store(uint64_t ticks, LPFILETIME time)
{
    time->dwLowDateTime = static_cast<DWORD>(ticks);
    time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // The year is taken to start in March, which puts the leap day last. For 1970-01-01 this gives
    // year 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 4 * 146097 + 135080
    // - 719468 is 0.
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}
} // namespace

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime)
{
    if (fileTime == nullptr || localFileTime == nullptr)
        return PlatformFail(ERROR_INVALID_PARAMETER);
    uint64_t ticks = TicksOf(fileTime);
    time_t seconds = static_cast<time_t>(static_cast<int64_t>(ticks / TICKS_PER_SECOND) - EPOCH_DIFFERENCE);
    tm local{};
    // The offset is the one in force at that moment, so summer time goes by the given date and not
    // by today's; if it cannot be found, the time stays UTC.
    long offset = localtime_r(&seconds, &local) ? local.tm_gmtoff : 0;
    int64_t shifted = static_cast<int64_t>(ticks) + int64_t(offset) * TICKS_PER_SECOND;
    if (ticks > MAX_TICKS || shifted < 0)
        return PlatformFail(ERROR_INVALID_PARAMETER);
    Store(static_cast<uint64_t>(shifted), localFileTime);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    if (fileTime == nullptr || systemTime == nullptr || TicksOf(fileTime) > MAX_TICKS)
        return PlatformFail(ERROR_INVALID_PARAMETER);
    uint64_t ticks = TicksOf(fileTime);
    time_t seconds = static_cast<time_t>(static_cast<int64_t>(ticks / TICKS_PER_SECOND) - EPOCH_DIFFERENCE);
    tm parts{};
    // MAX_TICKS reaches into the year 30828, so the year limit needs a test of its own.
    if (gmtime_r(&seconds, &parts) == nullptr || parts.tm_year + 1900 > 30827)
        return PlatformFail(ERROR_INVALID_PARAMETER);
    systemTime->wYear = static_cast<WORD>(parts.tm_year + 1900);
    systemTime->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    systemTime->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    systemTime->wDay = static_cast<WORD>(parts.tm_mday);
    systemTime->wHour = static_cast<WORD>(parts.tm_hour);
    systemTime->wMinute = static_cast<WORD>(parts.tm_min);
    systemTime->wSecond = static_cast<WORD>(parts.tm_sec);
    // The epoch shift is whole seconds, so the fraction can be read from the ticks: 12345678 gives
    // 1234 % 1000 = 234 ms, and the rest is dropped.
    systemTime->wMilliseconds = static_cast<WORD>((ticks / 10000) % 1000);
    return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    if (systemTime == nullptr || fileTime == nullptr)
        return PlatformFail(ERROR_INVALID_PARAMETER);
    const SYSTEMTIME& t = *systemTime;
    static const unsigned char daysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    // The month is checked before it indexes daysIn; wDayOfWeek is not looked at.
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > daysIn[t.wMonth - 1] || (t.wMonth == 2 && t.wDay == 29 && !leap) || t.wHour > 23 ||
        t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999)
        return PlatformFail(ERROR_INVALID_PARAMETER);
    // 134774 days lie between the two epochs, so 1601-01-01 comes out as -134774 + 134774 = 0.
    int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) + EPOCH_DIFFERENCE / 86400;
    int64_t seconds = days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    Store(static_cast<uint64_t>(seconds * TICKS_PER_SECOND + int64_t(t.wMilliseconds) * 10000), fileTime);
    return TRUE;
}
