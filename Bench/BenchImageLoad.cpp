// Loading PNG, JPEG, BMP and TGA files from memory: the library's reader chain against
// stb_image and SDL2_image on the same files. Names: ImageLoad/<format>/<implementation>; every
// benchmark reports the file size and the pixels per second.
//
// The files are made once at start-up from one 1024 x 768 picture (gradients, soft shapes and a
// little noise, so the compressed formats have something to do): PNG RGB and RGBA, baseline JPEG
// (quality 90), BMP 24- and 32-bit, TGA 32-bit plain and run-length encoded.

#include "VuBaseImage.h"
#include "VuFile.h"
#include "VuImageRead.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Encodes a generated picture into several formats in memory with stb_image_write, then times
// three decoders on each result. Files owns the encoded bytes in a static vector, and the
// registered benchmarks keep pointers into it, so the vector must not change once Register has
// run. main starts the library's memory and image tables before any decoding and takes everything
// down in reverse order after the last benchmark.
constexpr int WIDTH = 1024;
constexpr int HEIGHT = 768;

struct FILE_CASE
{
    std::string Name;
    // Named outright because a TGA file has no signature by which SDL2_image could recognise it.
    const char* SdlType; // for IMG_LoadTyped_RW
    Bytes Data;
};

// Write callback for stb_image_write, whose context is the Bytes to fill. An encoder may hand over
// its output in several pieces, so each call appends.
void AppendBytes(void* context, void* data, int size)
{
    Bytes* out = static_cast<Bytes*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Returns tightly packed rows of 3 or 4 bytes per pixel. The noise restarts from the same value on
// each call, so the RGB and RGBA pictures have identical colours and differ only in the alpha
// channel.
Bytes Picture(int channels)
{
    Bytes pixels(static_cast<size_t>(WIDTH) * HEIGHT * channels);
    uint32_t noise = 12345;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
        {
            // Wraps modulo 2^32, which is well defined for unsigned arithmetic.
            noise = noise * 1664525 + 1013904223;
            const double dx = x - WIDTH * 0.6, dy = y - HEIGHT * 0.4;
            // Runs from 0 to 1 in circles around a point right of and above the centre; one full
            // wave is 2 pi times 23, about 145 pixels.
            const double ring = 0.5 + 0.5 * std::sin(std::sqrt(dx * dx + dy * dy) / 23.0);
            uint8_t* p = pixels.data() + (static_cast<size_t>(y) * WIDTH + x) * channels;
            // Keeps the top three bits, a value from 0 to 7.
            const int n = static_cast<int>(noise >> 29);
            // The terms are chosen to stay inside a byte: red reaches at most 127 + 100 + 7 = 234,
            // green 127 + 60 + 7 = 194, and blue lies between 40 and 183.
            p[0] = static_cast<uint8_t>(x * 255 / WIDTH / 2 + ring * 100 + n);
            p[1] = static_cast<uint8_t>(y * 255 / HEIGHT / 2 + ring * 60 + n);
            p[2] = static_cast<uint8_t>(((x + y) & 255) / 4 + 120 - ring * 80);
            if (channels == 4)
                p[3] = static_cast<uint8_t>(ring * 255);
        }
    return pixels;
}

// The files are encoded on the first call; later calls return the same vector, so the addresses of
// its elements stay valid for the benchmarks.
std::vector<FILE_CASE>& Files()
{
    static std::vector<FILE_CASE> files = []
    {
        std::vector<FILE_CASE> list;
        const Bytes rgb = Picture(3);
        const Bytes rgba = Picture(4);
        // Runs one encoder into a fresh buffer. Empty output counts as failure: the case is
        // reported on stderr and left out, so no benchmark is registered for it.
        auto add = [&](const char* name, const char* type, auto write)
        {
            FILE_CASE file{name, type, {}};
            write(&file.Data);
            if (file.Data.empty())
                std::fprintf(stderr, "BenchImageLoad: could not make the %s file\n", name);
            else
                list.push_back(std::move(file));
        };
        // The last argument of the PNG writer is the distance between rows in bytes, here 1024 * 3
        // = 3072.
        add("PNG-RGB", "PNG",
            [&](Bytes* out)
            { stbi_write_png_to_func(AppendBytes, out, WIDTH, HEIGHT, 3, rgb.data(), WIDTH * 3); });
        add("PNG-RGBA", "PNG",
            [&](Bytes* out)
            { stbi_write_png_to_func(AppendBytes, out, WIDTH, HEIGHT, 4, rgba.data(), WIDTH * 4); });
        add("JPEG", "JPG",
            [&](Bytes* out) { stbi_write_jpg_to_func(AppendBytes, out, WIDTH, HEIGHT, 3, rgb.data(), 90); });
        add("BMP-24", "BMP",
            [&](Bytes* out) { stbi_write_bmp_to_func(AppendBytes, out, WIDTH, HEIGHT, 3, rgb.data()); });
        add("BMP-32", "BMP",
            [&](Bytes* out) { stbi_write_bmp_to_func(AppendBytes, out, WIDTH, HEIGHT, 4, rgba.data()); });
        add("TGA-32", "TGA",
            [&](Bytes* out)
            {
                // This is a global switch of stb_image_write, so both TGA cases set it themselves
                // and don't depend on their order.
                stbi_write_tga_with_rle = 0;
                stbi_write_tga_to_func(AppendBytes, out, WIDTH, HEIGHT, 4, rgba.data());
            });
        add("TGA-32-RLE", "TGA",
            [&](Bytes* out)
            {
                stbi_write_tga_with_rle = 1;
                stbi_write_tga_to_func(AppendBytes, out, WIDTH, HEIGHT, 4, rgba.data());
            });
        return list;
    }();
    return files;
}

// kIsRate makes the benchmark library divide the total by the measured time: 100 passes of 786432
// pixels in half a second are reported as 157286400 per second.
void Report(benchmark::State& state, const FILE_CASE& file)
{
    state.counters["file_bytes"] = static_cast<double>(file.Data.size());
    state.counters["pixels_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * WIDTH * HEIGHT, benchmark::Counter::kIsRate);
}

// Opening the stream, decoding, closing and releasing the pixels are all timed, once per
// iteration; the parameters are set up once for the whole run.
void LoadVulib(benchmark::State& state, const FILE_CASE* file)
{
    LOAD_IMAGE_PARAMS params;
    InitLoadImageParams(&params);
    for (auto _ : state)
    {
        STREAM stream;
        OpenMemoryImageStream(&stream, file->Data.data(), file->Data.size());
        // Starts zeroed in each pass, so nothing of the previous, already released picture carries
        // over.
        RAW_IMAGE image{};
        if (ReadImageStream(&params, &stream, &image) != 0)
            state.SkipWithError("the reader chain failed");
        stream.Ops.Close(stream.Data);
        benchmark::DoNotOptimize(image.pixels);
        ReleaseRawImage(&image);
    }
    Report(state, *file);
}

void LoadStb(benchmark::State& state, const FILE_CASE* file)
{
    for (auto _ : state)
    {
        int w = 0, h = 0, n = 0;
        // The final 0 asks for the file's own channel count, so no conversion is added to the
        // decoding.
        stbi_uc* pixels =
            stbi_load_from_memory(file->Data.data(), static_cast<int>(file->Data.size()), &w, &h, &n, 0);
        if (pixels == nullptr)
            state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    Report(state, *file);
}

void LoadSdlImage(benchmark::State& state, const FILE_CASE* file)
{
    for (auto _ : state)
    {
        SDL_RWops* rw = SDL_RWFromConstMem(file->Data.data(), static_cast<int>(file->Data.size()));
        // The 1 hands rw over to SDL2_image, which closes it on success and on failure alike, so
        // it must not be closed here.
        SDL_Surface* surface = IMG_LoadTyped_RW(rw, 1, file->SdlType);
        if (surface == nullptr)
            state.SkipWithError("SDL2_image failed");
        benchmark::DoNotOptimize(surface);
        SDL_FreeSurface(surface);
    }
    Report(state, *file);
}

// Adds three benchmarks per file. The pointer passed on is to the element in the static vector,
// not to a loop copy, because it is used only later, when the benchmarks run.
bool Register()
{
    for (const FILE_CASE& file : Files())
    {
        benchmark::RegisterBenchmark(("ImageLoad/" + file.Name + "/vulib").c_str(), LoadVulib, &file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ImageLoad/" + file.Name + "/stb_image").c_str(), LoadStb, &file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ImageLoad/" + file.Name + "/SDL2_image").c_str(), LoadSdlImage, &file)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    SetLogDisabled(1);
    MemoryStart();
    InitImageTables();
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    Register();
    // Removes the options it knows from argv, so what remains counts as unrecognised in the next
    // check.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    IMG_Quit();
    EndImageTables();
    MemoryEnd();
    return 0;
}
