// The stand-in platform layer: modules, handles, threads, events, critical sections, clocks,
// system values, virtual memory, path mapping, files, COM and the desktop.

#include "PlatformGdiDesktop.h"
#include "PlatformModules.h"
#include "PlatformPath.h"
#include "PlatformTest.h"
#include "VuPlatformFunctions.h"
#include "VuThread.h"
#include "Win32.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

class Platform : public ::testing::Test
{
protected:
    void TearDown() override { PlatformTestResetAll(); }
};

// A fresh host folder, removed afterwards; the process's current directory is restored too.
class PlatformFiles : public Platform
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/vuplatform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        SavedDirectory = cwd;
    }
    void TearDown() override
    {
        // Go back before deleting: many tests chdir into Folder, and removing the process's
        // current directory would make getcwd fail in the next SetUp. An ASSERT here also stops
        // the teardown before remove_all if the directory cannot be restored.
        ASSERT_EQ(chdir(SavedDirectory.c_str()), 0);
        PlatformTestResetAll();
        fs::remove_all(Folder);
    }
    // Turns a host path relative to Folder into the drive-letter form that the functions under
    // test accept; an empty argument names Folder itself. It checks with EXPECT because the ASSERT
    // macros need a function returning void. Within this class the name hides that of the base
    // fixture.
    std::u16string Platform(const std::string& relative) const
    {
        std::u16string path;
        EXPECT_EQ(PlatformHostToPath((Folder + "/" + relative).c_str(), path), 0);
        return path;
    }
    static void WriteHost(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    // Returns an empty string for a missing file as well as for an empty one. A test that has to
    // tell the two apart must also ask fs::exists, as CreateFileDispositions does.
    static std::string ReadHost(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string Folder;
    // The directory the process was in before SetUp finished; TearDown goes back to it.
    std::string SavedDirectory;
};

// Used in failure messages and where two paths are compared as UTF-8, so that a mismatch prints as
// readable text and not as a row of UTF-16 code units.
std::string Utf8Of(const std::u16string& text)
{
    std::string out;
    PlatformUtf16ToUtf8(text.data(), text.size(), out);
    return out;
}

// The drive Z: form of an absolute host path, built independently of the mapping code.
std::u16string ZForm(const std::string& host)
{
    std::u16string wide;
    PlatformUtf8ToUtf16(host.data(), host.size(), wide);
    // Swapping unit by unit is sound in UTF-16, because a slash can't be half of a surrogate pair.
    // "/tmp/a" becomes "\tmp\a" here and "Z:\tmp\a" on return.
    for (char16_t& c : wide)
        if (c == u'/')
            c = u'\\';
    return u"Z:" + wide;
}

// ---- Modules ---------------------------------------------------------------------------------

TEST_F(Platform, BuiltinModulesOfferTheirEntriesByCaseInsensitiveName)
{
    HMODULE winmm = LoadLibraryW(u"WINMM.DLL");
    ASSERT_NE(winmm, nullptr);
    EXPECT_EQ(LoadLibraryW(u"winmm"), winmm); // the extension is implied, as on the platform
    EXPECT_EQ(GetProcAddress(winmm, "timeGetTime"), reinterpret_cast<FARPROC>(&timeGetTime));
    // Clear the last error first, so that the code read below must have been set by the failing
    // lookup and not left over from an earlier call.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(winmm, "joyGetNumDevs"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(winmm, "timegettime"), nullptr); // entry names are exact
    // Two frees for two loads: the LoadLibraryW call inside the EXPECT_EQ above took a reference
    // of its own.
    EXPECT_TRUE(FreeLibrary(winmm));
    EXPECT_TRUE(FreeLibrary(winmm));

    struct CASE
    {
        const char16_t* Module;
        const char* Entry;
    } cases[] = {{u"kernel32.dll", "VerifyVersionInfoW"}, {u"kernel32.dll", "VerSetConditionMask"},
                 {u"kernel32.dll", "GetModuleHandleW"},   {u"ole32.dll", "CoCreateInstance"},
                 {u"ole32.dll", "CoInitializeEx"},        {u"ole32.dll", "CoUninitialize"},
                 {u"oleaut32.dll", "SysFreeString"},      {u"ntdll.dll", "RtlGetVersion"},
                 {u"winmm.dll", "timeGetDevCaps"},        {u"winmm.dll", "timeBeginPeriod"}};
    for (const CASE& c : cases)
    {
        HMODULE module = LoadLibraryW(c.Module);
        ASSERT_NE(module, nullptr) << Utf8Of(c.Module);
        EXPECT_NE(GetProcAddress(module, c.Entry), nullptr) << c.Entry;
        FreeLibrary(module);
    }
}

// A name nobody registered fails like a missing library, and so does the empty name. The function
// table test further down relies on ws2_32.dll being absent in this way.
TEST_F(Platform, ModulesNotRegisteredAreAbsent)
{
    for (const char16_t* name : {u"ws2_32.dll", u"Mfplat.dll", u"dwmapi.dll", u"nonexistent.dll", u""})
    {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(name), nullptr) << Utf8Of(name);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
}

TEST_F(Platform, LoadLibraryCountsReferences)
{
    EXPECT_EQ(PlatformModuleLoadCount(u"ole32.dll"), 0);
    // The two spellings differ only in case, so they must yield the same handle and add up to two
    // references on one module.
    HMODULE first = LoadLibraryW(u"ole32.dll");
    HMODULE second = LoadLibraryW(u"Ole32.DLL");
    ASSERT_EQ(first, second);
    EXPECT_EQ(PlatformModuleLoadCount(u"ole32.dll"), 2);
    EXPECT_EQ(GetModuleHandleW(u"ole32.dll"), first);
    EXPECT_EQ(PlatformModuleLoadCount(u"ole32.dll"), 2); // GetModuleHandleW takes no reference
    // The first free takes the count from 2 to 1, so the handle must still resolve entries on the
    // next line. The second takes it to 0 and unloads the module.
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetProcAddress(first, "CoTaskMemAlloc"), nullptr);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(PlatformModuleLoadCount(u"ole32.dll"), 0);
    // Unloaded: the handle no longer works and another free is refused.
    EXPECT_EQ(GetProcAddress(first, "CoTaskMemAlloc"), nullptr);
    EXPECT_EQ(GetModuleHandleW(u"ole32.dll"), nullptr);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // Always-loaded modules and the program itself.
    EXPECT_NE(GetModuleHandleW(u"kernel32.dll"), nullptr);
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&first))); // not a module
}

TEST_F(Platform, HiddenModulesAndEntriesAreAbsentUntilReset)
{
    PlatformHideModule(u"winmm.dll", true);
    EXPECT_EQ(LoadLibraryW(u"winmm.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    PlatformHideModule(u"winmm.dll", false);
    HMODULE winmm = LoadLibraryW(u"winmm.dll");
    ASSERT_NE(winmm, nullptr);

    // The entry is hidden after winmm was loaded and still disappears, so hiding has to take
    // effect at lookup time. Its neighbour timeGetDevCaps stays visible, which shows that one
    // entry is hidden and not the whole module.
    PlatformHideEntry(u"winmm.dll", "timeGetTime", true);
    EXPECT_EQ(GetProcAddress(winmm, "timeGetTime"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_NE(GetProcAddress(winmm, "timeGetDevCaps"), nullptr);

    PlatformHideModule(u"ntdll.dll", true);
    // The reset lifts both kinds of hiding but does not unload anything the test holds: the winmm
    // handle from before is used on the next line and freed at the end.
    PlatformModulesReset();
    EXPECT_NE(GetProcAddress(winmm, "timeGetTime"), nullptr);
    HMODULE ntdll = LoadLibraryW(u"ntdll.dll");
    EXPECT_NE(ntdll, nullptr);
    FreeLibrary(ntdll);
    FreeLibrary(winmm);
}

// Has the signature of timeGetTime, so the pointer can be cast back and called. The fixed 1234
// shows that the double answered and not the real clock.
DWORD WINAPI FrozenClock()
{
    return 1234;
}
int WINAPI DoubledEntry()
{
    return 42;
}

TEST_F(Platform, DoublesReplaceEntriesAndCanMakeAModule)
{
    PlatformOverrideEntry(u"winmm.dll", "timeGetTime", reinterpret_cast<void*>(&FrozenClock));
    HMODULE winmm = LoadLibraryW(u"winmm.dll");
    ASSERT_NE(winmm, nullptr);
    // The entry comes back as a generic FARPROC. It must be cast to the function's true type
    // before the call, since calling through any other type is undefined.
    auto clock = reinterpret_cast<DWORD(WINAPI*)()>(GetProcAddress(winmm, "timeGetTime"));
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock(), 1234u);
    // A double can add an entry the stand-in lacks, and a module nobody registered.
    PlatformOverrideEntry(u"winmm.dll", "joyGetNumDevs", reinterpret_cast<void*>(&DoubledEntry));
    EXPECT_NE(GetProcAddress(winmm, "joyGetNumDevs"), nullptr);
    PlatformOverrideEntry(u"dwmapi.dll", "DwmEnableComposition", reinterpret_cast<void*>(&DoubledEntry));
    HMODULE dwm = LoadLibraryW(u"dwmapi.dll");
    ASSERT_NE(dwm, nullptr);
    auto entry = reinterpret_cast<int(WINAPI*)()>(GetProcAddress(dwm, "DwmEnableComposition"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 42);
    FreeLibrary(dwm);

    // After the reset the handle loaded earlier resolves to the built-in timeGetTime again, the
    // added entry is gone, and the module that existed only through its double can't be loaded any
    // more.
    PlatformModulesReset();
    EXPECT_EQ(GetProcAddress(winmm, "timeGetTime"), reinterpret_cast<FARPROC>(&timeGetTime));
    EXPECT_EQ(GetProcAddress(winmm, "joyGetNumDevs"), nullptr);
    EXPECT_EQ(LoadLibraryW(u"dwmapi.dll"), nullptr);
    FreeLibrary(winmm);
}

// These tables live at namespace scope, so the pointers passed to PlatformRegisterModule stay
// valid however long the registry holds on to them.
const PLATFORM_EXPORT TestExports[] = {{"DoubledEntry", reinterpret_cast<void*>(&DoubledEntry)}};
const PLATFORM_MODULE_TABLE TestModule = {u"VuTestRunTime.dll", TestExports, 1};
// C++ has no zero-length arrays, so the replacement carries one dummy entry. What matters is that
// timeGetTime is not in it.
const PLATFORM_EXPORT NoExports[] = {{"Nothing", nullptr}};
const PLATFORM_MODULE_TABLE ReplacementWinmm = {u"winmm.dll", NoExports, 1};

TEST_F(Platform, ModulesRegisteredAtRunTimeGoWithTheReset)
{
    PlatformRegisterModule(&TestModule);
    // Loaded in lower case although the table spells the name VuTestRunTime.dll: registered
    // modules follow the same case-insensitive matching as the built-in ones.
    HMODULE module = LoadLibraryW(u"vutestruntime.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "DoubledEntry"), reinterpret_cast<FARPROC>(&DoubledEntry));
    FreeLibrary(module);

    // A later registration of a built-in name replaces it until the reset.
    PlatformRegisterModule(&ReplacementWinmm);
    HMODULE winmm = LoadLibraryW(u"winmm.dll");
    ASSERT_NE(winmm, nullptr);
    // The lookup fails although the built-in winmm has this entry, so a later registration
    // replaces the whole table and is not merged with it. After the reset the same handle finds
    // the built-in entry again.
    EXPECT_EQ(GetProcAddress(winmm, "timeGetTime"), nullptr);
    PlatformModulesReset();
    EXPECT_NE(GetProcAddress(winmm, "timeGetTime"), nullptr);
    FreeLibrary(winmm);
    EXPECT_EQ(LoadLibraryW(u"vutestruntime.dll"), nullptr);
}

TEST_F(Platform, PlatformFunctionTableFollowsTheRegistry)
{
    // The function table is a process-wide global that may already be filled. Emptying it first
    // makes the load below look up every module again, this time with ntdll hidden.
    UnloadPlatformFunctions();
    PlatformHideModule(u"ntdll.dll", true);
    LoadPlatformFunctions();
    EXPECT_NE(g_PlatformFunctions.Winmm, nullptr);
    EXPECT_EQ(g_PlatformFunctions.timeGetTime, &timeGetTime);
    EXPECT_NE(g_PlatformFunctions.CoInitializeEx, nullptr);
    EXPECT_NE(g_PlatformFunctions.SysFreeString, nullptr);
    EXPECT_NE(g_PlatformFunctions.VerifyVersionInfoW, nullptr);
    // Three ways to end up with a null member: Ntdll is hidden, Ws2_32 was not registered at all,
    // and timeSetEvent is missing from a winmm that did load. None of them stops the remaining
    // members from being filled.
    EXPECT_EQ(g_PlatformFunctions.Ntdll, nullptr);
    EXPECT_EQ(g_PlatformFunctions.RtlGetVersion, nullptr);
    EXPECT_EQ(g_PlatformFunctions.Ws2_32, nullptr);
    EXPECT_EQ(g_PlatformFunctions.timeSetEvent, nullptr);
    // The table holds exactly one reference on winmm. Unloading gives it back, taking the count
    // from 1 to 0, and also nulls the function pointers so that no stale address remains.
    EXPECT_EQ(PlatformModuleLoadCount(u"winmm.dll"), 1);
    UnloadPlatformFunctions();
    EXPECT_EQ(PlatformModuleLoadCount(u"winmm.dll"), 0);
    EXPECT_EQ(g_PlatformFunctions.timeGetTime, nullptr);
}

// ---- Handles ---------------------------------------------------------------------------------

TEST_F(Platform, BadHandlesAreRefused)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // Besides null and the invalid marker, the list has a made-up number and a value 4 away from a
    // live handle. A lookup that rounded or merely range-checked its input could take the last one
    // for the real event.
    HANDLE bogus[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(uintptr_t(0x1234)),
                      reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(event) + 4)};
    for (HANDLE handle : bogus)
    {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    }
    // Another kind of object: an event is not a file, a thread handle not an event.
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(event, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The current thread's handle is valid but names another kind of object, so SetEvent has to
    // check the kind and not just whether the handle exists.
    EXPECT_FALSE(SetEvent(GetCurrentThread()));
    EXPECT_TRUE(CloseHandle(event));
    // Closed: the value is stale, also once its slot is reused.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // If the new event got the old value back, the stale copy in event would name it, and the
    // SetEvent below would succeed on an object its holder knows nothing about.
    HANDLE reused = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(reused, event);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_TRUE(CloseHandle(reused));
}

// ---- Threads ---------------------------------------------------------------------------------

DWORD WINAPI ReturnParameter(LPVOID parameter)
{
    // The pointer is used as a plain number: the value given to CreateThread comes back as the
    // exit code, 77 in the test below and 0 for a null parameter.
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

TEST_F(Platform, ThreadsRunAndReportTheirExitCode)
{
    DWORD id = 0;
    HANDLE thread =
        CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(uintptr_t(77)), 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // The ten-second limit is a guard and not an expected duration: if the thread hangs, the test
    // fails instead of blocking the whole run.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0); // an ended thread stays signalled
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_TRUE(CloseHandle(thread));

    // A count of 1 makes just the next CreateThread fail. The call after it succeeds, and asks for
    // an explicit 64 KiB stack where the first thread passed 0 for the default.
    PlatformTestFailPoint("CreateThread", 1);
    EXPECT_EQ(CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, nullptr), nullptr);
    thread = CreateThread(nullptr, 64 * 1024, ReturnParameter, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

// ExitThread does not return to its caller, so there is no return statement. The 5 must arrive as
// the thread's exit code, just as a returned value would.
DWORD WINAPI ExitEarly(LPVOID)
{
    ExitThread(5);
}

TEST_F(Platform, ExitThreadEndsTheThreadWithItsCode)
{
    HANDLE thread = CreateThread(nullptr, 0, ExitEarly, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 5u);
    CloseHandle(thread);
}

// Shared between a test and the thread it starts, hence the atomics. It lives on the test's stack,
// so a test has to wait for the thread to end before it returns. Go can be a plain handle because
// it is written before the thread is created.
struct RUN_FLAG
{
    std::atomic<int> Ran{0};
    HANDLE Go = nullptr; // set before the thread suspends itself, when not null
    // The starting value is neither 0 nor the failure result of SuspendThread, so reading 0 later
    // proves that the suspend call really returned 0.
    std::atomic<DWORD> SuspendResult{0xDEAD};
};

DWORD WINAPI MarkRan(LPVOID parameter)
{
    static_cast<RUN_FLAG*>(parameter)->Ran = 1;
    return 0;
}

TEST_F(Platform, CreateSuspendedWaitsForResume)
{
    RUN_FLAG flag;
    HANDLE thread = CreateThread(nullptr, 0, MarkRan, &flag, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    // A wait that times out, a flag still at 0 and an exit code of STILL_ACTIVE together show that
    // the thread exists but has not started its function.
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    EXPECT_EQ(flag.Ran.load(), 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // ResumeThread returns the suspend count from before the call: 1 for a thread that was created
    // suspended.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(flag.Ran.load(), 1);
    EXPECT_EQ(ResumeThread(thread), 0u); // ended
    CloseHandle(thread);
}

DWORD WINAPI SuspendSelfThenMark(LPVOID parameter)
{
    RUN_FLAG* flag = static_cast<RUN_FLAG*>(parameter);
    // With Go set, the thread is held here until the test has finished its early resumes. With Go
    // null, it suspends itself straight away.
    if (flag->Go)
        WaitForSingleObject(flag->Go, INFINITE);
    flag->SuspendResult = SuspendThread(GetCurrentThread());
    flag->Ran = 1;
    return 0;
}

TEST_F(Platform, ResumeBeforeTheSelfSuspendIsKept)
{
    RUN_FLAG flag;
    flag.Go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, SuspendSelfThenMark, &flag, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread has not suspended itself yet: the resume is banked and counts as one.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(ResumeThread(thread), 0u); // only one is kept
    // Go is signalled only after both resumes, which fixes the order: the thread can't have
    // reached its own suspend when they were made. Signalling earlier would turn this into a race.
    SetEvent(flag.Go);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(flag.Ran.load(), 1);
    // The suspend used up the banked resume and returned at once with a previous count of 0. Had
    // the resume been lost, the thread would have slept on and the wait above would have timed
    // out.
    EXPECT_EQ(flag.SuspendResult.load(), 0u);
    CloseHandle(thread);
    CloseHandle(flag.Go);
}

TEST_F(Platform, ResumeOfASuspendedThreadWakesIt)
{
    RUN_FLAG flag;
    HANDLE thread = CreateThread(nullptr, 0, SuspendSelfThenMark, &flag, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT); // long enough to reach its suspend
    EXPECT_EQ(flag.Ran.load(), 0);
    // The result is 1 on either timing. Normally the thread is asleep by now and is woken; on a
    // very slow machine the resume would be banked, as the previous test shows, and would also
    // count as one.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(flag.Ran.load(), 1);
    CloseHandle(thread);
}

TEST_F(Platform, OnlyTheCallingThreadCanBeSuspended)
{
    RUN_FLAG flag;
    // Created suspended so that the thread is certain to be alive when SuspendThread is tried on
    // it. A running MarkRan could have ended by then, and the refusal might have another cause.
    HANDLE thread = CreateThread(nullptr, 0, MarkRan, &flag, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    SetLastError(0);
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // Let the thread finish before returning, because it writes to flag on this stack.
    ResumeThread(thread);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
}

// Entry function for the library's thread wrapper. The counter is atomic because it is raised on
// the new thread and read by the test.
void CountEntry(LIB_THREAD*, void* parameter)
{
    static_cast<std::atomic<int>*>(parameter)->fetch_add(1);
}

// A thread record names a thread from ThreadCreate until ThreadClose.
TEST_F(Platform, ThreadIsValidFromCreateToClose)
{
    std::atomic<int> ran{0};
    // A zeroed record is what ThreadIsValid must report as naming no thread.
    LIB_THREAD thread{};
    EXPECT_EQ(ThreadIsValid(&thread), 0);
    ASSERT_EQ(ThreadCreate(&thread, CountEntry, &ran), 0);
    EXPECT_EQ(ThreadIsValid(&thread), 1);
    // Needed before the wait: the library's threads suspend themselves before they call their
    // entry, so without a resume the wait would run into its limit.
    ThreadResume(&thread);
    EXPECT_EQ(WaitForSingleObject(thread.Handle, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(ThreadIsValid(&thread), 1) << "an ended thread keeps its handle until it is closed";
    ThreadClose(&thread);
    EXPECT_EQ(ThreadIsValid(&thread), 0);
    EXPECT_EQ(ran.load(), 1);
}

// The library's threads suspend themselves first; whether the resume comes before or after that
// suspend, ThreadResume reports a resume and the thread runs.
TEST_F(Platform, NoResumeIsLostWhateverTheTiming)
{
    constexpr int ITERATIONS = 1000;
    std::atomic<int> ran{0};
    int lost = 0;
    for (int i = 0; i < ITERATIONS; i++)
    {
        LIB_THREAD thread{};
        ASSERT_EQ(ThreadCreate(&thread, CountEntry, &ran), 0);
        // Vary the moment of the resume relative to the thread's start.
        for (int spin = 0; spin < (i % 7) * 50; spin++)
            sched_yield();
        // Lost resumes are counted and checked once after the loop, so a failure reports how many
        // of the 1000 went wrong and not a separate message for each.
        if (ThreadResume(&thread) != 1)
            lost++;
        EXPECT_EQ(WaitForSingleObject(thread.Handle, 10000), WAIT_OBJECT_0);
        ThreadClose(&thread);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(ran.load(), ITERATIONS);
}

// Writes through a plain int pointer. That is sound only because the test reads the value after
// its wait has seen the thread end.
DWORD WINAPI ReportPriority(LPVOID parameter)
{
    *static_cast<int*>(parameter) = GetThreadPriority(GetCurrentThread());
    return 0;
}

TEST_F(Platform, ThreadPrioritiesAreKept)
{
    // 99 is none of the priorities set below, so it would show if the thread had not written its
    // result.
    int seen = 99;
    HANDLE thread = CreateThread(nullptr, 0, ReportPriority, &seen, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    // The order of this list matters: the last priority set, THREAD_PRIORITY_LOWEST, is the one
    // the thread must see when it runs. The refused value 7 afterwards must not disturb it.
    for (int priority : {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_LOWEST})
    {
        EXPECT_TRUE(SetThreadPriority(thread, priority));
        EXPECT_EQ(GetThreadPriority(thread), priority);
    }
    EXPECT_FALSE(SetThreadPriority(thread, 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ResumeThread(thread);
    WaitForSingleObject(thread, 10000);
    EXPECT_EQ(seen, THREAD_PRIORITY_LOWEST);
    CloseHandle(thread);
}

TEST_F(Platform, ThreadIdsAreStableAndDistinct)
{
    DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    // Sized before the threads start and not changed afterwards, since each lambda keeps a
    // reference to its own element. Each thread writes a different element, so no lock is needed,
    // and the joins come before any read.
    std::vector<DWORD> ids(8);
    std::vector<std::thread> threads;
    for (DWORD& id : ids)
        threads.emplace_back([&id] { id = GetCurrentThreadId(); });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < ids.size(); i++)
    {
        EXPECT_NE(ids[i], 0u);
        EXPECT_NE(ids[i], mine);
        // Compares each id with those before it, 28 pairs for 8 threads. One of these threads may
        // have ended before the next began, so the test also demands that an ended thread's id is
        // not handed out again.
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(ids[i], ids[j]);
    }
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

// ---- Events ----------------------------------------------------------------------------------

TEST_F(Platform, EventsFollowTheirResetMode)
{
    // The second wait is what tells the modes apart. An auto-reset event that starts signalled
    // satisfies the first wait and is used up by it, so the second times out; a manual-reset one
    // satisfies both.
    struct CASE
    {
        BOOL Manual, Initial;
        DWORD First, Second; // results of two waits in a row
    } cases[] = {{TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
                 {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
                 {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
                 {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT}};
    for (const CASE& c : cases)
    {
        HANDLE event = CreateEventW(nullptr, c.Manual, c.Initial, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.First) << c.Manual << c.Initial;
        EXPECT_EQ(WaitForSingleObject(event, 0), c.Second) << c.Manual << c.Initial;
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        // For a manual-reset event this clears a signal that the wait left in place. For an
        // auto-reset event the wait already took it, and resetting an unsignalled event must still
        // succeed.
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
}

TEST_F(Platform, WaitsTimeOutOrWakeOnSignal)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    // The delay makes it likely that the main thread is already waiting when the signal comes. If
    // it is not, the event stays signalled until the wait takes it, so the test passes in either
    // order.
    std::thread setter(
        [event]
        {
            Sleep(20);
            SetEvent(event);
        });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT); // the wake used it up

    PlatformTestFailPoint("CreateEventW", 1);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
    CloseHandle(event);
}

TEST_F(Platform, AnAutoResetEventReleasesOneWaiterPerSignal)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; i++)
        waiters.emplace_back(
            [&]
            {
                if (WaitForSingleObject(event, 2000) == WAIT_OBJECT_0)
                    woken++;
            });
    // Gives the four threads time to enter their waits, so that the first signal meets several
    // waiters at once and could wrongly release more than one.
    Sleep(30);
    for (int i = 0; i < 4; i++)
    {
        SetEvent(event);
        // Poll until this signal has woken a thread. Two signals on an auto-reset event that
        // nobody has consumed yet merge into one, so signalling again too soon would lose a
        // wake-up. With i = 1 the loop ends when woken reaches 2, and a signal that let two
        // threads go would show as 3.
        for (int wait = 0; wait < 2000 && woken.load() <= i; wait++)
            Sleep(1);
        EXPECT_EQ(woken.load(), i + 1);
    }
    for (std::thread& t : waiters)
        t.join();
    CloseHandle(event);
}

TEST_F(Platform, WaitForMultipleObjectsAnyAndAll)
{
    // Events 0 and 2 are auto-reset and event 1 is manual-reset. The expectations below depend on
    // which of them a successful wait uses up.
    HANDLE events[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                        CreateEventW(nullptr, TRUE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 10), WAIT_TIMEOUT);
    SetEvent(events[2]);
    // With any-object waits the result tells which object ended the wait: index 2 here, the only
    // one signalled.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT); // auto-reset used

    // All: nothing is used up until every object is signalled at once.
    SetEvent(events[0]);
    SetEvent(events[1]);
    // Events 0 and 1 are set but 2 is not, so the wait for all fails. It must not take event 0's
    // signal on the way, or another waiter would miss it; the next line checks this and uses the
    // signal up, which is why event 0 is set again afterwards.
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 10), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0); // still set
    SetEvent(events[0]);
    std::thread setter(
        [&events]
        {
            Sleep(20);
            SetEvent(events[2]);
        });
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 10000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0); // manual reset stays

    // A wait can mix threads and events.
    HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, nullptr);
    // Event 0 was used up by the wait for all, so only the ending thread can satisfy this wait,
    // and the result has to be index 1.
    HANDLE mixed[2] = {events[0], thread};
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 10000), WAIT_OBJECT_0 + 1);
    CloseHandle(thread);

    // Refused requests: the same object twice in a wait for all, no objects, 65 objects when the
    // platform's limit is 64, and a list with a null handle.
    HANDLE twice[2] = {events[1], events[1]};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
    std::vector<HANDLE> many(65, events[1]);
    EXPECT_EQ(WaitForMultipleObjects(65, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE withBad[2] = {events[0], nullptr};
    EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
    for (HANDLE event : events)
        CloseHandle(event);
}

TEST_F(Platform, ClosingAnEventWhileAnotherThreadWaitsIsSafe)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> result{0};
    // The wait begins before the handle is closed and has to run to its own timeout, so the event
    // object must outlive its last handle while somebody waits on it. The result is WAIT_TIMEOUT
    // and not WAIT_FAILED.
    std::thread waiter([&] { result = WaitForSingleObject(event, 100); });
    Sleep(20);
    EXPECT_TRUE(CloseHandle(event));
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

TEST_F(Platform, NamedEventsAreSharedWithinTheProcess)
{
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"VuTestEvent");
    ASSERT_NE(first, nullptr);
    // A successful create must also set the last error to success, because for a named event that
    // code is how a caller tells a new event from an existing one.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, u"VuTestEvent");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Two different handles to one object: a signal set through the first is seen through the
    // second, and each must be closed separately.
    EXPECT_NE(first, second);
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    CloseHandle(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0); // alive while a handle is
    CloseHandle(second);
    // Closing the last handle frees the name. The old event was manual-reset and still signalled,
    // so a fresh one that times out proves it is a new object.
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, u"VuTestEvent");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
}

// ---- Critical sections and interlocked operations --------------------------------------------

TEST_F(Platform, CriticalSectionsAreRecursiveAndExclusive)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section)); // the owner enters again
    EXPECT_EQ(section.RecursionCount, 2);
    // Tries the section from a second thread, since the owner's own attempt would succeed by
    // recursion. The plain bool can be read after the join, which orders the two threads. By the
    // last leave the helper no longer owns the section, whether it got in or not.
    auto otherCanEnter = [&section]
    {
        bool entered = false;
        std::thread other(
            [&]
            {
                entered = TryEnterCriticalSection(&section) != FALSE;
                if (entered)
                    LeaveCriticalSection(&section);
                LeaveCriticalSection(&section); // not the owner: ignored
            });
        other.join();
        return entered;
    };
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&section);
    EXPECT_FALSE(otherCanEnter()); // still held once
    LeaveCriticalSection(&section);
    EXPECT_TRUE(otherCanEnter());
    // The ignored leaves from the other thread must not have pushed the count below zero.
    EXPECT_EQ(section.RecursionCount, 0);
    DeleteCriticalSection(&section);
}

TEST_F(Platform, CriticalSectionsSerialiseNestedEntries)
{
    LIB_CRITICAL_SECTION section;
    CriticalSectionInit(&section);
    // Deliberately a plain long: the critical section alone protects it. Any gap in the locking
    // would tend to lose increments, and the total would fall short of 4 times 20000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 20000; i++)
                {
                    // Enters twice on every pass. The explicit leave below pairs with CS_ENTER, so
                    // the counter is raised at depth two and the section is still held once until
                    // the scope ends.
                    CS_SCOPED_LOCK(&section);
                    CS_ENTER(&section);
                    counter++;
                    CriticalSectionLeave(&section);
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    CriticalSectionDelete(&section);
}

TEST_F(Platform, InterlockedOperations)
{
    volatile LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    // The arguments are target, new value, expected value, and the return is the old value. The
    // target holds 9 and 8 is expected, so nothing is stored; expecting 9 below stores the 1.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9); // no match: unchanged
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(value, 1);
    value = INT32_MAX;
    EXPECT_EQ(InterlockedIncrement(&value), INT32_MIN); // wraps as the hardware does
    EXPECT_EQ(InterlockedDecrement(&value), INT32_MAX);
}

// ---- Clocks ----------------------------------------------------------------------------------

TEST_F(Platform, ClockOffsetReachesTheWrap)
{
    DWORD now = timeGetTime();
    // Put the clock 10 ms before the 32-bit wrap; 30 ms later it has wrapped.
    PlatformTestSetClockOffset(int64_t(0x100000000) - now - 10);
    DWORD before = timeGetTime();
    EXPECT_GE(before, 0xFFFFFFF0u);
    Sleep(30);
    DWORD after = timeGetTime();
    EXPECT_LT(after, 1000u);
    // Unsigned subtraction gives the true distance across the wrap. With before at 0xFFFFFFF6 and
    // after at 20 the difference is 30. Comparing the two readings directly would put them in the
    // wrong order.
    EXPECT_GE(static_cast<DWORD>(after - before), 20u);
    EXPECT_EQ(GetTickCount() - after < 1000u, true);

    // The performance counter moves with the same offset.
    LARGE_INTEGER counter, frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // One billion ticks a second, so the counter runs in nanoseconds while the offset is in
    // milliseconds.
    EXPECT_EQ(frequency.QuadPart, 1000000000);
    ASSERT_TRUE(QueryPerformanceCounter(&counter));
    // Uses the same old reading in now, so the offset grows by exactly 1000000 ms. In counter
    // ticks that is 1000000 times 1000000, the least by which later must exceed counter.
    PlatformTestSetClockOffset(int64_t(0x100000000) - now - 10 + 1000000);
    LARGE_INTEGER later;
    QueryPerformanceCounter(&later);
    EXPECT_GE(later.QuadPart - counter.QuadPart, int64_t(1000000) * 1000000);

    // A negative offset wraps the other way.
    PlatformTestSetClockOffset(0);
    // The offset goes back to 0 first, so that timeGetTime inside this expression reads the
    // unshifted clock. The sum is then -5, which is 0xFFFFFFFB as an unsigned 32-bit value.
    PlatformTestSetClockOffset(-int64_t(timeGetTime()) - 5);
    EXPECT_GE(timeGetTime(), 0xFFFFFF00u);
}

TEST_F(Platform, FastClockAdvancesWithEveryRead)
{
    PlatformTestSetFastClock(true);
    DWORD start = timeGetTime();
    LARGE_INTEGER counterStart;
    QueryPerformanceCounter(&counterStart);
    int reads = 0;
    // Every read moves the clock on. At 1 ms a read, the hundredth read reaches a difference of
    // 100 and ends the loop with reads at 99, so the bound of 100 requires at least about a
    // millisecond per read.
    while (timeGetTime() - start < 100)
        reads++;
    EXPECT_LE(reads, 100); // no busy-wait in real time
    LARGE_INTEGER counterEnd;
    QueryPerformanceCounter(&counterEnd);
    // The performance counter must have moved along by the same 100 ms, which is 100000000 of its
    // nanosecond ticks.
    EXPECT_GE(counterEnd.QuadPart - counterStart.QuadPart, int64_t(100) * 1000000);
    PlatformTestResetAll();
    DWORD real = timeGetTime();
    EXPECT_EQ(timeGetTime() - real < 5u, true); // back to real time, without the jump kept
}

TEST_F(Platform, TimerCapabilities)
{
    TIMECAPS caps{};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps)), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_EQ(caps.wPeriodMax, 1000000u);
    // A structure size one byte short and a null pointer are both refused. Likewise the period 0
    // below lies under the reported minimum of 1.
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps) - 1), TIMERR_NOCANDO);
    EXPECT_EQ(timeGetDevCaps(nullptr, sizeof(caps)), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

TEST_F(Platform, CalendarTimeMatchesTheHostClock)
{
    // Host time is taken before and after the two calls, so a minute that changes in between
    // matches one of the two.
    time_t before = time(nullptr);
    SYSTEMTIME local{}, universal{};
    GetLocalTime(&local);
    GetSystemTime(&universal);
    time_t after = time(nullptr);
    tm expected{};
    gmtime_r(&before, &expected);
    tm expectedAfter{};
    gmtime_r(&after, &expectedAfter);
    // The host's tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year
    // and months from 1, hence the corrections here and at the end.
    EXPECT_EQ(universal.wYear, expected.tm_year + 1900);
    EXPECT_TRUE(universal.wMinute == expected.tm_min || universal.wMinute == expectedAfter.tm_min);
    EXPECT_EQ(universal.wDayOfWeek, expectedAfter.tm_wday);
    EXPECT_LT(universal.wMilliseconds, 1000);
    localtime_r(&after, &expected);
    EXPECT_EQ(local.wDay, expected.tm_mday);
    EXPECT_EQ(local.wMonth, expected.tm_mon + 1);
}

// ---- System ----------------------------------------------------------------------------------

TEST_F(Platform, SystemInformation)
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwPageSize, 4096u);
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    cpu_set_t set;
    // The expected count comes from the affinity mask, which lists the processors this process may
    // run on. In a container or under taskset that can be fewer than the machine has.
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(CPU_COUNT(&set)));

    MEMORYSTATUSEX memory{};
    // The caller has to announce the structure's size in dwLength. Zero does not match, so the
    // call must fail and not fill anything.
    EXPECT_FALSE(GlobalMemoryStatusEx(&memory)); // dwLength not set
    memory.dwLength = sizeof(memory);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    EXPECT_GT(memory.ullTotalPhys, 0u);
    EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);
    EXPECT_LE(memory.dwMemoryLoad, 100u);
}

TEST_F(Platform, CodePagesDefaultToJapaneseAndCanBeSet)
{
    EXPECT_EQ(GetOEMCP(), 932u);
    EXPECT_EQ(GetACP(), 932u);
    PlatformTestSetOemCodePage(1252);
    EXPECT_EQ(GetOEMCP(), 1252u);
    // Setting 0 does not select a code page numbered 0 but returns to the default of 932.
    PlatformTestSetOemCodePage(0);
    EXPECT_EQ(GetOEMCP(), 932u);
}

TEST_F(Platform, DebugOutputIsCapturedOnlyWhenAsked)
{
    OutputDebugStringW(u"lost");
    EXPECT_STREQ(PlatformTestDebugOutput(), "");
    PlatformTestCaptureDebugOutput(true);
    // Consecutive calls are joined with nothing added between them. The emoji is a surrogate pair
    // in UTF-16 and must come out as a single four-byte UTF-8 character.
    OutputDebugStringW(u"ＶＵ初期化\r\n");
    OutputDebugStringW(u"😀");
    EXPECT_STREQ(PlatformTestDebugOutput(), "ＶＵ初期化\r\n😀");
    PlatformTestResetAll();
    EXPECT_STREQ(PlatformTestDebugOutput(), "");
}

// Builds the version a caller asks for. The fields left at zero have no effect as long as the type
// mask given to VerifyVersionInfoW leaves them out.
OSVERSIONINFOEXW Wanted(DWORD major, DWORD minor, DWORD build = 0)
{
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.dwBuildNumber = build;
    return info;
}

bool Verify(DWORD major, DWORD minor, BYTE condition)
{
    OSVERSIONINFOEXW info = Wanted(major, minor);
    // The conditions are packed into one mask, so the second call must be given the result of the
    // first. Starting again from 0 would drop the condition on the major version.
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, condition);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, condition);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

TEST_F(Platform, VersionQueriesReportWindows10)
{
    OSVERSIONINFOW reported{};
    reported.dwOSVersionInfoSize = sizeof(reported);
    // Two answers on purpose: GetVersionExW gives 6.2.9200, as Windows does for programs that do
    // not declare support for later versions, while RtlGetVersion gives the actual 10.0.19045.
    ASSERT_TRUE(GetVersionExW(&reported));
    EXPECT_EQ(reported.dwMajorVersion, 6u);
    EXPECT_EQ(reported.dwMinorVersion, 2u);
    EXPECT_EQ(reported.dwBuildNumber, 9200u);
    EXPECT_EQ(reported.dwPlatformId, VER_PLATFORM_WIN32_NT);
    // A size smaller than the structure must be refused, so that nothing is written past what the
    // caller says it has.
    reported.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExW(&reported));

    RTL_OSVERSIONINFOW actual{};
    actual.dwOSVersionInfoSize = sizeof(actual);
    EXPECT_EQ(RtlGetVersion(&actual), 0);
    EXPECT_EQ(actual.dwMajorVersion, 10u);
    EXPECT_EQ(actual.dwMinorVersion, 0u);
    EXPECT_EQ(actual.dwBuildNumber, 19045u);

    // Each row reads as "the running 10.0 is <condition> than the given version". The major number
    // decides, and the minor counts only when the majors are equal: against 6.3, VER_GREATER holds
    // since 10 is above 6, although minor 0 is below 3. Against 10.1 the majors tie, so VER_LESS
    // holds through 0 below 1.
    struct CASE
    {
        DWORD Major, Minor;
        BYTE Condition;
        bool Expected;
    } cases[] = {{10, 0, VER_EQUAL, true},      {10, 0, VER_GREATER, false}, {10, 0, VER_GREATER_EQUAL, true},
                 {6, 4, VER_EQUAL, false},      {6, 3, VER_EQUAL, false},    {6, 2, VER_GREATER_EQUAL, true},
                 {6, 3, VER_GREATER, true},     {10, 1, VER_LESS, true},     {11, 0, VER_LESS_EQUAL, true},
                 {9, 5, VER_LESS_EQUAL, false}, {10, 0, VER_LESS, false},    {10, 0, VER_LESS_EQUAL, true}};
    for (const CASE& c : cases)
        EXPECT_EQ(Verify(c.Major, c.Minor, c.Condition), c.Expected)
            << c.Major << "." << c.Minor << " condition " << int(c.Condition);

    // Major and minor are 0 here, but the type mask names only the build number, so they are not
    // compared. Build 19045 passes greater-or-equal and fails plain greater.
    OSVERSIONINFOEXW build = Wanted(0, 0, 19045);
    ULONGLONG mask = VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL);
    EXPECT_TRUE(VerifyVersionInfoW(&build, VER_BUILDNUMBER, mask));
    mask = VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER);
    EXPECT_FALSE(VerifyVersionInfoW(&build, VER_BUILDNUMBER, mask));
    EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
    // A type mask of 0 asks for no comparison at all; the call refuses it and does not report a
    // match.
    EXPECT_FALSE(VerifyVersionInfoW(&build, 0, mask));
    // The mask has three bits for each version field. VER_MAJORVERSION is bit 1 of the type mask,
    // so its condition is shifted by 3.
    EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL), ULONGLONG(VER_EQUAL) << 3);
}

TEST_F(Platform, TheTestVersionIsWhatEveryQueryReports)
{
    PlatformTestSetVersion(6, 1, 7601, VER_PLATFORM_WIN32_NT);
    OSVERSIONINFOW reported{};
    reported.dwOSVersionInfoSize = sizeof(reported);
    ASSERT_TRUE(GetVersionExW(&reported));
    EXPECT_EQ(reported.dwMajorVersion, 6u);
    EXPECT_EQ(reported.dwMinorVersion, 1u);
    EXPECT_EQ(reported.dwBuildNumber, 7601u);
    RTL_OSVERSIONINFOW actual{};
    actual.dwOSVersionInfoSize = sizeof(actual);
    // Under a test version both query functions agree, unlike the default, where GetVersionExW and
    // RtlGetVersion differ.
    RtlGetVersion(&actual);
    EXPECT_EQ(actual.dwMinorVersion, 1u);
    EXPECT_TRUE(Verify(6, 1, VER_EQUAL));
    EXPECT_FALSE(Verify(6, 2, VER_GREATER_EQUAL));
    // All zeros bring the default version back, which the next line confirms as 10.0.
    PlatformTestSetVersion(0, 0, 0, 0);
    EXPECT_TRUE(Verify(10, 0, VER_EQUAL));
}

// ---- Virtual memory --------------------------------------------------------------------------

TEST_F(Platform, VirtualMemoryRegionsAreQueriedAndReleasedWhole)
{
    // 196708 bytes, deliberately not a whole number of pages: 48 pages and 100 bytes. Rounded up,
    // the region is 49 pages or 200704 bytes, which the size checks below compute.
    constexpr SIZE_T SIZE = 3 * 65536 + 100;
    char* region = static_cast<char*>(VirtualAlloc(nullptr, SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % 65536, 0u);
    // New memory must read as zero. A step of 997 bytes is smaller than a page, so the loop still
    // touches every page without checking each byte.
    for (SIZE_T i = 0; i < SIZE; i += 997)
        EXPECT_EQ(region[i], 0);
    std::memset(region, 0x5A, SIZE);

    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(region, &info, sizeof(info)), sizeof(info));
    EXPECT_EQ(info.BaseAddress, region);
    EXPECT_EQ(info.AllocationBase, region);
    EXPECT_EQ(info.RegionSize, (SIZE + 4095) / 4096 * 4096);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.Protect, PAGE_READWRITE);
    // An address inside the region is rounded down to its page, so 5000 gives a base of 4096. The
    // size then counts from that page to the end, 48 pages here, while AllocationBase still names
    // the start of the whole allocation.
    ASSERT_EQ(VirtualQuery(region + 5000, &info, sizeof(info)), sizeof(info));
    EXPECT_EQ(info.BaseAddress, region + 4096);
    EXPECT_EQ(info.AllocationBase, region);
    EXPECT_EQ(info.RegionSize, (SIZE + 4095) / 4096 * 4096 - 4096);
    EXPECT_EQ(VirtualQuery(region, &info, sizeof(info) - 1), 0u);

    EXPECT_FALSE(VirtualFree(region, SIZE, MEM_RELEASE));     // a size is not allowed
    EXPECT_FALSE(VirtualFree(region + 4096, 0, MEM_RELEASE)); // nor an inner address
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
    // Querying a released address still succeeds and reports the range as free; a second release
    // of it is refused.
    ASSERT_EQ(VirtualQuery(region, &info, sizeof(info)), sizeof(info));
    EXPECT_EQ(info.State, MEM_FREE);
    EXPECT_FALSE(VirtualFree(region, 0, MEM_RELEASE));
}

TEST_F(Platform, ReservedPagesAreCommittedOnRequest)
{
    char* region = static_cast<char*>(VirtualAlloc(nullptr, 16 * 4096, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(region, &info, sizeof(info));
    EXPECT_EQ(info.State, MEM_RESERVE);
    EXPECT_EQ(info.RegionSize, 16u * 4096);
    // The range covers bytes 4106 to 8201, which lie in pages 1 and 2. Both are committed whole,
    // and the returned address is rounded down to the start of page 1.
    EXPECT_EQ(VirtualAlloc(region + 4096 + 10, 4096, MEM_COMMIT, PAGE_READWRITE), region + 4096);
    region[4096 + 10] = 1; // two pages committed: the range touched two
    // The last byte of page 2. Writing it would fault if the commit had covered only the page in
    // which the range starts.
    region[3 * 4096 - 1] = 1;
    VirtualQuery(region + 4096, &info, sizeof(info));
    EXPECT_EQ(info.State, MEM_COMMIT);
    // The reported size is the run of pages in the same state: pages 1 and 2, ending where the
    // merely reserved page 3 begins.
    EXPECT_EQ(info.RegionSize, 2u * 4096);
    EXPECT_TRUE(VirtualFree(region + 4096, 4096, MEM_DECOMMIT));
    VirtualQuery(region + 4096, &info, sizeof(info));
    EXPECT_EQ(info.State, MEM_RESERVE);
    // Page 15 is the last of the 16, so two pages from there run past the reservation. The request
    // is refused as a whole and not cut down to the page that would fit.
    EXPECT_EQ(VirtualAlloc(region + 15 * 4096, 8192, MEM_COMMIT, PAGE_READWRITE), nullptr); // beyond the end
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
}

TEST_F(Platform, VirtualAllocRefusesBadRequestsAndFailsOnDemand)
{
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, 0, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, 0x40), nullptr);
    // Converted to unsigned this is the largest multiple of 4096, a size no address space can
    // provide. The rounding inside the call must not let it wrap to something small.
    EXPECT_EQ(VirtualAlloc(nullptr, SIZE_T(-4096), MEM_COMMIT, PAGE_READWRITE), nullptr);
    PlatformTestFailPoint("VirtualAlloc", 1);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    void* region = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(region, nullptr);
    VirtualFree(region, 0, MEM_RELEASE);
}

// ---- Fail points -----------------------------------------------------------------------------

TEST_F(Platform, FailPointsCountDown)
{
    EXPECT_FALSE(PlatformTestShouldFail("Point"));
    // Armed for two failures. Asking about another name in between does not use one up, so the
    // third question about "Point" is the first to get a no.
    PlatformTestFailPoint("Point", 2);
    EXPECT_TRUE(PlatformTestShouldFail("Point"));
    EXPECT_FALSE(PlatformTestShouldFail("Other"));
    EXPECT_TRUE(PlatformTestShouldFail("Point"));
    EXPECT_FALSE(PlatformTestShouldFail("Point"));
    // A negative count does not run down: the point keeps failing until it is cleared.
    PlatformTestFailPoint("Point", -1);
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(PlatformTestShouldFail("Point"));
    PlatformTestClearFailPoints();
    EXPECT_FALSE(PlatformTestShouldFail("Point"));
}

// ---- Path mapping ----------------------------------------------------------------------------

TEST_F(PlatformFiles, PlatformPathsMapToHostPaths)
{
    // The current directory is a subfolder, so that "..\x" can be seen to climb to Folder itself.
    ASSERT_EQ(mkdir((Folder + "/cwd").c_str(), 0777), 0);
    ASSERT_EQ(chdir((Folder + "/cwd").c_str()), 0);
    ASSERT_EQ(PlatformMapDrive(u't', (Folder + "/t-drive/").c_str()), 0);
    // Two rules are easy to miss. ".." at the top of a drive stays there: "Z:\a\..\..\b" gives
    // "/b", and "T:\..\.." gives T's folder and nothing above it. And a path with a drive but no
    // backslash follows the current directory on the current drive only; on another drive it
    // starts at that drive's root.
    struct CASE
    {
        const char16_t* Path;
        std::string Host; // empty: refused
        DWORD Error;
    } cases[] = {
        {u"Z:\\work\\main", "/work/main", 0},
        {u"z:/work/main/", "/work/main", 0},
        {u"Z:\\", "/", 0},
        {u"Z:", Folder + "/cwd", 0}, // the current directory of the current drive
        {u"Z:\\a\\..\\..\\b", "/b", 0},
        {u"Z:\\a\\.\\b\\\\c", "/a/b/c", 0},
        {u"Z:\\a.\\b. ", "/a/b", 0}, // trailing dots and spaces do not count
        {u"T:\\sub\\f.txt", Folder + "/t-drive/sub/f.txt", 0},
        {u"t:\\..\\..", Folder + "/t-drive", 0},
        {u"T:rel", Folder + "/t-drive/rel", 0}, // another drive: from its root
        {u"f.txt", Folder + "/cwd/f.txt", 0},
        {u".\\a/b", Folder + "/cwd/a/b", 0},
        {u"..\\x", Folder + "/x", 0},
        {u"\\rooted", "/rooted", 0},
        {u"\\\\?\\Z:\\work", "/work", 0},
        {u"Z:\\tmp\\日本語\\ファイル.txt", "/tmp/日本語/ファイル.txt", 0},
        {u"Z:\\😀", "/😀", 0},
        {u"Z:\\a\xD800z", "/a\xEF\xBF\xBDz", 0}, // an unpaired surrogate
        {u"", "", ERROR_PATH_NOT_FOUND},
        {u"Y:\\x", "", ERROR_PATH_NOT_FOUND},
        {u"Z:\\a<b", "", ERROR_INVALID_NAME},
        {u"Z:\\a\\b:c", "", ERROR_INVALID_NAME},
        {u"Z:\\a*", "", ERROR_INVALID_NAME},
        {u"Z:\\a\x01", "", ERROR_INVALID_NAME},
        {u"\\\\server\\share\\f", "", ERROR_BAD_NETPATH},
    };
    for (const CASE& c : cases)
    {
        // Filled beforehand so that a call which reports success without writing its result would
        // fail the comparison.
        std::string host = "unchanged";
        SetLastError(0);
        int result = PlatformPathToHost(c.Path, host);
        if (c.Host.empty())
        {
            EXPECT_EQ(result, -1) << Utf8Of(c.Path);
            EXPECT_EQ(GetLastError(), c.Error) << Utf8Of(c.Path);
        }
        else
        {
            EXPECT_EQ(result, 0) << Utf8Of(c.Path);
            EXPECT_EQ(host, c.Host) << Utf8Of(c.Path);
        }
    }
    std::string host;
    // Wildcards are refused in ordinary paths, as the "a*" row shows. The pattern flag admits them
    // for searches, but in the last component alone.
    EXPECT_EQ(ResolveHostPath(u"Z:\\dir\\*.txt", PLATFORM_RESOLVE_PATTERN, host), 0);
    EXPECT_EQ(host, "/dir/*.txt");
    EXPECT_EQ(ResolveHostPath(u"Z:\\d?r\\x", PLATFORM_RESOLVE_PATTERN, host), -1); // only in the last part
    // Drives are letters, so a digit is refused, and the folder behind a drive has to be an
    // absolute host path.
    EXPECT_EQ(PlatformMapDrive(u'1', "/tmp"), -1);
    EXPECT_EQ(PlatformMapDrive(u'Q', "relative"), -1);
}

TEST_F(PlatformFiles, HostPathsMapToPlatformPaths)
{
    ASSERT_EQ(PlatformMapDrive(u'T', Folder.c_str()), 0);
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // in "\xFFbyte" the b would be read as part of the number. The damaged names show how
    // replacement counts: one stray byte or one cut-off sequence gives a single U+FFFD, while the
    // overlong pair C0 AF gives two.
    struct CASE
    {
        std::string Host;
        std::u16string Path;
    } cases[] = {
        {"/work/main", u"Z:\\work\\main"},
        {"/", u"Z:\\"},
        {"/a/./b/../c/", u"Z:\\a\\c"},
        {Folder, u"T:\\"},
        {Folder + "/x/y", u"T:\\x\\y"},
        {Folder + "x", ZForm(Folder + "x")}, // not inside T's folder
        {"a/b", u"a\\b"},
        {"/tmp/日本語/ファイル.txt", u"Z:\\tmp\\日本語\\ファイル.txt"},
        {"/bad\xFF"
         "byte",
         u"Z:\\bad\xFFFD"
         u"byte"},
        {"/cut\xE3\x81", u"Z:\\cut\xFFFD"},
        {"/over\xC0\xAF", u"Z:\\over\xFFFD\xFFFD"},
    };
    for (const CASE& c : cases)
    {
        std::u16string path;
        EXPECT_EQ(PlatformHostToPath(c.Host.c_str(), path), 0) << c.Host;
        EXPECT_EQ(Utf8Of(path), Utf8Of(c.Path)) << c.Host;
    }
    // Japanese names survive the round trip.
    std::u16string name = u"Z:\\tmp\\漢字かなカナ\\ｶﾀｶﾅ①.bmp";
    std::string host;
    ASSERT_EQ(PlatformPathToHost(name.c_str(), host), 0);
    std::u16string back;
    PlatformMapDrive(u'T', nullptr);
    ASSERT_EQ(PlatformHostToPath(host.c_str(), back), 0);
    EXPECT_EQ(back, name);
}

TEST_F(PlatformFiles, CurrentDirectoryAnswersTheDriveForm)
{
    ASSERT_EQ(chdir("/"), 0);
    char16_t buffer[8];
    // The filler shows whether a call with too small a buffer wrote to it all the same.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(GetCurrentDirectoryW(3, buffer), 4u); // too small: the size needed, terminator included
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), 4u);
    // Two meanings of the result: when the text fits, the count leaves the terminator out, so
    // "Z:\" gives 3; when it does not, the size needed includes it and gives 4. A caller can thus
    // recognise success by a result smaller than the buffer.
    EXPECT_EQ(GetCurrentDirectoryW(4, buffer), 3u);
    EXPECT_EQ(std::u16string(buffer), u"Z:\\");

    std::u16string expected = ZForm(Folder); // no trailing backslash below the root
    ASSERT_EQ(chdir(Folder.c_str()), 0);
    // Exactly enough room for the text and its terminator. The last check offers one unit less and
    // must get the needed size back.
    std::vector<char16_t> exact(expected.size() + 1);
    EXPECT_EQ(GetCurrentDirectoryW(static_cast<DWORD>(exact.size()), exact.data()), expected.size());
    EXPECT_EQ(std::u16string(exact.data()), expected);
    EXPECT_EQ(GetCurrentDirectoryW(static_cast<DWORD>(expected.size()), exact.data()), expected.size() + 1);
}

TEST_F(PlatformFiles, SetCurrentDirectoryChangesTheHostDirectory)
{
    ASSERT_EQ(mkdir((Folder + "/日本").c_str(), 0777), 0);
    WriteHost(Folder + "/file", "x");
    ASSERT_EQ(chdir(Folder.c_str()), 0);
    EXPECT_TRUE(SetCurrentDirectoryW(u"日本"));
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(std::string(cwd), Folder + "/日本");
    EXPECT_TRUE(SetCurrentDirectoryW(u".."));
    EXPECT_FALSE(SetCurrentDirectoryW(u"missing"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(SetCurrentDirectoryW(u"file"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

    // Through another drive: the drive named is kept, and relative paths follow it.
    ASSERT_EQ(PlatformMapDrive(u'T', Folder.c_str()), 0);
    EXPECT_TRUE(SetCurrentDirectoryW(u"T:\\日本"));
    char16_t buffer[MAX_PATH];
    // Five UTF-16 units: the drive letter, the colon, the backslash and two kanji.
    ASSERT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 5u);
    EXPECT_EQ(std::u16string(buffer), u"T:\\日本");
    std::string host;
    // With T: as the current drive, a leading backslash means the root of T:, which is Folder. Z:
    // is now the other drive, so "Z:rel" starts at its root and no longer at the current
    // directory.
    ASSERT_EQ(PlatformPathToHost(u"\\x", host), 0);
    EXPECT_EQ(host, Folder + "/x");
    ASSERT_EQ(PlatformPathToHost(u"Z:rel", host), 0);
    EXPECT_EQ(host, "/rel");
}

TEST_F(PlatformFiles, TheLogPathLandsInTheRealCurrentDirectory)
{
    ASSERT_EQ(chdir(Folder.c_str()), 0);
    char16_t directory[1024];
    DWORD length = GetCurrentDirectoryW(1024, directory);
    ASSERT_GT(length, 0u);
    // The directory comes without a trailing backslash below the root, so one is added here.
    std::u16string path = std::u16string(directory, length) + u"\\Log.txt";
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "\xFF\xFE", 2, &written, nullptr));
    CloseHandle(file);
    EXPECT_EQ(ReadHost(Folder + "/Log.txt"), "\xFF\xFE");
}

// ---- Files -----------------------------------------------------------------------------------

TEST_F(PlatformFiles, CreateFileDispositions)
{
    // Error is checked for successful opens too: CREATE_ALWAYS and OPEN_ALWAYS succeed on an
    // existing file but leave ERROR_ALREADY_EXISTS, by which a caller learns that the file was
    // there before.
    struct CASE
    {
        DWORD Disposition;
        bool Exists;
        bool Opens;
        DWORD Error;
        const char* ContentAfter; // null: no file
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "abc"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "abc"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "abc"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const CASE& c : cases)
    {
        std::string host = Folder + "/file.bin";
        unlink(host.c_str());
        if (c.Exists)
            WriteHost(host, "abc");
        // An arbitrary earlier error. Rows that expect ERROR_SUCCESS pass only if the open itself
        // resets the code.
        SetLastError(12345);
        HANDLE file = CreateFileW(Platform("file.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  c.Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.Opens) << c.Disposition << " " << c.Exists;
        EXPECT_EQ(GetLastError(), c.Error) << c.Disposition << " " << c.Exists;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        // The missing-file case needs its own check, because ReadHost returns an empty string for
        // it just as for an emptied file.
        if (c.ContentAfter)
            EXPECT_EQ(ReadHost(host), c.ContentAfter) << c.Disposition << " " << c.Exists;
        else
            EXPECT_FALSE(fs::exists(host));
    }

    EXPECT_EQ(
        CreateFileW(Platform("no/such/dir/f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(CreateFileW(Platform("").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED); // a folder
    // The file f does not exist, yet the error is about the parameters and not about a missing
    // file: the access check comes before the lookup.
    EXPECT_EQ(CreateFileW(Platform("f").c_str(), GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER); // truncating needs write access
    EXPECT_EQ(CreateFileW(Platform("f").c_str(), GENERIC_READ, 0, nullptr, 9, 0, nullptr),
              INVALID_HANDLE_VALUE);
    PlatformTestFailPoint("CreateFileW", 1);
    EXPECT_EQ(CreateFileW(Platform("f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(PlatformFiles, SharingFollowsThePlatform)
{
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    // Two opens get along only if each one's access is covered by the other's share mode. With a
    // first open of W sharing SR, a reader that shares just SR is refused, since it does not allow
    // for the writing already going on; adding SW to the second share mode lets it in.
    struct CASE
    {
        DWORD FirstAccess, FirstShare, SecondAccess, SecondShare;
        bool SecondOpens;
    } cases[] = {
        {W, 0, R, SR | SW, false}, // no sharing: nobody else gets in
        {W, 0, W, 0, false},       // the log's pattern: a second writer is refused
        {R, SR, R, SR, true},      // readers that share reading
        {R, SR, W, SR, false},     // the first does not share writing
        {W, SR, R, SR, false},     // the second does not share the first's writing
        {W, SR, R, SR | SW, true}, {R | W, SR | SW, R | W, SR | SW, true},
        {R, 0, 0, 0, true}, // an open for attributes only conflicts with nothing
    };
    for (const CASE& c : cases)
    {
        std::u16string path = Platform("shared.txt");
        WriteHost(Folder + "/shared.txt", "keep");
        HANDLE first =
            CreateFileW(path.c_str(), c.FirstAccess, c.FirstShare, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second =
            CreateFileW(path.c_str(), c.SecondAccess, c.SecondShare, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.SecondOpens)
            << c.FirstAccess << "/" << c.FirstShare << " then " << c.SecondAccess << "/" << c.SecondShare;
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        else
            CloseHandle(second);
        CloseHandle(first);
    }

    // A refused CREATE_ALWAYS leaves the file alone; after the close the file opens again.
    std::u16string path = Platform("shared.txt");
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The sharing check has to come before any truncation. Emptying the file while opening it and
    // refusing afterwards would destroy the content that the holder is working on.
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadHost(Folder + "/shared.txt"), "keep");
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileW(path.c_str(), Platform("moved.txt").c_str()));
    CloseHandle(holder);
    HANDLE again = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);

    HANDLE deletable = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    // Deleting an open file is allowed here because its holder shared deletion; the holder above,
    // which shared nothing, blocked it.
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    CloseHandle(deletable);
}

TEST_F(PlatformFiles, ReadWriteAndPosition)
{
    std::u16string path = Platform("data.bin");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
    char buffer[32] = {};
    EXPECT_TRUE(ReadFile(file, buffer, 5, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "hello");
    // The read left the position at 5; moving on by 1 skips the space, so the next read starts at
    // "world".
    EXPECT_EQ(SetFilePointer(file, 1, nullptr, FILE_CURRENT), 6u);
    EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "world");
    EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &done, nullptr)); // at the end: success, nothing
    EXPECT_EQ(done, 0u);

    // 20 bytes before the end of an 11-byte file would be position -9. The move is refused.
    EXPECT_EQ(SetFilePointer(file, -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // 11 minus 3 is 8. The last error must be reset on success, because the failure value could
    // also be the low half of a valid position, and the error code is what tells them apart.
    EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_END), 8u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Cuts the file at the current position 8, leaving "hello wo". The final ReadHost confirms it.
    EXPECT_TRUE(SetEndOfFile(file));
    // Starts at a wrong value so that the check shows the high half was written, even though it is
    // zero.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), 8u);
    EXPECT_EQ(high, 0u);

    // Beyond 4 GiB: with a high part it works, without one it is refused.
    LONG moveHigh = 1;
    // The high part makes the target 2^32 + 16. The function returns the low half, 16, and writes
    // the high half back through the pointer.
    EXPECT_EQ(SetFilePointer(file, 16, &moveHigh, FILE_BEGIN), 16u);
    EXPECT_EQ(moveHigh, 1);
    LARGE_INTEGER position{}, distance{};
    // Moving by zero from the current position is a way to ask where the file pointer is.
    EXPECT_TRUE(SetFilePointerEx(file, distance, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, (int64_t(1) << 32) + 16);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(file, &size));
    // Seeking past the end does not enlarge the file; it stays at the 8 bytes set above.
    EXPECT_EQ(size.QuadPart, 8);
    EXPECT_TRUE(FlushFileBuffers(file));
    FILETIME created{}, written{};
    EXPECT_TRUE(GetFileTime(file, &created, nullptr, &written));
    // FILETIME counts 100 ns from 1601: today is well past 2020 (0x01D5C000 high part).
    EXPECT_GT(written.dwHighDateTime, 0x01D5C000u);
    CloseHandle(file);
    EXPECT_EQ(ReadHost(Folder + "/data.bin"), "hello wo");

    HANDLE reader =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetEndOfFile(reader));
    // Any non-null pointer will do for the overlapped argument here, since the call has to refuse
    // it.
    EXPECT_FALSE(ReadFile(reader, buffer, 1, &done, buffer)); // overlapped reads are not offered
    CloseHandle(reader);
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(ReadFile(writer, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(writer);
}

TEST_F(PlatformFiles, NamesFoldersAndAttributes)
{
    std::u16string file = Platform("ファイル.txt");
    WriteHost(Folder + "/ファイル.txt", "1");
    EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(Platform("").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(Platform("missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // When the folder itself is missing the error is a missing path, and when just the last name
    // is missing it is a missing file. Callers can tell from this whether a directory has to be
    // created first.
    EXPECT_EQ(GetFileAttributesW(Platform("missing/deeper").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    chmod((Folder + "/ファイル.txt").c_str(), 0444);
    EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    chmod((Folder + "/ファイル.txt").c_str(), 0644);

    EXPECT_TRUE(CreateDirectoryW(Platform("dir").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(Platform("dir").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(Platform("a/b").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    WriteHost(Folder + "/other.txt", "2");
    EXPECT_FALSE(MoveFileW(file.c_str(), Platform("other.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadHost(Folder + "/other.txt"), "2");
    EXPECT_TRUE(MoveFileW(file.c_str(), Platform("dir/moved.txt").c_str()));
    EXPECT_EQ(ReadHost(Folder + "/dir/moved.txt"), "1");
    EXPECT_FALSE(MoveFileW(file.c_str(), Platform("again.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The folder still holds moved.txt. It can be removed further down only after that file is
    // deleted.
    EXPECT_FALSE(RemoveDirectoryW(Platform("dir").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // Deleting a folder as a file is refused, and so is removing a file as a folder below, each
    // with its own error code.
    EXPECT_FALSE(DeleteFileW(Platform("dir").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteFileW(Platform("dir/moved.txt").c_str()));
    EXPECT_FALSE(DeleteFileW(Platform("dir/moved.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(RemoveDirectoryW(Platform("other.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_TRUE(RemoveDirectoryW(Platform("dir").c_str()));
    EXPECT_FALSE(fs::exists(Folder + "/dir"));
}

TEST_F(PlatformFiles, DeleteOnCloseRemovesTheFile)
{
    HANDLE file = CreateFileW(Platform("temp.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The file has to be visible for as long as the handle is open, so it can't simply be unlinked
    // right after the open.
    EXPECT_TRUE(fs::exists(Folder + "/temp.bin"));
    CloseHandle(file);
    EXPECT_FALSE(fs::exists(Folder + "/temp.bin"));
}

TEST_F(PlatformFiles, TemporaryFolderAndNames)
{
    char16_t buffer[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, buffer);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(buffer[length - 1], u'\\');
    // One unit is too small, so the answer is the size needed, terminator included: one more than
    // the length returned above.
    EXPECT_EQ(GetTempPathW(1, buffer), length + 1);
    std::string host;
    ASSERT_EQ(PlatformPathToHost(buffer, host), 0);
    EXPECT_TRUE(fs::is_directory(host));

    std::u16string folder = Platform("");
    char16_t name[MAX_PATH];
    UINT unique = GetTempFileNameW(folder.c_str(), u"tmpfile", 0, name);
    ASSERT_NE(unique, 0u);
    std::string created;
    ASSERT_EQ(PlatformPathToHost(name, created), 0);
    EXPECT_TRUE(fs::exists(created));
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // "begins with" test.
    EXPECT_EQ(created.rfind(Folder + "/tmp", 0), 0u);
    EXPECT_EQ(created.substr(created.size() - 4), ".TMP");
    EXPECT_NE(GetTempFileNameW(folder.c_str(), u"tmp", 0, name), unique); // the next one differs
    // A non-zero number is used as given instead of being chosen by the function. It appears in
    // the name in hexadecimal, hence "tmpABC.TMP".
    EXPECT_EQ(GetTempFileNameW(folder.c_str(), u"tmp", 0xABC, name), 0xABCu);
    EXPECT_EQ(std::u16string(name), folder + u"\\tmpABC.TMP");
}

TEST_F(PlatformFiles, ModuleFileNameIsTheExecutable)
{
    char executable[PATH_MAX];
    // readlink does not terminate its result, so one byte is held back for the zero added below.
    ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    ASSERT_GT(length, 0);
    executable[length] = 0;
    std::u16string expected;
    ASSERT_EQ(PlatformHostToPath(executable, expected), 0);
    char16_t buffer[PATH_MAX];
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, PATH_MAX), expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);
    // Unlike GetCurrentDirectoryW, this call fills a buffer that is too small: three characters
    // and a terminator. It returns the buffer size, so the last error is what reveals the cut.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 4), 4u); // cut and terminated
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buffer), expected.substr(0, 3));
}

// ---- COM -------------------------------------------------------------------------------------

const CLSID TestClass = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from TestClass so that a test can pass the class id where an interface is expected and
// be refused.
const IID TestInterface = {0x87654321, 0x4321, 0x8765, {8, 7, 6, 5, 4, 3, 2, 1}};

// A minimal COM object for the registered test class. It starts with one reference, which belongs
// to whoever created it, and deletes itself when the last one is released. The count is a plain
// integer, so one thread at a time may use it.
struct TestObject : IUnknown
{
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++References; }
    ULONG Release() override
    {
        // Copied to a local because the member no longer exists once the object has deleted
        // itself.
        ULONG left = --References;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG References = 1;
};

HRESULT CreateTestObject(IUnknown*, REFIID iid, void** object)
{
    // Checked before anything is allocated, so a refusal leaves no object behind. On success the
    // caller receives the object's initial reference and has to release it.
    if (!(iid == TestInterface))
        return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(new TestObject);
    return S_OK;
}

TEST_F(Platform, ComStartUpCountsPerThread)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    // A second start-up in the same mode answers S_FALSE and counts; one in the other mode fails
    // and does not. The count is therefore 2 after three calls, and two calls to CoUninitialize
    // balance it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(PlatformComInitCount(), 2);
    std::thread other(
        []
        {
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); // its own apartment
            CoUninitialize();
        });
    other.join();
    CoUninitialize();
    CoUninitialize();
    CoUninitialize(); // one too many: nothing happens
    EXPECT_EQ(PlatformComInitCount(), 0);
    // Once the count is back at zero the thread is free to choose the other mode, which was
    // refused above.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();

    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED), E_INVALIDARG);
    PlatformTestFailPoint("CoInitializeEx", 1);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), E_FAIL);
    EXPECT_EQ(PlatformComInitCount(), 0);
}

TEST_F(Platform, CoCreateInstanceFindsOnlyRegisteredClasses)
{
    // A non-null starting value shows that a failing call clears the output pointer, so a caller
    // can't mistake leftover bits for an object.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_INPROC_SERVER, TestInterface, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_INPROC_SERVER, TestInterface, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    PlatformRegisterComClass(TestClass, CreateTestObject);
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_INPROC_SERVER, TestClass, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_INPROC_SERVER, TestInterface, &object), S_OK);
    ASSERT_NE(object, nullptr);
    // No references remain after this one release, so creation handed over exactly one and the
    // object has just deleted itself.
    EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, 0, TestInterface, nullptr), E_POINTER);

    PlatformTestResetAll(); // the class and the start-up are gone
    EXPECT_EQ(PlatformComInitCount(), 0);
    // Without a start-up this error comes first and hides whether the class is still known.
    // Starting COM again below shows that the registration is gone as well.
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_INPROC_SERVER, TestInterface, &object),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_INPROC_SERVER, TestInterface, &object),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

TEST_F(Platform, TaskMemoryAndStrings)
{
    // A request for zero bytes still gives a block that has to be freed, so null keeps its single
    // meaning of failure.
    void* block = CoTaskMemAlloc(0);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
    WCHAR* text = SysAllocString(u"名前");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 2u);
    EXPECT_EQ(std::u16string(text), u"名前");
    SysFreeString(text);
    SysFreeString(nullptr);
    // With no source text the string still gets the requested length of 3. SysStringLen reports
    // the stored length and does not search for a terminator.
    WCHAR* empty = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(empty), 3u);
    SysFreeString(empty);
}

// ---- Desktop ---------------------------------------------------------------------------------

TEST_F(Platform, DesktopCapabilities)
{
    HDC desktop = GetDC(nullptr);
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(GetDeviceCaps(desktop, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(desktop, PLANES), 1);
    EXPECT_EQ(GetDeviceCaps(desktop, HORZRES), 1920);
    EXPECT_EQ(GetDeviceCaps(desktop, VERTRES), 1080);
    EXPECT_EQ(GetDeviceCaps(desktop, VREFRESH), 60);
    // The metrics change while the device context is held, and the same handle then reports the
    // new values: they are looked up at each query and not fixed by GetDC.
    PlatformTestSetDesktopBitsPerPixel(24);
    PlatformSetDesktopMetrics(800, 600, 75);
    EXPECT_EQ(GetDeviceCaps(desktop, BITSPIXEL), 24);
    EXPECT_EQ(GetDeviceCaps(desktop, HORZRES), 800);
    EXPECT_EQ(GetDeviceCaps(desktop, VREFRESH), 75);
    EXPECT_EQ(ReleaseDC(nullptr, desktop), 1);
    PlatformTestResetAll();
    EXPECT_EQ(GetDeviceCaps(desktop, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(desktop, HORZRES), 1920);

    // Without the window stand-in's hooks a window has no device context.
    HWND window = reinterpret_cast<HWND>(uintptr_t(0x100));
    EXPECT_EQ(GetDC(window), nullptr);
    // An arbitrary number that is no device context answers 0 for the capability.
    EXPECT_EQ(GetDeviceCaps(reinterpret_cast<HDC>(uintptr_t(0x100)), BITSPIXEL), 0);
}
} // namespace
