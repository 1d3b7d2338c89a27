// VuScreenLog.cpp - the on-screen log: up to 80 lines drawn over the screen with a 16-pixel font.
// Nothing in the library adds lines; the application does, and the screen code draws them.

#include "VuHandle.h"
#include "VuLog.h"
#include "VuGraphics.h"

#include <cstring>

SCREEN_LOG g_ScreenLog;

int ScreenLogStart()
{
    if (!ScreenIsDeviceReady())
        return -1;
    if (g_ScreenLog.Active)
        return 0;
    g_ScreenLog.Active = 1;
    g_ScreenLog.FontPending = 1;
    g_ScreenLog.FontSize = 16;
    g_ScreenLog.Font = -1;
    g_ScreenLog.LineCount = 0;
    std::memset(g_ScreenLog.Lines, 0, sizeof(g_ScreenLog.Lines));
    return 0;
}

int ScreenLogEnd()
{
    if (!g_ScreenLog.Active)
        return 0;
    if (g_ScreenLog.FontPending == 0 && g_ScreenLog.Font > 0)
        DeleteHandle(g_ScreenLog.Font);
    g_ScreenLog.Font = -1;
    g_ScreenLog.FontPending = 1;
    g_ScreenLog.Active = 0;
    return 0;
}

int ScreenLogDraw()
{
    // Drawing needs fonts, which the graphics code does not have yet.
    if (ScreenLogStart() != 0)
        return -1;
    return -1;
}
