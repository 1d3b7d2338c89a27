// PlatformUserWindowPlace.cpp - showing, placing and activating windows: ShowWindow,
// SetWindowPos, MoveWindow, the rectangle queries, activation and focus, painting requests.
//
// Each call sends the messages the platform's does, itself (WM_SHOWWINDOW, WM_WINDOWPOSCHANGING
// and WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE, the activation sequence), then tells SDL; what SDL
// reports back about those changes later is dropped by the event translation.

#include "PlatformUserInternal.h"

namespace
{
constexpr UINT SW_FORCEMINIMIZE_COMMAND = 11;

// Going through int16_t keeps the low 16 bits, so negative coordinates survive as signed words:
// (-8, 20) packs to 0x0014FFF8.
LPARAM PackPoint(LONG x, LONG y)
{
    return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(x)), static_cast<WORD>(static_cast<int16_t>(y)));
}

// WM_SHOWWINDOW goes out while Visible is still false, so a handler sees the old state. A newly
// shown window is marked for both erasing and painting; one already visible gets no message at
// all.
void ShowRecord(PLATFORM_WINDOW& window)
{
    if (window.Visible)
        return;
    UserCallProcedure(window.Handle, WM_SHOWWINDOW, TRUE, 0);
    window.Visible = true;
    window.NeedsPaint = true;
    window.EraseNeeded = true;
    UserSdlShow(window, true);
}

// Hiding the active window also gives up activation, and no other window is chosen in its place.
// Active is read under the lock, but the lock is released before UserActivate so that window
// procedures do not run under it.
void HideRecord(PLATFORM_WINDOW& window)
{
    if (!window.Visible)
        return;
    UserCallProcedure(window.Handle, WM_SHOWWINDOW, FALSE, 0);
    window.Visible = false;
    UserSdlShow(window, false);
    HWND active;
    {
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        active = UserState().Active;
    }
    if (active == window.Handle)
        UserActivate(nullptr, false);
}

// The work area of the window's monitor plus the frame: where a maximised window goes.
RECT MaximizedRect(const PLATFORM_WINDOW& window)
{
    // With a work area of (0, 0, 1920, 1040) and a frame of 8, 31, 8, 8 the result is (-8, -31,
    // 1928, 1048): the client area fills the work area and the frame hangs outside it.
    RECT work{};
    UserMonitorRect(UserMonitorFromRect(window.Rect), nullptr, &work);
    RECT frame;
    UserFrameOf(window.Style, window.ExStyle, window.Menu != nullptr, &frame);
    return RECT{work.left - frame.left, work.top - frame.top, work.right + frame.right,
                work.bottom + frame.bottom};
}
} // namespace

// Reports the state from the record's flags, so callers must set Minimized and Maximized before
// calling. Minimized wins when both are set, and the size is then sent as zero.
void UserSendSize(HWND handle)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
        return;
    RECT client = UserClientRectOnScreen(*window);
    WPARAM kind = window->Minimized ? SIZE_MINIMIZED : window->Maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    LPARAM size = window->Minimized ? 0 : PackPoint(client.right - client.left, client.bottom - client.top);
    UserCallProcedure(handle, WM_SIZE, kind, size);
}

void UserSendMove(HWND handle)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
        return;
    RECT client = UserClientRectOnScreen(*window);
    // A child reports its position in its parent's coordinates, which is how Rect is kept for it;
    // a top-level window reports the screen position of its client area.
    if (window->Parent != nullptr)
    {
        client.left = window->Rect.left + window->Frame.left;
        client.top = window->Rect.top + window->Frame.top;
    }
    UserCallProcedure(handle, WM_MOVE, 0, PackPoint(client.left, client.top));
}

// Common path for every placement in these functions: ask the procedure, store the new rectangle
// and frame, resize the back store, tell SDL if toSdl is set, then report the result. Moves and
// resizes are judged by comparing the client area before and after.
void UserPlaceWindow(HWND handle, const RECT& rect, UINT flags, bool toSdl)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
        return;
    // The procedure receives a pointer to this structure and may change x, y, cx and cy during
    // WM_WINDOWPOSCHANGING; the code below uses the values it leaves there.
    WINDOWPOS position{handle, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                       flags};
    if (!(flags & SWP_NOSENDCHANGING))
        UserCallProcedure(handle, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
    // The handler may have destroyed the window, so it is looked up again before anything is
    // stored.
    if (UserFindWindow(handle) == nullptr)
        return;

    const RECT oldClient = UserClientRectOnScreen(*window);
    {
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        RECT next = window->Rect;
        if (!(flags & SWP_NOMOVE))
        {
            // Right and bottom are shifted before left and top are overwritten, because the shift
            // needs the old origin. Moving (10, 10, 110, 60) to x = 30 adds 20 to right, giving
            // 130, and the width stays 100.
            next.right += position.x - next.left;
            next.bottom += position.y - next.top;
            next.left = position.x;
            next.top = position.y;
        }
        if (!(flags & SWP_NOSIZE))
        {
            // The size is applied from the origin settled above, so it works with or without
            // SWP_NOMOVE. A negative width or height becomes zero, which keeps right and bottom
            // from falling before left and top.
            next.right = next.left + (position.cx > 0 ? position.cx : 0);
            next.bottom = next.top + (position.cy > 0 ? position.cy : 0);
        }
        window->Rect = next;
        // The frame is worked out again from the current style, so a style or menu change takes
        // effect with the next placement, even one that neither moves nor resizes.
        UserFrameOf(window->Style, window->ExStyle, window->Menu != nullptr, &window->Frame);
    }
    const RECT newClient = UserClientRectOnScreen(*window);
    // Client areas are compared, not outer rectangles, so a frame that grows inside an unchanged
    // outer rectangle still counts as a move or a resize.
    const bool moved = newClient.left != oldClient.left || newClient.top != oldClient.top;
    const bool sized = (newClient.right - newClient.left) != (oldClient.right - oldClient.left) ||
                       (newClient.bottom - newClient.top) != (oldClient.bottom - oldClient.top);
    if (sized)
    {
        // The back store gets its new size before WM_WINDOWPOSCHANGED and WM_SIZE go out, so
        // handlers that draw find it already matching the client area.
        UserResizeBackStore(*window);
        window->NeedsPaint = true;
    }
    if (toSdl)
        UserSdlPlace(*window);
    UserCallProcedure(handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
    if (moved)
        UserSendMove(handle);
    // SWP_FRAMECHANGED forces WM_SIZE even when the client size is the same. ShowWindow passes it
    // when maximising and restoring, so the procedure hears of the new state in any case.
    if (sized || (flags & SWP_FRAMECHANGED))
        UserSendSize(handle);
}

// Switches activation from the recorded window to the given one; a null handle only deactivates.
// The old window hears its messages first, then the new one. fromFocusEvent matters only for a
// window still marked minimised, which is then restored.
void UserActivate(HWND handle, bool fromFocusEvent)
{
    PLATFORM_USER_STATE& state = UserState();
    HWND old;
    bool appWasActive;
    {
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        old = state.Active;
        if (old == handle)
            return;
        appWasActive = state.AppActive;
        // The new state is stored before any message is sent, so a handler that activates the same
        // window again returns at the comparison above instead of recursing.
        state.Active = handle;
        state.AppActive = handle != nullptr;
    }
    auto oldWindow = UserFindWindow(old);
    auto newWindow = UserFindWindow(handle);
    const DWORD thread = GetCurrentThreadId();
    // Collects the handles of the calling thread's parentless windows into a separate list, so the
    // loops that send messages do not walk the window table itself.
    auto topLevel = [thread]()
    {
        std::vector<HWND> windows;
        for (auto& window : UserAllWindows())
            if (window->Parent == nullptr && window->ThreadId == thread)
                windows.push_back(window->Handle);
        return windows;
    };

    if (oldWindow != nullptr)
    {
        UserCallProcedure(old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(handle));
        UserCallProcedure(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, oldWindow->Minimized ? 1 : 0),
                          reinterpret_cast<LPARAM>(handle));
        // WM_ACTIVATEAPP marks the whole program gaining or losing activation. Switching from one
        // of its windows to another sends none: newWindow is set here, and appWasActive is true
        // further down.
        if (newWindow == nullptr && appWasActive)
            for (HWND window : topLevel())
                UserCallProcedure(window, WM_ACTIVATEAPP, FALSE, 0);
        bool hadFocus;
        {
            // Focus is cleared before WM_KILLFOCUS, so GetFocus called from that handler no longer
            // names the old window. If focus was on a different window, it is left alone here.
            std::lock_guard<std::recursive_mutex> lock(state.Lock);
            hadFocus = state.Focus == old;
            if (hadFocus)
                state.Focus = nullptr;
        }
        if (hadFocus)
            UserCallProcedure(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
    }
    if (newWindow != nullptr)
    {
        // Where minimising does nothing (no window manager) the window comes back with its
        // minimised state still set: restore it before it hears that it is active.
        if (fromFocusEvent && newWindow->Minimized)
        {
            newWindow->Minimized = false;
            UserSendSize(handle);
        }
        if (!appWasActive)
            for (HWND window : topLevel())
                UserCallProcedure(window, WM_ACTIVATEAPP, TRUE, 0);
        UserCallProcedure(handle, WM_NCACTIVATE, TRUE, reinterpret_cast<LPARAM>(old));
        UserCallProcedure(handle, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, newWindow->Minimized ? 1 : 0),
                          reinterpret_cast<LPARAM>(old));
        {
            std::lock_guard<std::recursive_mutex> lock(state.Lock);
            state.Focus = handle;
        }
        UserCallProcedure(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
}

// The result tells whether the window was visible before the call, not whether the call worked:
// showing a hidden window returns FALSE. An unknown command also returns FALSE, but sets the last
// error.
BOOL WINAPI ShowWindow(HWND handle, int command)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL wasVisible = window->Visible ? TRUE : FALSE;
    switch (command)
    {
        case SW_HIDE:
            HideRecord(*window);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE_COMMAND:
        {
            ShowRecord(*window);
            if (!window->Minimized)
            {
                window->Minimized = true;
                UserSdlMinimize(*window);
                UserSendSize(handle);
            }
            // The minimising commands differ only in activation. SW_SHOWMINIMIZED activates the
            // window, SW_SHOWMINNOACTIVE leaves activation alone, and the other two give it up if
            // this window holds it.
            if (command == SW_SHOWMINIMIZED)
                UserActivate(handle, false);
            else if (command != SW_SHOWMINNOACTIVE)
            {
                bool active;
                {
                    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
                    active = UserState().Active == handle;
                }
                if (active)
                    UserActivate(nullptr, false);
            }
            break;
        }
        case SW_SHOWMAXIMIZED:
        {
            ShowRecord(*window);
            // Read before the flag is cleared. A window that was maximised and then minimised
            // keeps Maximized set, so it needs only its SDL placement and a WM_SIZE, not a new
            // rectangle.
            const bool wasMinimized = window->Minimized;
            window->Minimized = false;
            if (!window->Maximized)
            {
                // RestoreRect must be saved before UserPlaceWindow overwrites Rect, and Maximized
                // must be set before it so that the WM_SIZE it sends says SIZE_MAXIMIZED.
                window->RestoreRect = window->Rect;
                window->Maximized = true;
                UserPlaceWindow(handle, MaximizedRect(*window), SWP_NOZORDER | SWP_FRAMECHANGED, true);
            }
            else if (wasMinimized)
            {
                UserSdlPlace(*window);
                UserSendSize(handle);
            }
            UserActivate(handle, false);
            break;
        }
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
        case SW_SHOWNOACTIVATE:
        {
            ShowRecord(*window);
            // One state is undone per call. A window both minimised and maximised first returns to
            // its maximised place, and a second SW_RESTORE brings back RestoreRect.
            if (window->Minimized)
            {
                window->Minimized = false;
                UserSdlPlace(*window);
                UserSendSize(handle);
            }
            else if (window->Maximized)
            {
                window->Maximized = false;
                UserPlaceWindow(handle, window->RestoreRect, SWP_NOZORDER | SWP_FRAMECHANGED, true);
            }
            if (command != SW_SHOWNOACTIVATE)
                UserActivate(handle, false);
            break;
        }
        case SW_SHOW:
            ShowRecord(*window);
            UserActivate(handle, false);
            break;
        case SW_SHOWNA:
            ShowRecord(*window);
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    return wasVisible;
}

BOOL WINAPI SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Of the insertAfter values, only HWND_TOPMOST and HWND_NOTOPMOST have an effect here, by
    // changing the extended style. This precedes the placement, which computes the frame from that
    // style.
    if (!(flags & SWP_NOZORDER))
    {
        if (insertAfter == HWND_TOPMOST)
            window->ExStyle |= WS_EX_TOPMOST;
        else if (insertAfter == HWND_NOTOPMOST)
            window->ExStyle &= ~WS_EX_TOPMOST;
    }
    // Hiding comes before the placement and showing after it, so a window does not appear at its
    // old position first.
    if (flags & SWP_HIDEWINDOW)
        HideRecord(*window);
    UserPlaceWindow(handle, RECT{x, y, x + width, y + height}, flags, true);
    // Messages sent during the placement can destroy the window, so it is looked up again before
    // being shown.
    window = UserFindWindow(handle);
    if (window != nullptr && (flags & SWP_SHOWWINDOW))
    {
        ShowRecord(*window);
        if (!(flags & SWP_NOACTIVATE))
            UserActivate(handle, false);
    }
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint)
{
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (!repaint)
        flags |= SWP_NOREDRAW;
    return SetWindowPos(handle, nullptr, x, y, width, height, flags);
}

BOOL WINAPI GetWindowRect(HWND handle, LPRECT rect)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr || rect == nullptr)
    {
        SetLastError(window == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    *rect = window->Rect;
    // A child's Rect is not in screen coordinates, so the answer is rebuilt by adding the frame
    // around its client area on screen. A client origin of (108, 131) with a frame of 8 and 31
    // gives a window origin of (100, 100).
    if (window->Parent != nullptr)
    {
        RECT client = UserClientRectOnScreen(*window);
        *rect = RECT{client.left - window->Frame.left, client.top - window->Frame.top,
                     client.right + window->Frame.right, client.bottom + window->Frame.bottom};
    }
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND handle, LPRECT rect)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr || rect == nullptr)
    {
        SetLastError(window == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    RECT client = UserClientRectOnScreen(*window);
    *rect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND handle, LPPOINT point)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr || point == nullptr)
        return FALSE;
    // Adds the client origin on screen: with an origin of (108, 131), client point (5, 5) becomes
    // (113, 136). ScreenToClient subtracts the same origin.
    RECT client = UserClientRectOnScreen(*window);
    point->x += client.left;
    point->y += client.top;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND handle, LPPOINT point)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr || point == nullptr)
        return FALSE;
    RECT client = UserClientRectOnScreen(*window);
    point->x -= client.left;
    point->y -= client.top;
    return TRUE;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle)
{
    if (rect == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT frame;
    UserFrameOf(style, exStyle, menu != FALSE, &frame);
    // Grows a client rectangle to the window rectangle around it. With a frame of 8, 31, 8, 8, (0,
    // 0, 640, 480) becomes (-8, -31, 648, 488), so callers should take the size as differences:
    // 656 by 519.
    rect->left -= frame.left;
    rect->top -= frame.top;
    rect->right += frame.right;
    rect->bottom += frame.bottom;
    return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu)
{
    return AdjustWindowRectEx(rect, style, menu, 0);
}

// Answers from this program's own record, so the result is null while none of its windows is
// active.
HWND WINAPI GetForegroundWindow()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    return UserState().Active;
}

HWND WINAPI GetActiveWindow()
{
    return GetForegroundWindow();
}

namespace
{
// Climbs from a child to its outermost ancestor and activates that, since activation belongs to
// top-level windows here. Passing the current Visible value to SDL keeps a hidden window hidden.
BOOL ActivateTopLevel(HWND handle)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    while (window->Parent != nullptr)
    {
        window = UserFindWindow(window->Parent);
        if (window == nullptr)
            return FALSE;
    }
    UserSdlShow(*window, window->Visible); // raises and focuses a shown SDL window
    UserActivate(window->Handle, false);
    return TRUE;
}
} // namespace

BOOL WINAPI SetForegroundWindow(HWND window)
{
    return ActivateTopLevel(window);
}

HWND WINAPI SetActiveWindow(HWND window)
{
    // The previous window is read before activation replaces it. A null result can mean either a
    // failure or that no window was active.
    HWND previous = GetForegroundWindow();
    return ActivateTopLevel(window) ? previous : nullptr;
}

BOOL WINAPI BringWindowToTop(HWND window)
{
    return ActivateTopLevel(window);
}

HWND WINAPI GetFocus()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    return UserState().Focus;
}

// Moves the keyboard focus without touching activation; a null handle just removes it. Setting the
// focus where it already is sends no messages. WM_KILLFOCUS is sent while the record still names
// the old window, and WM_SETFOCUS after it names the new one.
HWND WINAPI SetFocus(HWND handle)
{
    PLATFORM_USER_STATE& state = UserState();
    HWND previous;
    {
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        previous = state.Focus;
    }
    if (handle != nullptr && UserFindWindow(handle) == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (previous == handle)
        return previous;
    if (previous != nullptr)
        UserCallProcedure(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
    {
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        state.Focus = handle;
    }
    if (handle != nullptr)
        UserCallProcedure(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

// The rectangle is ignored: the whole window is marked for painting. A null handle marks every
// window in the list.
BOOL WINAPI InvalidateRect(HWND handle, const RECT*, BOOL erase)
{
    if (handle == nullptr)
    {
        for (auto& window : UserAllWindows())
        {
            window->NeedsPaint = true;
            window->EraseNeeded = window->EraseNeeded || erase;
        }
        return TRUE;
    }
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    window->NeedsPaint = true;
    // An erase request sticks: a later call with erase set to FALSE does not cancel one still
    // pending.
    window->EraseNeeded = window->EraseNeeded || erase;
    // Wakes the thread that owns the window, which may be waiting and is not necessarily the
    // caller.
    UserWakeThread(window->ThreadId);
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND handle, const RECT*)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only the paint request is dropped; a pending erase stays recorded for the next paint.
    window->NeedsPaint = false;
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND handle)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Calls the procedure directly, so painting is finished when this returns. A hidden window, or
    // one with nothing to paint, gets no message and the call still succeeds.
    if (window->NeedsPaint && window->Visible)
        UserCallProcedure(handle, WM_PAINT, 0, 0);
    return TRUE;
}
