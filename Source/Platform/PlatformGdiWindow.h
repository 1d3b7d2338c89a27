// PlatformGdiWindow.h - device contexts that the DIB module (PlatformGdiDib.cpp) does not own:
// the device contexts of windows and monitors, and the brushes, pens and regions of
// PlatformGdiWindow.cpp. The DIB module hands its calls on those to the functions below, so one
// SetDIBitsToDevice / StretchDIBits / SelectObject / DeleteDC / DeleteObject serves both kinds:
//
//     if (PlatformGdiWindowOwnsDc(dc))
//         return PlatformGdiWindowSetDIBitsToDevice(dc, ...);
//
// A window's device context draws into the window's back store (32-bit XRGB, the SDL window
// surface's layout); ReleaseDC and EndPaint put the back store on the SDL window.
#pragma once

#include "Win32Gdi.h"
#include "Win32User.h"

bool PlatformGdiWindowOwnsDc(HDC dc);
bool PlatformGdiWindowOwnsObject(HGDIOBJ object);

// The same contracts as the platform calls. DIB data of 16 or 32 bits (BI_RGB or BI_BITFIELDS)
// and 24 bits (BI_RGB) is accepted; StretchDIBits stretches to the nearest pixel, and a negative
// destination extent mirrors the picture (running from the given edge towards smaller
// coordinates).
int PlatformGdiWindowSetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc,
                                       int ySrc, UINT startScan, UINT lines, const void* bits,
                                       const BITMAPINFO* info, UINT usage);
int PlatformGdiWindowStretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                                   int ySrc, int srcWidth, int srcHeight, const void* bits,
                                   const BITMAPINFO* info, UINT usage, DWORD rop);
// Brushes and pens into window DCs; a window DC refuses bitmaps (null).
HGDIOBJ PlatformGdiWindowSelectObject(HDC dc, HGDIOBJ object);
BOOL PlatformGdiWindowDeleteDC(HDC dc);
BOOL PlatformGdiWindowDeleteObject(HGDIOBJ object); // stock objects: TRUE, nothing happens
