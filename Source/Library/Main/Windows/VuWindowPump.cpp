// VuWindowPump.cpp - ProcessMessages, the per-frame message pump behind PumpMessages: the
// pending mode switch, the message loop with the inactive wait, the queued activation changes
// and the per-frame services of the other subsystems; and the active wait of drawing and input.

#include "VuWindow.h"
#include "VuASyncLoad.h"
#include "VuDisplayModes.h"
#include "VuLibrary.h"
#include "VuSystemInfo.h"

namespace
{
int Now()
{
    return CurrentMilliseconds();
}

// Takes every message waiting for this thread's windows and threads.
void DrainMessages()
{
    MSG message;
    while (!g_Window.Closed && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        const WINDOW_SETTINGS& s = g_Window.Settings;
        if (s.Dialog && IsDialogMessageW(s.Dialog, &message))
            continue;
        if (message.message == WM_ACTIVATEAPP && s.WindowMode)
            g_Window.Active = message.wParam != 0;
        if (message.message == WM_QUIT)
        {
            g_Window.Closed = 1;
            g_Library.QuitRequested = 1;
            break;
        }
        if (s.Accelerators && g_Window.Window &&
            TranslateAcceleratorW(g_Window.Window, s.Accelerators, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// What keeps running while the application waits for activation.
void BackgroundServices()
{
    g_WindowServices.HeapTimeStamp();
    g_WindowServices.NetworkService();
    g_WindowServices.SoundStreamService();
    DisplayService();
    AsyncServiceMainThread();
}

void FrameServices()
{
    g_WindowServices.SoundStreamService();
    DisplayService();
    if (!g_Window.Closed)
        AsyncServiceMainThread();
    g_WindowServices.SoundUpdate();
    g_WindowServices.RefreshKeyboard();
    g_WindowServices.UpdateVibration();
    g_WindowServices.NetworkService();
    g_WindowServices.HeapTimeStamp();
    g_Window.TextInputRunning = 1;
    g_WindowServices.TextInputFrame();
    g_Window.TextInputRunning = 0;
}

bool CanRun()
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    return g_Window.ClosePosted || g_Window.RingCount > 0 || s.AlwaysRun ||
           (g_Window.Active && !g_Window.Minimized);
}

void MessageLoop()
{
    bool windowThread = WindowOnWindowThread() != 0;
    for (int pass = 0;; pass++)
    {
        bool running = CanRun();
        if (running && (pass > 0 || g_Window.Closed))
            break;
        if (!running)
        {
            int now = Now();
            if (g_Window.InactiveSince < 0)
                g_Window.InactiveSince = now;
            LibSleep(1);
            if (g_Window.DeferredRefreshPending &&
                MillisecondsSince(g_Window.LastDeferredRefresh, Now()) > WINDOW_DEFERRED_REFRESH_MS)
            {
                if (!g_Window.Settings.PauseImage)
                    g_WindowServices.RefreshScreen();
                g_Window.LastDeferredRefresh = Now();
            }
        }
        DrainMessages();
        if (!running && !CanRun())
        {
            BackgroundServices();
            LibSleep(WINDOW_INACTIVE_SERVICE_SLEEP_MS);
        }
        if (g_Window.Closed || !windowThread)
            break;
        if (g_Window.Ending && pass + 1 >= WINDOW_ENDING_PASSES)
            break;
    }
}

void RefreshCursorState()
{
    if (g_Window.PlacementFrozen || g_Window.Window == nullptr)
        return;
    POINT point;
    if (!g_Window.Settings.WindowMode && g_Window.Settings.Menu && GetCursorPos(&point))
        g_Window.MenuVisible = point.y < WINDOW_FULLSCREEN_MENU_ZONE;
    WindowApplyMouseVisible();
}

int Leave()
{
    if (--g_Window.PumpDepth <= 0)
    {
        g_Window.PumpDepth = 0;
        g_Window.InPumpMessages = 0;
    }
    return g_Window.Closed ? -1 : 0;
}
} // namespace

int WindowOnWindowThread()
{
    return g_Window.ThreadId != 0 && GetCurrentThreadId() == g_Window.ThreadId;
}

int ProcessMessages()
{
    // Text-input processing may pump messages itself; that inner call does nothing.
    if (g_Window.TextInputRunning)
        return 0;
    g_Window.PumpDepth++;
    g_Window.InPumpMessages = 1;
    WindowClipCursorIfWanted();

    if (!g_Library.NoWindow)
    {
        if (g_Window.Window == nullptr)
            return Leave();
        const WINDOW_SETTINGS& s = g_Window.Settings;
        if (!s.UserWindow && g_Window.ModeChangePending && s.ModeChangeAllowed && WindowOnWindowThread() &&
            g_Window.PumpDepth == 1)
        {
            g_Window.ModeChangePending = 0;
            ChangeWindowMode(s.WindowMode ? 0 : 1);
            if (s.ModeChangeCallback)
                s.ModeChangeCallback(s.ModeChangeUserData);
        }
        MessageLoop();
        if (WindowOnWindowThread())
            RefreshCursorState();
        // Only the outermost pump handles the ring: a nested one runs inside the window
        // procedure, where device loss and restore must not happen.
        if (!g_Window.ClosePosted && g_Window.PumpDepth == 1 && WindowOnWindowThread())
            WindowHandleQueuedActivations();
    }
    FrameServices();
    return Leave();
}

int ActiveWaitNeeded()
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    if (g_Window.Painting || g_WindowServices.IsPresenting() || WindowIsActive() || s.UserWindow ||
        g_Library.NoWindow)
        return 0;
    return s.AlwaysRun ? 0 : 1;
}

int ActiveWait()
{
    // Inside the pump (drawing from the window procedure) the activation ring is handled only
    // when the outermost pump ends: waiting here could never end.
    if (!ActiveWaitNeeded() || g_Window.Window == nullptr || g_Window.Closed || g_Window.PumpDepth > 0)
        return 0;
    if (g_Window.InactiveSince < 0)
        g_Window.InactiveSince = Now();
    while (ProcessMessages() == 0 && !WindowIsActive())
    {
    }
    return 0;
}
