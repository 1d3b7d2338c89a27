// PlatformSdlX11.cpp - Xlib's error handling under SDL's X11 driver, and the raw X events the
// stand-in reads.
//
// Xlib's default handlers end the process: a request on a window another client destroyed
// (BadWindow, BadDrawable) and a connection the server closed (a killed client, a server that
// went away) would exit with status 1 before the application could shut down. Here an error is
// reported and passed over, and a broken connection is only noted; the event path then ends the
// windows through their close message.

#include "PlatformSdlX11.h"

#include <SDL2/SDL.h>

#if __has_include(<X11/Xlib.h>)
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
typedef int (*ERROR_HANDLER)(Display*, XErrorEvent*);
typedef int (*IO_ERROR_HANDLER)(Display*);
typedef void (*IO_ERROR_EXIT_HANDLER)(Display*, void*);

struct X11_STATE
{
    std::mutex Lock;
    bool Started = false;
    ERROR_HANDLER (*SetErrorHandler)(ERROR_HANDLER) = nullptr;
    IO_ERROR_HANDLER (*SetIOErrorHandler)(IO_ERROR_HANDLER) = nullptr;
    void (*SetIOErrorExitHandler)(Display*, IO_ERROR_EXIT_HANDLER, void*) = nullptr;
    std::vector<Display*> Watched;
    std::atomic<bool> Lost{false};
    std::atomic<bool> Abandoned{false};
    std::atomic<bool> LostTaken{false};
};

X11_STATE& X11()
{
    static X11_STATE state;
    return state;
}

int OnError(Display*, XErrorEvent* error)
{
    // A window or drawable that does not exist: another client destroyed it, and its
    // DestroyNotify tells the stand-in; the requests SDL had in flight for it fail meanwhile.
    if (error->error_code == BadWindow || error->error_code == BadDrawable)
        return 0;
    std::fprintf(stderr, "X error %d (request %d.%d, resource 0x%lx) passed over\n", error->error_code,
                 error->request_code, error->minor_code, static_cast<unsigned long>(error->resourceid));
    return 0;
}

int OnIOError(Display*)
{
    X11().Lost = true;
    return 0;
}

// Returning marks the connection broken; Xlib's calls on it then return without doing anything.
void OnIOErrorExit(Display*, void*)
{
    X11().Lost = true;
}

template <typename T> bool Find(void* library, const char* name, T* function)
{
    *function = reinterpret_cast<T>(dlsym(library, name));
    return *function != nullptr;
}
} // namespace

void PlatformSdlX11Start()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0)
        return;
    X11_STATE& x11 = X11();
    {
        std::lock_guard<std::mutex> lock(x11.Lock);
        if (!x11.Started)
        {
            // SDL has loaded Xlib already; only a library that is there is asked.
            void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
            if (library == nullptr)
                return;
            x11.Started = true;
            Find(library, "XSetErrorHandler", &x11.SetErrorHandler);
            Find(library, "XSetIOErrorHandler", &x11.SetIOErrorHandler);
            // Xlib 1.8 and later: before it, a broken connection always ends the process.
            Find(library, "XSetIOErrorExitHandler", &x11.SetIOErrorExitHandler);
            dlclose(library); // SDL keeps it loaded
        }
        x11.Lost = false;
        x11.LostTaken = false;
        x11.Abandoned = false;
        x11.Watched.clear();
    }
    // SDL's own handlers, set around single calls, put back whatever was there before them.
    if (x11.SetErrorHandler != nullptr)
        x11.SetErrorHandler(OnError);
    if (x11.SetIOErrorHandler != nullptr && x11.SetIOErrorExitHandler != nullptr)
        x11.SetIOErrorHandler(OnIOError);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void PlatformSdlX11Watch(SDL_Window* window)
{
    X11_STATE& x11 = X11();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || x11.SetIOErrorExitHandler == nullptr || !SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(x11.Lock);
        if (std::find(x11.Watched.begin(), x11.Watched.end(), info.info.x11.display) != x11.Watched.end())
            return;
        x11.Watched.push_back(info.info.x11.display);
    }
    x11.SetIOErrorExitHandler(info.info.x11.display, OnIOErrorExit, nullptr);
}

uint64_t PlatformSdlX11DestroyedWindow(const SDL_Event& event)
{
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return 0;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    return x.type == DestroyNotify ? x.xdestroywindow.window : 0;
}

uint64_t PlatformSdlX11WindowOf(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

bool PlatformSdlX11Lost()
{
    return X11().Lost;
}

bool PlatformSdlX11TakeLost()
{
    X11_STATE& x11 = X11();
    return x11.Lost && !x11.LostTaken.exchange(true);
}

void PlatformSdlX11Abandon()
{
    X11().Abandoned = true;
}

bool PlatformSdlX11TeardownUnsafe()
{
    X11_STATE& x11 = X11();
    return x11.Lost || x11.Abandoned;
}

#else // no Xlib headers: SDL cannot have an X11 driver worth watching

void PlatformSdlX11Start() {}
void PlatformSdlX11Watch(SDL_Window*) {}
uint64_t PlatformSdlX11DestroyedWindow(const SDL_Event&)
{
    return 0;
}
uint64_t PlatformSdlX11WindowOf(SDL_Window*)
{
    return 0;
}
bool PlatformSdlX11Lost()
{
    return false;
}
bool PlatformSdlX11TakeLost()
{
    return false;
}
void PlatformSdlX11Abandon() {}
bool PlatformSdlX11TeardownUnsafe()
{
    return false;
}

#endif
