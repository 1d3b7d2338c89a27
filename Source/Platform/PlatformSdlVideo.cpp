// PlatformSdlVideo.cpp - SDL's video subsystem under the window stand-in: starting it, the SDL
// windows behind top-level windows (their placement, visibility, title) and putting a window's
// back store on its SDL window surface.
//
// A window record keeps the platform's geometry; its SDL window is the client area. A WS_POPUP
// window without caption that covers its monitor (the full-screen case) becomes SDL's
// full-screen desktop window: the SDL window then covers the real display while the record keeps
// the size the application asked for, whose back store is shown 1:1 at the top-left corner with
// the rest of the display black.

#include "PlatformSdl.h"
#include "PlatformSdlX11.h"
#include "PlatformUserInternal.h"
#include "PlatformGdiDesktop.h"
#include "PlatformUnicode.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace
{
constexpr size_t MAX_PENDING = 8;

struct SDL_VIDEO_STATE
{
    std::mutex Lock;
    bool Tried = false;
    bool Up = false;
    DWORD Thread = 0;
};

SDL_VIDEO_STATE& Video()
{
    static SDL_VIDEO_STATE state;
    return state;
}

std::string Utf8Of(const std::u16string& text)
{
    std::string out;
    PlatformUtf16ToUtf8(text.data(), text.size(), out);
    return out;
}

bool CoversMonitor(const PLATFORM_WINDOW& window)
{
    if (window.Parent != nullptr || !(window.Style & WS_POPUP) || (window.Style & WS_CAPTION) == WS_CAPTION ||
        (window.Style & WS_THICKFRAME))
        return false;
    RECT monitor{};
    if (!UserMonitorRect(UserMonitorFromRect(window.Rect), &monitor, nullptr))
        return false;
    return window.Rect.left <= monitor.left && window.Rect.top <= monitor.top &&
           window.Rect.right >= monitor.right && window.Rect.bottom >= monitor.bottom;
}

// The real display the window's monitor stands for (SDL's displays come in the monitors' order;
// a scripted monitor that SDL does not have falls back to the display the window is on).
bool DisplayBoundsOf(const PLATFORM_WINDOW& window, SDL_Rect* bounds)
{
    int display = UserMonitorFromRect(window.Rect);
    if (display >= SDL_GetNumVideoDisplays())
        display = SDL_GetWindowDisplayIndex(window.Sdl);
    return display >= 0 && SDL_GetDisplayBounds(display, bounds) == 0;
}

void Remember(std::deque<POINT>& list, POINT value)
{
    list.push_back(value);
    while (list.size() > MAX_PENDING)
        list.pop_front();
}

void Remember(std::deque<SIZE>& list, SIZE value)
{
    list.push_back(value);
    while (list.size() > MAX_PENDING)
        list.pop_front();
}
} // namespace

bool PlatformSdlVideoStarted()
{
    SDL_VIDEO_STATE& video = Video();
    {
        std::lock_guard<std::mutex> lock(video.Lock);
        if (video.Tried)
            return video.Up;
        video.Tried = true;
        // The library minimises and restores its own windows; SDL must not do it behind it.
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        // SDL_QUIT then comes only from signals (SIGINT, SIGTERM); closing a window is WM_CLOSE.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // The window surface stays the driver's own: moving it onto a renderer makes SDL replace
        // the window's native window at the first frame, and what was sent to the first one (a
        // close, input) is lost with it.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return false;
        video.Up = true;
        video.Thread = GetCurrentThreadId();
    }
    PlatformSdlX11Start();
    SDL_StartTextInput();
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0)
        PlatformSetDesktopMetrics(mode.w, mode.h, mode.refresh_rate);
    return true;
}

bool PlatformSdlVideoIsUp()
{
    SDL_VIDEO_STATE& video = Video();
    std::lock_guard<std::mutex> lock(video.Lock);
    return video.Up;
}

const char* PlatformSdlDriverName()
{
    if (!PlatformSdlVideoIsUp())
        return "";
    const char* name = SDL_GetCurrentVideoDriver();
    return name != nullptr ? name : "";
}

void PlatformSdlVideoShutdown()
{
    SDL_VIDEO_STATE& video = Video();
    std::lock_guard<std::mutex> lock(video.Lock);
    // SDL would wait for ever to tear down windows whose X side is gone.
    if (video.Up && !PlatformSdlX11TeardownUnsafe())
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video.Up = false;
    video.Tried = false;
    video.Thread = 0;
    PlatformSetDesktopMetrics(0, 0, 0);
}

bool UserSdlThread()
{
    SDL_VIDEO_STATE& video = Video();
    std::lock_guard<std::mutex> lock(video.Lock);
    return video.Up && video.Thread == GetCurrentThreadId();
}

void* PlatformSdlWindowOf(HWND handle)
{
    auto window = UserFindWindow(handle);
    return window != nullptr ? window->Sdl : nullptr;
}

void UserSdlCreateWindow(PLATFORM_WINDOW& window)
{
    // Windows without an SDL window still get an id, so events made up by tests find them.
    static std::atomic<uint32_t> nextStandInId{0x40000000};
    window.SdlId = nextStandInId++;
    if (!PlatformSdlVideoStarted() || !UserSdlThread() || PlatformSdlX11Lost())
        return;
    RECT client = UserClientRectOnScreen(window);
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if ((window.Style & WS_CAPTION) != WS_CAPTION)
        flags |= SDL_WINDOW_BORDERLESS;
    if (window.Style & WS_THICKFRAME)
        flags |= SDL_WINDOW_RESIZABLE;
    if (window.ExStyle & WS_EX_TOPMOST)
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    const int width = std::max(1, static_cast<int>(client.right - client.left));
    const int height = std::max(1, static_cast<int>(client.bottom - client.top));
    SDL_Window* sdl =
        SDL_CreateWindow(Utf8Of(window.Title).c_str(), client.left, client.top, width, height, flags);
    if (sdl == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        window.Sdl = sdl;
        window.SdlId = SDL_GetWindowID(sdl);
    }
    PlatformSdlX11Watch(sdl);
    UserSdlPlace(window);
}

void UserSdlDestroyWindow(PLATFORM_WINDOW& window)
{
    SDL_Window* sdl;
    {
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        sdl = window.Sdl;
        window.Sdl = nullptr;
    }
    if (sdl != nullptr)
        SDL_DestroyWindow(sdl);
}

void UserSdlForgetWindow(PLATFORM_WINDOW& window)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    window.Sdl = nullptr;
}

void UserSdlShow(PLATFORM_WINDOW& window, bool show)
{
    if (window.Sdl == nullptr)
        return;
    if (!show)
    {
        SDL_HideWindow(window.Sdl);
        return;
    }
    SDL_ShowWindow(window.Sdl);
    SDL_RaiseWindow(window.Sdl);
    // Where the driver can (X11), take the keyboard focus too, so the window does not depend on
    // where the pointer is; other drivers answer "unsupported", which changes nothing.
    SDL_SetWindowInputFocus(window.Sdl);
    SDL_ClearError();
}

void UserSdlMinimize(PLATFORM_WINDOW& window)
{
    if (window.Sdl != nullptr)
        SDL_MinimizeWindow(window.Sdl);
}

void UserSdlSetTitle(PLATFORM_WINDOW& window)
{
    if (window.Sdl != nullptr)
        SDL_SetWindowTitle(window.Sdl, Utf8Of(window.Title).c_str());
}

void UserSdlPlace(PLATFORM_WINDOW& window)
{
    SDL_Window* sdl = window.Sdl;
    if (sdl == nullptr)
        return;
    if (!window.Minimized && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_MINIMIZED))
        SDL_RestoreWindow(sdl);
    if (CoversMonitor(window))
    {
        if (!window.SdlFullscreen)
        {
            // The window is first made as large as the display: without a window manager (Xvfb)
            // SDL's full-screen request changes nothing on the X side, and SDL would then show
            // the wrong part of its picture in the smaller window.
            window.SdlFullscreen = true;
            SDL_Rect bounds;
            if (DisplayBoundsOf(window, &bounds))
            {
                SDL_SetWindowBordered(sdl, SDL_FALSE);
                SDL_SetWindowPosition(sdl, bounds.x, bounds.y);
                SDL_SetWindowSize(sdl, bounds.w, bounds.h);
            }
            SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
        }
        return;
    }
    if (window.SdlFullscreen)
    {
        // Leaving puts the display-sized window back first; those changes are not news either.
        SDL_Rect bounds;
        if (DisplayBoundsOf(window, &bounds))
        {
            Remember(window.PendingMoves, POINT{bounds.x, bounds.y});
            Remember(window.PendingSizes, SIZE{bounds.w, bounds.h});
        }
        SDL_SetWindowFullscreen(sdl, 0);
        window.SdlFullscreen = false;
    }
    SDL_SetWindowBordered(sdl, (window.Style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(sdl, (window.Style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowAlwaysOnTop(sdl, (window.ExStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
    RECT client = UserClientRectOnScreen(window);
    const int width = std::max(1, static_cast<int>(client.right - client.left));
    const int height = std::max(1, static_cast<int>(client.bottom - client.top));
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    SDL_GetWindowSize(sdl, &w, &h);
    if (x != client.left || y != client.top)
    {
        Remember(window.PendingMoves, POINT{client.left, client.top});
        SDL_SetWindowPosition(sdl, client.left, client.top);
    }
    if (w != width || h != height)
    {
        Remember(window.PendingSizes, SIZE{width, height});
        SDL_SetWindowSize(sdl, width, height);
    }
}

void UserSdlPresent(PLATFORM_WINDOW& window)
{
    SDL_Window* sdl = window.Sdl;
    if (sdl == nullptr || window.BackWidth <= 0 || window.BackHeight <= 0)
        return;
    SDL_Surface* target = SDL_GetWindowSurface(sdl);
    if (target == nullptr)
        return;
    SDL_Surface* source =
        SDL_CreateRGBSurfaceWithFormatFrom(window.BackStore.data(), window.BackWidth, window.BackHeight, 32,
                                           window.BackWidth * 4, SDL_PIXELFORMAT_XRGB8888);
    if (source == nullptr)
        return;
    // What the back store does not cover (the display around a full-screen picture) is black.
    if (target->w > window.BackWidth || target->h > window.BackHeight)
    {
        SDL_Rect right{window.BackWidth, 0, target->w - window.BackWidth, target->h};
        SDL_Rect below{0, window.BackHeight, window.BackWidth, target->h - window.BackHeight};
        SDL_FillRect(target, &right, SDL_MapRGB(target->format, 0, 0, 0));
        SDL_FillRect(target, &below, SDL_MapRGB(target->format, 0, 0, 0));
    }
    SDL_Rect place{0, 0, window.BackWidth, window.BackHeight};
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(source, nullptr, target, &place);
    SDL_FreeSurface(source);
    SDL_UpdateWindowSurface(sdl);
}
