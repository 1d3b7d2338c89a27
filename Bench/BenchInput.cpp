// One frame's input refresh - the keyboard state, the mouse position and buttons, and four pads
// (SDL virtual game controllers) - through the library beside the same reads made straight on
// SDL, both on SDL's dummy video driver.
//
// What is measured. The library reads each device at most once per millisecond tick and answers
// from what it read for the rest of the tick; a loop of frames inside one tick would measure
// only those cached answers. So every iteration moves the platform's millisecond clock on by
// one: each frame is a full refresh (the key table read, the pads' one SDL joystick update and
// four controller reads, the scaling), as a game running at any frame rate pays it once a frame.
// The SDL side does the same work a frame needs there: one joystick update and, for four
// controllers, the six axes and the fifteen buttons the library's state is built from.

#include "PlatformSdlPads.h"
#include "PlatformTest.h"
#include "VuInput.h"
#include "VuLib.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

int GetJoypadState(int pad, JOYPAD_STATE* state);

namespace
{
constexpr int PAD_COUNT = 4;

// Four virtual controllers for the whole run, slightly deflected so that no read is trivially 0.
bool AttachControllers()
{
    static bool attached = false;
    if (attached)
        return true;
    if (!PlatformSdlPadsStarted())
        return false;
    for (int i = 0; i < PAD_COUNT; i++)
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Bench Controller";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            return false;
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(20000 + i));
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, -20000);
        SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
        // Kept open for the run: the virtual device lives as long as the process.
    }
    SDL_JoystickUpdate();
    attached = true;
    return true;
}

void FrameRefreshVulib(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!AttachControllers())
    {
        state.SkipWithError("SDL virtual controllers are not available");
        return;
    }
    SetLogDisabled(1);
    SetNoSound(1);
    SetNoGraphics(1);
    SetWindowClassNameW(VU_W("VuBenchInput"));
    ChangeWindowMode(1);
    if (StartLibrary() != 0)
    {
        state.SkipWithError("the library did not start");
        return;
    }
    if (GetJoypadNum() != PAD_COUNT)
    {
        state.SkipWithError("the library did not find the four controllers");
        EndLibrary();
        return;
    }
    int64_t tick = 0;
    uint8_t keys[256];
    JOYPAD_STATE pad;
    for (auto _ : state)
    {
        PlatformTestSetClockOffset(++tick); // a new millisecond: every device is read again
        GetKeyStateAll(keys);
        int x, y;
        GetMousePosition(&x, &y);
        int sum = GetMouseButtons() + x + y + keys[0x1E];
        for (int p = 1; p <= PAD_COUNT; p++)
        {
            sum += GetPadInput(p);
            GetJoypadState(p, &pad);
            sum += pad.X + pad.Ry + pad.Buttons[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    PlatformTestSetClockOffset(0);
    EndLibrary();
}

void FrameRefreshSdl(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!AttachControllers() || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        state.SkipWithError("SDL did not start");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_SHOWN);
    std::vector<SDL_GameController*> controllers;
    for (int i = 0; i < SDL_NumJoysticks() && static_cast<int>(controllers.size()) < PAD_COUNT; i++)
        if (SDL_IsGameController(i))
            controllers.push_back(SDL_GameControllerOpen(i));
    if (static_cast<int>(controllers.size()) != PAD_COUNT)
        state.SkipWithError("SDL did not list the four controllers");
    for (auto _ : state)
    {
        SDL_JoystickUpdate();
        int count = 0;
        const Uint8* keys = SDL_GetKeyboardState(&count);
        int x, y;
        int sum = static_cast<int>(SDL_GetMouseState(&x, &y)) + x + y + keys[SDL_SCANCODE_A];
        for (SDL_GameController* controller : controllers)
        {
            for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; axis++)
                sum += SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis));
            for (int button = 0; button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT; button++)
                sum += SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button));
        }
        benchmark::DoNotOptimize(sum);
    }
    for (SDL_GameController* controller : controllers)
        SDL_GameControllerClose(controller);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
} // namespace

BENCHMARK(FrameRefreshVulib)->Name("Input/FrameRefresh/vulib");
BENCHMARK(FrameRefreshSdl)->Name("Input/FrameRefresh/sdl2");

BENCHMARK_MAIN();
