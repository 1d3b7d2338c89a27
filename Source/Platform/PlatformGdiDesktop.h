// PlatformGdiDesktop.h - the desktop's device context, and the hooks through which the window
// stand-in answers for the device contexts of its windows.
#pragma once

#include "Win32Gdi.h"

// Device contexts of windows (and any other that is not the desktop's). Each slot may be null:
// GetDC of a window then fails, ReleaseDC returns 0 and GetDeviceCaps 0.
struct PLATFORM_GDI_DC_HOOKS
{
    HDC (*GetWindowDc)(HWND window);
    int (*ReleaseWindowDc)(HWND window, HDC dc);
    int (*GetDeviceCaps)(HDC dc, int index);
};
void PlatformGdiSetDcHooks(const PLATFORM_GDI_DC_HOOKS* hooks); // null removes them

// What the desktop reports (the display stand-in sets it from the host's screen).
void PlatformSetDesktopMetrics(int width, int height, int refreshRate);
bool PlatformIsDesktopDc(HDC dc);
