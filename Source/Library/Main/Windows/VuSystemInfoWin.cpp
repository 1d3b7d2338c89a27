// VuSystemInfoWin.cpp - the system report of start-up, the Windows version code, the processor
// features and speed, the choice of time source and the library's clocks.

#include "VuLib.h"
#include "VuFormat.h"
#include "VuLog.h"
#include "VuPlatformFunctions.h"
#include "VuSystemInfo.h"
#include "VuThread.h"
#include "VuWideDivide.h"

#include <cpuid.h>
#include <cstring>
#include <x86intrin.h>

// Finds out what machine and Windows the program runs on and supplies the library's clocks, with
// g_SystemInfo as the shared result. WriteSystemReport detects the Windows version and processor,
// stores what it finds and logs it. SelectTimer measures whether the performance counter or the
// multimedia timer changes more often, and CurrentMicroseconds follows that choice.
// CurrentMilliseconds uses the multimedia timer in either case. The clocks load the platform
// functions on demand, while SelectTimer and the version checks just use the pointers that are
// there.
SYSTEM_INFO_STATE g_SystemInfo;

// The version the report writes is the one the public header announces.
#define VU_VERSION_DIGITS(number) #number
// The extra step lets the version macros expand to their numbers before # turns them into text;
// used directly, # would give the macro's name.
#define VU_VERSION_PART(number) VU_VERSION_DIGITS(number)
// Adjacent literals are joined, and the empty u"" at the front makes the whole text char16_t.
// Parts 1, 2 and 3 would give "1.2.3".
constexpr const char16_t* LIBRARY_VERSION_TEXT = u"" VU_VERSION_PART(VULIB_VERSION_MAJOR) "." VU_VERSION_PART(
    VULIB_VERSION_MINOR) "." VU_VERSION_PART(VULIB_VERSION_PATCH);

namespace
{
// Copies at most capacity - 1 units and always terminates, so capacity must be at least 1. With
// capacity 4, "abcde" becomes "abc".
void CopyWide(char16_t* destination, size_t capacity, const char16_t* source)
{
    size_t i = 0;
    for (; source[i] != 0 && i + 1 < capacity; i++)
        destination[i] = source[i];
    destination[i] = 0;
}

// The destination must already be terminated. The copy gets only the room that is left: after
// "Windows" in 256 units that is 249, terminator included.
void AppendWide(char16_t* destination, size_t capacity, const char16_t* source)
{
    size_t length = 0;
    while (destination[length] != 0)
        length++;
    CopyWide(destination + length, capacity - length, source);
}

struct VERSION_FACTS
{
    DWORD Major, Minor, Build;
    char16_t ServicePack[128];
};

// Maps an NT version to its code and name part; false when the version has no entry.
bool NtVersionName(DWORD major, DWORD minor, int* code, const char16_t** name)
{
    struct ROW
    {
        DWORD Major, Minor;
        int Code;
        const char16_t* Name;
    };
    static const ROW rows[] = {
        {5, 0, OS_VERSION_2000, u"2000"}, {5, 1, OS_VERSION_XP, u"XP"},  {6, 0, OS_VERSION_VISTA, u"Vista"},
        {6, 1, OS_VERSION_7, u"7"},       {6, 2, OS_VERSION_8, u"8"},    {6, 3, OS_VERSION_81, u"8.1"},
        {6, 4, OS_VERSION_10, u"10"},     {10, 0, OS_VERSION_10, u"10"},
    };
    // Majors 3, 4 and above 10 are decided without looking at the minor number, before the table
    // is searched.
    if (major == 3)
    {
        *code = OS_VERSION_NT351;
        *name = u"NT 3.51";
        return true;
    }
    if (major == 4)
    {
        *code = OS_VERSION_NT40;
        *name = u"4.0";
        return true;
    }
    // 5.2 (the server and 64-bit editions of XP) belongs to the XP class; left unmapped it would
    // fall into the 9x range of the version comparisons.
    if (major == 5 && minor == 2)
    {
        *code = OS_VERSION_XP;
        *name = u"";
        return true;
    }
    if (major > 10)
    {
        *code = OS_VERSION_10;
        *name = u"10 After";
        return true;
    }
    // The table needs an exact match of both numbers. 10.1, for example, is found nowhere and
    // returns false, which is why DetectOsVersion handles a minor above 0 itself.
    for (const ROW& row : rows)
        if (row.Major == major && row.Minor == minor)
        {
            *code = row.Code;
            *name = row.Name;
            return true;
        }
    return false;
}

// Asks Windows to compare its version with the given one, using the same condition for major and
// minor. Both function pointers must be present; the caller checks them through canVerify.
bool VersionIs(DWORD major, DWORD minor, BYTE condition)
{
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    ULONGLONG mask = 0;
    mask = g_PlatformFunctions.VerSetConditionMask(mask, VER_MAJORVERSION, condition);
    mask = g_PlatformFunctions.VerSetConditionMask(mask, VER_MINORVERSION, condition);
    return g_PlatformFunctions.VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != 0;
}

// Fills the version code and OsName; returns the build number and service-pack text to log.
void DetectOsVersion(VERSION_FACTS* facts)
{
    CopyWide(g_SystemInfo.OsName, 256, u"Windows");
    facts->Build = 0;
    facts->ServicePack[0] = 0;

    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // From Windows 8.1 on, this call reports 6.2 to programs whose manifest does not declare
    // support for the newer system, so the numbers are a first estimate.
    GetVersionExW(&info);
    facts->Major = info.dwMajorVersion;
    facts->Minor = info.dwMinorVersion;

    if (info.dwPlatformId == VER_PLATFORM_WIN32s)
    {
        g_SystemInfo.OsVersionCode = OS_VERSION_WIN31;
        AppendWide(g_SystemInfo.OsName, 256, u"3.1");
        return;
    }
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
    {
        // On the 9x line the high word of the build number repeats the version, so only the low
        // word is kept.
        facts->Build = info.dwBuildNumber & 0xFFFF;
        CopyWide(facts->ServicePack, 128, info.szCSDVersion);
        if (info.dwMinorVersion == 0)
        {
            g_SystemInfo.OsVersionCode = OS_VERSION_WIN95;
            // The release letter is the second character because the text begins with a space, as
            // in " C".
            AppendWide(g_SystemInfo.OsName, 256, info.szCSDVersion[1] == u'C' ? u"95OSR2" : u"95");
        }
        else if (info.dwMinorVersion == 10)
        {
            g_SystemInfo.OsVersionCode = OS_VERSION_WIN98;
            AppendWide(g_SystemInfo.OsName, 256, info.szCSDVersion[1] == u'A' ? u"98SE" : u"98");
        }
        else if (info.dwMinorVersion == 90)
        {
            g_SystemInfo.OsVersionCode = OS_VERSION_WINME;
            AppendWide(g_SystemInfo.OsName, 256, u"Me");
        }
        return;
    }

    // An answer of 6.2 or higher may stand for any later Windows, so it is checked against a
    // second source; lower answers are taken as they are.
    bool modern = info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= 2);
    bool canVerify = g_PlatformFunctions.VerifyVersionInfoW && g_PlatformFunctions.VerSetConditionMask;
    int code = 0;
    const char16_t* name = nullptr;
    if (modern && g_PlatformFunctions.RtlGetVersion)
    {
        RTL_OSVERSIONINFOW trueVersion = {};
        trueVersion.dwOSVersionInfoSize = sizeof(trueVersion);
        g_PlatformFunctions.RtlGetVersion(&trueVersion);
        facts->Major = trueVersion.dwMajorVersion;
        facts->Minor = trueVersion.dwMinorVersion;
        facts->Build = trueVersion.dwBuildNumber;
        CopyWide(facts->ServicePack, 128, trueVersion.szCSDVersion);
        if (trueVersion.dwMajorVersion == 10 && trueVersion.dwMinorVersion > 0)
        {
            code = OS_VERSION_10;
            name = u"10 After";
        }
        else if (!NtVersionName(trueVersion.dwMajorVersion, trueVersion.dwMinorVersion, &code, &name))
        {
            // For an unmapped version the code is not written and OsName stays "Windows", but the
            // build and service pack are already filled in for the report.
            return;
        }
    }
    else if (modern && canVerify)
    {
        // The order matters: later than 10.0 is tested first, then the exact versions, and
        // whatever remains counts as 8. This path learns no build number, so Build stays 0 and the
        // report prints only the name.
        if (VersionIs(10, 0, VER_GREATER))
        {
            code = OS_VERSION_10;
            name = u"10 After";
        }
        else if (VersionIs(10, 0, VER_EQUAL) || VersionIs(6, 4, VER_EQUAL))
        {
            code = OS_VERSION_10;
            name = u"10";
        }
        else if (VersionIs(6, 3, VER_EQUAL))
        {
            code = OS_VERSION_81;
            name = u"8.1";
        }
        else
        {
            code = OS_VERSION_8;
            name = u"8";
        }
    }
    else
    {
        facts->Build = info.dwBuildNumber;
        CopyWide(facts->ServicePack, 128, info.szCSDVersion);
        if (!NtVersionName(info.dwMajorVersion, info.dwMinorVersion, &code, &name))
            return;
    }
    g_SystemInfo.OsVersionCode = code;
    AppendWide(g_SystemInfo.OsName, 256, name);
}

// Vendor holds 12 characters and Brand 48, each with one more for the terminator. Level 2 is never
// assigned.
struct CPU_FACTS
{
    int Level; // 0 no CPUID, 1 CPUID only, 3 MMX, 4 SSE, 5 SSE2
    char Vendor[13];
    char Brand[49];
    bool HasBrand;
};

void DetectCpu(CPU_FACTS* cpu)
{
    // Clearing everything also terminates Vendor and leaves Level at 0 if CPUID is not available.
    std::memset(cpu, 0, sizeof(*cpu));
    unsigned int eax, ebx, ecx, edx;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0)
        return;
    // CPUID returns the vendor text in the order EBX, EDX, ECX, not in register order.
    std::memcpy(cpu->Vendor + 0, &ebx, 4);
    std::memcpy(cpu->Vendor + 4, &edx, 4);
    std::memcpy(cpu->Vendor + 8, &ecx, 4);
    cpu->Level = 1;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx))
    {
        g_SystemInfo.HasTsc = (edx >> 4) & 1;
        // The tests are nested so that each level includes the ones before it. Bits 23, 25 and 26
        // are MMX, SSE and SSE2; a processor reporting bit 26 without bit 25 would stay at level
        // 3.
        if (edx & (1u << 23))
        {
            cpu->Level = 3;
            if (edx & (1u << 25))
            {
                cpu->Level = 4;
                if (edx & (1u << 26))
                    cpu->Level = 5;
            }
        }
    }
    // GCC's cpuid.h returns the highest leaf as unsigned, clang's as int.
    if (static_cast<unsigned int>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000004u)
    {
        // Three leaves of four 4-byte registers make up the 48 characters of the brand text.
        unsigned int words[12];
        for (unsigned int i = 0; i < 3; i++)
            __get_cpuid(0x80000002u + i, &words[i * 4], &words[i * 4 + 1], &words[i * 4 + 2],
                        &words[i * 4 + 3]);
        std::memcpy(cpu->Brand, words, 48);
        cpu->Brand[48] = 0;
        cpu->HasBrand = true;
    }
}

// Counts time-stamp ticks during a busy wait of about 100 ms. Call it only when HasTsc is set.
void MeasureCpuSpeed()
{
    // Without a millisecond clock the wait below would never end.
    int start = CurrentMilliseconds();
    if (start < 0)
        return;
    uint64_t tscStart = __rdtsc();
    for (;;)
    {
        int now = CurrentMilliseconds();
        // A clock that starts to fail also ends the wait, since a negative time could never reach
        // the limit.
        if (now < 0 || MillisecondsSince(start, now) >= 100)
            break;
    }
    uint64_t difference = __rdtsc() - tscStart;
    // 100 ms are 100000 microseconds, so ticks divided by 100000 give MHz, and adding half the
    // divisor rounds. 300000000 ticks give 3000 MHz, logged as 3.00GHz, and times 10 they give
    // 3000000000 cycles per second.
    g_SystemInfo.CpuMhz = static_cast<int>((difference + 50000) / 100000);
    g_SystemInfo.CpuCyclesPerSecond = static_cast<int64_t>(difference * 10);
    LogWriteFormat(u"現時点のＣＰＵ動作速度：大体%.2fGHz",
                   static_cast<double>(static_cast<unsigned int>(g_SystemInfo.CpuMhz)) / 1000.0);
}

void WriteFormatted(const char16_t* format, ...)
{
    char16_t buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    VFormatWide(buffer, 1024, format, arguments);
    va_end(arguments);
    LogWrite(buffer);
}

// The counter frequency, prepared for division (set with the frequency at start-up).
WIDE_DIVISOR g_CounterDivisor = {};
} // namespace

// Prepares the divisor anew on each call. CurrentMicroseconds avoids that cost with
// g_CounterDivisor.
uint64_t MulDiv64(uint64_t a, uint64_t b, uint64_t c)
{
    WIDE_DIVISOR divisor;
    WideDivisorSet(&divisor, c);
    return WideMulDiv(a, b, &divisor);
}

int CurrentMilliseconds()
{
    if (g_PlatformFunctions.Winmm == nullptr)
        LoadPlatformFunctions();
    if (g_PlatformFunctions.timeGetTime == nullptr)
        return -1;
    // Dropping the top bit keeps valid times non-negative, so -1 can mean that there is no clock.
    // The value therefore wraps to 0 after about 24.8 days.
    return static_cast<int>(g_PlatformFunctions.timeGetTime() & 0x7FFFFFFFu);
}

// Returns all bits set when the multimedia timer is missing, even if the performance counter would
// work.
uint64_t CurrentMicroseconds()
{
    if (g_PlatformFunctions.Winmm == nullptr)
        LoadPlatformFunctions();
    if (g_PlatformFunctions.timeGetTime == nullptr)
        return ~0ull;
    if (g_SystemInfo.UsePerformanceCounter && g_SystemInfo.CounterFrequency > 0)
    {
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        // Ticks times 1000000 does not fit 64 bits for long: at 10 MHz it would overflow after
        // about 21 days, hence the wide multiply and divide. 25000000 ticks at that rate give
        // 2500000 microseconds.
        const uint64_t ticks = static_cast<uint64_t>(count.QuadPart);
        // The frequency was prepared when it was queried; a value set another way is divided
        // the slow way.
        if (g_CounterDivisor.Divisor == static_cast<uint64_t>(g_SystemInfo.CounterFrequency))
            return WideMulDiv(ticks, 1000000, &g_CounterDivisor);
        return MulDiv64(ticks, 1000000, static_cast<uint64_t>(g_SystemInfo.CounterFrequency));
    }
    // Widened before the multiplication so the product cannot overflow. The result moves in steps
    // of the timer and starts over when the 32-bit millisecond count wraps, after about 49.7 days.
    return static_cast<uint64_t>(g_PlatformFunctions.timeGetTime()) * 1000;
}

int ReadLocalDateTime(DATE_TIME* record)
{
    SYSTEMTIME time;
    GetLocalTime(&time);
    record->Year = time.wYear;
    record->Month = time.wMonth;
    record->Day = time.wDay;
    record->Hour = time.wHour;
    record->Minute = time.wMinute;
    record->Second = time.wSecond;
    return 0;
}

int QueryCounterFrequency()
{
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    QueryPerformanceFrequency(&frequency);
    g_SystemInfo.CounterFrequency = frequency.QuadPart;
    // Frequency and prepared divisor are set together, because CurrentMicroseconds uses the
    // divisor only while the two match.
    WideDivisorSet(&g_CounterDivisor, static_cast<uint64_t>(frequency.QuadPart));
    // A frequency of 0 means there is no counter. Otherwise it is selected for now, and
    // SelectTimer may still turn it off.
    g_SystemInfo.UsePerformanceCounter = frequency.QuadPart != 0 ? 1 : 0;
    return g_SystemInfo.UsePerformanceCounter;
}

// Does more than log: the processor count, version code, processor name and feature flags in
// g_SystemInfo are filled here.
void WriteSystemReport()
{
    LogWrite(u"システムの情報を出力します\n");
    LogIndent();
    WriteFormatted(u"ＶＵライブラリ Ver%s\n", LIBRARY_VERSION_TEXT);

    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    g_SystemInfo.LogicalProcessors = static_cast<int>(info.dwNumberOfProcessors);
    LogWriteFormat(u"論理プロセッサの数 : %d", g_SystemInfo.LogicalProcessors);

    LogWrite(u"ＯＳ  ");
    VERSION_FACTS facts;
    DetectOsVersion(&facts);
    // Build 0 means that no build number was found, so the parenthesis is left out.
    if (facts.Build == 0)
        LogWriteFormat(u"%s", g_SystemInfo.OsName);
    else
        LogWriteFormat(u"%s ( Build %d %s )", g_SystemInfo.OsName, static_cast<int>(facts.Build),
                       facts.ServicePack);

    CPU_FACTS cpu;
    DetectCpu(&cpu);
    g_SystemInfo.CpuLevel = cpu.Level;
    // The measurement reads the time-stamp counter, so it needs the flag DetectCpu has just set.
    // It holds up start-up by about 100 ms.
    if (g_SystemInfo.HasTsc)
        MeasureCpuSpeed();
    switch (cpu.Level)
    {
        case 0:
            LogWrite(u"ＣＰＵＩＤ命令は使えません\n");
            break;
        case 1:
            LogWrite(u"ＭＭＸは使えません\n");
            break;
        // The cases fall through from high to low, so level 5 sets the SSE2, SSE and MMX flags and
        // level 4 the last two. Messages are written once, at level 3's case.
        case 5:
            g_SystemInfo.HasSse2 = 1;
            [[fallthrough]];
        case 4:
            g_SystemInfo.HasSse = 1;
            [[fallthrough]];
        case 3:
            g_SystemInfo.HasMmx = 1;
            LogWrite(u"ＭＭＸ命令を使用します\n");
            if (cpu.Level >= 4)
                LogWrite(u"ＳＳＥ命令が使用可能です\n");
            if (cpu.Level >= 5)
                LogWrite(u"ＳＳＥ２命令が使用可能です\n");
            break;
        default:
            break;
    }
    if (cpu.Level > 0)
    {
        LogWrite(u"ＣＰＵベンダ：");
        LogWriteSjis(cpu.Vendor);
        LogWrite(u"\n");
        if (cpu.HasBrand)
        {
            LogWriteFormat(u"ＣＰＵ名：%S", cpu.Brand);
            // Each byte is widened by itself; going through unsigned char keeps bytes above 0x7F
            // from turning into large sign-extended values.
            for (int i = 0; i < 48 && i < 255; i++)
                g_SystemInfo.CpuName[i] = static_cast<unsigned char>(cpu.Brand[i]);
            g_SystemInfo.CpuName[48] = 0;
        }
    }
    LogUnindent();
}

// Raises the multimedia timer to its finest period and then compares both time sources by how
// often their values change. Leaves UsePerformanceCounter as the decision.
void SelectTimer()
{
    QueryCounterFrequency();
    TIMECAPS caps = {};
    if (g_PlatformFunctions.timeGetDevCaps &&
        g_PlatformFunctions.timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR &&
        g_PlatformFunctions.timeBeginPeriod)
    {
        g_PlatformFunctions.timeBeginPeriod(caps.wPeriodMin);
        // The period is remembered because timeEndPeriod must be given the same value as
        // timeBeginPeriod.
        g_SystemInfo.TimerPeriodMin = static_cast<int>(caps.wPeriodMin);
    }
    // The test below counts by the multimedia timer; without it there is nothing to compare.
    if (!g_SystemInfo.UsePerformanceCounter || g_PlatformFunctions.timeGetTime == nullptr)
        return;

    LogWrite(u"タイマーの精度を検査します\n");
    int multimediaUpdates = 0;
    int counterUpdates = 0;
    DWORD startTime = g_PlatformFunctions.timeGetTime();
    DWORD lastTime = startTime;
    LARGE_INTEGER lastCount;
    QueryPerformanceCounter(&lastCount);
    // Stops as soon as either source has changed 60 times, or after one second at the latest.
    while (multimediaUpdates < 60 && counterUpdates < 60)
    {
        DWORD time = g_PlatformFunctions.timeGetTime();
        // The unsigned difference stays right across a wrap: from 0xFFFFFFF0 to 0x10 it is 32 ms.
        if (time - startTime >= 1000)
            break;
        if (time != lastTime)
        {
            multimediaUpdates++;
            lastTime = time;
        }
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        if (count.QuadPart != lastCount.QuadPart)
        {
            counterUpdates++;
            lastCount = count;
        }
    }
    LogWriteFormat(u"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d",
                   multimediaUpdates, counterUpdates);
    LogWrite(u" ");
    // The performance counter wins a tie. Counts of 5 and 60 keep it; 60 and 20 switch to the
    // multimedia timer.
    if (multimediaUpdates > counterUpdates)
    {
        LogWriteFormat(u"Multi Media Timer を使用します Timer 精度 : %d.00 ms ", g_SystemInfo.TimerPeriodMin);
        // Only the flag is cleared. CounterFrequency keeps its value, but CurrentMicroseconds
        // requires both and so falls back to timeGetTime.
        g_SystemInfo.UsePerformanceCounter = 0;
    }
    else
    {
        LogWriteFormat(u"パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                       static_cast<double>(g_SystemInfo.CounterFrequency) / 1000.0);
    }
    LogWrite(u" ");
}

void EndTimerPeriod()
{
    if (g_SystemInfo.TimerPeriodMin > 0 && g_PlatformFunctions.timeEndPeriod)
        g_PlatformFunctions.timeEndPeriod(static_cast<UINT>(g_SystemInfo.TimerPeriodMin));
    // Zero marks that no period is held, so a second call does not end it twice.
    g_SystemInfo.TimerPeriodMin = 0;
}

int SystemOemCodePage()
{
    return static_cast<int>(GetOEMCP());
}

void SystemDebugOutput(const char16_t* text)
{
    OutputDebugStringW(text);
}

// ---- Public queries ----

int GetNowCount()
{
    return CurrentMilliseconds();
}
uint64_t GetNowMicroseconds()
{
    return CurrentMicroseconds();
}
// Meaningful only after WriteSystemReport has run, as is the processor count below.
int GetOsVersionCode()
{
    return g_SystemInfo.OsVersionCode;
}
int GetLogicalProcessorCount()
{
    return g_SystemInfo.LogicalProcessors;
}
int VuSleep(int milliseconds)
{
    LibSleep(milliseconds);
    return 0;
}
