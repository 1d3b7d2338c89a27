// TestVirtualPads.h - SDL virtual joysticks for the pad tests: a game controller in SDL's standard
// layout or a plain joystick, moved through SDL's own virtual-device calls (so the values reach
// the stand-ins through the same path a real device's do) and recording every rumble SDL sends.
#pragma once

#include "PlatformSdlPads.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The platform's Xbox 360 driver numbers a controller's buttons in this order: button n of the
// joystick interfaces is the SDL button at n. Written out here, apart from the stand-ins' own
// table, so that the tests check that table instead of repeating it.
inline const SDL_GameControllerButton XBOX_BUTTON_ORDER[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
};
constexpr int XBOX_BUTTONS = static_cast<int>(sizeof(XBOX_BUTTON_ORDER) / sizeof(XBOX_BUTTON_ORDER[0]));

// The two motor values of one rumble (low frequency, high frequency).
using MOTORS = std::pair<uint16_t, uint16_t>;

// What a pad is made with besides its kind, name and counts.
struct VIRTUAL_PAD_OPTIONS
{
    uint16_t Vendor = 0;
    uint16_t Product = 0;
    SDL_JoystickType PlainType = SDL_JOYSTICK_TYPE_UNKNOWN; // what a plain joystick says it is
    // False: the device has no motors (SDL reports that it cannot rumble).
    bool Rumble = true;
    // The pad slots are brought up to date after the attach, the detach and every change, for
    // tests that read through calls which update at most once per tick.
    bool PumpOnChange = false;
};

class VIRTUAL_PAD
{
public:
    struct RUMBLE
    {
        uint16_t Low, High;
        uint64_t Ticks; // SDL_GetTicks64 when SDL sent it
    };

    // A game controller: axes and buttons numbered as SDL_GameControllerAxis / Button.
    static VIRTUAL_PAD* Controller(const char* name = "Virtual Controller",
                                   const VIRTUAL_PAD_OPTIONS& options = {})
    {
        return new VIRTUAL_PAD(SDL_JOYSTICK_TYPE_GAMECONTROLLER, name, SDL_CONTROLLER_AXIS_MAX,
                               SDL_CONTROLLER_BUTTON_MAX, 0, options);
    }
    static VIRTUAL_PAD* Joystick(const char* name, int axes, int buttons, int hats,
                                 const VIRTUAL_PAD_OPTIONS& options = {})
    {
        return new VIRTUAL_PAD(options.PlainType, name, axes, buttons, hats, options);
    }

    ~VIRTUAL_PAD() { Detach(); }
    VIRTUAL_PAD(const VIRTUAL_PAD&) = delete;
    VIRTUAL_PAD& operator=(const VIRTUAL_PAD&) = delete;

    bool Attached() const { return Handle != nullptr; }

    // The values take effect at SDL's next joystick update (the stand-ins' pump).
    void Axis(int axis, int16_t value)
    {
        SDL_JoystickSetVirtualAxis(Handle, axis, value);
        Changed();
    }
    void Button(int button, bool down)
    {
        SDL_JoystickSetVirtualButton(Handle, button, down ? 1 : 0);
        Changed();
    }
    void Hat(int hat, uint8_t value)
    {
        SDL_JoystickSetVirtualHat(Handle, hat, value);
        Changed();
    }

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
        Changed();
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
    VIRTUAL_PAD(SDL_JoystickType type, const char* name, int axes, int buttons, int hats,
                const VIRTUAL_PAD_OPTIONS& options)
        : Name(name), PumpOnChange(options.PumpOnChange)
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
        desc.vendor_id = options.Vendor;
        desc.product_id = options.Product;
        desc.name = Name.c_str();
        desc.userdata = this;
        if (options.Rumble)
            desc.Rumble = OnRumble;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            return;
        Id = SDL_JoystickGetDeviceInstanceID(index);
        Handle = SDL_JoystickOpen(index);
        Changed();
    }

    void Changed()
    {
        if (PumpOnChange)
            PlatformSdlPadsPumpNow();
    }

    static int SDLCALL OnRumble(void* user, Uint16 low, Uint16 high)
    {
        VIRTUAL_PAD* pad = static_cast<VIRTUAL_PAD*>(user);
        std::lock_guard<std::mutex> lock(pad->RumbleLock);
        pad->RumbleLog.push_back(RUMBLE{low, high, SDL_GetTicks64()});
        return 0;
    }

    const bool PumpOnChange;
    std::mutex RumbleLock;
    std::vector<RUMBLE> RumbleLog;
};

// The pads a test made: each is unplugged when the list lets it go.
using VIRTUAL_PADS = std::vector<std::unique_ptr<VIRTUAL_PAD>>;

// Keeps `pad` in `pads` and checks that SDL took it.
inline VIRTUAL_PAD* KeepPad(VIRTUAL_PADS& pads, VIRTUAL_PAD* pad)
{
    EXPECT_TRUE(pad->Attached()) << SDL_GetError();
    pads.emplace_back(pad);
    return pad;
}
