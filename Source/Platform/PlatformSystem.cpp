// PlatformSystem.cpp - processor and memory information, code pages, the debugger output, the
// process id and the end of the process.

#include "PlatformErrors.h"
#include "PlatformUnicode.h"
#include "PlatformTestState.h"
#include "PlatformTest.h"
#include "Win32Kernel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace
{
// Answers queries about processors, memory and code pages, collects debug output for tests and
// ends the process. Processor and memory figures are asked of the host anew on each call, while
// the code pages come from the shared test state, where 0 selects the default. Debug text goes
// into one mutex-guarded buffer: capture must be switched on before text is kept, and the text
// then accumulates until the reset.
constexpr UINT DEFAULT_CODE_PAGE = 932;
[[maybe_unused]] constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
[[maybe_unused]] constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;

// Lock guards both Capture and Text. Turning Capture off leaves Text in place, and the reset
// clears Text but not Capture, so a full return to the defaults needs both calls.
struct DEBUG_OUTPUT
{
    std::mutex Lock;
    bool Capture = false;
    std::string Text;
};

DEBUG_OUTPUT& DebugOutput()
{
    static DEBUG_OUTPUT output;
    return output;
}

DWORD ProcessorCount()
{
    // The processors this process may run on (a container may offer fewer than the machine has).
    cpu_set_t set;
    // A process confined to four processors gets 4 here even on a larger machine. If the call
    // fails, the number of online processors stands in, and 1 if that is unknown too.
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
    {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<DWORD>(count);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<DWORD>(online) : 1;
}

// MemAvailable of /proc/meminfo (what can be had without swapping), in bytes; 0 when unknown.
uint64_t AvailableMemory()
{
    FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    uint64_t available = 0;
    while (std::fgets(line, sizeof(line), file))
    {
        unsigned long long kilobytes;
        // The label has to match before a number is converted, so the result is 1 for the wanted
        // line alone. A value of 2048 kB becomes 2097152 bytes.
        if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1)
        {
            available = static_cast<uint64_t>(kilobytes) * 1024;
            break;
        }
    }
    std::fclose(file);
    return available;
}
} // namespace

void WINAPI GetSystemInfo(LPSYSTEM_INFO info)
{
    if (info == nullptr)
        return;
    // Fields that the branches below do not set stay zero, such as the processor type on ARM64.
    std::memset(info, 0, sizeof(*info));
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwProcessorType = 8664;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    info->dwProcessorType = 586;
#endif
    info->dwPageSize = 4096;
    info->dwAllocationGranularity = 65536;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x10000));
    info->lpMaximumApplicationAddress =
        reinterpret_cast<LPVOID>(uintptr_t(sizeof(void*) == 8 ? 0x7FFFFFFEFFFFull : 0x7FFEFFFFu));
    info->dwNumberOfProcessors = ProcessorCount();
    // Shifting by the full width of the type is undefined, so a count that reaches it gets all
    // bits set. Below that, 4 processors give (1 << 4) - 1 = 0xF.
    info->dwActiveProcessorMask = info->dwNumberOfProcessors >= sizeof(ULONG_PTR) * 8
                                      ? ~ULONG_PTR(0)
                                      : (ULONG_PTR(1) << info->dwNumberOfProcessors) - 1;
    info->wProcessorLevel = 6;
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status)
{
    // The caller must fill in dwLength beforehand; a record of another size is refused before
    // anything is written to it.
    if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct sysinfo host;
    if (sysinfo(&host) != 0)
    {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // The host counts memory in blocks of mem_unit bytes; a unit of 0 is taken as single bytes.
    uint64_t unit = host.mem_unit ? host.mem_unit : 1;
    uint64_t total = static_cast<uint64_t>(host.totalram) * unit;
    uint64_t available = AvailableMemory();
    // Free plus buffer memory stands in when MemAvailable could not be read. Refusing a value
    // above the total also keeps the unsigned subtraction for the load from wrapping below zero.
    if (available == 0 || available > total)
        available = (static_cast<uint64_t>(host.freeram) + host.bufferram) * unit;
    uint64_t swapTotal = static_cast<uint64_t>(host.totalswap) * unit;
    uint64_t swapFree = static_cast<uint64_t>(host.freeswap) * unit;
    // With 16 GiB in total and 6 GiB available, 600 / 16 truncates to 37 and the load is 63. A
    // total of 0 reports 0 instead of dividing by it.
    status->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
    status->ullTotalPhys = total;
    status->ullAvailPhys = available;
    status->ullTotalPageFile = total + swapTotal;
    status->ullAvailPageFile = available + swapFree;
    status->ullTotalVirtual = sizeof(void*) == 8 ? 0x7FFFFFFE0000ull : 0x7FFE0000ull;
    status->ullAvailVirtual = status->ullTotalVirtual;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

UINT WINAPI GetOEMCP()
{
    UINT codePage = PlatformTestState().OemCodePage.load();
    return codePage ? codePage : DEFAULT_CODE_PAGE;
}

UINT WINAPI GetACP()
{
    UINT codePage = PlatformTestState().AnsiCodePage.load();
    return codePage ? codePage : DEFAULT_CODE_PAGE;
}

void WINAPI OutputDebugStringW(LPCWSTR text)
{
    DEBUG_OUTPUT& output = DebugOutput();
    std::lock_guard<std::mutex> lock(output.Lock);
    if (!output.Capture || text == nullptr)
        return;
    std::string utf8;
    PlatformUtf16ToUtf8(text, std::char_traits<char16_t>::length(text), utf8);
    output.Text += utf8;
}

void PlatformTestCaptureDebugOutput(bool capture)
{
    DEBUG_OUTPUT& output = DebugOutput();
    std::lock_guard<std::mutex> lock(output.Lock);
    output.Capture = capture;
}

const char* PlatformTestDebugOutput()
{
    DEBUG_OUTPUT& output = DebugOutput();
    std::lock_guard<std::mutex> lock(output.Lock);
    return output.Text.c_str();
}

void PlatformDebugOutputReset()
{
    DEBUG_OUTPUT& output = DebugOutput();
    std::lock_guard<std::mutex> lock(output.Lock);
    output.Text.clear();
    // Clearing alone keeps the capacity; this asks for the storage of a long capture to be given
    // back.
    output.Text.shrink_to_fit();
}

DWORD WINAPI GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

void WINAPI ExitProcess(UINT exitCode)
{
    // Any thread may end the process: run no static destructors under the other threads' feet,
    // but let what was written through stdio reach its files.
    std::fflush(nullptr);
    _exit(static_cast<int>(exitCode));
}
