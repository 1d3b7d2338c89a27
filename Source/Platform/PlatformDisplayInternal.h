// PlatformDisplayInternal.h - the monitors the display stand-in reports: SDL's displays, a
// script of a test, or one default monitor when neither is there; and the mode a simulated
// display change put on each of them.
#pragma once

#include "PlatformUserInternal.h"

struct PLATFORM_DISPLAY_MODE
{
    int Width, Height, Bits, Refresh;
};

struct PLATFORM_MONITOR
{
    RECT Rect; // desktop coordinates, as the stand-in reports them now (simulated mode included)
    RECT Work;
    int Bits;
    int Refresh;
    std::vector<PLATFORM_DISPLAY_MODE> Modes;
    bool Simulated;                 // a display change put another mode on it
    PLATFORM_DISPLAY_MODE Original; // its own mode
};

// A copy of the monitors as reported now (at least one).
std::vector<PLATFORM_MONITOR> DisplayMonitors();
// Puts `mode` on monitor `index` (null: back to its own mode). False for a bad index.
bool DisplaySimulate(int index, const PLATFORM_DISPLAY_MODE* mode);
void DisplaySimulateNone();
// The scripted answer for the next change with a mode: true and `result` when one is due.
bool DisplayScriptedAnswer(LONG* result);
// Monitor index of a device name ("\\.\DISPLAY1" ...; null: the primary), -1 when unknown.
int DisplayIndexOfDevice(const char16_t* device);
std::u16string DisplayDeviceName(int index);
// After a change: the desktop metrics, the SDL windows' full-screen state, WM_DISPLAYCHANGE.
void DisplayAnnounceChange();
