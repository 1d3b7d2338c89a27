// PlatformSdl.h - SDL's video subsystem as the stand-ins share it. The window stand-in starts it
// on first need and owns its event queue: events are taken only on the thread SDL video runs on,
// inside PeekMessageW / GetMessageW. Other stand-ins that need SDL events (pads, text
// composition) listen here instead of reading the queue themselves, which would steal the
// window's events.
#pragma once

#include "Win32Types.h"

union SDL_Event;

typedef void (*PLATFORM_SDL_EVENT_LISTENER)(const SDL_Event* event, void* context);

// Called for every SDL event the pump takes, before it is turned into messages. At most 16
// listeners; returns 0, or -1 when full.
int PlatformSdlAddEventListener(PLATFORM_SDL_EVENT_LISTENER listener, void* context);
void PlatformSdlRemoveEventListener(PLATFORM_SDL_EVENT_LISTENER listener, void* context);

// SDL video: started on first need (see PlatformUserTest.h for the test controls).
bool PlatformSdlVideoStarted();
bool PlatformSdlVideoIsUp();
void PlatformSdlPumpEvents();
// The name of SDL's video driver ("x11", "dummy", ...), or "" when video is not up.
const char* PlatformSdlDriverName();
