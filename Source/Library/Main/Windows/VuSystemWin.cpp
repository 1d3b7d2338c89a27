// VuSystemWin.cpp - the library's spine: StartLibrary, EndLibrary, PumpMessages, the start-up and
// shut-down sequences, and the fatal exit.
//
// Each subsystem's initialiser is called from exactly one place in the start-up sequence and its
// terminator from exactly one place in the shut-down sequence. A start-up that fails after some
// stages have run takes those stages down again (in shut-down order), so the library can be
// started again.

#include "VuLib.h"
#include "VuApiText.h"
#include "VuArchive.h"
#include "VuBaseImage.h"
#include "VuChar.h"
#include "VuDisplayModes.h"
#include "VuFile.h"
#include "VuFormat.h"
#include "VuGraphics.h"
#include "VuInput.h"
#include "VuInputString.h"
#include "VuLibrary.h"
#include "VuLog.h"
#include "VuMemImg.h"
#include "VuMemory.h"
#include "VuModel.h"
#include "VuPlatformFunctions.h"
#include "VuStubs.h"
#include "VuSystemInfo.h"
#include "VuWindow.h"

#include <cmath>
#include <cstring>

// Brings the library up and down in a fixed order. StartLibrary and EndLibrary hold the API lock
// around RunStartupSequence and ShutdownSequence; a stage that fails goes through FailStartup,
// which runs the same shut-down steps as a rollback. The Started and Starting flags in g_Library
// record the phase, and the No... flags choose which stages run. Each step is announced by name to
// an optional trace callback, and the stages that can fail may be forced to do so by name.
// ExitWithError logs a message, shuts down and ends the process.
LIBRARY_STATE g_Library;
// One full turn in 65536 steps: index 16384 is a quarter turn, with a value of about 1. Empty
// until FillSineTable runs early in start-up.
float g_SineTable[65536];

namespace
{
// Set only when our own CoInitializeEx succeeded, so that CoUninitialize is called once for it and
// not for a failed attempt.
int g_ComInitialized = 0;
LIFECYCLE_TRACE_CALLBACK g_TraceCallback = nullptr;
// Name of the stage to fail; an empty string means none.
char g_FailStep[64];

void FillSineTable()
{
    for (int i = 0; i < 65536; i++)
    {
        // The angle is rounded to float before the sine is taken, so computing it in double
        // throughout would change some table values slightly.
        float angle = static_cast<float>(i * 2 * 3.1415927 / 65536);
        g_SineTable[i] = static_cast<float>(std::sin(static_cast<double>(angle)));
    }
}

// Start-up step 12: check the requested full-screen mode against the monitor's list; the
// library's default of 640 x 480 x 16 falls back to 32 bits when 16 is not offered.
void CheckRequestedScreenMode()
{
    for (;;)
    {
        int width, height, depth;
        ScreenGetRequestedMode(&width, &height, &depth);
        LogWriteFormat(u"設定されている画面設定 %dx%d %dbit color", width, height, depth);
        int monitor = ScreenGetTargetMonitor();
        int count = DisplayModeCount(monitor);
        // A negative count means there is no list to judge by, so the request stands. A count of 0
        // goes on to the "no matching mode" message.
        if (count < 0)
            return;
        for (int i = 0; i < count; i++)
        {
            int w, h, d, r;
            if (DisplayModeGet(monitor, i, &w, &h, &d, &r) == 0 && w == width && h == height && d == depth)
                return;
        }
        LogWriteFormat(u"対応している画面モードなし");
        // Only the exact default is replaced; any other unlisted mode is logged and left as
        // requested. The fallback has a depth of 32, so this test also ends the second pass if
        // that mode is not listed either.
        if (width != 640 || height != 480 || depth != 16)
            return;
        ScreenSetRequestedMode(640, 480, 32, ScreenGetRequestedRefreshRate());
    }
}

int DesktopBitsPerPixel()
{
    HDC dc = GetDC(nullptr);
    // Colour depth is planes times bits per plane: 1 x 32 gives 32. The screen DC is borrowed and
    // has to be released.
    int bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(nullptr, dc);
    return bits;
}

void StartCom()
{
    if (g_ComInitialized)
        return;
    LogWrite(u"ＣＯＭの初期化... ");
    // Starting from a failure code makes a missing entry point take the same path as a failed
    // call. Neither stops start-up.
    HRESULT result = E_FAIL;
    if (g_PlatformFunctions.CoInitializeEx)
        result = g_PlatformFunctions.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, meaning COM was already initialised on this thread, counts as success too and also
    // needs its matching CoUninitialize.
    if (SUCCEEDED(result))
    {
        LogWrite(u"成功\n");
        g_ComInitialized = 1;
    }
    else
    {
        LogWrite(u"失敗\n");
    }
}

void EndCom()
{
    if (!g_ComInitialized)
        return;
    if (g_PlatformFunctions.CoUninitialize)
        g_PlatformFunctions.CoUninitialize();
    g_ComInitialized = 0;
    LogWrite(u"ＣＯＭを終了... 完了\n");
}

// A stage that can fail start-up: traced, and made to fail on request by tests.
bool StageFails(const char* name, int (*stage)())
{
    LifecycleTrace(name);
    if (LifecycleShouldFail(name))
        return true;
    return stage() < 0;
}

// Declared early because RunStartupSequence calls it ahead of its definition.
int FailStartup();
int ShutdownSequence(bool rollback);
} // namespace

void LifecycleSetTrace(LIFECYCLE_TRACE_CALLBACK callback)
{
    g_TraceCallback = callback;
}

// Copies the name, so the caller's string need not outlive the call; anything beyond 63 characters
// is cut. Null clears the request.
void LifecycleSetFailStep(const char* step)
{
    g_FailStep[0] = '\0';
    if (step)
    {
        std::strncpy(g_FailStep, step, sizeof(g_FailStep) - 1);
        g_FailStep[sizeof(g_FailStep) - 1] = '\0';
    }
}

void LifecycleTrace(const char* step)
{
    if (g_TraceCallback)
        g_TraceCallback(step);
}

// The whole name must match. In this file only WindowStart, InputStart, GraphicsStart and
// ModelStart ask, so naming another step used here has no effect on it.
bool LifecycleShouldFail(const char* step)
{
    return g_FailStep[0] != '\0' && std::strcmp(g_FailStep, step) == 0;
}

// Returns 0 on success or when already started, and -1 on failure. It takes no lock itself;
// StartLibrary does that.
int RunStartupSequence()
{
    if (g_Library.Started)
        return 0;
    LogWriteFormat(u"ＶＵライブラリの初期化処理開始");
    LogIndent();

    g_Library.Starting = 1;
    WindowClearClosedFlag();
    g_Library.QuitRequested = 0;

    LifecycleTrace("BuildCodeTables");
    BuildCodeTables();
    LifecycleTrace("FillSineTable");
    FillSineTable();
    LifecycleTrace("InitDefaultCodeSets");
    InitDefaultCodeSets();
    LifecycleTrace("LoadPlatformFunctions");
    // Has to come before StartCom and the clocks' users, which call through the pointers filled
    // here.
    LoadPlatformFunctions();
    LifecycleTrace("ArchiveInit");
    ArchiveInit();
    LifecycleTrace("FileFunctionsInstallDefault");
    FileFunctionsInstallDefault();
    LifecycleTrace("FileSaveCurrentDirectory");
    FileSaveCurrentDirectory();
    LifecycleTrace("LogOpen");
    LogOpen();

    if (!WindowIsWindowMode())
    {
        LifecycleTrace("CheckRequestedScreenMode");
        CheckRequestedScreenMode();
    }

    if (!g_Library.NoWindow)
    {
        LifecycleTrace("CheckDesktopDepth");
        int width, height, depth;
        ScreenGetRequestedMode(&width, &height, &depth);
        // A window takes on the desktop's depth, so that is what counts in window mode; a
        // requested depth of 24 is refused in either mode.
        if ((WindowIsWindowMode() && DesktopBitsPerPixel() == 24) || depth == 24)
        {
            LogWrite(u"ＶＵライブラリは２４ビットカラーモードに対応していません\n");
            LogUnindent();
            LogWriteErrorFormat(VU_ERROR_START_REFUSED_24BIT, u"ＶＵライブラリの初期化処理失敗");
            g_Library.Starting = 0;
            return -1;
        }
    }

    LifecycleTrace("QueryCounterFrequency");
    QueryCounterFrequency();
    LifecycleTrace("WriteSystemReport");
    WriteSystemReport();
    LifecycleTrace("ScreenInstallDefaultRestoreCallback");
    ScreenInstallDefaultRestoreCallback();
    LifecycleTrace("StartCom");
    StartCom();

    if (StageFails("WindowStart", WindowStart))
        return FailStartup();
    if (!g_Library.NoInput && StageFails("InputStart", InputStart))
        return FailStartup();
    // The results of the sound stages are not looked at, so start-up carries on without sound if
    // they fail.
    if (!g_Library.NoSound)
    {
        LifecycleTrace("SoundConverterStart");
        SoundConverterStart();
        LifecycleTrace("SoundStart");
        SoundStart();
    }
    if (!g_Library.NoGraphics)
    {
        LifecycleTrace("InitImageTables");
        InitImageTables();
        LifecycleTrace("SoftImageStart");
        SoftImageStart();
        LifecycleTrace("MovieStart");
        MovieStart();
        if (StageFails("GraphicsStart", GraphicsStart))
            return FailStartup();
    }
    LifecycleTrace("TextInputStart");
    TextInputStart();

    // Set while Starting is still 1, so the steps below already see a started library. If
    // ModelStart then fails, the rollback clears it again.
    g_Library.Started = 1;

    if (!WindowIsWindowMode() && !WindowHasUserWindow())
    {
        LifecycleTrace("WindowForceForeground");
        WindowForceForeground();
    }
    LifecycleTrace("ScreenLogStart");
    ScreenLogStart();
    LifecycleTrace("SetDrawScreen(-2)");
    SetDrawScreen(-2);
    LifecycleTrace("SetDrawScreen(-4)");
    SetDrawScreen(-4);
    if (!g_Library.NoGraphics && StageFails("ModelStart", ModelStart))
        return FailStartup();

    g_Library.Starting = 0;
    WindowClearRequestedClientSize();
    LogUnindent();
    LogWriteFormat(u"ＶＵライブラリの初期化処理終了");
    return 0;
}

// Does nothing unless the library is started; the rollback form is reached only through
// FailStartup.
int RunShutdownSequence()
{
    return ShutdownSequence(false);
}

namespace
{
int FailStartup()
{
    // Clears Started as well, which is what allows another StartLibrary. The unindent that follows
    // pairs with the LogIndent at the top of the start-up sequence.
    ShutdownSequence(true);
    LogUnindent();
    LogWriteFormat(u"ＶＵライブラリの初期化処理失敗");
    g_Library.Starting = 0;
    return -1;
}

// With `rollback` the sequence also runs before start-up completed: every terminator is guarded
// by its own subsystem's started flag, so only what came up is taken down.
int ShutdownSequence(bool rollback)
{
    if (!g_Library.Started && !rollback)
        return 0;

    LifecycleTrace("WindowSetEnding");
    WindowSetEnding();
    LifecycleTrace("SoftImageDeleteAll");
    SoftImageDeleteAll();
    LifecycleTrace("ScreenLogEnd");
    ScreenLogEnd();
    LifecycleTrace("NetworkEnd");
    NetworkEnd();
    LifecycleTrace("MidiStop");
    MidiStop();
    LifecycleTrace("ModelEnd");
    ModelEnd();
    LifecycleTrace("GraphicsEnd");
    GraphicsEnd();
    LifecycleTrace("EndImageTables");
    EndImageTables();
    LifecycleTrace("SoftImageEnd");
    SoftImageEnd();
    LifecycleTrace("MovieEnd");
    MovieEnd();
    LifecycleTrace("InputEnd");
    InputEnd();
    LifecycleTrace("SoundEnd");
    SoundEnd();
    LifecycleTrace("SoundConverterEnd");
    SoundConverterEnd();
    LifecycleTrace("WindowEnd");
    WindowEnd();
    // COM was started before the window and is ended after it, so the subsystems taken down above
    // still have it available.
    LifecycleTrace("EndCom");
    EndCom();

    // Cleared before the remaining messages are pumped, so anything they trigger sees a stopped
    // library.
    g_Library.Started = 0;

    if (!g_Library.NoWindow)
    {
        LifecycleTrace("ProcessRemainingMessages");
        // Ends when ProcessMessages returns nonzero or the window is reported closed or destroyed.
        while (ProcessMessages() == 0 && !WindowIsClosed() && !WindowIsDestroyed())
        {
        }
    }
    LifecycleTrace("WindowUnregisterClass");
    WindowUnregisterClass();
    if (!g_Library.NoWindow)
    {
        LifecycleTrace("WindowDestroyRemaining");
        WindowDestroyRemaining();
    }
    LifecycleTrace("FileRestoreCurrentDirectory");
    FileRestoreCurrentDirectory();
    LifecycleTrace("ArchiveEnd");
    ArchiveEnd();
    LifecycleTrace("DumpAllocations");
    DumpAllocations();
    LifecycleTrace("TextInputEnd");
    TextInputEnd();
    LifecycleTrace("MemoryEnd");
    MemoryEnd();
    LifecycleTrace("UnloadPlatformFunctions");
    // Stays last because earlier steps, such as EndCom, call through these pointers.
    UnloadPlatformFunctions();
    return 0;
}
} // namespace

// ---- Public entry points ----------------------------------------------------------------------

int StartLibrary()
{
    // A repeated start reports success without touching the lock.
    if (g_Library.Started)
        return 0;
    ApiLock();
    int result = RunStartupSequence();
    ApiUnlock();
    // A failed start leaves nothing for EndLibrary to end, so the lock goes now.
    if (result != 0)
        ApiLockDestroy();
    return result;
}

int EndLibrary()
{
    if (!g_Library.Started)
        return 0;
    ApiLock();
    int result = RunShutdownSequence();
    // The lock is released before it is destroyed.
    ApiUnlock();
    ApiLockDestroy();
    return result;
}

// Returns the result of ProcessMessages unchanged; the shut-down loop treats nonzero as the signal
// to stop.
int PumpMessages()
{
    ApiLock();
    int result = ProcessMessages();
    ApiUnlock();
    return result;
}

void ExitWithError(const VU_WCHAR* apiText)
{
    const char16_t* text = VuFromApi(apiText);
    // The message must reach the log even when memory is gone: when a long text cannot be copied
    // into an allocation it is cut to the stack buffer rather than dropped.
    char16_t stackBuffer[512];
    size_t length = 0;
    if (text)
        while (text[length] != 0)
            length++;
    char16_t* buffer = stackBuffer;
    if (length + 16 > 512)
    {
        buffer = static_cast<char16_t*>(AllocTagged((length + 16) * sizeof(char16_t), __FILE__, __LINE__));
        if (buffer == nullptr)
        {
            buffer = stackBuffer;
            length = 511;
        }
    }
    if (length)
        std::memcpy(buffer, text, length * sizeof(char16_t));
    buffer[length] = 0;
    LogWrite(buffer);
    LogWrite(u"\n");
    if (buffer != stackBuffer)
        FreeTagged(buffer);
    RunShutdownSequence();
    ApiLockDestroy();
    ExitProcess(static_cast<UINT>(-1));
}

void ExitWithErrorFormat(const VU_WCHAR* format, ...)
{
    char16_t buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    VFormatWide(buffer, 1024, VuFromApi(format), arguments);
    va_end(arguments);
    ExitWithError(VuToApi(buffer));
}

int SetNoWindow(int flag)
{
    g_Library.NoWindow = flag ? 1 : 0;
    return 0;
}
int SetNoGraphics(int flag)
{
    g_Library.NoGraphics = flag ? 1 : 0;
    return 0;
}
int SetNoSound(int flag)
{
    g_Library.NoSound = flag ? 1 : 0;
    return 0;
}
int SetNoInput(int flag)
{
    g_Library.NoInput = flag ? 1 : 0;
    return 0;
}
int SetAsyncLoad(int flag)
{
    g_Library.AsyncLoadEnabled = flag ? 1 : 0;
    return 0;
}
int IsLibraryStarted()
{
    return g_Library.Started;
}
int GetLastErrorCode()
{
    return g_Library.LastErrorCode;
}
const VU_WCHAR* GetLastErrorText()
{
    return VuToApi(g_Library.LastErrorText);
}
