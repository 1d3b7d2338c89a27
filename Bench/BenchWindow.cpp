// The per-frame pump with nothing queued (messages, activation ring, per-frame services) beside
// a bare SDL event loop over a window, both on SDL's dummy video driver.

#include "VuLib.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <cstdlib>

static void PumpEmptyVulib(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SetLogDisabled(1);
    SetNoSound(1);
    SetNoGraphics(1);
    SetWindowClassNameW(VU_W("VuBenchWindow"));
    ChangeWindowMode(1);
    if (StartLibrary() != 0)
    {
        state.SkipWithError("the library did not start");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(PumpMessages());
    EndLibrary();
}
BENCHMARK(PumpEmptyVulib)->Name("Window/PumpEmptyQueue/vulib");

static void PumpEmptySdl(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        state.SkipWithError("SDL video did not start");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_SHOWN);
    for (auto _ : state)
    {
        SDL_Event event;
        int count = 0;
        while (SDL_PollEvent(&event))
            count++;
        benchmark::DoNotOptimize(count);
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(PumpEmptySdl)->Name("Window/PumpEmptyQueue/SDL");

BENCHMARK_MAIN();
