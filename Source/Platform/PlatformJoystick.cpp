// PlatformJoystick.cpp - winmm's multimedia joystick calls (joyGetDevCapsW, joyGetPosEx) on the
// pad slots of PlatformSdlPads.h: joystick id = slot, so every SDL joystick, game controllers
// included, in SDL's order.
//
// A plain joystick is passed through: its first six axes are X, Y, Z, R, U, V, its first hat the
// point of view, its first 32 buttons the button bits. A game controller is shown the way the
// platform's own driver shows an Xbox 360 controller (PlatformSdlControllerLayout.h), whose name
// it also takes (so that a program that reads XInput as well can tell it is the same device): X
// and Y the left stick, Z both triggers (left above the centre, right below), R and U the right
// stick's Y and X, the d-pad as the point of view and ten buttons A, B, X, Y, LB, RB, Back,
// Start, LS, RS.

#include "PlatformModules.h"
#include "PlatformSdlControllerLayout.h"
#include "PlatformSdlPads.h"
#include "PlatformUnicode.h"
#include "Win32Input.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

namespace
{
constexpr UINT MAX_JOYSTICKS = 16; // joyGetNumDevs of the platform
constexpr int MAX_AXES = 6;
constexpr int MAX_BUTTONS = 32;
constexpr DWORD AXIS_CENTRE = 0x7FFF;

// -32,768..32,767 onto 0..0xFFFF with 0 at the centre 0x7FFF: both ends are reached exactly.
DWORD Axis(int value)
{
    if (value < -32768)
        value = -32768;
    if (value > 32767)
        value = 32767;
    if (value < 0)
        return static_cast<DWORD>((value + 32768) * 0x7FFF / 32768);
    return AXIS_CENTRE + static_cast<DWORD>(value * 0x8000 / 32767);
}

DWORD PovFromHat(Uint8 hat)
{
    return PlatformSdlHatToPov(hat, JOY_POVCENTERED);
}

// Copies at most MAXPNAMELEN - 1 units and never half a surrogate pair.
void CopyName(WCHAR* to, const std::u16string& from)
{
    size_t length = from.size() < MAXPNAMELEN - 1 ? from.size() : MAXPNAMELEN - 1;
    if (length < from.size() && length > 0 && from[length - 1] >= 0xD800 && from[length - 1] <= 0xDBFF)
        length--;
    for (size_t i = 0; i < length; i++)
        to[i] = from[i];
    to[length] = 0;
}

struct POSITION
{
    DWORD Axes[MAX_AXES];
    DWORD Pov;
    DWORD Buttons;
};

void ReadController(SDL_GameController* controller, POSITION* position)
{
    // X, Y, Z, R, U: the left stick, the triggers, then the right stick's Y before its X.
    const int sources[PLATFORM_SDL_CONTROLLER_AXES] = {
        PLATFORM_SDL_CONTROLLER_LEFT_X, PLATFORM_SDL_CONTROLLER_LEFT_Y, PLATFORM_SDL_CONTROLLER_TRIGGERS,
        PLATFORM_SDL_CONTROLLER_RIGHT_Y, PLATFORM_SDL_CONTROLLER_RIGHT_X};
    for (int i = 0; i < PLATFORM_SDL_CONTROLLER_AXES; i++)
        position->Axes[i] = Axis(PlatformSdlControllerAxis(controller, sources[i]));
    position->Axes[5] = AXIS_CENTRE;
    position->Pov = PovFromHat(PlatformSdlControllerHat(controller));
    position->Buttons = 0;
    for (int i = 0; i < PLATFORM_SDL_CONTROLLER_BUTTONS; i++)
        if (PlatformSdlControllerButton(controller, i))
            position->Buttons |= 1u << i;
}

void ReadJoystick(SDL_Joystick* joystick, POSITION* position)
{
    const int axes = SDL_JoystickNumAxes(joystick);
    for (int i = 0; i < MAX_AXES; i++)
        position->Axes[i] = i < axes ? Axis(SDL_JoystickGetAxis(joystick, i)) : AXIS_CENTRE;
    position->Pov =
        SDL_JoystickNumHats(joystick) > 0 ? PovFromHat(SDL_JoystickGetHat(joystick, 0)) : JOY_POVCENTERED;
    position->Buttons = 0;
    const int buttons = SDL_JoystickNumButtons(joystick);
    for (int i = 0; i < buttons && i < MAX_BUTTONS; i++)
        if (SDL_JoystickGetButton(joystick, i))
            position->Buttons |= 1u << i;
}

// Brings the pads up to date and returns the attached joystick of an id, or null. The caller
// holds the pads lock for as long as it reads through the handle.
SDL_Joystick* AttachedJoystick(UINT_PTR id)
{
    PlatformSdlPadsPump();
    SDL_Joystick* joystick = PlatformSdlPadJoystick(static_cast<int>(id));
    return joystick != nullptr && SDL_JoystickGetAttached(joystick) ? joystick : nullptr;
}

int CountBits(DWORD bits)
{
    int count = 0;
    for (; bits != 0; bits &= bits - 1)
        count++;
    return count;
}
} // namespace

UINT WINAPI joyGetDevCapsW(UINT_PTR id, LPJOYCAPSW caps, UINT size)
{
    if (caps == nullptr || size == 0 || id >= MAX_JOYSTICKS)
        return JOYERR_PARMS;
    JOYCAPSW result = {};
    {
        PLATFORM_SDL_PADS_LOCK lock;
        // An id without a device is not a valid id to the platform's capability query.
        SDL_Joystick* joystick = AttachedJoystick(id);
        if (joystick == nullptr)
            return JOYERR_PARMS;
        SDL_GameController* controller = PlatformSdlPadController(static_cast<int>(id));
        int axes, buttons;
        bool pov;
        if (controller != nullptr)
        {
            CopyName(result.szPname, PLATFORM_SDL_CONTROLLER_NAME);
            axes = PLATFORM_SDL_CONTROLLER_AXES;
            buttons = PLATFORM_SDL_CONTROLLER_BUTTONS;
            pov = true;
        }
        else
        {
            const char* name = SDL_JoystickName(joystick);
            std::u16string wide;
            if (name != nullptr)
                PlatformUtf8ToUtf16(name, std::strlen(name), wide);
            CopyName(result.szPname, wide);
            axes = SDL_JoystickNumAxes(joystick);
            buttons = SDL_JoystickNumButtons(joystick);
            pov = SDL_JoystickNumHats(joystick) > 0;
        }
        axes = axes < 0 ? 0 : axes > MAX_AXES ? MAX_AXES : axes;
        buttons = buttons < 0 ? 0 : buttons > MAX_BUTTONS ? MAX_BUTTONS : buttons;
        result.wMid = SDL_JoystickGetVendor(joystick);
        result.wPid = SDL_JoystickGetProduct(joystick);
        result.wNumAxes = static_cast<UINT>(axes);
        result.wNumButtons = static_cast<UINT>(buttons);
        result.wCaps = (axes > 2 ? JOYCAPS_HASZ : 0) | (axes > 3 ? JOYCAPS_HASR : 0) |
                       (axes > 4 ? JOYCAPS_HASU : 0) | (axes > 5 ? JOYCAPS_HASV : 0) |
                       (pov ? JOYCAPS_HASPOV : 0);
    }
    result.wXmax = result.wYmax = result.wZmax = result.wRmax = result.wUmax = result.wVmax = 0xFFFF;
    result.wPeriodMin = 10;
    result.wPeriodMax = 1000;
    result.wMaxAxes = MAX_AXES;
    result.wMaxButtons = MAX_BUTTONS;
    CopyName(result.szRegKey, u"DINPUT.DLL");
    std::memcpy(caps, &result, size < sizeof(result) ? size : sizeof(result));
    return JOYERR_NOERROR;
}

UINT WINAPI joyGetPosEx(UINT id, LPJOYINFOEX info)
{
    if (info == nullptr || info->dwSize < sizeof(JOYINFOEX) || id >= MAX_JOYSTICKS)
        return JOYERR_PARMS;
    POSITION position;
    {
        PLATFORM_SDL_PADS_LOCK lock;
        SDL_Joystick* joystick = AttachedJoystick(id);
        if (joystick == nullptr)
            return JOYERR_UNPLUGGED;
        SDL_GameController* controller = PlatformSdlPadController(static_cast<int>(id));
        if (controller != nullptr)
            ReadController(controller, &position);
        else
            ReadJoystick(joystick, &position);
    }
    const DWORD flags = info->dwFlags;
    DWORD* const fields[MAX_AXES] = {&info->dwXpos, &info->dwYpos, &info->dwZpos,
                                     &info->dwRpos, &info->dwUpos, &info->dwVpos};
    const DWORD axisFlags[MAX_AXES] = {JOY_RETURNX, JOY_RETURNY, JOY_RETURNZ,
                                       JOY_RETURNR, JOY_RETURNU, JOY_RETURNV};
    for (int i = 0; i < MAX_AXES; i++)
        if (flags & axisFlags[i])
            *fields[i] = position.Axes[i];
    if (flags & JOY_RETURNPOV)
        info->dwPOV = position.Pov;
    if (flags & JOY_RETURNBUTTONS)
    {
        info->dwButtons = position.Buttons;
        info->dwButtonNumber = static_cast<DWORD>(CountBits(position.Buttons));
    }
    return JOYERR_NOERROR;
}
