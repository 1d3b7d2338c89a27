// VuWindowSize.cpp - the window's geometry: styles of each mode, the client size window mode
// asks for, centring on the target monitor, the z order, the style switch between window mode
// and full screen, and the sizing rule of WM_SIZING that keeps the screen's aspect ratio.

#include "VuWindow.h"
#include "VuDisplayModes.h"
#include "VuLibrary.h"
#include "VuLog.h"
#include "VuGraphics.h"

#include <cmath>
#include <cstdint>

namespace
{
// Rounds to the nearest whole pixel, halves away from zero, so a scaled size that lands just below
// a whole number does not lose a pixel.
int RoundToInt(double value)
{
    return static_cast<int>(std::lround(value));
}

// Any type other than 1 to 3, including 0, ends as HWND_NOTOPMOST, which also takes a window out
// of the topmost group.
HWND ZOrderTarget(int type)
{
    switch (type)
    {
        case 1:
            return HWND_BOTTOM;
        case 2:
            return HWND_TOP;
        case 3:
            return HWND_TOPMOST;
        default:
            return HWND_NOTOPMOST;
    }
}

// The monitor the window is on now (display changes move its rectangle), else the target one.
RECT CurrentMonitorRect()
{
    // GetMonitorInfoW fails unless cbSize is filled in first.
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    HMONITOR monitor =
        g_Window.Window ? MonitorFromWindow(g_Window.Window, MONITOR_DEFAULTTOPRIMARY) : nullptr;
    if (monitor && GetMonitorInfoW(monitor, &info))
        return info.rcMonitor;
    RECT rect;
    GetMonitorRect(nullptr, &rect, nullptr, nullptr, nullptr, nullptr);
    return rect;
}

// Scales one side by the ratio of two others. It multiplies before it divides, in 64 bits, so the
// ratio is not lost to integer division: 700 * 480 / 640 gives 525. Fractions are cut off, and a
// denominator that is not positive leaves the value as it is.
int64_t Derive(int64_t value, int64_t numerator, int64_t denominator)
{
    return denominator > 0 ? value * numerator / denominator : value;
}

// Corners count for both of their sides. WindowComputeSizing uses this and DragsTop to choose
// which edge moves, while the opposite edge stays put.
bool DragsLeft(int edge)
{
    return edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
}

bool DragsTop(int edge)
{
    return edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
}

// False only for a pure top or bottom drag. The edge must already be a valid WMSZ value, which
// WindowComputeSizing checks.
bool DragsWidth(int edge)
{
    return edge != WMSZ_TOP && edge != WMSZ_BOTTOM;
}

bool DragsHeight(int edge)
{
    return edge != WMSZ_LEFT && edge != WMSZ_RIGHT;
}

int64_t Clamp(int64_t value, int64_t low, int64_t high)
{
    return value < low ? low : (value > high ? high : value);
}

// KeepSize (or an explicit client size): only the limits apply.
void SizeWithinLimits(const WINDOW_SIZING_INPUT* in, int64_t* width, int64_t* height)
{
    int64_t minWidth = in->MinSizeSet ? in->MinWidth : WINDOW_MIN_CLIENT_SIZE;
    int64_t minHeight = in->MinSizeSet ? in->MinHeight : WINDOW_MIN_CLIENT_SIZE;
    // The upper limit is the scaled screen, so a 640 x 480 screen at rate 1.5 allows at most 960 x
    // 720. A maximum from the settings can only lower that.
    int64_t maxWidth = RoundToInt(in->ScreenWidth * in->ExtendRateX);
    int64_t maxHeight = RoundToInt(in->ScreenHeight * in->ExtendRateY);
    if (in->MaxSizeSet)
    {
        maxWidth = maxWidth < in->MaxWidth ? maxWidth : in->MaxWidth;
        maxHeight = maxHeight < in->MaxHeight ? maxHeight : in->MaxHeight;
    }
    // The minimum wins over a smaller maximum, which also gives Clamp a range whose low end is not
    // above its high end.
    if (maxWidth < minWidth)
        maxWidth = minWidth;
    if (maxHeight < minHeight)
        maxHeight = minHeight;
    *width = Clamp(*width, minWidth, maxWidth);
    *height = Clamp(*height, minHeight, maxHeight);
}

// The aspect rule: one side drives, the other follows the screen's ratio.
void SizeKeepingAspect(const WINDOW_SIZING_INPUT* in, int64_t limitWidth, int64_t limitHeight, int64_t* width,
                       int64_t* height)
{
    const int64_t sw = in->ScreenWidth;
    const int64_t sh = in->ScreenHeight;
    // Without a set minimum a side may shrink to 1 here; WindowComputeSizing raises results that
    // are too small afterwards, with the ratio in mind.
    int64_t minW = in->MinSizeSet ? in->MinWidth : 1, minH = in->MinSizeSet ? in->MinHeight : 1;
    int64_t maxW = in->MaxSizeSet ? in->MaxWidth : limitWidth,
            maxH = in->MaxSizeSet ? in->MaxHeight : limitHeight;
    // A set maximum cannot exceed what the monitor has room for, but a set minimum can, because it
    // is applied last.
    if (maxW > limitWidth)
        maxW = limitWidth;
    if (maxH > limitHeight)
        maxH = limitHeight;
    if (maxW < minW)
        maxW = minW;
    if (maxH < minH)
        maxH = minH;
    int64_t w = Clamp(*width, minW, maxW);
    int64_t h = Clamp(*height, minH, maxH);

    // An edge drag lets the dragged side drive. At a corner the side that is larger relative to
    // the screen drives: for a 640 x 480 screen, 800 x 500 compares 320000 with 384000, so the
    // width drives and the height becomes 600. Cross products avoid a division and its rounding.
    bool heightDrives;
    if (!DragsWidth(in->Edge))
        heightDrives = true;
    else if (!DragsHeight(in->Edge))
        heightDrives = false;
    else
        heightDrives = h * sw >= w * sh; // h / sh not below w / sw

    if (heightDrives)
    {
        w = Derive(h, sw, sh);
        // If the following side leaves its range, it is clamped and the driving side is derived
        // back from it. With a 640 x 480 screen, height 900 and a maximum width of 1000, the width
        // 1200 becomes 1000 and the height 750.
        if (w < minW || w > maxW)
        {
            w = Clamp(w, minW, maxW);
            h = Derive(w, sh, sw);
        }
    }
    else
    {
        h = Derive(w, sh, sw);
        if (h < minH || h > maxH)
        {
            h = Clamp(h, minH, maxH);
            w = Derive(h, sw, sh);
        }
    }
    // Limits that contradict the ratio: the limits win, the ratio gives way (and it ends here).
    *width = Clamp(w, minW, maxW);
    *height = Clamp(h, minH, maxH);
}
} // namespace

// Each side falls back to its default on its own when the requested mode gives no positive value
// for it.
void WindowScreenSize(int* width, int* height)
{
    int w = 0, h = 0, bits = 0;
    ScreenGetRequestedMode(&w, &h, &bits);
    *width = w > 0 ? w : WINDOW_DEFAULT_WIDTH;
    *height = h > 0 ? h : WINDOW_DEFAULT_HEIGHT;
}

void WindowExtendRates(double* x, double* y)
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    *x = s.ExtendRateX > 0 ? s.ExtendRateX : 1.0;
    *y = s.ExtendRateY > 0 ? s.ExtendRateY : 1.0;
}

// Builds the style from the settings, not from what the window has now, so WindowMode must already
// hold the mode that is wanted.
void WindowCurrentStyle(DWORD* style, DWORD* exStyle)
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    if (!s.WindowMode)
    {
        *style = WS_POPUP;
        *exStyle = WS_EX_TOPMOST;
    }
    else
    {
        // A style type outside the table falls back to entry 0 rather than indexing past it.
        int type = s.StyleType >= 0 && s.StyleType < WINDOW_STYLE_TYPE_COUNT ? s.StyleType : 0;
        *style = g_WindowStyles[type].Style;
        *exStyle = g_WindowStyles[type].ExStyle;
        if (s.ModeChangeAllowed)
            *style |= WS_MAXIMIZEBOX;
        if (s.ThickFrame)
            *style |= WS_THICKFRAME;
        if (s.LayeredColorKeySet || s.LayeredAlphaSet)
            *exStyle |= WS_EX_LAYERED;
    }
    // SetWindowLongW replaces the whole style word, so a visible window must carry WS_VISIBLE over
    // or it would lose the bit.
    if (g_Window.Window && IsWindowVisible(g_Window.Window))
        *style |= WS_VISIBLE;
}

// Takes the first source that applies: an explicitly requested client size, then the present size
// if both the caller and KeepSize ask for it, then the screen size times the extend rates.
void WindowWantedClientSize(int* width, int* height, int keepCurrent)
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    if (s.ClientSizeRequested && s.ClientWidth > 0 && s.ClientHeight > 0)
    {
        *width = s.ClientWidth;
        *height = s.ClientHeight;
        return;
    }
    if (keepCurrent && s.KeepSize && g_Window.Window)
    {
        RECT client;
        // An empty client area, as a minimised window has, is not kept; the size then comes from
        // the screen.
        if (GetClientRect(g_Window.Window, &client) && client.right > 0 && client.bottom > 0)
        {
            *width = client.right;
            *height = client.bottom;
            return;
        }
    }
    int screenWidth, screenHeight;
    double rateX, rateY;
    WindowScreenSize(&screenWidth, &screenHeight);
    WindowExtendRates(&rateX, &rateY);
    *width = RoundToInt(screenWidth * rateX);
    *height = RoundToInt(screenHeight * rateY);
}

void WindowUpdateGeometry()
{
    if (g_Window.Window == nullptr)
        return;
    GetWindowRect(g_Window.Window, &g_Window.WindowRect);
    RECT client = {};
    GetClientRect(g_Window.Window, &client);
    // GetClientRect starts at 0, 0, so its right and bottom are the width and height; the origin
    // has to be converted to place them on the desktop.
    POINT origin = {0, 0};
    ClientToScreen(g_Window.Window, &origin);
    g_Window.ClientRect = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    // The frame sizes are totals of both sides, caption and menu included: an 816 x 639 window
    // around an 800 x 600 client area gives 16 and 39.
    g_Window.FrameWidth = (g_Window.WindowRect.right - g_Window.WindowRect.left) - client.right;
    g_Window.FrameHeight = (g_Window.WindowRect.bottom - g_Window.WindowRect.top) - client.bottom;
}

// Takes the outer window size, frame included. Full screen starts at the monitor's corner, a set
// position is used unchanged, and otherwise the window is centred in the work area: 816 x 639 in
// 1920 x 1040 at 0, 0 lands at 552, 200.
void WindowPlacementPosition(int windowWidth, int windowHeight, int* x, int* y)
{
    RECT work, monitor;
    GetMonitorRect(&work, &monitor, nullptr, nullptr, nullptr, nullptr);
    const WINDOW_SETTINGS& s = g_Window.Settings;
    if (!s.WindowMode)
    {
        *x = monitor.left;
        *y = monitor.top;
        return;
    }
    if (s.PositionSet)
    {
        *x = s.PositionX;
        *y = s.PositionY;
        return;
    }
    *x = work.left + ((work.right - work.left) - windowWidth) / 2;
    *y = work.top + ((work.bottom - work.top) - windowHeight) / 2;
    // A window larger than the work area keeps its caption on the monitor.
    if (*x < work.left)
        *x = work.left;
    if (*y < work.top)
        *y = work.top;
}

void WindowApplyZOrder(HWND window)
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    HWND after = s.WindowMode ? ZOrderTarget(s.ZOrderType) : HWND_TOPMOST;
    if (s.WindowMode && s.ZOrderType == 0)
        after = HWND_NOTOPMOST;
    // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE; only the order
    // changes.
    SetWindowPos(window, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | (s.NoActivate ? SWP_NOACTIVATE : 0u));
}

// The caller must store the new mode in the settings first: the style and placement helpers read
// WindowMode there, while the parameter only picks the branch. Returns -1 without a window.
int WindowSwitchStyle(int windowMode)
{
    HWND window = g_Window.Window;
    if (window == nullptr)
        return -1;
    const WINDOW_SETTINGS& s = g_Window.Settings;
    DWORD style, exStyle;
    WindowCurrentStyle(&style, &exStyle);
    if (windowMode)
    {
        LogWrite(u"ウインドウスタイルをウインドウモード用に変更します... ");
        // The desktop mode is restored before the size and position are worked out, since both are
        // meant for the desktop.
        RestoreDesktopDisplayMode();
        SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(exStyle));
        SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
        int clientWidth, clientHeight;
        WindowWantedClientSize(&clientWidth, &clientHeight, 1);
        RECT rect = {0, 0, clientWidth, clientHeight};
        // Grows the client rectangle to the outer one for the new style; the left and top become
        // negative, so the size is taken as a difference.
        AdjustWindowRectEx(&rect, style, s.Menu != nullptr, exStyle);
        int width = rect.right - rect.left, height = rect.bottom - rect.top;
        // SetWindowPos sends its messages before it returns, so the new frame size is stored ahead
        // of it. WindowUpdateGeometry measures the real one at the end.
        g_Window.FrameWidth = width - clientWidth;
        g_Window.FrameHeight = height - clientHeight;
        int x, y;
        WindowPlacementPosition(width, height, &x, &y);
        HWND after = s.ZOrderType == 0 ? HWND_NOTOPMOST : ZOrderTarget(s.ZOrderType);
        // SWP_FRAMECHANGED is needed after the style was set, because Windows keeps using the
        // cached frame until then.
        SetWindowPos(window, after, x, y, width, height,
                     SWP_FRAMECHANGED | SWP_SHOWWINDOW | (s.NoActivate ? SWP_NOACTIVATE : 0u));
    }
    else
    {
        LogWrite(u"ウインドウスタイルをフルスクリーンモード用に変更します... ");
        SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(exStyle));
        SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
        RECT monitor = CurrentMonitorRect();
        SetWindowPos(window, HWND_TOPMOST, monitor.left, monitor.top, monitor.right - monitor.left,
                     monitor.bottom - monitor.top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    }
    LogWrite(u"完了\n");
    WindowUpdateGeometry();
    return 0;
}

// Works from its input alone, without touching the window or the global state. It strips the frame
// from the proposed rectangle, applies the size rule to the client area, then adds the frame back.
// On -1 the result is left unwritten.
int WindowComputeSizing(const WINDOW_SIZING_INPUT* in, WINDOW_SIZING_RESULT* out)
{
    if (in == nullptr || out == nullptr || in->Edge < WMSZ_LEFT || in->Edge > WMSZ_BOTTOMRIGHT ||
        in->ScreenWidth <= 0 || in->ScreenHeight <= 0)
        return -1;
    // The largest client area whose frame still fits the monitor: 1920 with a frame of 16 leaves
    // 1904.
    int64_t limitWidth = static_cast<int64_t>(in->MonitorWidth) - in->FrameWidth;
    int64_t limitHeight = static_cast<int64_t>(in->MonitorHeight) - in->FrameHeight;
    if (limitWidth < WINDOW_MIN_CLIENT_SIZE)
        limitWidth = WINDOW_MIN_CLIENT_SIZE;
    if (limitHeight < WINDOW_MIN_CLIENT_SIZE)
        limitHeight = WINDOW_MIN_CLIENT_SIZE;
    const RECT& p = in->Proposed;
    int64_t width = static_cast<int64_t>(p.right) - p.left - in->FrameWidth;
    int64_t height = static_cast<int64_t>(p.bottom) - p.top - in->FrameHeight;
    // A proposal smaller than the frame itself would give a negative client size, so it becomes 0
    // before the rules run.
    width = Clamp(width, 0, limitWidth);
    height = Clamp(height, 0, limitHeight);

    double rateX = in->ExtendRateX > 0 ? in->ExtendRateX : 1.0;
    double rateY = in->ExtendRateY > 0 ? in->ExtendRateY : 1.0;
    if (in->KeepSize)
    {
        // SizeWithinLimits multiplies by the rates as they are, so it gets a copy in which an
        // unset rate is 1.0; a rate of 0 would make the upper limit 0.
        WINDOW_SIZING_INPUT limited = *in;
        limited.ExtendRateX = rateX;
        limited.ExtendRateY = rateY;
        SizeWithinLimits(&limited, &width, &height);
    }
    else
    {
        SizeKeepingAspect(in, limitWidth, limitHeight, &width, &height);
        if (width < WINDOW_MIN_CLIENT_SIZE || height < WINDOW_MIN_CLIENT_SIZE)
        {
            // The smaller side becomes the minimum and the other follows the ratio.
            if (width <= height)
            {
                width = WINDOW_MIN_CLIENT_SIZE;
                height = Derive(width, in->ScreenHeight, in->ScreenWidth);
            }
            else
            {
                height = WINDOW_MIN_CLIENT_SIZE;
                width = Derive(height, in->ScreenWidth, in->ScreenHeight);
            }
        }
        // The new size defines the rate here: a width of 960 on a 640 screen gives 1.5. Both axes
        // share it, whereas the KeepSize branch returns the rates unchanged.
        rateX = static_cast<double>(width) / in->ScreenWidth;
        rateY = rateX;
    }

    int64_t windowWidth = width + in->FrameWidth;
    int64_t windowHeight = height + in->FrameHeight;
    // The edge opposite the dragged one stays fixed: dragging the left with right at 1000 and a
    // width of 816 puts left at 184. A side that only follows the ratio grows to the right or
    // downwards.
    RECT r = p;
    if (DragsLeft(in->Edge))
        r.left = static_cast<LONG>(r.right - windowWidth);
    else
        r.right = static_cast<LONG>(r.left + windowWidth);
    if (DragsTop(in->Edge))
        r.top = static_cast<LONG>(r.bottom - windowHeight);
    else
        r.bottom = static_cast<LONG>(r.top + windowHeight);
    out->Window = r;
    out->ClientWidth = static_cast<int>(width);
    out->ClientHeight = static_cast<int>(height);
    out->ExtendRateX = rateX;
    out->ExtendRateY = rateY;
    return 0;
}

// ==== Public geometry ===========================================================================

int WindowGetClientRect(RECT* rect)
{
    if (rect == nullptr)
        return -1;
    *rect = g_Window.ClientRect;
    // The stored rectangle is handed out even without a window; only the return value tells the
    // caller.
    return g_Window.Window ? 0 : -1;
}

// Each pointer may be null to skip that value. The others are written even when the result is -1.
int GetWindowClientRect(int* left, int* top, int* right, int* bottom)
{
    RECT rect;
    int result = WindowGetClientRect(&rect);
    if (left)
        *left = rect.left;
    if (top)
        *top = rect.top;
    if (right)
        *right = rect.right;
    if (bottom)
        *bottom = rect.bottom;
    return result;
}

int GetWindowScaleRate(double* x, double* y)
{
    double rateX, rateY;
    WindowExtendRates(&rateX, &rateY);
    if (x)
        *x = rateX;
    if (y)
        *y = rateY;
    return 0;
}

// The position is that of the window's outer corner. It is stored even in full screen or before
// the window exists, and WindowPlacementPosition uses it from then on in place of centring.
int SetWindowPosition(int x, int y)
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    s.PositionSet = 1;
    s.PositionX = x;
    s.PositionY = y;
    if (g_Window.Window && s.WindowMode && !s.UserWindow)
    {
        SetWindowPos(g_Window.Window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        WindowUpdateGeometry();
    }
    return 0;
}

int SetExtendRate(double x, double y)
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    s.ExtendRateX = x > 0 ? x : 1.0;
    s.ExtendRateY = y > 0 ? y : 1.0;
    // The rate is stored in any case, but an explicit client size takes precedence over it, so the
    // window is then left alone.
    if (g_Window.Window && s.WindowMode && !s.UserWindow && !s.ClientSizeRequested)
    {
        DWORD style, exStyle;
        WindowCurrentStyle(&style, &exStyle);
        int clientWidth, clientHeight;
        // The 0 bypasses KeepSize; otherwise the present size would come back and the new rate
        // would change nothing.
        WindowWantedClientSize(&clientWidth, &clientHeight, 0);
        RECT rect = {0, 0, clientWidth, clientHeight};
        AdjustWindowRectEx(&rect, style, s.Menu != nullptr, exStyle);
        // SWP_NOMOVE keeps the upper left corner, so the window grows to the right and downwards
        // and is not centred again.
        SetWindowPos(g_Window.Window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        WindowUpdateGeometry();
    }
    return 0;
}
