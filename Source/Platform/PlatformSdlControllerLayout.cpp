// PlatformSdlControllerLayout.cpp - the Xbox 360 driver's layout of an SDL game controller
// (PlatformSdlControllerLayout.h).

#include "PlatformSdlControllerLayout.h"

#include <SDL2/SDL.h>

namespace
{
// Answers questions about one SDL game controller in the driver's fixed numbering: a caller passes
// a button index or an axis source and gets the state SDL holds at that moment. The d-pad takes
// two steps, first gathered into a hat mask, then turned into an angle. Nothing is kept between
// calls. The table's order is the numbering itself, so moving an entry renumbers a button for
// every caller.
const SDL_GameControllerButton g_DriverButtons[PLATFORM_SDL_CONTROLLER_BUTTONS] = {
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
} // namespace

bool PlatformSdlControllerButton(_SDL_GameController* controller, int index)
{
    // Checked before the table is read: index 10 would already be one past its end.
    if (index < 0 || index >= PLATFORM_SDL_CONTROLLER_BUTTONS)
        return false;
    return SDL_GameControllerGetButton(controller, g_DriverButtons[index]) != 0;
}

int PlatformSdlControllerAxis(_SDL_GameController* controller, int source)
{
    switch (source)
    {
        case PLATFORM_SDL_CONTROLLER_LEFT_X:
            return SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
        case PLATFORM_SDL_CONTROLLER_LEFT_Y:
            return SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
        case PLATFORM_SDL_CONTROLLER_TRIGGERS:
        {
            // Triggers run 0 to 32,767.
            const int left = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
            const int right = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
            // Negative readings count as 0. Left at 32,767 with right at 12,767 gives 20,000; both
            // fully pressed give 0, the same as neither.
            const int value = (left < 0 ? 0 : left) - (right < 0 ? 0 : right);
            return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
        }
        case PLATFORM_SDL_CONTROLLER_RIGHT_X:
            return SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
        case PLATFORM_SDL_CONTROLLER_RIGHT_Y:
            return SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY);
        default:
            return 0;
    }
}

uint8_t PlatformSdlControllerHat(_SDL_GameController* controller)
{
    // Each direction adds its own bit, so up with right equals SDL_HAT_RIGHTUP. Opposite
    // directions are both kept.
    Uint8 hat = SDL_HAT_CENTERED;
    if (SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_DPAD_UP))
        hat |= SDL_HAT_UP;
    if (SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_DPAD_DOWN))
        hat |= SDL_HAT_DOWN;
    if (SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_DPAD_LEFT))
        hat |= SDL_HAT_LEFT;
    if (SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT))
        hat |= SDL_HAT_RIGHT;
    return hat;
}

uint32_t PlatformSdlHatToPov(uint8_t hat, uint32_t centred)
{
    // Whole masks are compared, not single bits, so left, up and right together match no case.
    // Each eighth of a turn adds 4,500: left is six of them, 27,000.
    switch (hat)
    {
        case SDL_HAT_UP:
            return 0;
        case SDL_HAT_RIGHTUP:
            return 4500;
        case SDL_HAT_RIGHT:
            return 9000;
        case SDL_HAT_RIGHTDOWN:
            return 13500;
        case SDL_HAT_DOWN:
            return 18000;
        case SDL_HAT_LEFTDOWN:
            return 22500;
        case SDL_HAT_LEFT:
            return 27000;
        case SDL_HAT_LEFTUP:
            return 31500;
        default:
            return centred;
    }
}
