// PlatformSdlControllerLayout.h - an SDL game controller laid out as the platform's Xbox 360
// driver shows one to the joystick interfaces (the multimedia joystick calls and DirectInput):
// ten buttons A, B, X, Y, LB, RB, Back, Start, left stick, right stick in that order, the two
// sticks and the triggers as axes, the d-pad as the point of view. Every stand-in that shows a
// controller as a joystick reads it through here, so they cannot drift apart.
#pragma once

#include <cstdint>

struct _SDL_GameController;

// The name the driver gives every controller: a program that reads XInput as well tells by it that
// a joystick is one of the controllers XInput reports.
inline constexpr char16_t PLATFORM_SDL_CONTROLLER_NAME[] = u"Controller (XBOX 360 For Windows)";

// The driver's buttons, in its order.
constexpr int PLATFORM_SDL_CONTROLLER_BUTTONS = 10;
// Whether button `index` of the driver's order is down (false for an index outside it).
bool PlatformSdlControllerButton(_SDL_GameController* controller, int index);

// Where the driver's axes come from. The triggers share one axis: the left moves it up, the
// right down, both together leave it where the difference puts it.
enum PLATFORM_SDL_CONTROLLER_AXIS
{
    PLATFORM_SDL_CONTROLLER_LEFT_X,
    PLATFORM_SDL_CONTROLLER_LEFT_Y,
    PLATFORM_SDL_CONTROLLER_TRIGGERS,
    PLATFORM_SDL_CONTROLLER_RIGHT_X,
    PLATFORM_SDL_CONTROLLER_RIGHT_Y,
    PLATFORM_SDL_CONTROLLER_AXES // how many there are
};
// The axis in SDL's range -32,768..32,767 (0 for a source outside the list).
int PlatformSdlControllerAxis(_SDL_GameController* controller, int source);

// The d-pad as an SDL hat value (SDL_HAT_*).
uint8_t PlatformSdlControllerHat(_SDL_GameController* controller);
// An SDL hat value as a point of view in hundredths of a degree clockwise from up; `centred` for
// a hat at rest and for the combinations that point nowhere (up and down together).
uint32_t PlatformSdlHatToPov(uint8_t hat, uint32_t centred);
