// PlatformUserCursor.cpp - cursor, mouse capture, system metrics and SystemParametersInfoW.
//
// The cursor shows while ShowCursor's counter is 0 or more (SDL's cursor follows it). Cursors
// and icons are the system's shared ones (the stand-in has no resources): LoadCursorW and
// LoadIconW with a null instance give them, other loads give null. The cursor position is where
// the pointer was last seen over a window, or where SetCursorPos put it.

#include "PlatformSdl.h"
#include "PlatformUserInternal.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>

// Cursor and icon handles both point to this one type, which is why the system cursors and the
// application icon can share it.
struct HICON__
{
    int Resource;
    SDL_SystemCursor System;
};

namespace
{
// Handles are addresses into this array, so they stay valid for the life of the process and
// loading the same id twice gives the same handle.
HICON__ g_SystemCursors[] = {
    {32512, SDL_SYSTEM_CURSOR_ARROW},     {32513, SDL_SYSTEM_CURSOR_IBEAM},   {32514, SDL_SYSTEM_CURSOR_WAIT},
    {32515, SDL_SYSTEM_CURSOR_CROSSHAIR}, {32646, SDL_SYSTEM_CURSOR_SIZEALL}, {32648, SDL_SYSTEM_CURSOR_NO},
    {32649, SDL_SYSTEM_CURSOR_HAND},
};
HICON__ g_ApplicationIcon{32512, SDL_SYSTEM_CURSOR_ARROW};

// Guarded by UserState().Lock in the cursor functions. Clip has meaning only while Clipped is
// true.
struct CURSOR_STATE
{
    int ShowCount = 0;
    HCURSOR Current = &g_SystemCursors[0];
    POINT Position{0, 0};
    bool Clipped = false;
    RECT Clip{};
    BOOL ScreenSaverActive = TRUE;
    BOOL ScreenSaverRunning = FALSE;
    DWORD ForegroundLockTimeout = 200000;
};

CURSOR_STATE& Cursor()
{
    static CURSOR_STATE state;
    return state;
}

// Builds the bounding box of all monitors, or an empty rectangle when there are none. Monitors at
// (0,0)-(1920,1080) and (-1280,0)-(0,1024) give (-1280,0)-(1920,1080), 3200 wide.
RECT VirtualScreen()
{
    RECT all{0, 0, 0, 0};
    const int count = UserMonitorCount();
    for (int i = 0; i < count; i++)
    {
        RECT rect;
        if (!UserMonitorRect(i, &rect, nullptr))
            continue;
        // The first monitor seeds the box; starting the minimum and maximum from zeros would
        // always pull the origin into it.
        if (i == 0)
        {
            all = rect;
            continue;
        }
        all.left = std::min(all.left, rect.left);
        all.top = std::min(all.top, rect.top);
        all.right = std::max(all.right, rect.right);
        all.bottom = std::max(all.bottom, rect.bottom);
    }
    return all;
}

// Brings SDL's cursor in line with the counter and the current handle; a null cursor hides it
// whatever the counter says. Off the SDL thread it does nothing, and the stored state takes effect
// at the next call made on that thread.
void ApplySdlCursor()
{
    if (!UserSdlThread())
        return;
    CURSOR_STATE& state = Cursor();
    SDL_ShowCursor(state.ShowCount >= 0 && state.Current != nullptr ? SDL_ENABLE : SDL_DISABLE);
}
} // namespace

// Records the pointer position that GetCursorPos reports; the caller must already have converted
// it to screen coordinates.
void UserNoteCursor(POINT screen)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    Cursor().Position = screen;
}

void UserCursorReset()
{
    {
        // The inner block ends the lock before ApplySdlCursor, because SDL calls must run with it
        // released. ShowCursor and SetCursor follow the same order.
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        Cursor() = CURSOR_STATE{};
    }
    ApplySdlCursor();
}

int WINAPI ShowCursor(BOOL show)
{
    int count;
    {
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        // Hides and shows must balance: two hides bring 0 to -2, and the cursor returns only after
        // two shows. The new count is returned, taken under the lock so another thread's change
        // cannot slip in.
        count = Cursor().ShowCount += show ? 1 : -1;
    }
    ApplySdlCursor();
    return count;
}

// Returns the handle it replaces, so a caller can put it back later. Null is accepted and hides
// the cursor.
HCURSOR WINAPI SetCursor(HCURSOR cursor)
{
    HCURSOR previous;
    {
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        previous = Cursor().Current;
        Cursor().Current = cursor;
    }
    ApplySdlCursor();
    return previous;
}

HCURSOR WINAPI GetCursor()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    return Cursor().Current;
}

HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
    // A system cursor's name is a small integer carried in the pointer. A real string must be
    // turned away here, before its address is read as an id.
    if (instance != nullptr || !IS_INTRESOURCE(name))
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    const int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    for (HICON__& cursor : g_SystemCursors)
        if (cursor.Resource == id)
            return &cursor;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name)
{
    // Icon ids are a separate set from cursor ids: 32512 means the application icon here and the
    // arrow in LoadCursorW.
    if (instance == nullptr && IS_INTRESOURCE(name) && reinterpret_cast<uintptr_t>(name) == 32512)
        return &g_ApplicationIcon;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

// Shared icons and cursors are not destroyed; the call succeeds, as it does for them on the
// platform.
BOOL WINAPI DestroyIcon(HICON icon)
{
    return icon != nullptr ? TRUE : FALSE;
}

BOOL WINAPI DestroyCursor(HCURSOR cursor)
{
    return cursor != nullptr ? TRUE : FALSE;
}

// Answers from the recorded position and does not ask SDL, so it works on any thread.
BOOL WINAPI GetCursorPos(LPPOINT point)
{
    if (point == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    *point = Cursor().Position;
    return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y)
{
    CURSOR_STATE& state = Cursor();
    {
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        if (state.Clipped)
        {
            // Right and bottom are exclusive, hence the - 1: with a clip from 0 to 800, x = 900
            // becomes 799. std::clamp needs its low bound not above its high one, which holds
            // because ClipCursor refuses empty rectangles.
            x = std::clamp(x, static_cast<int>(state.Clip.left), static_cast<int>(state.Clip.right) - 1);
            y = std::clamp(y, static_cast<int>(state.Clip.top), static_cast<int>(state.Clip.bottom) - 1);
        }
        state.Position = POINT{x, y};
    }
    // x and y were clamped in place, so SDL warps to the same point that was stored. Off the SDL
    // thread only the stored position changes.
    if (UserSdlThread())
        SDL_WarpMouseGlobal(x, y);
    return TRUE;
}

// Keeps a copy of the rectangle, which SetCursorPos applies to later positions; the current
// position is not moved here. Null lifts the limit.
BOOL WINAPI ClipCursor(const RECT* rect)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    CURSOR_STATE& state = Cursor();
    if (rect == nullptr)
    {
        state.Clipped = false;
        return TRUE;
    }
    if (rect->right <= rect->left || rect->bottom <= rect->top)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    state.Clipped = true;
    state.Clip = *rect;
    return TRUE;
}

// Without a clip the whole virtual screen is reported, so the caller gets a usable rectangle
// either way.
BOOL WINAPI GetClipCursor(LPRECT rect)
{
    if (rect == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    *rect = Cursor().Clipped ? Cursor().Clip : VirtualScreen();
    return TRUE;
}

HWND WINAPI SetCapture(HWND window)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    HWND previous = UserState().Capture;
    // A handle that is null, unknown or already destroyed clears the capture instead of being
    // stored, so Capture does not start out naming a window that is gone.
    UserState().Capture = UserFindWindow(window) != nullptr ? window : nullptr;
    return previous;
}

BOOL WINAPI ReleaseCapture()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    UserState().Capture = nullptr;
    return TRUE;
}

HWND WINAPI GetCapture()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    return UserState().Capture;
}

// Sizes come from the monitors as they are reported at the time of the call, and frame sizes are
// fixed values. An index not listed gives 0.
int WINAPI GetSystemMetrics(int index)
{
    RECT primary{};
    UserMonitorRect(0, &primary, nullptr);
    switch (index)
    {
        case SM_CXSCREEN:
            return primary.right - primary.left;
        case SM_CYSCREEN:
            return primary.bottom - primary.top;
        case SM_CYCAPTION:
        case SM_CYMENU:
            return 19;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXFRAME:
        case SM_CYFRAME:
            return 4;
        case SM_XVIRTUALSCREEN:
            return VirtualScreen().left;
        case SM_YVIRTUALSCREEN:
            return VirtualScreen().top;
        case SM_CXVIRTUALSCREEN:
            // The left edge can be negative, so the width has to be a difference: 1920 - (-1280) =
            // 3200.
            return VirtualScreen().right - VirtualScreen().left;
        case SM_CYVIRTUALSCREEN:
            return VirtualScreen().bottom - VirtualScreen().top;
        case SM_CMONITORS:
            return UserMonitorCount();
        default:
            return 0;
    }
}

// The role of pvParam depends on the action: a place for the result, or for one action the value
// itself. A case that breaks out of the switch ends in ERROR_INVALID_PARAMETER, while a handled
// one returns TRUE directly.
BOOL WINAPI SystemParametersInfoW(UINT action, UINT uiParam, LPVOID pvParam, UINT)
{
    CURSOR_STATE& state = Cursor();
    switch (action)
    {
        case SPI_GETWORKAREA:
        {
            if (pvParam == nullptr)
                break;
            RECT work{};
            UserMonitorRect(0, nullptr, &work);
            *static_cast<RECT*>(pvParam) = work;
            return TRUE;
        }
        case SPI_GETSCREENSAVEACTIVE:
            if (pvParam == nullptr)
                break;
            *static_cast<BOOL*>(pvParam) = state.ScreenSaverActive;
            return TRUE;
        case SPI_SETSCREENSAVEACTIVE:
            state.ScreenSaverActive = uiParam != 0;
            // The flag is kept on every thread, so a later query sees it; SDL's own setting
            // follows only on the SDL thread.
            if (UserSdlThread())
            {
                if (uiParam)
                    SDL_EnableScreenSaver();
                else
                    SDL_DisableScreenSaver();
            }
            return TRUE;
        case SPI_SETSCREENSAVERRUNNING:
            // The old value is written out before the new one replaces it, so the caller can
            // restore it. Null is allowed for callers that do not want it.
            if (pvParam != nullptr)
                *static_cast<BOOL*>(pvParam) = state.ScreenSaverRunning;
            state.ScreenSaverRunning = uiParam != 0;
            return TRUE;
        case SPI_GETFOREGROUNDLOCKTIMEOUT:
            if (pvParam == nullptr)
                break;
            *static_cast<DWORD*>(pvParam) = state.ForegroundLockTimeout;
            return TRUE;
        case SPI_SETFOREGROUNDLOCKTIMEOUT:
            // The value travels in the pointer itself.
            state.ForegroundLockTimeout = static_cast<DWORD>(reinterpret_cast<uintptr_t>(pvParam));
            return TRUE;
        default:
            break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
