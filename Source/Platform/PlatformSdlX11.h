// PlatformSdlX11.h - what the stand-in needs from under SDL's X11 video driver: Xlib's own
// reaction to a vanished window or a broken connection (it ends the process) is replaced, and the
// stand-in learns of both, to end its windows the way the platform ends a window.
//
// Xlib is looked up among the libraries SDL has loaded; without the x11 driver (dummy, no X11
// on the machine) every call here does nothing.
#pragma once

#include <cstdint>

struct SDL_Window;
union SDL_Event;

// After SDL video came up: takes over Xlib's error handling and has SDL hand over raw X events.
void PlatformSdlX11Start();
// A new SDL window: a broken connection of its display no longer ends the process.
void PlatformSdlX11Watch(SDL_Window* window);
// The X window an X event says was destroyed, or 0 (not an X event, or another kind).
uint64_t PlatformSdlX11DestroyedWindow(const SDL_Event& event);
// The X window behind an SDL window, or 0.
uint64_t PlatformSdlX11WindowOf(SDL_Window* window);
// True once the X connection broke; SDL's windows can no longer be used then, not even to be
// destroyed (Xlib would spin for ever waiting for their events).
bool PlatformSdlX11Lost();
// True once for each break: the caller ends the windows.
bool PlatformSdlX11TakeLost();
// An SDL window whose X window is gone is let go without SDL's teardown: SDL would first wait
// for the X window's unmapping, which never comes. SDL video is then not ended either (it would
// tear the window down).
void PlatformSdlX11Abandon();
bool PlatformSdlX11TeardownUnsafe();
