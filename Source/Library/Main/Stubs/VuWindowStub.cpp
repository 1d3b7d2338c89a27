// Window and message processing: not built yet. Window start keeps the settings, reports memory,
// selects the timer and starts the loading threads as the real one does, then marks the window
// closed at once (there is no window), so the pump returns -1.
#include "VuStubs.h"
#include "VuLibrary.h"
#include "VuLog.h"
#include "VuSystemInfo.h"

namespace
{
int g_Closed = 0;
int g_Ending = 0;
int g_Started = 0;
} // namespace

int WindowStart()
{
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status))
    {
        g_SystemInfo.PhysicalMemoryTotal = static_cast<int64_t>(status.ullTotalPhys);
        g_SystemInfo.PhysicalMemoryAvailable = static_cast<int64_t>(status.ullAvailPhys);
    }
    SelectTimer();
    AsyncInit(GetCurrentThreadId()); // the window thread is the loader's main thread
    // The file layer starts with the window layer, so the "File" handle type exists in every
    // started library.
    FileAccessInit();
    if (AsyncStartThreads(g_SystemInfo.LogicalProcessors) != 0)
    {
        LogWriteError(VU_ERROR_ASYNC_THREAD, u"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        FileAccessEnd();
        AsyncTerm(); // so that the next start can initialise the loader again
        EndTimerPeriod();
        g_Closed = 1;
        g_Library.QuitRequested = 1;
        return -1;
    }
    g_Started = 1;
    g_Closed = 1;
    g_Library.QuitRequested = 1;
    return 0;
}

int WindowEnd()
{
    if (!g_Started)
        return 0;
    AsyncStopThreads();
    FileAccessEnd(); // unregisters the "File" handle type
    AsyncTerm();
    EndTimerPeriod();
    g_Started = 0;
    g_Ending = 0;
    return 0;
}

void WindowSetEnding()
{
    g_Ending = 1;
}
int WindowIsWindowMode()
{
    return 0;
}
void WindowClearClosedFlag()
{
    g_Closed = 0;
}
int WindowIsClosed()
{
    return g_Closed;
}
int WindowIsDestroyed()
{
    return g_Closed;
}
int WindowHasUserWindow()
{
    return 0;
}
void WindowForceForeground()
{
}
void WindowClearRequestedClientSize() {}
int ProcessMessages()
{
    // Without a window (never started, or closed) there is nothing to pump.
    return (!g_Started || g_Closed) ? -1 : 0;
}
int WindowUnregisterClass()
{
    return 0;
}
int WindowDestroyRemaining()
{
    return 0;
}
