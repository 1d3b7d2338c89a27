// Win32Kernel.h - the kernel calls the library uses (threads, synchronisation, clocks, memory,
// files, system information, modules), implemented by Source/Platform on POSIX.
#pragma once

#include "Win32Types.h"

// ---- Threads ---------------------------------------------------------------------------------
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

// Goes into the flags of CreateThread: the new thread does not enter its start routine until
// ResumeThread is called on its handle. This matters because SuspendThread cannot stop another
// thread once it runs.
#define CREATE_SUSPENDED 0x00000004u
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
// An exit code like any other as far as the type goes, so a thread that ends with 259 looks as if
// it were still running in GetExitCodeThread. A wait with a timeout of 0 tells the two apart.
#define STILL_ACTIVE 259u

HANDLE WINAPI CreateThread(void* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD threadId);
// Only the calling thread can be suspended (POSIX has no way to stop another thread): a handle
// of another thread gives (DWORD)-1. A resume that arrives before the thread's own suspend is
// kept (at most one) and makes that suspend return at once.
DWORD WINAPI SuspendThread(HANDLE thread);
DWORD WINAPI ResumeThread(HANDLE thread);
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
int WINAPI GetThreadPriority(HANDLE thread);
HANDLE WINAPI GetCurrentThread();
DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI GetCurrentProcessId();
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
[[noreturn]] void WINAPI ExitThread(DWORD exitCode);
void WINAPI Sleep(DWORD milliseconds);
BOOL WINAPI SwitchToThread();
[[noreturn]] void WINAPI ExitProcess(UINT exitCode);

// ---- Synchronisation -------------------------------------------------------------------------
// A recursive lock; the storage is large enough for the host's recursive mutex.
typedef struct _CRITICAL_SECTION
{
    // Raw bytes in which the lock lives in place, so an initialised section must not be copied or
    // moved. With the 16-byte alignment the struct takes 80 bytes: 64 here, 8 for the two fields
    // below and 8 of padding.
    alignas(16) unsigned char Storage[64];
    LONG RecursionCount;
    DWORD OwningThread;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

// Comes before any other call on the section, and DeleteCriticalSection after the last. As the
// lock is recursive, a thread that entered three times must leave three times before another can
// get in.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
// Gives FALSE instead of waiting when another thread holds the lock. Only a TRUE result may be
// paired with LeaveCriticalSection.
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

// A manual-reset event stays signalled until ResetEvent; an auto-reset one lets a single waiter
// through and clears itself. Failure is a null handle, not INVALID_HANDLE_VALUE as with
// CreateFileW.
HANDLE WINAPI CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);

// Also the base of the index that WaitForMultipleObjects returns when waitAll is FALSE: a result
// of WAIT_OBJECT_0 + 2 means objects[2] ended the wait.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
// Waits on an event or a thread handle (signalled when the thread has ended).
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);
BOOL WINAPI CloseHandle(HANDLE object);
// Has a meaning only straight after a call that failed, since later calls may replace the value.
// Save it before any clean-up.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// Increment and decrement return the new value, so a reference count that falls from 1 gives 0 to
// exactly one caller. The two exchange calls below return the old value instead.
LONG WINAPI InterlockedIncrement(volatile LONG* value);
LONG WINAPI InterlockedDecrement(volatile LONG* value);
LONG WINAPI InterlockedExchange(volatile LONG* target, LONG value);
// Stores `exchange` only if the target equals `comparand`. The swap took place exactly when the
// returned old value equals `comparand`; otherwise the result is the value to retry with.
LONG WINAPI InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);

// ---- Clocks and time -------------------------------------------------------------------------
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
// Counts per second, the divisor for differences of QueryPerformanceCounter. At 10,000,000 per
// second a difference of 5,000 is 0.5 ms; dividing before scaling to milliseconds would give 0 in
// integers.
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds in 32 bits, which wrap after about 49.7 days. Subtract as DWORD and compare the
// difference, never the raw values: from 0xFFFFFFFB to 5 the subtraction still gives 10.
DWORD WINAPI GetTickCount();

typedef struct _SYSTEMTIME
{
    WORD wYear;
    WORD wMonth;
    // The weekday (0 is Sunday) stands between month and day, so a positional initialiser written
    // as year, month, day puts the day into the wrong field.
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;
void WINAPI GetLocalTime(LPSYSTEMTIME time);
void WINAPI GetSystemTime(LPSYSTEMTIME time);

// winmm's time calls: reached by the library only through its platform function table.
typedef struct timecaps_tag
{
    UINT wPeriodMin;
    UINT wPeriodMax;
} TIMECAPS, *LPTIMECAPS;
typedef UINT MMRESULT;
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u
DWORD WINAPI timeGetTime();
MMRESULT WINAPI timeBeginPeriod(UINT period);
// Each successful timeBeginPeriod is undone by one call here with the same period.
MMRESULT WINAPI timeEndPeriod(UINT period);
MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT size);

// ---- System information ----------------------------------------------------------------------
typedef struct _SYSTEM_INFO
{
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    ULONG_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;
void WINAPI GetSystemInfo(LPSYSTEM_INFO info);

typedef struct _MEMORYSTATUSEX
{
    // The caller sets this to sizeof(MEMORYSTATUSEX) before the call: two DWORDs and seven 64-bit
    // fields, 64 bytes.
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;
BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u
typedef struct _OSVERSIONINFOW
{
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW, RTL_OSVERSIONINFOW;
typedef struct _OSVERSIONINFOEXW
{
    // The first six fields repeat OSVERSIONINFOW in the same order, so a pointer to this struct
    // can be passed as the shorter one. The size set here tells them apart: 276 bytes for the
    // short form, 284 for this one.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;
// Like the platform for a program without a compatibility manifest, GetVersionExW reports 6.2;
// ntdll's RtlGetVersion and VerifyVersionInfoW know the true version.
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info);
// Returns a status, not a BOOL: 0 is success, so testing it like GetVersionExW inverts the result.
LONG WINAPI RtlGetVersion(RTL_OSVERSIONINFOW* info);
#define VER_MINORVERSION 0x0000001u
#define VER_MAJORVERSION 0x0000002u
#define VER_BUILDNUMBER 0x0000004u
#define VER_PLATFORMID 0x0000008u
#define VER_SERVICEPACKMINOR 0x0000010u
#define VER_SERVICEPACKMAJOR 0x0000020u
#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, ULONGLONG conditionMask);
// Adds one condition to the mask and returns the new mask. Start from 0, feed each result into the
// next call, and name the same fields in the typeMask of VerifyVersionInfoW.
ULONGLONG WINAPI VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);

UINT WINAPI GetOEMCP();
UINT WINAPI GetACP();
void WINAPI OutputDebugStringW(LPCWSTR text);

// ---- Virtual memory --------------------------------------------------------------------------
#define MEM_COMMIT 0x00001000u
// Reserving claims addresses without usable memory; committing makes pages usable. Both flags
// together (0x3000) do it in one call.
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
// Gives back a whole reservation: VirtualFree then needs the address VirtualAlloc returned and a
// size of 0. MEM_DECOMMIT takes a range and keeps the addresses reserved.
#define MEM_RELEASE 0x00008000u
#define MEM_FREE 0x00010000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
typedef struct _MEMORY_BASIC_INFORMATION
{
    LPVOID BaseAddress;
    LPVOID AllocationBase;
    DWORD AllocationProtect;
    // Bytes from BaseAddress on that share the same state and protection. BaseAddress + RegionSize
    // is the address to query next when walking memory.
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;
LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);

// ---- Files -----------------------------------------------------------------------------------
// Paths are UTF-16 in the platform's form ("Z:\dir\file"); PlatformPath.h maps them to the host.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
// The dispositions are alternatives, not flags: CREATE_NEW | CREATE_ALWAYS is 3, which reads as
// OPEN_EXISTING.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
// Also a valid low half of a size, for example of a file of 4 GiB minus 1 byte. GetFileSize
// callers must check GetLastError too; GetFileSizeEx avoids the ambiguity.
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

typedef struct _FILETIME
{
    // Join the halves with a shift rather than by casting the struct to a 64-bit pointer, as it is
    // only 4-byte aligned. High 1 and low 0 are 4,294,967,296 intervals, about 429.5 seconds.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;
// File times are 100-nanosecond intervals since 1601 (UTC); local file times are shifted by the
// host's time-zone offset at that moment.
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);

typedef struct _WIN32_FIND_DATAW
{
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The high half comes first here, the reverse of FILETIME. High 1 and low 0 mean 4 GiB.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                          DWORD flags, HANDLE templateFile);
// At the end of a file the call succeeds with 0 bytes read, so a read loop must test the count as
// well as the result.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD bytesRead, void* overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD bytesWritten, void* overlapped);
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL WINAPI GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL WINAPI SetEndOfFile(HANDLE file);
BOOL WINAPI FlushFileBuffers(HANDLE file);
BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write);
BOOL WINAPI DeleteFileW(LPCWSTR path);
BOOL WINAPI MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL WINAPI CreateDirectoryW(LPCWSTR path, void* security);
BOOL WINAPI RemoveDirectoryW(LPCWSTR path);
DWORD WINAPI GetFileAttributesW(LPCWSTR path);
// Failure is INVALID_HANDLE_VALUE. A search handle is closed with FindClose, not CloseHandle.
HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL WINAPI FindClose(HANDLE find);
DWORD WINAPI GetCurrentDirectoryW(DWORD bufferUnits, LPWSTR buffer);
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path);
DWORD WINAPI GetTempPathW(DWORD bufferUnits, LPWSTR buffer);
// Takes no capacity, so the buffer must hold MAX_PATH units.
UINT WINAPI GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD units);

// ---- Modules ---------------------------------------------------------------------------------
// Backed by the module registry of PlatformModules.h: every module name maps to a built-in table
// of entry points, or is absent.
HMODULE WINAPI LoadLibraryW(LPCWSTR name);
HMODULE WINAPI GetModuleHandleW(LPCWSTR name);
// The entry name is narrow text although module names are UTF-16. The result carries no signature:
// cast it to the exact function type before calling.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);
