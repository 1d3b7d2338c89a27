// PlatformSdlPads.h - SDL's joystick and game-controller subsystems as the pad stand-ins share
// them (XInput, the multimedia joystick calls, DirectInput's game controllers).
//
// The subsystems start on first need, apart from SDL video, with background joystick events on
// (an unfocused window still reads pads). Joystick events are not queued and SDL's event pump
// does not update joysticks: the state is brought up to date by PlatformSdlPadsPump, which the
// stand-ins call before they read, at most once per millisecond tick (of GetTickCount), so a
// frame's reads of several pads cost one update.
//
// Slots. Every device SDL lists gets a slot the first time it is seen: the first free one, else
// a new one at the end (so a fresh start numbers them in SDL's order). A slot keeps its number
// while its device stays attached; when the device goes away the slot is emptied (its handle
// closed) and the next new device takes it - as a system numbers its joysticks and controller
// ports. Game controllers have a second numbering of their own, made the same way: XInput's user
// indices.
//
// Threads. Every call takes the pads lock. A handle returned here stays valid only while the
// lock is held: callers that read through it hold a PLATFORM_SDL_PADS_LOCK around the call and
// the reads (the lock is recursive), so another thread's pump cannot close it under them.
#pragma once

#include <cstdint>

struct _SDL_Joystick;
struct _SDL_GameController;

// False when SDL's joystick subsystem cannot start (then no pad is ever listed).
bool PlatformSdlPadsStarted();
// Updates SDL's joystick state unless that was done in this tick already, renews running rumble
// and brings the slots up to date with SDL's device list.
void PlatformSdlPadsPump();
// Same, now, whatever the tick (tests that change a virtual pad and read it at once).
void PlatformSdlPadsPumpNow();

// Devices by slot. Each is opened on first use and kept open until it goes away.
int PlatformSdlPadCount();                                // slots, the trailing empty ones dropped
_SDL_Joystick* PlatformSdlPadJoystick(int index);         // null when empty, gone or not openable
_SDL_GameController* PlatformSdlPadController(int index); // null: not a game controller
// The game controllers alone, by controller slot: XInput's user indices.
int PlatformSdlControllerCount();
_SDL_GameController* PlatformSdlControllerAt(int userIndex); // null: empty slot or beyond the count
int PlatformSdlControllerPadIndex(int userIndex);            // its pad slot, -1 for none

// Rumble of a pad slot's two motors (low frequency = the left, strong motor). SDL ends every
// rumble after a capped time; the pump renews it until it is set to 0/0. -1 when the slot has no
// device or the device cannot rumble.
int PlatformSdlPadRumble(int index, uint16_t lowFrequency, uint16_t highFrequency);

// The rumble time asked of SDL per call (renewed at half of it); 0 restores the default, SDL's
// cap of 0xFFFF ms. Tests shorten it to see the renewal.
void PlatformSdlPadsSetRumbleSpan(uint32_t milliseconds);
// Ends the subsystems (tests); the next need starts them again.
void PlatformSdlPadsShutdown();

class PLATFORM_SDL_PADS_LOCK
{
public:
    PLATFORM_SDL_PADS_LOCK();
    ~PLATFORM_SDL_PADS_LOCK();
    PLATFORM_SDL_PADS_LOCK(const PLATFORM_SDL_PADS_LOCK&) = delete;
    PLATFORM_SDL_PADS_LOCK& operator=(const PLATFORM_SDL_PADS_LOCK&) = delete;
};
