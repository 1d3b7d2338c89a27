// TestVirtualPads.h - SDL virtual joysticks for the pad tests: a game controller in SDL's standard
// layout or a plain joystick, moved through SDL's own virtual-device calls (so the values reach
// the stand-ins through the same path a real device's do) and recording every rumble SDL sends.
#pragma once

#include "PlatformSdlPads.h"

#include <SDL2/SDL.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The two motor values of one rumble (low frequency, high frequency).
using MOTORS = std::pair<uint16_t, uint16_t>;

class VIRTUAL_PAD
{
public:
    struct RUMBLE
    {
        uint16_t Low, High;
        uint64_t Ticks; // SDL_GetTicks64 when SDL sent it
    };

    // A game controller: axes and buttons numbered as SDL_GameControllerAxis / Button.
    static VIRTUAL_PAD* Controller(const char* name = "Virtual Controller")
    {
        return new VIRTUAL_PAD(SDL_JOYSTICK_TYPE_GAMECONTROLLER, name, SDL_CONTROLLER_AXIS_MAX,
                               SDL_CONTROLLER_BUTTON_MAX, 0);
    }
    static VIRTUAL_PAD* Joystick(const char* name, int axes, int buttons, int hats)
    {
        return new VIRTUAL_PAD(SDL_JOYSTICK_TYPE_UNKNOWN, name, axes, buttons, hats);
    }

    ~VIRTUAL_PAD() { Detach(); }
    VIRTUAL_PAD(const VIRTUAL_PAD&) = delete;
    VIRTUAL_PAD& operator=(const VIRTUAL_PAD&) = delete;

    bool Attached() const { return Handle != nullptr; }

    // The values take effect at SDL's next joystick update (the stand-ins' pump).
    void Axis(int axis, int16_t value) { SDL_JoystickSetVirtualAxis(Handle, axis, value); }
    void Button(int button, bool down) { SDL_JoystickSetVirtualButton(Handle, button, down ? 1 : 0); }
    void Hat(int hat, uint8_t value) { SDL_JoystickSetVirtualHat(Handle, hat, value); }

    // Unplugs the device (SDL sees it go at once).
    void Detach()
    {
        if (Handle == nullptr)
            return;
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; i++)
            if (SDL_JoystickGetDeviceInstanceID(i) == Id)
            {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        SDL_JoystickClose(Handle);
        Handle = nullptr;
    }

    std::vector<RUMBLE> Rumbles()
    {
        std::lock_guard<std::mutex> lock(RumbleLock);
        return RumbleLog;
    }
    void ClearRumbles()
    {
        std::lock_guard<std::mutex> lock(RumbleLock);
        RumbleLog.clear();
    }
    // The last rumble SDL sent ({0, 0} when none).
    MOTORS LastRumble()
    {
        std::lock_guard<std::mutex> lock(RumbleLock);
        if (RumbleLog.empty())
            return {0, 0};
        return {RumbleLog.back().Low, RumbleLog.back().High};
    }

    SDL_JoystickID Id = -1;
    SDL_Joystick* Handle = nullptr;
    std::string Name;

private:
    VIRTUAL_PAD(SDL_JoystickType type, const char* name, int axes, int buttons, int hats) : Name(name)
    {
        if (!PlatformSdlPadsStarted())
            return;
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = static_cast<Uint16>(type);
        desc.naxes = static_cast<Uint16>(axes);
        desc.nbuttons = static_cast<Uint16>(buttons);
        desc.nhats = static_cast<Uint16>(hats);
        desc.name = Name.c_str();
        desc.userdata = this;
        desc.Rumble = OnRumble;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            return;
        Id = SDL_JoystickGetDeviceInstanceID(index);
        Handle = SDL_JoystickOpen(index);
    }

    static int SDLCALL OnRumble(void* user, Uint16 low, Uint16 high)
    {
        VIRTUAL_PAD* pad = static_cast<VIRTUAL_PAD*>(user);
        std::lock_guard<std::mutex> lock(pad->RumbleLock);
        pad->RumbleLog.push_back(RUMBLE{low, high, SDL_GetTicks64()});
        return 0;
    }

    std::mutex RumbleLock;
    std::vector<RUMBLE> RumbleLog;
};
