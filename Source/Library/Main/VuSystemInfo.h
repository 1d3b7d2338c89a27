// VuSystemInfo.h - the system report, Windows version codes and the library's clocks.
#pragma once

#include <cstdint>

struct DATE_TIME
{
    int Year;
    int Month;
    int Day;
    int Hour;
    int Minute;
    int Second;
};

struct SYSTEM_INFO_STATE
{
    int OsVersionCode;
    char16_t OsName[256];
    int LogicalProcessors;
    int HasTsc, HasMmx, HasSse, HasSse2;
    int CpuLevel;
    int CpuMhz;
    int64_t CpuCyclesPerSecond;
    char16_t CpuName[256];
    int64_t PhysicalMemoryTotal;
    int64_t PhysicalMemoryAvailable;
    int UsePerformanceCounter;
    int64_t CounterFrequency;
    int TimerPeriodMin; // minimum period passed to timeBeginPeriod, 0 when none
};
extern SYSTEM_INFO_STATE g_SystemInfo;

void WriteSystemReport();
void SelectTimer();
void EndTimerPeriod();       // undoes SelectTimer's timeBeginPeriod (window end)
int QueryCounterFrequency(); // start-up step 14: 1 when the performance counter is usable

int CurrentMilliseconds();      // 31 bits, wrapping; -1 without winmm
uint64_t CurrentMicroseconds(); // all ones without winmm
int ReadLocalDateTime(DATE_TIME* record);

int SystemOemCodePage();
void SystemDebugOutput(const char16_t* text); // to an attached debugger

// Difference b - a of two CurrentMilliseconds values, modulo 2^31 (wrap-aware).
inline int MillisecondsSince(int earlier, int later)
{
    return static_cast<int>((static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier)) & 0x7FFFFFFFu);
}

// Exact a * b / c for unsigned 64-bit values (128-bit product and quotient cut to 64 bits).
uint64_t MulDiv64(uint64_t a, uint64_t b, uint64_t c);

#define OS_VERSION_WIN31 0
#define OS_VERSION_WIN95 1
#define OS_VERSION_WIN98 2
#define OS_VERSION_WINME 3
#define OS_VERSION_NT351 260
#define OS_VERSION_NT40 261
#define OS_VERSION_2000 262
#define OS_VERSION_XP 263
#define OS_VERSION_VISTA 264
#define OS_VERSION_7 265
#define OS_VERSION_8 266
#define OS_VERSION_81 267
#define OS_VERSION_10 268
