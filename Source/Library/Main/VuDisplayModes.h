// VuDisplayModes.h - the monitors of the desktop and the display modes each offers, the target
// monitor for full screen and centring, and the full-screen display-mode change.
//
// The monitor list is built on first use and released when graphics end (and at the latest when
// the window layer ends). It comes from the process heap, like each monitor's mode list. Every
// list is filled in a second enumeration that stops at the count the first one found, so a
// monitor or mode that appears in between is never written past the end.
#pragma once

#include "VuLib.h"
#include "Win32.h"

#define DISPLAY_DEVICE_NAME_UNITS 32
#define DISPLAY_MIN_LISTED_BITS 16 // modes of 15 bits and less are not listed
#define DISPLAY_SETTLE_FRAMES 10

struct MONITOR_INFO
{
    int Left, Top, Right, Bottom; // desktop coordinates
    RECT WorkArea;
    int Width, Height;               // HORZRES, VERTRES
    int DesktopWidth, DesktopHeight; // DESKTOPHORZRES, DESKTOPVERTRES (else Width, Height)
    int ColorBits;                   // PLANES x BITSPIXEL
    int RefreshRate;                 // VREFRESH
    char16_t DeviceName[DISPLAY_DEVICE_NAME_UNITS];
    int ModeCount;
    DISPLAY_MODE* Modes;
};

struct DISPLAY_STATE
{
    int Ready; // the list was built
    int MonitorCount;
    int DeviceCount;
    MONITOR_INFO* Monitors;
    int MonitorSelected;
    int MonitorIndex;
    int ModeChanged;   // ChangeScreenMode changed the display mode
    int SettleCounter; // frames after a change
    int RefreshRateDropped;
};
extern DISPLAY_STATE g_Display;

int SetupDisplayInfo();   // 0, or -1 (the list is then empty)
int ReleaseDisplayInfo(); // frees the monitors and each one's modes
// The target monitor: the selected one when it exists, else 0.
int DisplayTargetMonitor();
const MONITOR_INFO* DisplayMonitor(int monitor); // builds the list; null outside it
// Rectangles and sizes of the target monitor; any pointer may be null. 0, or -1 when the monitor
// cannot be read (then the desktop's size from the system metrics is reported).
int GetMonitorRect(RECT* workArea, RECT* monitorRect, int* width, int* height, int* desktopWidth,
                   int* desktopHeight);
// The full-screen display-mode change: 0, or -1 after the error line (0x01020003 for a depth
// other than 16 and 32, 0x01020004 when the platform refuses even without the refresh rate).
int ChangeScreenMode(int width, int height, int colorBits, int refreshRate);
// Gives the desktop its own mode back when ChangeScreenMode changed it.
int RestoreDesktopDisplayMode();
// Per-frame display service: counts the settle frames down.
void DisplayService();

// The names start-up's mode check uses: -1 when the list cannot be read.
int DisplayModeCount(int monitor);
int DisplayModeGet(int monitor, int index, int* width, int* height, int* depth, int* refreshRate);
