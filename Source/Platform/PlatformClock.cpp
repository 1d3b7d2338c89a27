// PlatformClock.cpp - the performance counter (nanoseconds of CLOCK_MONOTONIC), winmm's
// millisecond clock and GetTickCount.
//
// Every clock reads the same virtual time: the monotonic clock plus the test offset plus, in fast
// mode, one millisecond for every timeGetTime call made so far. So a test can put the
// millisecond clock just before its wrap, and a busy-wait on timeGetTime ends at once while the
// performance counter moves on with it.

#include "PlatformTestState.h"
#include "Win32Kernel.h"

#include <ctime>

namespace
{
constexpr LONGLONG COUNTER_FREQUENCY = 1000000000; // counts per second
constexpr UINT MIN_PERIOD = 1;
constexpr UINT MAX_PERIOD = 1000000;

std::atomic<int64_t> g_FastAdvanceMilliseconds{0};

int64_t MonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t VirtualOffsetMilliseconds()
{
    return PlatformTestState().ClockOffsetMilliseconds.load(std::memory_order_relaxed) +
           g_FastAdvanceMilliseconds.load(std::memory_order_relaxed);
}

DWORD Milliseconds()
{
    // Unsigned arithmetic: the offset may be negative and the result wraps at 32 bits.
    uint64_t milliseconds = static_cast<uint64_t>(MonotonicNanoseconds() / 1000000) +
                            static_cast<uint64_t>(VirtualOffsetMilliseconds());
    return static_cast<DWORD>(milliseconds);
}
} // namespace

void PlatformClockReset()
{
    g_FastAdvanceMilliseconds = 0;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (count == nullptr)
        return FALSE;
    uint64_t value = static_cast<uint64_t>(MonotonicNanoseconds()) +
                     static_cast<uint64_t>(VirtualOffsetMilliseconds()) * 1000000u;
    count->QuadPart = static_cast<LONGLONG>(value & 0x7FFFFFFFFFFFFFFFull);
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr)
        return FALSE;
    frequency->QuadPart = COUNTER_FREQUENCY;
    return TRUE;
}

DWORD WINAPI GetTickCount()
{
    return Milliseconds();
}

DWORD WINAPI timeGetTime()
{
    if (PlatformTestState().FastClock.load(std::memory_order_relaxed))
        g_FastAdvanceMilliseconds.fetch_add(1, std::memory_order_relaxed);
    return Milliseconds();
}

MMRESULT WINAPI timeBeginPeriod(UINT period)
{
    return period >= MIN_PERIOD && period <= MAX_PERIOD ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT WINAPI timeEndPeriod(UINT period)
{
    return period >= MIN_PERIOD && period <= MAX_PERIOD ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT size)
{
    if (caps == nullptr || size < sizeof(TIMECAPS))
        return TIMERR_NOCANDO;
    caps->wPeriodMin = MIN_PERIOD;
    caps->wPeriodMax = MAX_PERIOD;
    return TIMERR_NOERROR;
}
