// VuScreenWin.cpp - the GDI side of the screen: presenting the software screen into the window,
// the front-screen timer and full-screen display mode changes.

#include "VuGraphics.h"

#include <algorithm>
#include <cstring>

namespace
{
// Draws a software-rendered picture into a window with GDI, and also sets window timers and
// switches the display mode. ScreenWinPresent is the drawing path: it takes the window's device
// context, clears to black if asked, copies the picture scaled or unscaled, and lets FillOutside
// paint the client area the picture leaves free. The two helpers borrow that context and never
// release it.
void FillOutside(HDC dc, HWND window, const SCREEN_WIN_PRESENT& present)
{
    const int pictureWidth = present.Dest.right, pictureHeight = present.Dest.bottom;
    RECT client;
    if (!present.FillOutside || !GetClientRect(window, &client))
        return;
    HBRUSH brush = CreateSolidBrush(RGB(present.FillR, present.FillG, present.FillB));
    if (brush == nullptr)
        return;
    // The two strips do not overlap. With a 640x480 picture in an 800x600 client area, this one
    // covers x 640 to 800 at full height and the next covers x 0 to 640, y 480 to 600.
    if (client.right > pictureWidth)
    {
        const RECT right = {pictureWidth, 0, client.right, client.bottom};
        FillRect(dc, &right, brush);
    }
    if (client.bottom > pictureHeight)
    {
        const RECT bottom = {0, pictureHeight, std::min<LONG>(pictureWidth, client.right), client.bottom};
        FillRect(dc, &bottom, brush);
    }
    DeleteObject(brush);
}

void ClearBlack(HDC dc, int width, int height)
{
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // Rectangle outlines with the current pen, so the pen must be black too. Stock objects are not
    // deleted; the previous ones are put back.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Rectangle(dc, 0, 0, width, height);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
}
} // namespace

int ScreenWinPresent(HWND window, const SCREEN_WIN_PRESENT* present)
{
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return -1;
    const BITMAPINFO* bitmap = reinterpret_cast<const BITMAPINFO*>(present->Info);
    const int w = present->Width, h = present->Height;
    const RECT& r = present->Dest;
    if (present->ClearWidth > 0 && present->ClearHeight > 0)
        ClearBlack(dc, present->ClearWidth, present->ClearHeight);
    // Only the stretched copy uses the size of Dest; the other draws w by h pixels from its left
    // top corner.
    if (present->Stretch)
        StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, w, h, present->Bits,
                      bitmap, DIB_RGB_COLORS, SRCCOPY);
    else
        SetDIBitsToDevice(dc, r.left, r.top, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                          static_cast<UINT>(h), present->Bits, bitmap, DIB_RGB_COLORS);
    FillOutside(dc, window, *present);
    ReleaseDC(window, dc);
    return 0;
}

void ScreenWinStartTimer(HWND window, UINT_PTR id, UINT milliseconds)
{
    // Without a callback the timer arrives as WM_TIMER messages in the window's queue.
    SetTimer(window, id, milliseconds, nullptr);
}

void ScreenWinStopTimer(HWND window, UINT_PTR id)
{
    KillTimer(window, id);
}

// Tries the mode with the refresh rate, if one above zero is given, then once more without it and
// without the full-screen flag. Returns 0 if either attempt succeeds, else -1.
int ScreenWinChangeDisplayMode(int width, int height, int bits, int refreshRate)
{
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    mode.dmPelsWidth = static_cast<DWORD>(width);
    mode.dmPelsHeight = static_cast<DWORD>(height);
    mode.dmBitsPerPel = static_cast<DWORD>(bits);
    DWORD flags = CDS_FULLSCREEN;
    if (refreshRate > 0)
    {
        mode.dmFields |= DM_DISPLAYFREQUENCY;
        mode.dmDisplayFrequency = static_cast<DWORD>(refreshRate);
    }
    if (ChangeDisplaySettingsA(&mode, flags) == DISP_CHANGE_SUCCESSFUL)
        return 0;
    mode.dmFields &= ~DM_DISPLAYFREQUENCY;
    mode.dmDisplayFrequency = 0;
    return ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL ? 0 : -1;
}

void ScreenWinRestoreDesktopMode()
{
    // A null mode returns the display to the settings stored in the registry.
    ChangeDisplaySettingsA(nullptr, 0);
}

void ScreenWinPrimaryMonitorSize(int* width, int* height)
{
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
}
