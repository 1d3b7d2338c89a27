// VuGraphics.cpp - graphics start and end, the back-end list and its selection, the window link
// and the trace of device steps.
//
// Selection walks g_GraphicsBackendList in order. The Direct3D entries need their platform
// module and its creation entry point; this build carries no Direct3D back end behind them, so
// a device they could create is released again and the walk goes on. The software renderer ends
// the list and always starts.

#include "VuGraphInternal.h"
#include "VuGraphics.h"
#include "VuASyncLoad.h"
#include "VuLibrary.h"
#include "VuLog.h"
#include "VuMask.h"
#include "VuWindow.h"

#include <cstring>

namespace
{
// Null while tracing is off; GraphicsTrace tests it before each call.
GRAPHICS_TRACE_CALLBACK g_Trace = nullptr;

// ---- The window link -------------------------------------------------------------------------------
HWND NoWindow()
{
    return nullptr;
}
int AlwaysActive()
{
    return 1;
}
void NoWait() {}
void UnitRate(double* x, double* y)
{
    *x = 1.0;
    *y = 1.0;
}
int NotDestroying()
{
    return 0;
}
void NoFileDrop() {}
int DefaultIsWindowMode()
{
    return WindowIsWindowMode();
}

// Every slot is filled, so code calling through g_Link needs no null test. ScreenSetWindowLink
// keeps this true by copying only non-null entries over it.
const SCREEN_WINDOW_LINK kDefaultLink = {NoWindow, AlwaysActive,  NoWait,    DefaultIsWindowMode,
                                         UnitRate, NotDestroying, NoFileDrop};
SCREEN_WINDOW_LINK g_Link = kDefaultLink;

int Unavailable()
{
    return -1;
}
void Nothing() {}
int FailSet(GRAPH_TEXTURE_SET*)
{
    return -1;
}
void NoSet(GRAPH_TEXTURE_SET*) {}
int FailTransfer(GRAPH_TEXTURE_SET*, const RAW_IMAGE*, const RAW_IMAGE*, int, int, int, int, int, int)
{
    return -1;
}
int FailGraph(GRAPH*)
{
    return -1;
}
void NoGraph(GRAPH*) {}
int FailDraw(GRAPH*, int, int, float, float, int, GRAPH*)
{
    return -1;
}
int FailExtend(GRAPH*, float, float, float, float, int, GRAPH*)
{
    return -1;
}
int FailModi(GRAPH*, const float*, int, GRAPH*)
{
    return -1;
}
int FailBox(int, int, int, int, uint32_t, int)
{
    return -1;
}
int FailLine(int, int, int, int, uint32_t)
{
    return -1;
}
int FailCircle(int, int, int, uint32_t, int)
{
    return -1;
}
int64_t FailPixel(int, int)
{
    return -1;
}
int FailFill(GRAPH*, int, int, int, int)
{
    return -1;
}
int FailTarget(int, GRAPH*)
{
    return -1;
}

// The initialisers are positional and must follow the field order of GRAPHICS_BACKEND. Required
// slots get a stub that returns -1 or does nothing, so calling one never goes through null. Only
// the last slot, the optional CopyToGraph, is null.
constexpr GRAPHICS_BACKEND MakeHardwareEntry(const char16_t* name, int number, int (*create)())
{
    return GRAPHICS_BACKEND{name,      number,     1,          4096,         1,         0,
                            0,         0,          1,          create,       Nothing,   Unavailable,
                            Nothing,   FailSet,    NoSet,      FailTransfer, FailGraph, NoGraph,
                            FailDraw,  FailExtend, FailModi,   FailBox,      FailLine,  FailCircle,
                            FailPixel, FailFill,   FailTarget, Unavailable,  Nothing,   nullptr};
}

const GRAPHICS_BACKEND g_Direct3D11Backend =
    MakeHardwareEntry(u"Direct3D11", GRAPHICS_BACKEND_D3D11, GraphicsWinTryDirect3D11);
const GRAPHICS_BACKEND g_Direct3D9Backend =
    MakeHardwareEntry(u"Direct3D9", GRAPHICS_BACKEND_D3D9, GraphicsWinTryDirect3D9);

const char* TraceName(const GRAPHICS_BACKEND* backend)
{
    switch (backend->Number)
    {
        case GRAPHICS_BACKEND_D3D11:
            return "Direct3D11";
        case GRAPHICS_BACKEND_D3D9:
            return "Direct3D9";
        default:
            return "Software";
    }
}

// An entry with Hardware 0 and neither Direct3D number passes every test, so the settings cannot
// exclude it.
bool Skipped(const GRAPHICS_BACKEND* backend)
{
    if (backend->Hardware && g_Screen.SoftwareRequested)
        return true;
    if (backend->Number == GRAPHICS_BACKEND_D3D11 && g_Screen.Direct3D11Disabled)
        return true;
    if (backend->Number == GRAPHICS_BACKEND_D3D9 && g_Screen.Direct3D9Disabled)
        return true;
    return false;
}

const GRAPHICS_BACKEND* ChooseBackend()
{
    for (int i = 0; i < g_GraphicsBackendCount; ++i)
    {
        const GRAPHICS_BACKEND* backend = g_GraphicsBackendList[i];
        if (Skipped(backend))
            continue;
        // Traced before the attempt, so a back end whose device fails still appears in the trace,
        // while a skipped one does not.
        GraphicsTrace(TraceName(backend));
        // On 0 the device stays created and the caller takes over its release.
        if (backend->CreateDevice() == 0)
            return backend;
    }
    return nullptr;
}

// Lets start-up avoid registering the graph types twice and the early exit of GraphicsEnd avoid
// unregistering types that were never set up.
bool GraphTypeSetUp()
{
    HANDLE_TYPE* table = GetHandleType(HANDLE_TYPE_GRAPH);
    return table != nullptr && table->SetUp;
}
} // namespace

const GRAPHICS_BACKEND* const g_GraphicsBackendList[] = {&g_Direct3D11Backend, &g_Direct3D9Backend,
                                                         &g_SoftwareBackend};
// Bounds the walk in ChooseBackend; must be changed together with the list above.
const int g_GraphicsBackendCount = 3;

void ScreenSetWindowLink(const SCREEN_WINDOW_LINK* link)
{
    // Starting from the defaults keeps functions of an earlier link from lingering when the new
    // one leaves those entries null.
    g_Link = kDefaultLink;
    if (link == nullptr)
        return;
    if (link->Window)
        g_Link.Window = link->Window;
    if (link->IsActive)
        g_Link.IsActive = link->IsActive;
    if (link->WaitWhileInactive)
        g_Link.WaitWhileInactive = link->WaitWhileInactive;
    if (link->IsWindowMode)
        g_Link.IsWindowMode = link->IsWindowMode;
    if (link->ExtendRate)
        g_Link.ExtendRate = link->ExtendRate;
    if (link->IsDestroying)
        g_Link.IsDestroying = link->IsDestroying;
    if (link->EnableFileDrop)
        g_Link.EnableFileDrop = link->EnableFileDrop;
}

const SCREEN_WINDOW_LINK* ScreenWindowLink()
{
    // Points at the live table, so a later ScreenSetWindowLink shows through a pointer already
    // held.
    return &g_Link;
}

void GraphicsWaitWhileInactive()
{
    // A negative number means the caller is not an asynchronous worker; workers return at once
    // without waiting.
    if (AsyncCurrentWorkerNumber() < 0)
        g_Link.WaitWhileInactive();
}

void GraphicsSetTrace(GRAPHICS_TRACE_CALLBACK callback)
{
    g_Trace = callback;
}

void GraphicsTrace(const char* step)
{
    if (g_Trace != nullptr)
        g_Trace(step);
}

int GraphicsIsStarted()
{
    return g_Screen.Started;
}

int GraphicsStart()
{
    if (g_Screen.Started)
        return 0;
    // One bad dimension replaces both: 800 x 0 becomes 640 x 480, not 800 x 480.
    if (g_Screen.Width <= 0 || g_Screen.Height <= 0)
    {
        g_Screen.Width = 640;
        g_Screen.Height = 480;
    }
    if (g_Screen.ColorBits == 0)
        g_Screen.ColorBits = 16;
    // A depth of 24, for example, is logged and refused here, before any type is registered or
    // device made.
    if (g_Screen.ColorBits != 16 && g_Screen.ColorBits != 32)
        return LogWriteError(VU_ERROR_SCREEN_COLOR_MODE,
                             u"ＶＵライブラリが対応していない画面カラーモードが指定されました\n");
    // The types may still be registered from before, since GraphicsEnd keeps them during a mode
    // change.
    if (!GraphTypeSetUp() && GraphTypesRegister() != 0)
        return -1;
    ScreenInstallDefaultRestoreCallback();

    const GRAPHICS_BACKEND* backend = ChooseBackend();
    if (backend == nullptr)
    {
        GraphicsEnd();
        return -1;
    }
    g_Screen.Backend = backend;
    g_Screen.BackendNumber = backend->Number;
    g_Screen.HardwareActive = backend->Hardware;
    g_Screen.DisplayReleased = 0;
    // Only a non-hardware back end in full screen changes the display mode here.
    if (!backend->Hardware && !g_Link.IsWindowMode() && ScreenChangeDisplayMode() != 0)
    {
        // The device is released by hand because clearing Backend sends GraphicsEnd down its early
        // exit, which skips EndScreen for a screen that was never set up.
        backend->ReleaseDevice();
        g_Screen.Backend = nullptr;
        GraphicsEnd();
        return -1;
    }
    // Set before SetupScreen, so a failure from here on gets the full teardown in GraphicsEnd,
    // including EndScreen.
    g_Screen.Started = 1;
    g_Screen.DrawTarget = SCREEN_BACK;
    g_Screen.TargetWidth = g_Screen.Width;
    g_Screen.TargetHeight = g_Screen.Height;
    for (int& slot : g_Screen.RenderTargets)
        slot = -1;
    if (backend->SetupScreen() != 0)
    {
        GraphicsEnd();
        return -1;
    }
    // Both pointers start on the main image; they differ only while a mask redirects drawing.
    // Hardware has no such image.
    g_Screen.RealTarget = g_Screen.SoftTarget = backend->Hardware ? nullptr : &g_Screen.MainImage;
    MemImgInitTables();
    StateReset();
    // A failing MaskInit stops start-up only if the mask is not marked as initialised.
    if (MaskInit() != 0 && !g_Mask.Initialised)
    {
        GraphicsEnd();
        return -1;
    }
    ScreenUpdatePresentRect();
    if (ScreenSetDrawTarget(SCREEN_BACK) != 0)
    {
        GraphicsEnd();
        return -1;
    }
    return 0;
}

int GraphicsEnd()
{
    // Covers a repeated end and a start that failed before a back end was kept; types such a start
    // registered are still removed, except during a mode change.
    if (!g_Screen.Started && g_Screen.Backend == nullptr)
    {
        if (!g_Screen.ModeChanging && GraphTypeSetUp())
            GraphTypesUnregister();
        return 0;
    }
    ScreenStopFrontTimer();
    MaskTerm();
    // Graphs go before the back end, whose functions release texture sets and need the device. The
    // flag lets marked graphs survive, but only in a mode change.
    GraphDeleteAll(g_Screen.ModeChanging);
    GraphDeleteOtherTypes();
    if (g_Screen.Backend != nullptr)
    {
        g_Screen.Backend->EndScreen();
        g_Screen.Backend->ReleaseDevice();
    }
    ScreenRestoreDesktopMode();
    // Surviving graphs still need their handle type, so it stays registered during a mode change.
    if (!g_Screen.ModeChanging)
        GraphTypesUnregister();
    MemImgEndTables();
    g_Screen.Started = 0;
    g_Screen.Backend = nullptr;
    g_Screen.HardwareActive = 0;
    g_Screen.SoftTarget = g_Screen.RealTarget = nullptr;
    // The mask was shut down above, so the render state must not still report it as on.
    g_RenderState.MaskEnabled = 0;
    return 0;
}
