// VuScreen.cpp - the screen: the requested mode, draw targets, the front screen and its timer,
// presentation of the software screen through GDI, the full-screen display mode, screen-mode
// changes with their fall-backs, and the device reset with the restore of every graph.

#include "VuASyncLoad.h"
#include "VuGraphInternal.h"
#include "VuGraphics.h"
#include "VuDisplayModes.h"
#include "VuLibrary.h"
#include "VuFormat.h"
#include "VuLog.h"
#include "VuMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Keeps the state of the screen and carries it from drawing to display. Drawing goes to the
// current draw target, and a present hands the main image to the window, through the back end when
// it is a hardware one and through GDI otherwise. A mode change either resets the device in place
// or ends and restarts the graphics system, then selects the front screen. Functions work on the
// shared g_Screen record, so the order in which its fields are saved, changed and put back
// matters. The present rectangle is derived from the sizes and the present mode and has to be
// recomputed when these change.
SCREEN_STATE g_Screen;

namespace
{
bool IsScreenId(int id)
{
    return id == SCREEN_FRONT || id == SCREEN_BACK || id == SCREEN_ALT || id == SCREEN_WORK;
}

bool WindowMode()
{
    return ScreenWindowLink()->IsWindowMode() != 0;
}

HWND Window()
{
    return ScreenWindowLink()->Window();
}

// The size of the display mode: 640 x 480 for the 320 x 240 emulation, else the configured
// display size or the screen's.
void DisplaySize(int* width, int* height)
{
    if (g_Screen.Emulation320)
    {
        *width = 640;
        *height = 480;
    }
    else if (g_Screen.DisplayWidth > 0 && g_Screen.DisplayHeight > 0)
    {
        *width = g_Screen.DisplayWidth;
        *height = g_Screen.DisplayHeight;
    }
    else
    {
        *width = g_Screen.Width;
        *height = g_Screen.Height;
    }
}

// Arms the timer for the next front-screen tick. Without a window it does nothing and leaves
// FrontTimerRunning as it was.
void StartFrontTimer()
{
    HWND window = Window();
    if (window == nullptr)
        return;
    ScreenWinStartTimer(window, SCREEN_FRONT_TIMER_ID, SCREEN_FRONT_TIMER_MS);
    g_Screen.FrontTimerRunning = 1;
}

bool ExtraTargetsSet()
{
    // Slot 0 is skipped because it mirrors the draw target; in the other slots -1 means unused.
    for (int slot = 1; slot < SCREEN_RENDER_TARGET_SLOTS; ++slot)
        if (g_Screen.RenderTargets[slot] != -1)
            return true;
    return false;
}

void RebuildCamera()
{
    // The distance at which a 60 degree vertical field of view exactly covers the target height.
    // For 480 lines: 240 / tan(30) is about 415.7, which gives a near plane of about 41.6 and a
    // far plane of about 20415.7.
    const double d = (g_Screen.TargetHeight / 2.0) / std::tan(30.0 * 3.14159265358979323846 / 180.0);
    g_Screen.CameraDistance = static_cast<float>(d);
    g_Screen.CameraNear = static_cast<float>(0.1 * d);
    g_Screen.CameraFar = static_cast<float>(d + 20000.0);
}

// Everything the software present draws with, saved and put back around the present-rectangle
// stretch so that it copies whatever the application's state is.
struct SAVED_MEMIMG_STATE
{
    int BlendMode, BlendParam;
    MEMIMG_RECT Clip;
    uint32_t Bright;
};

// Cuts the chosen part out of the main image, stretches it over the whole auxiliary image and
// points `shown` at the result. The main image itself is only read, so later drawing is
// unaffected.
int StretchPresentRect(const MEMIMG** shown)
{
    RECT r = g_Screen.PresentRect;
    // The rectangle was stored unchecked, so it is limited to the screen here. One that lies
    // outside collapses and fails: on a 640 wide screen, 700 to 800 becomes 640 to 640.
    r.left = std::clamp<LONG>(r.left, 0, g_Screen.Width);
    r.right = std::clamp<LONG>(r.right, 0, g_Screen.Width);
    r.top = std::clamp<LONG>(r.top, 0, g_Screen.Height);
    r.bottom = std::clamp<LONG>(r.bottom, 0, g_Screen.Height);
    if (r.left >= r.right || r.top >= r.bottom)
        return -1;
    MEMIMG part{};
    if (MemImgSubImage(&part, &g_Screen.MainImage, r.left, r.top, r.right - r.left, r.bottom - r.top) != 0)
        return -1;
    const SAVED_MEMIMG_STATE saved = {g_MemImg.BlendMode, g_MemImg.BlendParam, g_MemImg.Clip,
                                      g_MemImg.Bright};
    // A neutral state for a plain copy: no blending, no clip rectangle and full brightness.
    MemImgSetBlendMode(MEMIMG_BLEND_NONE, 255);
    MemImgSetClipArea(nullptr);
    MemImgSetBright(0xFFFFFF);
    const MEMIMG_RECT whole = {0, 0, g_Screen.AuxImage.width, g_Screen.AuxImage.height};
    const int result = MemImgBlitStretched(&g_Screen.AuxImage, &part, &whole, 0, nullptr);
    MemImgSetBlendMode(saved.BlendMode, saved.BlendParam);
    MemImgSetClipArea(&saved.Clip);
    MemImgSetBright(saved.Bright);
    // Reached whether or not the blit worked, so the sub-image is released and the drawing state
    // put back on failure too.
    MemImgRelease(&part);
    *shown = &g_Screen.AuxImage;
    return result < 0 ? -1 : 0;
}

// The software screen into the window: one GDI copy of the image as it is in memory.
int SoftwarePresent()
{
    const MEMIMG* shown = &g_Screen.MainImage;
    if (!MemImgIsValid(shown))
        return -1;
    if (g_Screen.PresentRectSet && StretchPresentRect(&shown) != 0)
        return -1;
    SCREEN_BITMAPINFO info;
    if (ScreenDescribeImage(shown, &info) != 0)
        return -1;
    HWND window = Window();
    // Having no window counts as success, since there is nothing to show the image in.
    if (window == nullptr)
        return 0;
    const int w = g_Screen.Width, h = g_Screen.Height;
    SCREEN_WIN_PRESENT present{};
    present.Bits = shown->pixels;
    present.Info = &info;
    present.Width = w;
    present.Height = h;
    if (g_Screen.Emulation320)
    {
        // The emulated mode doubles both sides, so 320 x 240 fills the 640 x 480 display.
        present.Dest = {0, 0, w * 2, h * 2};
        present.Stretch = 1;
    }
    else if (WindowMode())
    {
        // A rate that is zero or negative is taken as 1. A 640 wide screen at rate 1.5 is shown
        // 960 wide.
        double rateX = 1.0, rateY = 1.0;
        ScreenWindowLink()->ExtendRate(&rateX, &rateY);
        const int dw = static_cast<int>(std::lround(w * (rateX > 0.0 ? rateX : 1.0)));
        const int dh = static_cast<int>(std::lround(h * (rateY > 0.0 ? rateY : 1.0)));
        present.Dest = {0, 0, dw, dh};
        // Compared after rounding, so a rate too close to 1 to change the size still gets the
        // unstretched copy.
        present.Stretch = dw != w || dh != h;
        present.FillOutside = g_Screen.BackgroundUse;
        present.FillR = g_Screen.BackgroundR;
        present.FillG = g_Screen.BackgroundG;
        present.FillB = g_Screen.BackgroundB;
    }
    else
    {
        // For the first presents after a display mode change the full display size is passed as
        // the area to clear. Afterwards both sizes stay zero from the initialisation of `present`.
        if (g_Screen.ClearCountdown > 0)
        {
            g_Screen.ClearCountdown--;
            DisplaySize(&present.ClearWidth, &present.ClearHeight);
        }
        present.Dest = g_Screen.PresentRectFull;
        present.Stretch = g_Screen.PresentMode != SCREEN_PRESENT_DOT_BY_DOT;
    }
    return ScreenWinPresent(window, &present);
}

// Draws the log over the current target with the full clip area, no blending and full brightness,
// then restores the state the application had set.
int DrawScreenLog()
{
    if (!g_ScreenLog.Active || g_ScreenLog.LineCount <= 0)
        return 0;
    const RENDER_STATE saved = g_RenderState;
    StateResetClipToTarget();
    StateSetBlend(0, 255);
    StateSetBright(255, 255, 255);
    ScreenLogDraw();
    StateSetBlend(saved.BlendMode, saved.BlendParam);
    // The brightness is packed into one integer and is split into three bytes, highest first:
    // 0x80FF40 gives 128, 255, 64.
    StateSetBright((saved.BrightColor >> 16) & 0xFF, (saved.BrightColor >> 8) & 0xFF,
                   saved.BrightColor & 0xFF);
    StateSetClipArea(saved.ClipLeft, saved.ClipTop, saved.ClipRight, saved.ClipBottom);
    // Copied back by hand, because the call above passes only the four edges.
    g_RenderState.ClipRequested = saved.ClipRequested;
    return 0;
}

// Blocks until no load is queued. The main-thread part of loading is serviced on each pass, since
// this loop holds up the thread that would otherwise do it.
void WaitForLoadingQueue()
{
    while (AsyncIsInitialised() && AsyncQueuedCount() > 0)
    {
        AsyncServiceMainThread();
        LibSleep(1);
    }
}

// Stores the mode and starts graphics with it. The values stay in g_Screen when the start fails,
// so the caller has to save the old ones beforehand.
bool SetModeValues(int width, int height, int bits, int rate, int emulation)
{
    g_Screen.Width = width;
    g_Screen.Height = height;
    g_Screen.ColorBits = bits;
    g_Screen.RefreshRate = rate;
    g_Screen.Emulation320 = emulation;
    return GraphicsStart() == 0;
}

// The full restart with its fall-backs: the mode asked for, the 320 x 240 emulation, the previous
// mode, then 640 x 480 at 16 and at 32 bits.
int FullRestart(int width, int height, int bits, int rate)
{
    // Saved before the first attempt overwrites them; the third attempt goes back to this mode.
    const int oldWidth = g_Screen.Width, oldHeight = g_Screen.Height, oldBits = g_Screen.ColorBits;
    const int oldRate = g_Screen.RefreshRate, oldEmulation = g_Screen.Emulation320;
    g_Screen.ModeChanging = 1;
    GraphicsEnd();
    bool ok = SetModeValues(width, height, bits, rate, 0);
    if (!ok && width == 320 && height == 240)
        ok = SetModeValues(320, 240, bits, rate, 1);
    // Each attempt runs only if those before it failed. A fall-back that works also returns 0, so
    // success does not mean that the requested mode is the one in use.
    if (!ok)
        ok = SetModeValues(oldWidth, oldHeight, oldBits, oldRate, oldEmulation);
    if (!ok)
        ok = SetModeValues(640, 480, 16, 0, 0);
    if (!ok)
        ok = SetModeValues(640, 480, 32, 0, 0);
    // Cleared before the last GraphicsEnd below, so that this call no longer runs as part of a
    // mode change and drops the kept graphs as well.
    g_Screen.ModeChanging = 0;
    if (!ok)
    {
        GraphicsEnd(); // also the graphs that were kept
        return LogWrite(u"予期せぬ画面モード変更不能現象が起きました2\n");
    }
    return 0;
}

// One side that is too large is enough: 1920 x 1200 does not fit a 1920 x 1080 monitor. When the
// monitor size is not known (zero or less) the answer is no, so the change is not refused.
bool LargerThanMonitor(int width, int height)
{
    int monitorWidth, monitorHeight;
    ScreenWinPrimaryMonitorSize(&monitorWidth, &monitorHeight);
    return monitorWidth > 0 && monitorHeight > 0 && (width > monitorWidth || height > monitorHeight);
}
} // namespace

// ---- Requested mode (read by the start-up checks) ------------------------------------------------------
void ScreenGetRequestedMode(int* width, int* height, int* depth)
{
    *width = g_Screen.Width > 0 ? g_Screen.Width : 640;
    *height = g_Screen.Height > 0 ? g_Screen.Height : 480;
    *depth = g_Screen.ColorBits > 0 ? g_Screen.ColorBits : 16;
}

// Only stores the values. They take effect when graphics is next started or its device recreated.
void ScreenSetRequestedMode(int width, int height, int depth, int refreshRate)
{
    g_Screen.Width = width;
    g_Screen.Height = height;
    g_Screen.ColorBits = depth;
    g_Screen.RefreshRate = refreshRate;
}

int ScreenGetRequestedRefreshRate()
{
    return g_Screen.RefreshRate;
}

int ScreenGetTargetMonitor()
{
    return DisplayTargetMonitor();
}

int ScreenInstallDefaultRestoreCallback()
{
    // A restore function that is already set is kept.
    if (g_Screen.RestoreFunction == nullptr)
        g_Screen.RestoreFunction = GraphRestoreAll;
    return 0;
}

int ScreenIsDeviceReady()
{
    return g_Screen.Started;
}

// Gives 640 x 480 while no size has been set, because it shares the defaults of the requested
// mode; the depth is dropped.
int ScreenGetSize(int* width, int* height)
{
    int depth;
    ScreenGetRequestedMode(width, height, &depth);
    return 0;
}

int ScreenGetTarget()
{
    return g_Screen.DrawTarget;
}

// ---- Draw targets ----------------------------------------------------------------------------------
int ScreenSetDrawTarget(int id)
{
    if (!g_Screen.Started || g_Screen.Backend == nullptr)
        return -1;
    GRAPH* graph = nullptr;
    // An id that is not one of the screens must be a graph that is ready and was created as a
    // render target.
    if (!IsScreenId(id))
    {
        graph = GraphGetReady(id);
        if (graph == nullptr || graph->TextureSet == nullptr || !graph->TextureSet->Config.RenderTarget)
            return -1;
    }
    // Once another target is selected the front timer no longer presents, so what was drawn to the
    // front screen is shown now. During a device reset this is skipped, because the image has just
    // been rebuilt.
    if (g_Screen.DrawTarget == SCREEN_FRONT && !g_Screen.InDeviceReset)
        ScreenPresent();
    // The mask code is told while the old target is still the current one.
    MaskOnTargetChange();
    // The fields below are updated only after the back end accepted the target, so a refusal
    // leaves the old target recorded.
    if (g_Screen.Backend->SetDrawTarget(id, graph) != 0)
        return -1;
    g_Screen.DrawTarget = id;
    g_Screen.DrawTargetSurface = 0;
    g_Screen.DrawTargetMip = 0;
    g_Screen.RenderTargets[0] = id;
    g_Screen.TargetWidth = graph != nullptr ? graph->Width : g_Screen.Width;
    g_Screen.TargetHeight = graph != nullptr ? graph->Height : g_Screen.Height;
    // By default the clip area becomes the whole new target. With the keep flag the same rectangle
    // is set again, this time against the new target's size.
    if (!g_Screen.KeepClipOnTargetChange)
        StateResetClipToTarget();
    else
        StateSetClipArea(g_RenderState.ClipLeft, g_RenderState.ClipTop, g_RenderState.ClipRight,
                         g_RenderState.ClipBottom);
    // The camera depends on the target height, so it has to follow the size set above.
    RebuildCamera();
    if (id == SCREEN_FRONT)
        StartFrontTimer();
    return 0;
}

int SetDrawScreen(int screen)
{
    return ScreenSetDrawTarget(screen);
}

int ScreenSetRenderTarget(int slot, int id, int surface, int mip)
{
    if (slot == 0 && surface == 0 && mip == 0)
        return ScreenSetDrawTarget(id);
    if (!g_Screen.Started || !g_Screen.HardwareActive || slot < 0 || slot >= SCREEN_RENDER_TARGET_SLOTS)
        return -1;
    return -1; // further slots need a hardware back end
}

// Keeps g_Screen from naming a graph that is gone: drawing moves to the back screen if the graph
// was the target, and further slots that held it are marked unused.
void ScreenOnGraphDeleted(int handle)
{
    if (!g_Screen.Started)
        return;
    if (g_Screen.DrawTarget == handle)
        ScreenSetDrawTarget(SCREEN_BACK);
    for (int slot = 1; slot < SCREEN_RENDER_TARGET_SLOTS; ++slot)
        if (g_Screen.RenderTargets[slot] == handle)
            g_Screen.RenderTargets[slot] = -1;
}

// ---- The front screen --------------------------------------------------------------------------------
int ScreenOnFrontTimer()
{
    if (!g_Screen.Started)
        return 0;
    // Stopped for the length of the tick, so that a slow present does not let more ticks pile up.
    ScreenStopFrontTimer();
    // Returning here leaves the timer off. It starts again when the front screen is next selected
    // or when a device reset ends on it.
    if (g_Screen.DrawTarget != SCREEN_FRONT || ExtraTargetsSet() || g_Screen.CapturePending)
        return 0;
    if (ScreenWindowLink()->IsActive())
        ScreenPresent();
    // Restarted whether or not this tick presented, so an inactive spell does not end it.
    StartFrontTimer();
    return 0;
}

// The running flag is cleared even when there is no window left to stop the timer on.
void ScreenStopFrontTimer()
{
    HWND window = Window();
    if (window != nullptr)
        ScreenWinStopTimer(window, SCREEN_FRONT_TIMER_ID);
    g_Screen.FrontTimerRunning = 0;
}

// ---- Presentation ------------------------------------------------------------------------------------
int ScreenDescribeImage(const MEMIMG* image, SCREEN_BITMAPINFO* info)
{
    // Fills a bitmap header that lets GDI read the pixels where they are, without a conversion.
    // Images of 2 or 4 bytes per pixel are accepted.
    if (!MemImgIsValid(image) || info == nullptr)
        return -1;
    const int bytes = MemImgBytesPerPixel(image);
    if (bytes != 2 && bytes != 4)
        return -1;
    const PIXEL_FORMAT* format = image->base->format;
    std::memset(info, 0, sizeof(*info));
    info->Header.biSize = sizeof(BITMAPINFOHEADER);
    // The width comes from the pitch, not from the image, so that padding or a wider parent image
    // is stepped over on each row. A pitch of 2560 bytes at 4 bytes per pixel gives 640.
    info->Header.biWidth = image->base->pitch / bytes;
    // A negative height tells GDI that the first row in memory is the top one.
    info->Header.biHeight = -image->height;
    info->Header.biPlanes = 1;
    info->Header.biBitCount = static_cast<WORD>(bytes * 8);
    // With this setting GDI takes the channel layout from the three masks, so different 16-bit
    // layouts work alike.
    info->Header.biCompression = BI_BITFIELDS;
    info->Masks[0] = format->red_mask;
    info->Masks[1] = format->green_mask;
    info->Masks[2] = format->blue_mask;
    return 0;
}

RECT ScreenComputePresentRect(int displayWidth, int displayHeight, int screenWidth, int screenHeight,
                              int mode)
{
    // Equal sizes need no scaling, and a size of zero or less cannot be divided by below; both
    // give the screen's own rectangle at the origin.
    if ((displayWidth == screenWidth && displayHeight == screenHeight) || displayWidth <= 0 ||
        displayHeight <= 0 || screenWidth <= 0 || screenHeight <= 0)
        return RECT{0, 0, screenWidth, screenHeight};
    if (mode == SCREEN_PRESENT_DOT_BY_DOT)
    {
        // Centred at its own size: 640 x 480 on 1920 x 1080 gives left 640 and top 300. A screen
        // larger than the display gets negative edges and is cut evenly on both sides.
        const int left = (displayWidth - screenWidth) / 2, top = (displayHeight - screenHeight) / 2;
        return RECT{left, top, left + screenWidth, top + screenHeight};
    }
    if (mode == SCREEN_PRESENT_ASPECT)
    {
        // The side that fills the display decides; the other is centred.
        int w = displayWidth, h = displayHeight;
        // Compares the aspect ratios by cross-multiplying, in 64 bits so that the products cannot
        // overflow. For 640 x 480 on 1920 x 1080, 921600 exceeds 691200, so the height fills the
        // display, the width becomes 1440 and the left edge 240.
        if (int64_t{displayWidth} * screenHeight > int64_t{displayHeight} * screenWidth)
            w = static_cast<int>(int64_t{displayHeight} * screenWidth / screenHeight);
        else
            h = static_cast<int>(int64_t{displayWidth} * screenHeight / screenWidth);
        const int left = (displayWidth - w) / 2, top = (displayHeight - h) / 2;
        return RECT{left, top, left + w, top + h};
    }
    return RECT{0, 0, displayWidth, displayHeight};
}

// Has to run after a change to the screen size, display size, emulation or present mode, since the
// software present uses the stored rectangle as it is.
void ScreenUpdatePresentRect()
{
    int displayWidth, displayHeight;
    DisplaySize(&displayWidth, &displayHeight);
    // Doubled to match the 640 x 480 that DisplaySize reports for the emulation, so the two sizes
    // agree and no bars appear.
    const int w = g_Screen.Emulation320 ? g_Screen.Width * 2 : g_Screen.Width;
    const int h = g_Screen.Emulation320 ? g_Screen.Height * 2 : g_Screen.Height;
    g_Screen.PresentRectFull =
        ScreenComputePresentRect(displayWidth, displayHeight, w, h, g_Screen.PresentMode);
}

int ScreenGetPresentRect(RECT* rect)
{
    if (rect == nullptr || !g_Screen.Started)
        return -1;
    *rect = g_Screen.PresentRectFull;
    return 0;
}

int ScreenGetDisplayRect(RECT* rect)
{
    if (rect == nullptr || !g_Screen.Started)
        return -1;
    int w, h;
    DisplaySize(&w, &h);
    *rect = RECT{0, 0, w, h};
    return 0;
}

int ScreenPresent()
{
    // While the display is released to the desktop nothing may be shown, so presenting fails until
    // ScreenRestoreDisplay has run.
    if (!g_Screen.Started || g_Screen.Backend == nullptr || g_Screen.DisplayReleased)
        return -1;
    // Raised around the log drawing and the present, so that code called from them can tell
    // through ScreenIsPresenting.
    g_Screen.Presenting = 1;
    DrawScreenLog();
    const int result = g_Screen.Backend->Hardware ? g_Screen.Backend->Present() : SoftwarePresent();
    g_Screen.Presenting = 0;
    return result;
}

// Shows the image again as it stands. Unlike ScreenPresent it does not draw the log into the
// current target first.
int ScreenRefresh()
{
    if (!g_Screen.Started || g_Screen.Backend == nullptr || g_Screen.DisplayReleased)
        return -1;
    g_Screen.Presenting = 1;
    const int result = g_Screen.Backend->Hardware ? g_Screen.Backend->Present() : SoftwarePresent();
    g_Screen.Presenting = 0;
    return result;
}

int ScreenIsPresenting()
{
    return g_Screen.Presenting;
}

int ScreenCanRestore()
{
    return g_Screen.RestoreFunction != nullptr ? 1 : 0;
}

int ScreenCopyToGraph(int x1, int y1, int x2, int y2, int handle)
{
    if (!g_Screen.Started || g_Screen.Backend == nullptr || g_Screen.Backend->CopyToGraph == nullptr)
        return -1;
    // The right and bottom edges are exclusive, and the area must lie wholly inside the current
    // target; nothing is clipped to fit.
    if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > g_Screen.TargetWidth || y2 > g_Screen.TargetHeight)
        return -1;
    GRAPH* graph = GraphGetReady(handle);
    // The graph must match the area exactly: (10, 10) to (110, 60) needs one of 100 x 50. The
    // current target cannot be copied onto itself.
    if (graph == nullptr || graph->Width != x2 - x1 || graph->Height != y2 - y1 ||
        handle == g_Screen.DrawTarget)
        return -1;
    return g_Screen.Backend->CopyToGraph(x1, y1, x2, y2, graph);
}

// ---- Full-screen display mode ------------------------------------------------------------------------
int ScreenChangeDisplayMode()
{
    int width, height;
    DisplaySize(&width, &height);
    const int bits = g_Screen.ColorBits;
    // One line with what follows: the start, the change and its result.
    char16_t line[128];
    FormatWide(line, 128, u"画面モードの変更処理を開始します %u x %u  %u bit ", static_cast<unsigned>(width),
               static_cast<unsigned>(height), static_cast<unsigned>(bits));
    LogWrite(line);
    if (bits != 16 && bits != 32)
        return LogWriteError(VU_ERROR_SCREEN_COLOR_MODE,
                             u"ＶＵライブラリが対応していない画面カラーモードが指定されました\n");
    LogWrite(u"画面解像度を変更します... ");
    if (ScreenWinChangeDisplayMode(width, height, bits, g_Screen.RefreshRate) != 0)
        return LogWriteError(VU_ERROR_SCREEN_MODE_CHANGE, u"画面モードの変更に失敗しました\n");
    LogWrite(u"成功しました\n");
    // Set only after the change succeeded; this flag is what later makes ScreenRestoreDesktopMode
    // act.
    g_Screen.DisplayModeChanged = 1;
    g_Screen.ClearCountdown = SCREEN_CLEAR_FRAMES;
    ScreenUpdatePresentRect();
    return 0;
}

void ScreenRestoreDesktopMode()
{
    if (!g_Screen.DisplayModeChanged)
        return;
    // After a release the desktop mode is already back, so only the flags are cleared.
    if (!g_Screen.DisplayReleased)
        ScreenWinRestoreDesktopMode();
    g_Screen.DisplayModeChanged = 0;
    g_Screen.DisplayReleased = 0;
}

// Gives the desktop its mode back while the software screen is full-screen. DisplayModeChanged
// stays set, and DisplayReleased records that the mode has to be set again. In other states the
// call does nothing and still returns 0.
int ScreenReleaseDisplay()
{
    if (!g_Screen.Started || g_Screen.HardwareActive || WindowMode() || !g_Screen.DisplayModeChanged ||
        g_Screen.DisplayReleased)
        return 0;
    ScreenWinRestoreDesktopMode();
    g_Screen.DisplayReleased = 1;
    return 0;
}

int ScreenRestoreDisplay()
{
    if (!g_Screen.Started || !g_Screen.DisplayReleased)
        return 0;
    // Cleared first, because the refresh at the end fails while the display counts as released.
    g_Screen.DisplayReleased = 0;
    g_Screen.DisplayModeChanged = 0;
    if (ScreenChangeDisplayMode() != 0)
    {
        // Marked as released again, so presents keep failing and a later call can retry.
        g_Screen.DisplayReleased = 1;
        return -1;
    }
    return ScreenRefresh();
}

// ---- Mode changes and device reset -------------------------------------------------------------------
int SetRestoreFunction(GRAPHICS_RESTORE_FUNCTION function)
{
    // Null selects the default restore, so the pointer is not null after this call.
    g_Screen.RestoreFunction = function != nullptr ? function : GraphRestoreAll;
    return 0;
}

// A null function switches that callback off. The data pointers are kept as given and handed back
// at each reset, so what they point to must live as long as the callbacks are set.
int SetDeviceCallbacks(GRAPHICS_DEVICE_CALLBACK beforeRelease, void* beforeData,
                       GRAPHICS_DEVICE_CALLBACK afterRestore, void* afterData)
{
    g_Screen.BeforeRelease = beforeRelease;
    g_Screen.BeforeReleaseData = beforeData;
    g_Screen.AfterRestore = afterRestore;
    g_Screen.AfterRestoreData = afterData;
    return 0;
}

// Rebuilds the device while the graphics system stays started: callback, release, new mode values,
// creation, target, graph restore, callback. Returns 0, or -1 when a device or display step fails.
int DeviceReset(int modeChange, int width, int height, int colorBits, int refreshRate)
{
    if (!g_Screen.Started || g_Screen.Backend == nullptr)
        return -1;
    const GRAPHICS_BACKEND* backend = g_Screen.Backend;
    // Target and render state are saved now, because selecting a target further down resets the
    // clip area.
    const int target = g_Screen.DrawTarget;
    const RENDER_STATE savedState = g_RenderState;
    g_Screen.InDeviceReset = 1;

    GraphicsTrace("BeforeRelease");
    if (g_Screen.BeforeRelease != nullptr)
        g_Screen.BeforeRelease(g_Screen.BeforeReleaseData);
    // When the window is being destroyed, the release steps are skipped.
    if (!ScreenWindowLink()->IsDestroying())
    {
        GraphicsTrace("ReleaseDevice");
        MaskReleaseSurfaces();
        backend->EndScreen();
        backend->ReleaseDevice();
    }
    if (modeChange)
    {
        // Sizes and colour depth must be positive to be taken over, while a refresh rate of 0 is
        // accepted as a value.
        if (width > 0)
            g_Screen.Width = width;
        if (height > 0)
            g_Screen.Height = height;
        if (colorBits > 0)
            g_Screen.ColorBits = colorBits;
        if (refreshRate >= 0)
            g_Screen.RefreshRate = refreshRate;
    }
    GraphicsTrace("CreateDevice");
    int result = backend->CreateDevice();
    // The display itself is switched only for a software screen in full-screen mode, and only when
    // the mode is meant to change.
    if (result == 0 && modeChange && !backend->Hardware && !WindowMode())
        result = ScreenChangeDisplayMode();
    if (result == 0)
        result = backend->SetupScreen();
    if (result != 0)
    {
        // The flag must not stay set on this path, or later target changes would stop presenting
        // the front screen. The new mode values are not rolled back.
        g_Screen.InDeviceReset = 0;
        return -1;
    }
    g_Screen.RealTarget = g_Screen.SoftTarget = backend->Hardware ? nullptr : &g_Screen.MainImage;
    ScreenUpdatePresentRect();
    GraphicsTrace("MaskRestore");
    MaskRestore();
    // The earlier target may be a graph that can no longer be drawn to; the back screen then takes
    // its place.
    if (ScreenSetDrawTarget(target) != 0)
        ScreenSetDrawTarget(SCREEN_BACK);

    GraphicsTrace("Restore");
    // Asynchronous loading is off during the restore, so that graphs are loaded before the
    // callback that follows relies on them. The earlier setting is put back afterwards.
    const int async = g_Library.AsyncLoadEnabled;
    g_Library.AsyncLoadEnabled = 0;
    (g_Screen.RestoreFunction != nullptr ? g_Screen.RestoreFunction : GraphRestoreAll)();
    g_Library.AsyncLoadEnabled = async;

    GraphicsTrace("AfterRestore");
    if (g_Screen.AfterRestore != nullptr)
        g_Screen.AfterRestore(g_Screen.AfterRestoreData);
    // The saved clip area belongs to the old size, so it is put back only when the mode did not
    // change.
    if (!modeChange)
    {
        StateSetClipArea(savedState.ClipLeft, savedState.ClipTop, savedState.ClipRight,
                         savedState.ClipBottom);
        g_RenderState.ClipRequested = savedState.ClipRequested;
    }
    g_Screen.InDeviceReset = 0;
    if (g_Screen.DrawTarget == SCREEN_FRONT)
        StartFrontTimer();
    return 0;
}

// Chooses how to change the mode by ModeChangeKind. Before start-up it only stores the values; an
// unchanged mode returns 0 without work unless `force` is set.
int ScreenSetMode(int width, int height, int colorBits, int force, int refreshRate)
{
    int currentWidth, currentHeight, currentBits;
    ScreenGetRequestedMode(&currentWidth, &currentHeight, &currentBits);
    // -1 keeps the current value, and for size and depth that includes the defaults: with nothing
    // set, a width of -1 becomes 640.
    if (width == -1)
        width = currentWidth;
    if (height == -1)
        height = currentHeight;
    if (colorBits == -1)
        colorBits = currentBits;
    if (refreshRate == -1)
        refreshRate = g_Screen.RefreshRate;
    if (width == currentWidth && height == currentHeight && colorBits == currentBits &&
        refreshRate == g_Screen.RefreshRate && !force)
        return 0;
    // Tested after -1 has been replaced, so only other values of zero or less fail here.
    if (width <= 0 || height <= 0)
        return -1;
    if (!g_Screen.Started)
    {
        // Before start-up this only sets what start-up will use.
        ScreenSetRequestedMode(width, height, colorBits, refreshRate);
        return 0;
    }
    LogWrite(u"画面モード変更処理を開始します\n");
    LogIndent();
    int result;
    switch (g_Screen.ModeChangeKind)
    {
        case SCREEN_MODE_CHANGE_FAST:
            if (WindowMode() && LargerThanMonitor(width, height))
            {
                // This path leaves early, so it has to undo the log indent itself.
                LogUnindent();
                return LogWrite(u"画面サイズがモニターより大きいため変更できません\n");
            }
            // Queued loads are finished first, as they may still use the device that the reset
            // releases.
            WaitForLoadingQueue();
            result = DeviceReset(1, width, height, colorBits, refreshRate);
            break;
        case SCREEN_MODE_CHANGE_IN_PLACE:
            // This kind does not carry graphs and masks over: they are deleted before the reset,
            // which leaves its restore step little to do.
            GraphDeleteAll(0);
            GraphDeleteOtherTypes();
            if (g_Mask.Initialised)
                DeleteAllHandles(HANDLE_TYPE_MASK, nullptr);
            WaitForLoadingQueue();
            result = DeviceReset(1, width, height, colorBits, refreshRate);
            if (result == 0)
            {
                // The drawing state also starts afresh: front screen, full clip area, no blending,
                // full brightness and filter 0.
                ScreenSetDrawTarget(SCREEN_FRONT);
                StateResetClipToTarget();
                StateSetBlend(0, 255);
                StateSetBright(255, 255, 255);
                StateSetFilter(0);
            }
            break;
        default:
            result = FullRestart(width, height, colorBits, refreshRate);
            break;
    }
    if (result == 0)
    {
        LogWrite(u"画面モード変更処理は正常に終了しました\n");
        // A successful change ends on the front screen, even though DeviceReset had selected the
        // earlier target again. The further target slots are emptied too.
        ScreenSetDrawTarget(SCREEN_FRONT);
        for (int slot = 1; slot < SCREEN_RENDER_TARGET_SLOTS; ++slot)
            g_Screen.RenderTargets[slot] = -1;
        ScreenWindowLink()->EnableFileDrop();
    }
    LogUnindent();
    return result == 0 ? 0 : -1;
}

// ---- Settings ----------------------------------------------------------------------------------------
int ScreenSetSoftwareRenderer(int flag)
{
    // Records the request only; the renderer in use is not switched here.
    g_Screen.SoftwareRequested = flag ? 1 : 0;
    return 0;
}

// Both sizes must be above zero to count. With 0 in either, DisplaySize falls back to the screen's
// own size, so 0, 0 removes the setting.
int ScreenSetDisplaySize(int width, int height)
{
    if (width < 0 || height < 0)
        return -1;
    g_Screen.DisplayWidth = width;
    g_Screen.DisplayHeight = height;
    ScreenUpdatePresentRect();
    return 0;
}

int ScreenSetFullScreenPresentMode(int mode)
{
    // The check needs the stretch constant to be the lowest mode and the aspect one the highest.
    if (mode < SCREEN_PRESENT_STRETCH || mode > SCREEN_PRESENT_ASPECT)
        return -1;
    g_Screen.PresentMode = mode;
    ScreenUpdatePresentRect();
    return 0;
}

int ScreenSetBackgroundColor(int r, int g, int b, int use)
{
    // Values out of range are limited instead of refused: 300 becomes 255 and -5 becomes 0. The
    // software present uses the colour in window mode only.
    g_Screen.BackgroundR = std::clamp(r, 0, 255);
    g_Screen.BackgroundG = std::clamp(g, 0, 255);
    g_Screen.BackgroundB = std::clamp(b, 0, 255);
    g_Screen.BackgroundUse = use ? 1 : 0;
    return 0;
}

int ScreenSetPresentRect(const RECT* rect)
{
    // Null shows the whole screen again. A rectangle is copied, so the caller's may go away; its
    // edges are limited to the screen at each present.
    if (rect == nullptr)
    {
        g_Screen.PresentRectSet = 0;
        return 0;
    }
    g_Screen.PresentRect = *rect;
    g_Screen.PresentRectSet = 1;
    return 0;
}

// Takes effect at the next ScreenSetMode; nothing changes at once.
int ScreenSetModeChangeKind(int kind)
{
    if (kind < SCREEN_MODE_CHANGE_RESTART || kind > SCREEN_MODE_CHANGE_IN_PLACE)
        return -1;
    g_Screen.ModeChangeKind = kind;
    return 0;
}

// Read at the next target change; the current clip area is left alone.
int ScreenSetKeepClipOnTargetChange(int flag)
{
    g_Screen.KeepClipOnTargetChange = flag ? 1 : 0;
    return 0;
}
