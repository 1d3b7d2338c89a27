// BenchScreen.cpp - the software screen against its rivals: presenting a 640 x 480 and a
// 1920 x 1080 screen (the library's GDI present into the window, an SDL surface blit and
// pixman_blt of the same size), GraphDraw of 256 x 256 alpha graphs onto the screen (pixman OVER),
// and 32 x 32 colour-keyed sprites per second (SDL's keyed blit, RLE-accelerated).

#include "PlatformUserTest.h"
#include "VuGraphics.h"
#include "VuMemImg.h"
#include "Win32User.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{
// The lambdas in the window link capture nothing, so they reach the window through this global.
// Only one SoftwareScreen may therefore be alive at a time.
HWND g_BenchWindow = nullptr;

LRESULT CALLBACK BenchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Graphics on the software renderer in window mode, with a window of the screen's size.
class SoftwareScreen
{
public:
    SoftwareScreen(int width, int height, int bits)
    {
        // SDL reads this variable when its video subsystem starts, so it is set before the window
        // is created. The dummy driver needs no display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // A benchmark function can be entered several times in one process, and registering the
        // same class name twice fails, hence the once-only flag.
        static bool registered = false;
        if (!registered)
        {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = BenchProc;
            wc.lpszClassName = u"VuBenchScreen";
            RegisterClassExW(&wc);
            registered = true;
        }
        g_BenchWindow = CreateWindowExW(0, u"VuBenchScreen", u"bench", WS_POPUP, 0, 0, width, height, nullptr,
                                        nullptr, nullptr, nullptr);
        ShowWindow(g_BenchWindow, SW_SHOW);
        // Static, because the link is handed over by address and must outlive this constructor.
        // Its first callback reads the global when called, so the same table serves each later
        // window.
        static const SCREEN_WINDOW_LINK link = {
            []() { return g_BenchWindow; }, nullptr, nullptr, []() { return 1; }, nullptr, nullptr, nullptr};
        ScreenSetWindowLink(&link);
        InitImageTables();
        // The window link, tables and requested mode are all in place before GraphicsStart, whose
        // zero result means success.
        ScreenSetRequestedMode(width, height, bits, 0);
        Ok = GraphicsStart() == 0;
    }
    // Runs even when Ok is false. Graphics end and the link is cleared while the window still
    // exists; only then is the window destroyed.
    ~SoftwareScreen()
    {
        GraphicsEnd();
        ScreenSetWindowLink(nullptr);
        DestroyWindow(g_BenchWindow);
        g_BenchWindow = nullptr;
    }
    bool Ok = false;
};

// A given seed yields the same pixels on each run. Without alpha the top byte is forced to 0xFF,
// so 0x00123456 becomes 0xFF123456.
void FillRandom(uint32_t* pixels, size_t count, uint32_t seed, bool alpha)
{
    std::mt19937 random(seed);
    for (size_t i = 0; i < count; ++i)
        pixels[i] = alpha ? random() : (random() | 0xFF000000u);
}

// ---- Present --------------------------------------------------------------------------------------
void PresentVulib(benchmark::State& state, int width, int height)
{
    SoftwareScreen screen(width, height, 32);
    if (!screen.Ok)
    {
        state.SkipWithError("graphics did not start");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ScreenPresent());
    // Four bytes per pixel: a 640 x 480 present counts as 1,228,800 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
}

void PresentSdl(benchmark::State& state, int width, int height)
{
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888);
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888);
    // The pitch is in bytes and may include row padding, so pitch / 4 times the height fills the
    // whole buffer, padding included.
    FillRandom(static_cast<uint32_t*>(source->pixels), static_cast<size_t>(source->pitch / 4) * height, 1,
               false);
    for (auto _ : state)
        benchmark::DoNotOptimize(SDL_BlitSurface(source, nullptr, target, nullptr));
    state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
    SDL_FreeSurface(source);
    SDL_FreeSurface(target);
}

void PresentPixman(benchmark::State& state, int width, int height)
{
    // The target takes its size from source, so source has to stay first in this declaration.
    std::vector<uint32_t> source(static_cast<size_t>(width) * height), target(source.size());
    FillRandom(source.data(), source.size(), 1, false);
    for (auto _ : state)
    {
        // pixman_blt takes its strides in 32-bit units, not bytes, so the plain width is passed.
        benchmark::DoNotOptimize(
            pixman_blt(source.data(), target.data(), width, width, 32, 32, 0, 0, 0, 0, width, height));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
}

// ---- Alpha graphs ---------------------------------------------------------------------------------
int AlphaGraph(int size, uint32_t seed)
{
    RAW_IMAGE raw;
    if (CreateRawImageArgb(size, size, &raw) != 0)
        return -1;
    // Rows are filled one by one because the pitch is in bytes and need not equal size * 4. Adding
    // y to the seed keeps the rows from being identical: seed 7 and size 256 use seeds 7 to 262.
    for (int y = 0; y < size; ++y)
        FillRandom(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(raw.pixels) +
                                               static_cast<intptr_t>(y) * raw.pitch),
                   static_cast<size_t>(size), seed + static_cast<uint32_t>(y), true);
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    params.Raw = &raw;
    const int handle = GraphLoad(&params, 0);
    ReleaseRawImage(&raw);
    return handle;
}

void AlphaDrawVulib(benchmark::State& state)
{
    SoftwareScreen screen(640, 480, 32);
    // No graph is created unless graphics started; both failures end up as a negative handle and
    // share the exit below.
    const int graph = screen.Ok ? AlphaGraph(256, 7) : -1;
    if (graph < 0)
    {
        state.SkipWithError("no graph");
        return;
    }
    StateSetBlend(1, 255);
    int i = 0;
    for (auto _ : state)
    {
        // 640 - 256 = 384 and 480 - 256 = 224, so the remainders keep the whole graph on screen
        // and nothing is clipped. For i = 11 the position is (23, 135).
        benchmark::DoNotOptimize(GraphDraw((i * 37) % 384, (i * 53) % 224, graph, 1));
        ++i;
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}

void AlphaDrawPixman(benchmark::State& state)
{
    std::vector<uint32_t> screenPixels(640 * 480), graphPixels(256 * 256);
    FillRandom(screenPixels.data(), screenPixels.size(), 3, false);
    FillRandom(graphPixels.data(), graphPixels.size(), 7, true);
    // pixman blends premultiplied colour: premultiply the graph once, as the library's load does.
    for (uint32_t& p : graphPixels)
    {
        // Integer division truncates: alpha 128 and red 200 give 25600 / 255 = 100. No channel can
        // exceed its alpha, as premultiplied colour requires.
        const uint32_t a = p >> 24;
        const uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255,
                       b = (p & 0xFF) * a / 255;
        p = a << 24 | r << 16 | g << 8 | b;
    }
    // The images only wrap the vectors' memory, so the vectors must outlive them. Here the stride
    // is in bytes, hence 640 * 4.
    pixman_image_t* target =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, 640, 480, screenPixels.data(), 640 * 4);
    pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, 256, 256, graphPixels.data(), 256 * 4);
    int i = 0;
    for (auto _ : state)
    {
        // The same position sequence as in AlphaDrawVulib, so both draw to the same places.
        pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, target, 0, 0, 0, 0, (i * 37) % 384,
                                 (i * 53) % 224, 256, 256);
        ++i;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
    pixman_image_unref(source);
    pixman_image_unref(target);
}

// ---- Keyed sprites --------------------------------------------------------------------------------
constexpr int kSprites = 1000;

void SpritesVulib(benchmark::State& state)
{
    SoftwareScreen screen(640, 480, 32);
    RAW_IMAGE raw;
    if (!screen.Ok || CreateRawImageXrgb(32, 32, &raw) != 0)
    {
        state.SkipWithError("graphics did not start");
        return;
    }
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            // Pixels outside a disc around (16, 16) get the key colour, black. At x = 16, y = 2
            // gives 196 and is drawn, while y = 1 gives 225 and is keyed. Drawn pixels have red
            // 200, so none of them can be black.
            const bool key = (x - 16) * (x - 16) + (y - 16) * (y - 16) > 200;
            SetRawImagePixel(&raw, x, y, key ? 0 : 200, key ? 0 : x * 8, key ? 0 : y * 8, 255);
        }
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    params.Raw = &raw;
    const int graph = GraphLoad(&params, 0);
    ReleaseRawImage(&raw);
    std::mt19937 random(9);
    std::vector<int> xs(kSprites), ys(kSprites);
    for (int i = 0; i < kSprites; ++i)
    {
        // x runs from -16 to 623 and y from -16 to 463, so some 32-pixel sprites cross an edge and
        // the clipping is timed too.
        xs[i] = static_cast<int>(random() % 640) - 16;
        ys[i] = static_cast<int>(random() % 480) - 16;
    }
    for (auto _ : state)
        for (int i = 0; i < kSprites; ++i)
            benchmark::DoNotOptimize(GraphDraw(xs[i], ys[i], graph, 1));
    state.SetItemsProcessed(state.iterations() * kSprites);
}

void SpritesSdl(benchmark::State& state)
{
    SDL_Surface* sprite = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, 32, SDL_PIXELFORMAT_XRGB8888);
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_XRGB8888);
    auto* pixels = static_cast<uint32_t*>(sprite->pixels);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            const bool key = (x - 16) * (x - 16) + (y - 16) * (y - 16) > 200;
            // The same disc and colours as in SpritesVulib: 0xC8 is red 200, and x * 8 is at most
            // 248, so it stays within its byte.
            pixels[y * (sprite->pitch / 4) + x] = key ? 0xFF000000u : (0xFFC80000u | (x * 8) << 8 | (y * 8));
        }
    // SDL programs blit colour-keyed sprites run-length encoded; SDL encodes on the first blit,
    // which is kept out of the timed loop.
    SDL_SetColorKey(sprite, SDL_TRUE, 0xFF000000u);
    SDL_SetSurfaceRLE(sprite, 1);
    SDL_Rect warmUp = {0, 0, 32, 32};
    SDL_BlitSurface(sprite, nullptr, target, &warmUp);
    std::mt19937 random(9);
    std::vector<SDL_Rect> places(kSprites);
    // Seed 9 with x drawn before y repeats the positions of SpritesVulib; braces guarantee that
    // left-to-right order.
    for (SDL_Rect& r : places)
        r = {static_cast<int>(random() % 640) - 16, static_cast<int>(random() % 480) - 16, 32, 32};
    // Each rectangle is copied because SDL_BlitSurface writes the clipped result back into it.
    // With a reference, a sprite at x = -16 would be stored as x = 0 and drawn elsewhere on the
    // next pass.
    for (auto _ : state)
        for (SDL_Rect r : places)
            benchmark::DoNotOptimize(SDL_BlitSurface(sprite, nullptr, target, &r));
    // Items are sprites here, not pixels as in the alpha benchmarks.
    state.SetItemsProcessed(state.iterations() * kSprites);
    SDL_FreeSurface(sprite);
    SDL_FreeSurface(target);
}
} // namespace

// The second macro argument is just a label for the case; the numbers after it are passed as width
// and height.
BENCHMARK_CAPTURE(PresentVulib, 640x480, 640, 480)->Name("Screen/Present640x480/vulib");
BENCHMARK_CAPTURE(PresentSdl, 640x480, 640, 480)->Name("Screen/Present640x480/SDL");
BENCHMARK_CAPTURE(PresentPixman, 640x480, 640, 480)->Name("Screen/Present640x480/pixman");
BENCHMARK_CAPTURE(PresentVulib, 1920x1080, 1920, 1080)->Name("Screen/Present1920x1080/vulib");
BENCHMARK_CAPTURE(PresentSdl, 1920x1080, 1920, 1080)->Name("Screen/Present1920x1080/SDL");
BENCHMARK_CAPTURE(PresentPixman, 1920x1080, 1920, 1080)->Name("Screen/Present1920x1080/pixman");
BENCHMARK(AlphaDrawVulib)->Name("Screen/GraphDrawAlpha256/vulib");
BENCHMARK(AlphaDrawPixman)->Name("Screen/GraphDrawAlpha256/pixman");
BENCHMARK(SpritesVulib)->Name("Screen/KeyedSprites32/vulib");
BENCHMARK(SpritesSdl)->Name("Screen/KeyedSprites32/SDL");

BENCHMARK_MAIN();
