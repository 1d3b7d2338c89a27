// Win32Gdi.h - the GDI subset of the stand-in GDI module (in memory). Device capabilities of the
// desktop come from here; DIB sections and presentation are added by the image and window code.
#pragma once

#include "Win32Types.h"

#define BITSPIXEL 12
#define PLANES 14
#define HORZRES 8
#define VERTRES 10
#define VREFRESH 116

HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);
int WINAPI GetDeviceCaps(HDC dc, int index);
