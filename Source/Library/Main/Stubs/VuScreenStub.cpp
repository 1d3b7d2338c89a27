// Screen management: not built yet. Keeps the requested mode so start-up's mode check works.
#include "VuStubs.h"
#include "VuLibrary.h"

namespace
{
// Holds the last requested screen mode in four statics, which the setter stores unchecked and the
// getters read back; the other functions return a fixed 0.
int g_Width = 0, g_Height = 0, g_Depth = 0, g_Refresh = 0;
}

// Each zero falls back on its own: a stored 800, 0, 32 reads as 800, 480, 32.
void ScreenGetRequestedMode(int* width, int* height, int* depth)
{
    *width = g_Width ? g_Width : 640;
    *height = g_Height ? g_Height : 480;
    *depth = g_Depth ? g_Depth : 16;
}
void ScreenSetRequestedMode(int width, int height, int depth, int refreshRate)
{
    g_Width = width;
    g_Height = height;
    g_Depth = depth;
    g_Refresh = refreshRate;
}
int ScreenGetRequestedRefreshRate()
{
    return g_Refresh;
}
int ScreenGetTargetMonitor()
{
    return 0;
}
int ScreenInstallDefaultRestoreCallback()
{
    return 0;
}
int ScreenIsDeviceReady()
{
    return 0;
}
int SetDrawScreen(int)
{
    return 0;
}
