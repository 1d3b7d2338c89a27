// PlatformXInput.cpp - xinput1_4.dll on SDL game controllers: user indices are the controller
// slots of PlatformSdlPads.h (the first four game controllers), read through SDL's standard
// controller layout, and the two motors are SDL's rumble.

#include "PlatformModules.h"
#include "PlatformSdlPads.h"
#include "Win32Input.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <mutex>

namespace
{
// Translates the state of an SDL controller into XInput's gamepad form and passes motor speeds the
// other way. Both calls check their arguments, take the pads lock, pump SDL and look up the
// controller, in that order, so the controller is used only while that lock is held.
// XInputGetState then releases the pads lock and compares the reading, under a second lock, with
// the last one of that user to decide the packet number. The closing lines register both functions
// under the DLL's name.
constexpr DWORD XINPUT_ERROR_BAD_ARGUMENTS = 160; // what the platform answers for a bad index

// Kept for each user index, not for each controller: a disconnect resets nothing here, so the
// packet number carries on when a controller is next read at that index.
struct PACKET_STATE
{
    bool Seen = false;
    DWORD Packet = 0;
    XINPUT_GAMEPAD Last = {};
};

struct XINPUT_STANDIN_STATE
{
    std::mutex Lock;
    PACKET_STATE Users[XUSER_MAX_COUNT];
};

XINPUT_STANDIN_STATE& Standin()
{
    static XINPUT_STANDIN_STATE state;
    return state;
}

struct BUTTON_MAP
{
    SDL_GameControllerButton Button;
    WORD Mask;
};

// Buttons missing from this table, such as SDL's guide button, are never reported in wButtons.
const BUTTON_MAP g_Buttons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
    {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
    {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
    {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
    {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
};

// SDL's up is negative, XInput's positive; -(-32768) does not fit and becomes full up.
int16_t ThumbY(Sint16 sdl)
{
    // Full down, 32767, becomes -32767, so -32768 is never returned.
    const int value = -static_cast<int>(sdl);
    return static_cast<int16_t>(value > 32767 ? 32767 : value);
}

// SDL's triggers run 0 to 32,767.
BYTE Trigger(Sint16 sdl)
{
    const int value = sdl < 0 ? 0 : sdl;
    // The division rounds down: 16384 gives 127, 32767 gives 255, and values below 129 give 0.
    return static_cast<BYTE>(value * 255 / 32767);
}

void ReadGamepad(SDL_GameController* controller, XINPUT_GAMEPAD* pad)
{
    std::memset(pad, 0, sizeof(*pad));
    for (const BUTTON_MAP& entry : g_Buttons)
        if (SDL_GameControllerGetButton(controller, entry.Button))
            pad->wButtons = static_cast<WORD>(pad->wButtons | entry.Mask);
    pad->bLeftTrigger = Trigger(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    pad->bRightTrigger = Trigger(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    pad->sThumbLX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
    pad->sThumbLY = ThumbY(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
    pad->sThumbRX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
    pad->sThumbRY = ThumbY(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
}

bool SameGamepad(const XINPUT_GAMEPAD& a, const XINPUT_GAMEPAD& b)
{
    return a.wButtons == b.wButtons && a.bLeftTrigger == b.bLeftTrigger &&
           a.bRightTrigger == b.bRightTrigger && a.sThumbLX == b.sThumbLX && a.sThumbLY == b.sThumbLY &&
           a.sThumbRX == b.sThumbRX && a.sThumbRY == b.sThumbRY;
}

// The attached controller of a user index (under the pads lock), or null.
SDL_GameController* ConnectedController(DWORD userIndex)
{
    SDL_GameController* controller = PlatformSdlControllerAt(static_cast<int>(userIndex));
    // A controller that SDL no longer finds attached counts as not connected, the same as an empty
    // slot.
    return controller != nullptr && SDL_GameControllerGetAttached(controller) ? controller : nullptr;
}
} // namespace

DWORD WINAPI XInputGetState(DWORD userIndex, XINPUT_STATE* state)
{
    // The index is unsigned, so this one comparison also bounds the access to Users below.
    if (userIndex >= XUSER_MAX_COUNT || state == nullptr)
        return XINPUT_ERROR_BAD_ARGUMENTS;
    XINPUT_GAMEPAD pad;
    {
        PLATFORM_SDL_PADS_LOCK lock;
        PlatformSdlPadsPump();
        SDL_GameController* controller = ConnectedController(userIndex);
        // The caller's state is left unwritten on this path, and the user's packet record stays as
        // it was.
        if (controller == nullptr)
            return ERROR_DEVICE_NOT_CONNECTED;
        ReadGamepad(controller, &pad);
    }
    XINPUT_STANDIN_STATE& standin = Standin();
    std::lock_guard<std::mutex> lock(standin.Lock);
    PACKET_STATE& packet = standin.Users[userIndex];
    // Seen makes the first reading count even if it is all zero and so equal to the initial Last;
    // the first packet number is therefore 1. After that an unchanged pad repeats the number,
    // which tells a caller that nothing moved.
    if (!packet.Seen || !SameGamepad(packet.Last, pad))
    {
        packet.Packet++;
        packet.Last = pad;
        packet.Seen = true;
    }
    state->dwPacketNumber = packet.Packet;
    state->Gamepad = pad;
    return ERROR_SUCCESS;
}

DWORD WINAPI XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration)
{
    if (userIndex >= XUSER_MAX_COUNT || vibration == nullptr)
        return XINPUT_ERROR_BAD_ARGUMENTS;
    // Held until return, so the lookup, the index conversion and the rumble call all happen under
    // one lock.
    PLATFORM_SDL_PADS_LOCK lock;
    PlatformSdlPadsPump();
    if (ConnectedController(userIndex) == nullptr)
        return ERROR_DEVICE_NOT_CONNECTED;
    // A controller without motors accepts the call as the platform's does.
    PlatformSdlPadRumble(PlatformSdlControllerPadIndex(static_cast<int>(userIndex)),
                         vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed);
    return ERROR_SUCCESS;
}

namespace
{
// Only functions listed here are handed to the registration below.
const PLATFORM_EXPORT XInputExports[] = {
    PLATFORM_EXPORT_ENTRY(XInputGetState),
    PLATFORM_EXPORT_ENTRY(XInputSetState),
};
} // namespace

PLATFORM_REGISTER_MODULE(XInput, u"xinput1_4.dll", XInputExports);
