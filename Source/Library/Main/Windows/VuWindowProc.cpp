// VuWindowProc.cpp - the library's window procedure and the handling of activation changes.
//
// The procedure answers every message of the main window: geometry, painting, activation,
// mouse and keyboard input for the input and text-input subsystems, the front-screen timer,
// the mode switch of Alt+Enter and the maximise box, display changes, dropped files, touch and
// the notifications of sound, network and the message-hook library. Activation changes go
// through WindowActivationEvent, which defers them to the end of the pump.

#include "VuWindow.h"
#include "VuDisplayModes.h"
#include "VuLibrary.h"
#include "VuLog.h"
#include "VuMemory.h"
#include "VuPlatformFunctions.h"
#include "VuGraphics.h"
#include "VuSystemInfo.h"

namespace
{
// Touch frames up to this size stay on the stack; larger ones (up to the cap) are allocated.
constexpr int TOUCH_STACK_POINTS = 16;
// A frame reporting more contacts than this loses the excess, which bounds the allocation in
// OnTouch.
constexpr int TOUCH_POINTS_MAX = 256;
// A dropped path longer than any the platform can name is refused rather than allocated.
constexpr UINT DROPPED_PATH_UNITS_MAX = 32767;

// These types give signatures to functions looked up at run time and stored untyped. Each must
// match the real function exactly, since the cast in OnTouch and OnEndSession turns off the
// compiler's check.
typedef BOOL(WINAPI* TOUCH_INFO_FUNCTION)(HTOUCHINPUT touch, UINT count, PTOUCHINPUT inputs, int size);
typedef BOOL(WINAPI* TOUCH_CLOSE_FUNCTION)(HTOUCHINPUT touch);
typedef BOOL(WINAPI* BLOCK_REASON_CREATE_FUNCTION)(HWND window, LPCWSTR reason);
typedef BOOL(WINAPI* BLOCK_REASON_DESTROY_FUNCTION)(HWND window);
// Signature of the hook library's "SetMSGHookDll" export. WindowSetSystemKeyHook passes 1 to
// install and 0 to remove, and ignores the returned value.
typedef int(WINAPI* SET_HOOK_FUNCTION)(HWND window, void* data, int enable);

// Treats a menu or a window drag as a loss of activation. PlacementFrozen lets one pause begin at
// a time, so WM_NCRBUTTONDOWN followed by WM_ENTERMENULOOP raises a single event. The last
// argument marks the event as focus-only, which keeps BecomeInactive from drawing the pause image.
void StartPause()
{
    if (!g_Window.Settings.WindowMode || g_Window.PlacementFrozen)
        return;
    g_Window.PlacementFrozen = 1;
    WindowActivationEvent(WA_INACTIVE, 0, 0, 1);
}

// Runs on every WM_SETCURSOR as well as on the exit messages, so the flag test comes first;
// without it each cursor message would raise an activation event. The cursor route also ends a
// pause begun by WM_NCRBUTTONDOWN when no menu loop follows.
void EndPause()
{
    if (!g_Window.PlacementFrozen)
        return;
    g_Window.PlacementFrozen = 0;
    WindowActivationEvent(WA_ACTIVE, 0, 0, 1);
}

// Sums wheel turns until they are read. With 240 stored, a delta of -120 leaves -120 rather than
// 120, and another -120 then gives -240.
void AddWheel(int* accumulator, int delta)
{
    // A turn the other way starts again from the new delta instead of cancelling the old one.
    if (*accumulator != 0 && (*accumulator > 0) != (delta > 0))
        *accumulator = delta;
    else
        *accumulator += delta;
}

// Buttons are numbered as bits: 1 left, 2 right, 4 middle.
void OnMouseButton(UINT message, LPARAM lParam)
{
    int button = 1;
    int released = 0;
    switch (message)
    {
        case WM_LBUTTONUP:
            released = 1;
            break;
        case WM_RBUTTONDOWN:
            button = 2;
            break;
        case WM_RBUTTONUP:
            button = 2;
            released = 1;
            break;
        case WM_MBUTTONDOWN:
            button = 4;
            break;
        case WM_MBUTTONUP:
            button = 4;
            released = 1;
            break;
        // WM_LBUTTONDOWN arrives here, because the initial values already describe a left press.
        default:
            break;
    }
    // The macros sign-extend each half of lParam, so a position left of or above the client area
    // stays negative instead of becoming a large positive number.
    g_WindowServices.MouseButton(button, released, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    WindowApplyMouseVisible();
}

void OnSize(HWND window, WPARAM wParam)
{
    GetWindowRect(window, &g_Window.WindowRect);
    // Recorded before the early returns, so it is also current in full screen; OnMove reads it.
    g_Window.Minimized = wParam == SIZE_MINIMIZED;
    const WINDOW_SETTINGS& s = g_Window.Settings;
    // ModeSwitching stops the messages caused by the library's own ShowWindow and SetWindowPos
    // calls from being taken as the user's resizing.
    if (!s.WindowMode || g_Window.ModeSwitching || s.UserWindow || g_Window.Creating)
        return;
    if (wParam == SIZE_MINIMIZED)
        return;
    if (wParam == SIZE_MAXIMIZED)
    {
        // Here the maximise box means "change the mode". Only a request is noted, because
        // switching inside the size message would resize the window while Windows is still
        // maximising it.
        if (s.ModeChangeAllowed)
        {
            g_Window.ModeChangePending = 1;
            return;
        }
        // A style type outside the table falls back to entry 0, which keeps the index below within
        // bounds.
        int type = s.StyleType >= 0 && s.StyleType < WINDOW_STYLE_TYPE_COUNT ? s.StyleType : 0;
        if ((g_WindowStyles[type].Style & WS_MAXIMIZEBOX) == 0 && g_Window.RestoreRectSet)
        {
            // A window that may not be maximised goes back to where it was.
            const RECT& r = g_Window.RestoreRect;
            // Both calls below send WM_SIZE and WM_MOVE before they return. With the flag set,
            // OnSize and OnMove only refresh WindowRect and leave, and the geometry is worked out
            // once, after the flag is cleared.
            g_Window.ModeSwitching = 1;
            ShowWindow(window, SW_RESTORE);
            // SetWindowPos wants a size, not a right and bottom edge: a rectangle from 100 to 740
            // gives a width of 640.
            SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            g_Window.ModeSwitching = 0;
        }
        WindowUpdateGeometry();
        return;
    }
    WindowUpdateGeometry();
    g_Window.RestoreRect = g_Window.WindowRect;
    g_Window.RestoreRectSet = 1;
}

void OnMove(HWND window)
{
    GetWindowRect(window, &g_Window.WindowRect);
    if (!g_Window.Settings.WindowMode || g_Window.ModeSwitching)
        return;
    WindowUpdateGeometry();
    // Minimized is the state left by the last WM_SIZE; while it is set, the position is not taken
    // as one to return to.
    if (!g_Window.Minimized)
    {
        g_Window.RestoreRect = g_Window.WindowRect;
        g_Window.RestoreRectSet = 1;
    }
    if (g_WindowServices.DrawTargetIsFrontScreen())
        g_WindowServices.RefreshScreen();
}

// Adjusts the rectangle Windows proposes during a border drag. TRUE tells Windows that the
// rectangle behind lParam was rewritten; both failure paths return FALSE and leave it as proposed.
LRESULT OnSizing(WPARAM wParam, LPARAM lParam)
{
    RECT* proposed = reinterpret_cast<RECT*>(lParam);
    if (proposed == nullptr)
        return FALSE;
    const WINDOW_SETTINGS& s = g_Window.Settings;
    WINDOW_SIZING_INPUT input = {};
    input.Edge = static_cast<int>(wParam);
    // The proposal covers the whole window, frame included, so the frame size goes along with it
    // for the client size to be worked out.
    input.Proposed = *proposed;
    input.FrameWidth = g_Window.FrameWidth;
    input.FrameHeight = g_Window.FrameHeight;
    GetMonitorRect(nullptr, nullptr, &input.MonitorWidth, &input.MonitorHeight, nullptr, nullptr);
    WindowScreenSize(&input.ScreenWidth, &input.ScreenHeight);
    WindowExtendRates(&input.ExtendRateX, &input.ExtendRateY);
    // An explicitly requested client size counts as a fixed size, just like the KeepSize setting.
    input.KeepSize = s.KeepSize || s.ClientSizeRequested;
    input.MinSizeSet = s.MinSizeSet;
    input.MinWidth = s.MinWidth;
    input.MinHeight = s.MinHeight;
    input.MaxSizeSet = s.MaxSizeSet;
    input.MaxWidth = s.MaxWidth;
    input.MaxHeight = s.MaxHeight;
    WINDOW_SIZING_RESULT result;
    // The result is read only after a zero return, as it has no initial value.
    if (WindowComputeSizing(&input, &result) != 0)
        return FALSE;
    *proposed = result.Window;
    // In a freely sizable window the drag decides the scale, so the new rates become the settings.
    // With a kept size the configured rates stay untouched.
    if (!input.KeepSize)
    {
        g_Window.Settings.ExtendRateX = result.ExtendRateX;
        g_Window.Settings.ExtendRateY = result.ExtendRateY;
    }
    return TRUE;
}

// For WM_DISPLAYCHANGE, newBits is the new colour depth in bits per pixel. Only a depth that
// differs from the requested one matters here; a pure resolution change returns early.
void OnDisplayChange(HWND window, WPARAM newBits)
{
    if (!g_Window.Settings.WindowMode || g_Window.ModeSwitching)
        return;
    int width, height, bits;
    ScreenGetRequestedMode(&width, &height, &bits);
    if (static_cast<int>(newBits) == bits)
        return;
    // Depths of 24 and 8 lead to closing even when a restore function exists. With 32 requested, a
    // change to 16 resumes the movies if restoring is possible, while a change to 24 closes the
    // window.
    if (!g_WindowServices.CanRestore() || newBits == 24 || newBits == 8)
    {
        // This flag is shared with BecomeInactive, so the two paths together post a single
        // WM_CLOSE.
        if (g_Window.DisplayClosePosted)
            return;
        LogWrite(u"復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終"
                 u"了します\n");
        g_Window.DisplayClosePosted = 1;
        // Posted rather than sent, so the current message is finished before OnClose can destroy
        // the window.
        PostMessageW(window, WM_CLOSE, 0, 0);
        return;
    }
    g_WindowServices.ResumeMovies();
}

void OnCommand(WPARAM wParam)
{
    int id = LOWORD(wParam);
    // Toolbar ids are taken first and never reach the menu callback, so menu items must stay
    // outside this range.
    if (id >= WINDOW_TOOLBAR_FIRST_ID && id < WINDOW_TOOLBAR_FIRST_ID + WINDOW_TOOLBAR_BUTTONS_MAX)
    {
        g_Window.ToolbarPressed[id - WINDOW_TOOLBAR_FIRST_ID] = 1;
        return;
    }
    const WINDOW_SETTINGS& s = g_Window.Settings;
    if (s.Menu == nullptr)
        return;
    // The callback runs for every selection, including repeats and those that find the list full.
    // The list below holds each id once.
    if (s.MenuCallback)
        s.MenuCallback(id, s.MenuUserData);
    for (int i = 0; i < g_Window.SelectedMenuItemCount; i++)
        if (g_Window.SelectedMenuItems[i] == id)
            return;
    if (g_Window.SelectedMenuItemCount < WINDOW_SELECTED_MENU_ITEMS_MAX)
        g_Window.SelectedMenuItems[g_Window.SelectedMenuItemCount++] = id;
}

// Adds the dropped paths to DroppedFiles. Each entry owns a VU_ALLOC block that is not freed here,
// so whoever removes an entry must free it. Paths beyond the list's capacity are ignored.
void OnDropFiles(WPARAM wParam)
{
    HDROP drop = reinterpret_cast<HDROP>(wParam);
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count && g_Window.DroppedFileCount < WINDOW_DROPPED_FILES_MAX; i++)
    {
        // With no buffer the call returns the length without the terminator, hence the extra unit
        // in the allocation: a path of 10 units takes 22 bytes.
        UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0 || length > DROPPED_PATH_UNITS_MAX)
            continue;
        char16_t* path =
            static_cast<char16_t*>(VU_ALLOC((static_cast<size_t>(length) + 1) * sizeof(char16_t)));
        // Out of memory ends the loop but not the function: paths already stored are kept and
        // DragFinish still releases the drop handle.
        if (path == nullptr)
            break;
        UINT copied = DragQueryFileW(drop, i, path, length + 1);
        // Terminates the text at the copied length, or at the last unit of the block if the call
        // reports more than was asked for.
        path[copied <= length ? copied : length] = 0;
        g_Window.DroppedFiles[g_Window.DroppedFileCount++] = path;
    }
    DragFinish(drop);
}

// Converts one touch frame to client coordinates and passes it on with a time stamp. The two
// functions come from a run-time table and may be null, in which case their steps are skipped.
void OnTouch(HWND window, WPARAM wParam, LPARAM lParam)
{
    HTOUCHINPUT touch = reinterpret_cast<HTOUCHINPUT>(lParam);
    auto info = reinterpret_cast<TOUCH_INFO_FUNCTION>(g_PlatformFunctions.GetTouchInputInfo);
    auto close = reinterpret_cast<TOUCH_CLOSE_FUNCTION>(g_PlatformFunctions.CloseTouchInputHandle);
    int count = LOWORD(wParam);
    if (count > TOUCH_POINTS_MAX)
        count = TOUCH_POINTS_MAX;
    if (info && count > 0)
    {
        TOUCHINPUT stackInputs[TOUCH_STACK_POINTS];
        WINDOW_TOUCH_POINT stackPoints[TOUCH_STACK_POINTS];
        TOUCHINPUT* inputs = stackInputs;
        WINDOW_TOUCH_POINT* points = stackPoints;
        void* block = nullptr;
        if (count > TOUCH_STACK_POINTS)
        {
            // One block holds both arrays, all TOUCHINPUT entries first and the points straight
            // after them, so a single VU_FREE releases both.
            block = VU_ALLOC(static_cast<size_t>(count) * (sizeof(TOUCHINPUT) + sizeof(WINDOW_TOUCH_POINT)));
            if (block)
            {
                inputs = static_cast<TOUCHINPUT*>(block);
                points = reinterpret_cast<WINDOW_TOUCH_POINT*>(inputs + count);
            }
            else
            {
                // If the allocation fails, the frame is cut to the 16 contacts that fit on the
                // stack rather than lost.
                count = TOUCH_STACK_POINTS;
            }
        }
        if (info(touch, static_cast<UINT>(count), inputs, sizeof(TOUCHINPUT)))
        {
            for (int i = 0; i < count; i++)
            {
                // Touch positions arrive in hundredths of a pixel on the screen: 12345 becomes
                // 123, which ScreenToClient then makes relative to the window.
                POINT p = {inputs[i].x / 100, inputs[i].y / 100};
                ScreenToClient(window, &p);
                points[i] = {inputs[i].dwID, p.x, p.y};
            }
            g_WindowServices.TouchFrame(points, count, CurrentMicroseconds());
        }
        if (block)
            VU_FREE(block);
    }
    // Closed even when no contact was read. HandleMessage answers WM_TOUCH itself, so
    // DefWindowProcW does not get to close the handle.
    if (close)
        close(touch);
}

void OnEndSession(HWND window)
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    if (s.ShutdownCallback == nullptr)
        return;
    auto create =
        reinterpret_cast<BLOCK_REASON_CREATE_FUNCTION>(g_PlatformFunctions.ShutdownBlockReasonCreate);
    auto destroy =
        reinterpret_cast<BLOCK_REASON_DESTROY_FUNCTION>(g_PlatformFunctions.ShutdownBlockReasonDestroy);
    // The reason is registered before the callback and withdrawn after it, so Windows can show it
    // for as long as the callback is working.
    if (create)
        create(window, s.ShutdownReason);
    s.ShutdownCallback(s.ShutdownUserData);
    if (destroy)
        destroy(window);
}

void OnDestroy()
{
    LogWrite(u"ウインドウが破棄されようとしています\n");
    g_Window.Destroyed = 1;
    // Without the quit message, the flags below are the remaining sign that the window is gone, so
    // they are set in either case.
    if (!g_Window.Settings.NoQuitMessage)
        PostQuitMessage(0);
    g_Window.Closed = 1;
    g_Library.QuitRequested = 1;
    LogWrite(u"ソフトを終了する準備が整いました\n");
}

void OnClose(HWND window)
{
    LogWrite(u"ウインドウを閉じようとしています\n");
    // With NoDestroyOnClose a close is merely recorded, unless Ending is already 1. DestroyWindow
    // sends WM_DESTROY before it returns, so OnDestroy has run by the time the next test is made.
    if (!g_Window.Settings.NoDestroyOnClose || g_Window.Ending == 1)
        DestroyWindow(window);
    // An ending already under way keeps its own value.
    if (g_Window.Ending == 0)
        g_Window.Ending = WINDOW_ENDING_BY_CLOSE;
}

// The table of the window procedure. True when the message is answered here ("return" rows);
// false hands it on to DefWindowProcW (or the application's own procedure).
bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    bool mainWindow = window == g_Window.Window || g_Window.Window == nullptr;
    switch (message)
    {
        case WM_CREATE:
            if (s.Region)
                SetWindowRgn(window, s.Region, TRUE);
            return false;
        case WM_DESTROY:
            if (!s.UserWindow && mainWindow)
                OnDestroy();
            return false;
        case WM_CLOSE:
            if (s.UserWindow || !mainWindow)
                return false;
            OnClose(window);
            *result = 0;
            return true;
        case WM_MOVE:
            if (mainWindow)
                OnMove(window);
            return false;
        case WM_SIZE:
            if (mainWindow)
                OnSize(window, wParam);
            return false;
        case WM_SIZING:
            if (!s.WindowMode || s.UserWindow)
                return false;
            *result = OnSizing(wParam, lParam);
            return true;
        case WM_MOVING:
            if (s.WindowMode || lParam == 0)
                return false;
            *reinterpret_cast<RECT*>(lParam) = g_Window.WindowRect;
            *result = TRUE;
            return true;
        case WM_PAINT:
            if (!s.WindowMode)
                return false;
            {
                PAINTSTRUCT paint;
                BeginPaint(window, &paint);
                EndPaint(window, &paint);
                g_Window.Painting = 1;
                if (WindowIsActive() || s.AlwaysRun)
                    g_WindowServices.RefreshScreen();
                else
                    g_Window.DeferredRefreshPending = 1;
                g_Window.Painting = 0;
            }
            *result = 0;
            return true;
        case WM_ACTIVATE:
            WindowActivationEvent(wParam, lParam, 0, 0);
            return false;
        case WM_ACTIVATEAPP:
            if (wParam == 0)
                WindowActivationEvent(0, lParam, 1, 0);
            return false;
        case WM_SETCURSOR:
            EndPause();
            return false;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            OnMouseButton(message, lParam);
            return false;
        case WM_MOUSEWHEEL:
            AddWheel(&g_Window.WheelVertical, GET_WHEEL_DELTA_WPARAM(wParam));
            return false;
        case WM_MOUSEHWHEEL:
            AddWheel(&g_Window.WheelHorizontal, GET_WHEEL_DELTA_WPARAM(wParam));
            return false;
        case WM_KEYDOWN:
            g_WindowServices.KeyPressed(wParam, lParam);
            g_WindowServices.PushControlKey(static_cast<int>(wParam));
            return false;
        case WM_SYSKEYDOWN: // Alt, F10 and keys struck with Alt held
            g_WindowServices.KeyPressed(wParam, lParam);
            return false;
        case WM_CHAR:
            if (!WindowIsDroppedCharacter(wParam))
                g_WindowServices.PushChar(wParam == 10 ? 13 : static_cast<int>(wParam));
            return false;
        case WM_SYSCHAR:
            g_Window.LastSysChar = static_cast<int>(wParam);
            if (wParam == 13 && s.ModeChangeAllowed)
                g_Window.ModeChangePending = 1;
            *result = 0;
            return true;
        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
        case WM_IME_COMPOSITION:
        case WM_IME_SETCONTEXT:
        case WM_IME_NOTIFY:
        case WM_IME_REQUEST:
            *result = g_WindowServices.HandleImeMessage(window, message, wParam, lParam);
            return true;
        case WM_DISPLAYCHANGE:
            OnDisplayChange(window, wParam);
            return false;
        case WM_NCHITTEST:
            if (!s.WindowMode && g_WindowServices.HardwareActive())
            {
                RECT monitor;
                GetMonitorRect(nullptr, &monitor, nullptr, nullptr, nullptr, nullptr);
                if (GET_Y_LPARAM(lParam) - monitor.top < WINDOW_FULLSCREEN_MENU_ROWS)
                {
                    *result = HTMENU;
                    return true;
                }
            }
            return false;
        case WM_NCRBUTTONDOWN:
        case WM_ENTERMENULOOP:
        case WM_ENTERSIZEMOVE:
            StartPause();
            return false;
        case WM_EXITMENULOOP:
        case WM_EXITSIZEMOVE:
            EndPause();
            return false;
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0u)
            {
                case SC_KEYMENU:
                    if (s.SuppressSystemKeys)
                    {
                        *result = 0;
                        return true;
                    }
                    return false;
                case SC_SCREENSAVE:
                case SC_MONITORPOWER:
                    *result = 1;
                    return true;
                case SC_MOVE:
                    StartPause();
                    return false;
                default:
                    return false;
            }
        case WM_COMMAND:
            OnCommand(wParam);
            return false;
        case WM_DROPFILES:
            OnDropFiles(wParam);
            *result = 0;
            return true;
        case WM_TOUCH:
            OnTouch(window, wParam, lParam);
            *result = 0;
            return true;
        case WM_ENDSESSION:
            OnEndSession(window);
            return false;
        case MM_MCINOTIFY:
            g_WindowServices.MidiNotify(wParam, lParam);
            return false;
        case WINDOW_HOOK_KEY_MESSAGE:
            g_WindowServices.HookKeyFlag(0, wParam == 1);
            return false;
        case WINDOW_HOOK_KEY2_MESSAGE:
            g_WindowServices.HookKeyFlag(1, wParam == 1);
            return false;
        case WINDOW_SOCKET_MESSAGE:
            *result = g_WindowServices.SocketMessage(wParam, lParam);
            return true;
        case WM_TIMER:
            // The front screen is presented only by this timer.
            if (wParam == WINDOW_FRONT_SCREEN_TIMER_ID)
            {
                g_WindowServices.FrontScreenTimer();
                *result = 0;
                return true;
            }
            return false;
        default:
            return false;
    }
}

void BecomeActive()
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    g_Window.InactiveSince = -1;
    if (s.WindowMode)
    {
        g_WindowServices.RefreshScreen();
    }
    else if (g_Library.Started)
    {
        // Undoes the minimise done by BecomeInactive, and must come before RestoreDisplay so that
        // the display is restored for a visible window.
        if (g_Window.Window && IsIconic(g_Window.Window))
            ShowWindow(g_Window.Window, SW_RESTORE);
        g_WindowServices.RestoreDisplay();
        g_Window.Paused = 0;
    }
    if (!s.AlwaysRun)
    {
        g_WindowServices.ResumeMovies();
        g_WindowServices.ResumeSounds();
        g_Window.Paused = 0;
    }
    g_WindowServices.ReacquireDevices();
    g_WindowServices.RequestImeReset();
}

// false when the application is being closed instead.
bool BecomeInactive(const WINDOW_ACTIVATION_EVENT* event)
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    if (s.WindowMode)
    {
        g_WindowServices.NoteDeactivated();
    }
    else
    {
        // Full screen gives up the display first, and only then are the desktop mode restored and
        // the window minimised.
        if (!g_Library.NoGraphics)
            g_WindowServices.ReleaseDisplay();
        if (g_SystemInfo.OsVersionCode > OS_VERSION_XP)
        {
            // The screen gave back the mode it set; this is the one ChangeScreenMode set.
            RestoreDesktopDisplayMode();
            if (g_Window.Window && g_Library.Started)
                ShowWindow(g_Window.Window, SW_MINIMIZE);
        }
        // Full screen without a restore function cannot come back, so the program is closed.
        // Returning false makes WindowHandleActivation skip the input reset, the callback and the
        // key hook.
        if (!g_WindowServices.CanRestore())
        {
            LogWrite(u"復元関数が登録されていないため終了します\n");
            if (!g_Window.DisplayClosePosted && g_Window.Window)
            {
                g_Window.DisplayClosePosted = 1;
                PostMessageW(g_Window.Window, WM_CLOSE, 0, 0);
            }
            return false;
        }
    }
    if (!s.AlwaysRun)
    {
        g_WindowServices.PauseMovies();
        g_WindowServices.PauseSounds();
        g_Window.Paused = 1;
    }
    WindowReleaseCursorClip();
    // A menu or drag pause leaves the window in view, so it gets no pause image.
    if (!event->FocusOnly && s.PauseImage)
        g_WindowServices.DrawPauseImage(s.PauseImage);
    return true;
}
} // namespace

// WM_CHAR codes that never reach text input (control codes without an editing meaning).
bool WindowIsDroppedCharacter(WPARAM code)
{
    // Of the codes below 32, these pass: 1, 3, 8, 9, 10, 13, 16, 22, 24 and 27. They include
    // backspace, tab, Enter, Escape and the Ctrl+C, Ctrl+V and Ctrl+X codes.
    switch (code)
    {
        case 0:
        case 2:
        case 4:
        case 5:
        case 6:
        case 7:
        case 11:
        case 12:
        case 14:
        case 15:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 23:
        case 25:
        case 26:
        case 28:
        case 29:
        case 30:
        case 31:
            return true;
        default:
            return false;
    }
}

// Offers a message to the application's own procedure, then to the message hook, then to the
// library's table. The first runs for every message of a user window, whatever the later steps
// decide.
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    bool userWindow = s.UserWindow && g_Window.PreviousProcedure != nullptr;
    LRESULT previous = 0;
    if (userWindow)
        previous = CallWindowProcW(g_Window.PreviousProcedure, window, message, wParam, lParam);
    if (s.MessageHook)
    {
        // Cleared for each message, or an earlier message's answer would count for this one too.
        g_Window.HookHandled = 0;
        LRESULT hooked = s.MessageHook(window, message, wParam, lParam, &g_Window.HookHandled);
        if (g_Window.HookHandled)
            return hooked;
    }
    LRESULT result = 0;
    if (HandleMessage(window, message, wParam, lParam, &result))
        return result;
    // A user window's procedure has already run, so its saved result is returned; calling
    // DefWindowProcW as well would process the message twice.
    return userWindow ? previous : DefWindowProcW(window, message, wParam, lParam);
}

// Outside the pump, or when the ring is full, the event is handled at once.
void WindowActivationEvent(WPARAM wParam, LPARAM lParam, int fromActivateApp, int focusOnly)
{
    WINDOW_ACTIVATION_EVENT event = {wParam, lParam, fromActivateApp, focusOnly};
    if (g_Window.PumpDepth > 0 && g_Window.RingCount < WINDOW_ACTIVATION_RING_SIZE)
    {
        // The free slot follows the waiting entries and wraps: with RingRead at the last slot and
        // one entry waiting, the new event goes into slot 0.
        int slot = (g_Window.RingRead + g_Window.RingCount) % WINDOW_ACTIVATION_RING_SIZE;
        g_Window.Ring[slot] = event;
        g_Window.RingCount++;
        return;
    }
    WindowHandleActivation(&event);
}

void WindowHandleQueuedActivations()
{
    // Handling may queue further events (a minimise sends its own); they are taken in the same
    // drain, and the bound keeps a platform that answers every change with another one finite.
    for (int handled = 0; g_Window.RingCount > 0 && handled < 2 * WINDOW_ACTIVATION_RING_SIZE; handled++)
    {
        // Copied out and removed before it is handled, because handling may queue a new event into
        // the slot just freed. Whatever the bound leaves over stays in the ring for the next call.
        WINDOW_ACTIVATION_EVENT event = g_Window.Ring[g_Window.RingRead];
        g_Window.RingRead = (g_Window.RingRead + 1) % WINDOW_ACTIVATION_RING_SIZE;
        g_Window.RingCount--;
        WindowHandleActivation(&event);
    }
}

void WindowHandleActivation(const WINDOW_ACTIVATION_EVENT* event)
{
    // The upper half of WM_ACTIVATE's wParam tells whether the window is minimised. A value of
    // 0x00010001 therefore means activated while minimised and counts as inactive, except during
    // creation, when only the lower half is examined.
    int active;
    if (g_Window.Creating)
        active = LOWORD(event->WParam) != 0;
    else
        active = event->WParam >= 1 && event->WParam <= 0xFFFF;
    // Repeats end here, so a WM_ACTIVATE and a WM_ACTIVATEAPP reporting the same loss cause one
    // transition.
    if (active == g_Window.Active)
        return;
    // Stored before the handlers run, because their ShowWindow calls can raise further activation
    // events; these must be compared with the new state.
    g_Window.Active = active;
    if (active)
    {
        BecomeActive();
    }
    else if (!BecomeInactive(event))
    {
        return;
    }
    g_WindowServices.ResetInputState();
    const WINDOW_SETTINGS& s = g_Window.Settings;
    if (!event->FromActivateApp && s.ActivateCallback)
        s.ActivateCallback(active, s.ActivateUserData);
    WindowSetSystemKeyHook(active);
}

void WindowSetSystemKeyHook(int active)
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    // A module still loaded after suppression was switched off passes this test, so that it can be
    // unloaded below.
    if (!s.SuppressSystemKeys && g_Window.HookModule == nullptr)
        return;
    if (s.SuppressSystemKeys && g_SystemInfo.OsVersionCode < OS_VERSION_NT351)
    {
        BOOL previous = FALSE;
        // On these older systems, claiming that a screen saver is running disables the system key
        // combinations, so no hook library is needed.
        SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, active ? TRUE : FALSE, &previous, 0);
        return;
    }
    if (active && s.SuppressSystemKeys)
    {
        // The module is loaded once and reused while it stays loaded. If there is no name or
        // loading fails, the keys simply remain active.
        if (g_Window.HookModule == nullptr && s.HookLibrary[0] != 0)
            g_Window.HookModule = LoadLibraryW(s.HookLibrary);
        if (g_Window.HookModule == nullptr)
            return;
        auto setHook =
            reinterpret_cast<SET_HOOK_FUNCTION>(GetProcAddress(g_Window.HookModule, "SetMSGHookDll"));
        if (setHook)
            setHook(g_Window.Window, s.HookLibraryData, 1);
        return;
    }
    if (g_Window.HookModule == nullptr)
        return;
    auto setHook = reinterpret_cast<SET_HOOK_FUNCTION>(GetProcAddress(g_Window.HookModule, "SetMSGHookDll"));
    // The hook must be removed before the library is freed, or Windows could call into code that
    // is no longer loaded.
    if (setHook)
        setHook(g_Window.Window, s.HookLibraryData, 0);
    FreeLibrary(g_Window.HookModule);
    // Null lets the next activation load the library again and keeps a second deactivation from
    // freeing it twice.
    g_Window.HookModule = nullptr;
}
