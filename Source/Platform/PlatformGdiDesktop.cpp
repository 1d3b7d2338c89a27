// PlatformGdiDesktop.cpp - GetDC / ReleaseDC / GetDeviceCaps for the desktop; other device
// contexts are answered through the hooks of PlatformGdiDesktop.h.
//
// The desktop reports 32 bits per pixel: hosts describe an XRGB desktop as 24-bit, and the
// library refuses 24-bit desktops. A test can set another depth to reach that refusal.

#include "PlatformGdiDesktop.h"
#include "PlatformTestState.h"

#include <atomic>

struct HDC__
{
    int Unused;
};

namespace
{
constexpr int DEFAULT_BITS_PER_PIXEL = 32;
constexpr int DEFAULT_WIDTH = 1920;
constexpr int DEFAULT_HEIGHT = 1080;
constexpr int DEFAULT_REFRESH = 60;
constexpr int LOGPIXELS = 96;

HDC__ g_DesktopDc;
std::atomic<const PLATFORM_GDI_DC_HOOKS*> g_Hooks{nullptr};
std::atomic<int> g_Width{DEFAULT_WIDTH}, g_Height{DEFAULT_HEIGHT}, g_Refresh{DEFAULT_REFRESH};
} // namespace

void PlatformGdiSetDcHooks(const PLATFORM_GDI_DC_HOOKS* hooks)
{
    g_Hooks = hooks;
}

void PlatformSetDesktopMetrics(int width, int height, int refreshRate)
{
    g_Width = width > 0 ? width : DEFAULT_WIDTH;
    g_Height = height > 0 ? height : DEFAULT_HEIGHT;
    g_Refresh = refreshRate > 0 ? refreshRate : DEFAULT_REFRESH;
}

bool PlatformIsDesktopDc(HDC dc)
{
    return dc == &g_DesktopDc;
}

void PlatformGdiDesktopReset()
{
    PlatformSetDesktopMetrics(0, 0, 0);
}

HDC WINAPI GetDC(HWND window)
{
    if (window == nullptr)
        return &g_DesktopDc;
    const PLATFORM_GDI_DC_HOOKS* hooks = g_Hooks.load();
    return hooks && hooks->GetWindowDc ? hooks->GetWindowDc(window) : nullptr;
}

int WINAPI ReleaseDC(HWND window, HDC dc)
{
    if (dc == &g_DesktopDc)
        return 1;
    const PLATFORM_GDI_DC_HOOKS* hooks = g_Hooks.load();
    return hooks && hooks->ReleaseWindowDc ? hooks->ReleaseWindowDc(window, dc) : 0;
}

int WINAPI GetDeviceCaps(HDC dc, int index)
{
    if (dc != &g_DesktopDc)
    {
        const PLATFORM_GDI_DC_HOOKS* hooks = g_Hooks.load();
        return hooks && hooks->GetDeviceCaps ? hooks->GetDeviceCaps(dc, index) : 0;
    }
    switch (index)
    {
        case BITSPIXEL:
        {
            int bits = PlatformTestState().DesktopBitsPerPixel.load();
            return bits ? bits : DEFAULT_BITS_PER_PIXEL;
        }
        case PLANES:
            return 1;
        case HORZRES:
            return g_Width;
        case VERTRES:
            return g_Height;
        case VREFRESH:
            return g_Refresh;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return LOGPIXELS;
        default:
            return 0;
    }
}
