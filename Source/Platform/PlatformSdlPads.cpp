// PlatformSdlPads.cpp - the pad slots over SDL's joystick and game-controller subsystems, shared
// by the XInput, multimedia-joystick and DirectInput stand-ins (PlatformSdlPads.h).

#include "PlatformSdlPads.h"

#include "Win32Kernel.h"

#include <SDL2/SDL.h>

#include <mutex>
#include <vector>

namespace
{
constexpr uint32_t DEFAULT_RUMBLE_SPAN = 0xFFFF; // SDL's cap of one rumble call, in ms

struct PAD_SLOT
{
    SDL_JoystickID Id = -1; // -1: empty
    bool IsController = false;
    SDL_Joystick* Joystick = nullptr; // opened on first use
    SDL_GameController* Controller = nullptr;
    uint16_t RumbleLow = 0;
    uint16_t RumbleHigh = 0;
    uint64_t RumbleSentAt = 0; // SDL_GetTicks64 of the last rumble call
};

struct PADS_STATE
{
    std::recursive_mutex Lock;
    bool Tried = false;
    bool Up = false;
    bool HapticUp = false;
    bool Pumped = false;
    DWORD LastPump = 0;
    uint32_t RumbleSpan = DEFAULT_RUMBLE_SPAN;
    std::vector<PAD_SLOT> Slots;
    std::vector<int> ControllerSlots;   // pad slot of each controller slot, -1 empty
    int Occupied = 0;                   // slots holding a device
    std::vector<SDL_JoystickID> Listed; // reused by each reconcile
};

PADS_STATE& Pads()
{
    static PADS_STATE state;
    return state;
}

bool StartLocked(PADS_STATE& pads)
{
    if (pads.Tried)
        return pads.Up;
    pads.Tried = true;
    // Without this an unfocused window (every window of the dummy video driver) reads no pad.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // The window's event pump must not update joysticks behind the slots' back, nor fill its
    // queue with joystick events nobody takes: the pads are updated here, when they are read.
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0)
        return false;
    // Force feedback is optional: pads work without it.
    pads.HapticUp = SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    pads.Up = true;
    return true;
}

void CloseSlot(PAD_SLOT& slot)
{
    if (slot.Controller != nullptr)
        SDL_GameControllerClose(slot.Controller); // closes its joystick reference as well
    else if (slot.Joystick != nullptr)
        SDL_JoystickClose(slot.Joystick);
    slot = PAD_SLOT{};
}

int DeviceIndexOf(SDL_JoystickID id)
{
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == id)
            return i;
    return -1;
}

int FirstFree(const std::vector<PAD_SLOT>& slots)
{
    for (size_t i = 0; i < slots.size(); i++)
        if (slots[i].Id == -1)
            return static_cast<int>(i);
    return -1;
}

int FirstFree(const std::vector<int>& slots)
{
    for (size_t i = 0; i < slots.size(); i++)
        if (slots[i] == -1)
            return static_cast<int>(i);
    return -1;
}

// Brings the slots up to date with SDL's device list.
void ReconcileLocked(PADS_STATE& pads)
{
    const int count = SDL_NumJoysticks();
    std::vector<SDL_JoystickID>& listed = pads.Listed;
    listed.clear();
    for (int i = 0; i < count; i++)
        listed.push_back(SDL_JoystickGetDeviceInstanceID(i));

    for (size_t s = 0; s < pads.Slots.size(); s++)
    {
        PAD_SLOT& slot = pads.Slots[s];
        if (slot.Id == -1)
            continue;
        bool present = false;
        for (SDL_JoystickID id : listed)
            present = present || id == slot.Id;
        if (present)
            continue;
        for (int& padIndex : pads.ControllerSlots)
            if (padIndex == static_cast<int>(s))
                padIndex = -1;
        CloseSlot(slot);
    }

    for (int i = 0; i < count; i++)
    {
        const SDL_JoystickID id = listed[static_cast<size_t>(i)];
        if (id < 0)
            continue;
        bool known = false;
        for (const PAD_SLOT& slot : pads.Slots)
            known = known || slot.Id == id;
        if (known)
            continue;
        int index = FirstFree(pads.Slots);
        if (index < 0)
        {
            index = static_cast<int>(pads.Slots.size());
            pads.Slots.emplace_back();
        }
        PAD_SLOT& slot = pads.Slots[static_cast<size_t>(index)];
        slot.Id = id;
        slot.IsController = SDL_IsGameController(i) == SDL_TRUE;
        if (slot.IsController)
        {
            const int user = FirstFree(pads.ControllerSlots);
            if (user < 0)
                pads.ControllerSlots.push_back(index);
            else
                pads.ControllerSlots[static_cast<size_t>(user)] = index;
        }
    }

    while (!pads.Slots.empty() && pads.Slots.back().Id == -1)
        pads.Slots.pop_back();
    pads.Occupied = 0;
    for (const PAD_SLOT& slot : pads.Slots)
        pads.Occupied += slot.Id != -1;
    while (!pads.ControllerSlots.empty() && pads.ControllerSlots.back() == -1)
        pads.ControllerSlots.pop_back();
}

// Opens the slot's device when that was not done yet; false when it cannot be opened now.
bool OpenLocked(PAD_SLOT& slot)
{
    if (slot.Id == -1)
        return false;
    if (slot.Joystick != nullptr)
        return true;
    const int device = DeviceIndexOf(slot.Id);
    if (device < 0)
        return false;
    if (slot.IsController)
    {
        slot.Controller = SDL_GameControllerOpen(device);
        if (slot.Controller != nullptr)
            slot.Joystick = SDL_GameControllerGetJoystick(slot.Controller);
    }
    else
    {
        slot.Joystick = SDL_JoystickOpen(device);
    }
    return slot.Joystick != nullptr;
}

// Starts the subsystems on first need and lists the devices when no pump has done so yet; false
// when SDL's joystick subsystem cannot start.
bool ListedLocked(PADS_STATE& pads)
{
    if (!StartLocked(pads))
        return false;
    if (!pads.Pumped)
        ReconcileLocked(pads);
    return true;
}

PAD_SLOT* SlotLocked(PADS_STATE& pads, int index)
{
    if (!StartLocked(pads))
        return nullptr;
    if (pads.Slots.empty() && !pads.Pumped)
        ReconcileLocked(pads);
    if (index < 0 || index >= static_cast<int>(pads.Slots.size()))
        return nullptr;
    PAD_SLOT& slot = pads.Slots[static_cast<size_t>(index)];
    return OpenLocked(slot) ? &slot : nullptr;
}

int SendRumble(PADS_STATE& pads, PAD_SLOT& slot, uint64_t now)
{
    const bool on = slot.RumbleLow != 0 || slot.RumbleHigh != 0;
    slot.RumbleSentAt = now;
    return SDL_JoystickRumble(slot.Joystick, slot.RumbleLow, slot.RumbleHigh, on ? pads.RumbleSpan : 0) == 0
               ? 0
               : -1;
}

// Before SDL's own time for a rumble runs out, asks again with the same values: SDL then only
// moves the end, and the motors never stop in between.
void RenewRumbleLocked(PADS_STATE& pads)
{
    const uint64_t now = SDL_GetTicks64();
    for (PAD_SLOT& slot : pads.Slots)
        if (slot.Joystick != nullptr && (slot.RumbleLow != 0 || slot.RumbleHigh != 0) &&
            now - slot.RumbleSentAt >= pads.RumbleSpan / 2)
            SendRumble(pads, slot, now);
}

void PumpLocked(PADS_STATE& pads, bool force)
{
    if (!StartLocked(pads))
        return;
    const DWORD now = GetTickCount();
    if (force || !pads.Pumped || now != pads.LastPump)
    {
        RenewRumbleLocked(pads);
        SDL_JoystickUpdate();
        pads.LastPump = now;
        pads.Pumped = true;
        ReconcileLocked(pads);
        return;
    }
    // Within the tick only a changed device count is looked into (virtual devices come and go
    // between updates); a device swapped for another inside one tick is seen at the next.
    if (SDL_NumJoysticks() != pads.Occupied)
        ReconcileLocked(pads);
}
} // namespace

PLATFORM_SDL_PADS_LOCK::PLATFORM_SDL_PADS_LOCK()
{
    Pads().Lock.lock();
}

PLATFORM_SDL_PADS_LOCK::~PLATFORM_SDL_PADS_LOCK()
{
    Pads().Lock.unlock();
}

bool PlatformSdlPadsStarted()
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    return StartLocked(pads);
}

void PlatformSdlPadsPump()
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    PumpLocked(pads, false);
}

void PlatformSdlPadsPumpNow()
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    PumpLocked(pads, true);
}

int PlatformSdlPadCount()
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    return ListedLocked(pads) ? static_cast<int>(pads.Slots.size()) : 0;
}

_SDL_Joystick* PlatformSdlPadJoystick(int index)
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    PAD_SLOT* slot = SlotLocked(pads, index);
    return slot != nullptr ? slot->Joystick : nullptr;
}

_SDL_GameController* PlatformSdlPadController(int index)
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    PAD_SLOT* slot = SlotLocked(pads, index);
    return slot != nullptr ? slot->Controller : nullptr;
}

int PlatformSdlControllerCount()
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    return ListedLocked(pads) ? static_cast<int>(pads.ControllerSlots.size()) : 0;
}

int PlatformSdlControllerPadIndex(int userIndex)
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    if (!ListedLocked(pads))
        return -1;
    if (userIndex < 0 || userIndex >= static_cast<int>(pads.ControllerSlots.size()))
        return -1;
    return pads.ControllerSlots[static_cast<size_t>(userIndex)];
}

_SDL_GameController* PlatformSdlControllerAt(int userIndex)
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    const int index = PlatformSdlControllerPadIndex(userIndex);
    return index >= 0 ? PlatformSdlPadController(index) : nullptr;
}

int PlatformSdlPadRumble(int index, uint16_t lowFrequency, uint16_t highFrequency)
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    PAD_SLOT* slot = SlotLocked(pads, index);
    if (slot == nullptr || !SDL_JoystickGetAttached(slot->Joystick))
        return -1;
    slot->RumbleLow = lowFrequency;
    slot->RumbleHigh = highFrequency;
    if (SendRumble(pads, *slot, SDL_GetTicks64()) != 0)
    {
        // Nothing runs that would need renewing.
        slot->RumbleLow = slot->RumbleHigh = 0;
        return -1;
    }
    return 0;
}

void PlatformSdlPadsSetRumbleSpan(uint32_t milliseconds)
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    pads.RumbleSpan =
        milliseconds == 0 || milliseconds > DEFAULT_RUMBLE_SPAN ? DEFAULT_RUMBLE_SPAN : milliseconds;
}

void PlatformSdlPadsShutdown()
{
    PADS_STATE& pads = Pads();
    std::lock_guard<std::recursive_mutex> lock(pads.Lock);
    for (PAD_SLOT& slot : pads.Slots)
        CloseSlot(slot);
    pads.Slots.clear();
    pads.ControllerSlots.clear();
    pads.Occupied = 0;
    if (pads.Up)
    {
        if (pads.HapticUp)
            SDL_QuitSubSystem(SDL_INIT_HAPTIC);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    }
    pads.Tried = pads.Up = pads.HapticUp = pads.Pumped = false;
    pads.LastPump = 0;
}
