// ConvertPixels against SDL_ConvertPixels (5-6-5 <-> 8888, 24 <-> 32 bits) and DXT decoding
// against libsquish, on 1920 x 1080 images. Names: Pixels/Operation/Implementation. The
// "vulib-general" rows run the plain per-pixel rule, to show what the specialised loops buy; the
// "vulib-image" rows add the allocation of the decoded image (fresh pages from the library's
// heap) that DecompressBlockImage makes and the other rows do not. squish::DecompressImage
// spreads its rows over OpenMP threads (OMP_NUM_THREADS=1 measures it on one).

#include "VuBaseImage.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <squish.h>

#include <random>
#include <vector>

namespace
{
// Times repeated conversions and decodes of one fixed input per row, and reports pixels as items
// processed. The index into PAIRS gives ConvertVulib and ConvertSdl the same layouts and the same
// noise, while Blocks gives the three decoders identical compressed data. Inputs and reused
// buffers are made before each timed loop, so their cost stays out of the result. RegisterAll ties
// every row name to its arguments, and main calls it before the benchmark library selects and runs
// the rows.
constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;

// The seed fixes the sequence, and both converters pass 1 with the same byte count, so they read
// identical input. Each 32-bit draw supplies one byte, its lowest.
std::vector<uint8_t> Noise(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> data(bytes);
    std::mt19937 random(seed);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random());
    return data;
}

// SrcBytes and DstBytes are the bytes per pixel of the formats on both sides. Pitches and buffer
// sizes are computed from them, so a value too small for its format would let a conversion run
// past the vectors.
struct PAIR
{
    int (*SrcBuilder)(PIXEL_FORMAT*);
    int (*DstBuilder)(PIXEL_FORMAT*);
    int SrcBytes, DstBytes;
    uint32_t SdlSrc, SdlDst;
};

// The row order is a contract with RegisterAll, which passes bare indices 0 to 3. SDL names its
// 24-bit formats by byte order in memory but its packed ones by bit position, so BGR24 stands
// beside MakeFormatRgb888, and SDL's RGB888 is a 32-bit format with an unused byte.
const PAIR PAIRS[] = {
    {MakeFormatRgb565, MakeFormatArgb8888, 2, 4, SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_ARGB8888},
    {MakeFormatArgb8888, MakeFormatRgb565, 4, 2, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB565},
    {MakeFormatRgb888, MakeFormatXrgb8888, 3, 4, SDL_PIXELFORMAT_BGR24, SDL_PIXELFORMAT_RGB888},
    {MakeFormatXrgb8888, MakeFormatRgb888, 4, 3, SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_BGR24},
};

void ConvertVulib(benchmark::State& state, int pair, int general)
{
    const PAIR& p = PAIRS[pair];
    PIXEL_FORMAT src{}, dst{};
    p.SrcBuilder(&src);
    p.DstBuilder(&dst);
    // Rows are packed without padding: for pair 0 the source pitch is 1920 * 2 = 3840 bytes and
    // the destination pitch 1920 * 4 = 7680.
    const int srcPitch = WIDTH * p.SrcBytes, dstPitch = WIDTH * p.DstBytes;
    std::vector<uint8_t> in = Noise(static_cast<size_t>(srcPitch) * HEIGHT, 1);
    std::vector<uint8_t> out(static_cast<size_t>(dstPitch) * HEIGHT);
    // This switch is global to the library, so it is set just before the loop and cleared after
    // it; left at 1, it would carry over into the rows that run later in the same process.
    g_BaseImage.ConvertGeneralOnly = general;
    for (auto _ : state)
    {
        ConvertPixels(out.data(), dstPitch, &dst, in.data(), srcPitch, &src, nullptr, 0, nullptr, 0, 0, 0, 0,
                      WIDTH, HEIGHT, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    g_BaseImage.ConvertGeneralOnly = 0;
    // One iteration counts 1920 * 1080 = 2,073,600 items, so the reported rate is pixels per
    // second.
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

void ConvertSdl(benchmark::State& state, int pair)
{
    const PAIR& p = PAIRS[pair];
    const int srcPitch = WIDTH * p.SrcBytes, dstPitch = WIDTH * p.DstBytes;
    std::vector<uint8_t> in = Noise(static_cast<size_t>(srcPitch) * HEIGHT, 1);
    std::vector<uint8_t> out(static_cast<size_t>(dstPitch) * HEIGHT);
    for (auto _ : state)
    {
        // SDL takes format codes here, so whatever it derives from them is part of the timed call,
        // whereas ConvertVulib fills its PIXEL_FORMATs before the loop.
        SDL_ConvertPixels(WIDTH, HEIGHT, p.SdlSrc, in.data(), srcPitch, p.SdlDst, out.data(), dstPitch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

// ---- DXT ----------------------------------------------------------------------------------------------

std::vector<uint8_t> Blocks(int compression)
{
    // Compressed from a smooth image, so the blocks look like real ones.
    std::vector<uint8_t> rgba(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    // Red and green are slow ramps that end at 254 (1919 * 255 / 1920 rounds down). Blue and alpha
    // change faster and wrap at 256, which gives the DXT5 alpha blocks varied values to decode.
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
        {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * WIDTH + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / WIDTH);
            p[1] = static_cast<uint8_t>(y * 255 / HEIGHT);
            p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
            p[3] = static_cast<uint8_t>((x + y) & 0xFF);
        }
    // Any compression other than 1 selects DXT5. Range fit is squish's quick colour search; it
    // affects only this untimed preparation and the block contents, which are the same for every
    // decoder.
    int flags = (compression == 1 ? squish::kDxt1 : squish::kDxt5) | squish::kColourRangeFit;
    // The image is 480 x 270 blocks of 4 x 4 pixels: 1,036,800 bytes at 8 per DXT1 block, twice
    // that at 16 per DXT5 block.
    std::vector<uint8_t> blocks(static_cast<size_t>(squish::GetStorageRequirements(WIDTH, HEIGHT, flags)));
    squish::CompressImage(rgba.data(), WIDTH, HEIGHT, blocks.data(), flags);
    return blocks;
}

// Into a buffer made beforehand, as the squish rows do.
void DecodeVulib(benchmark::State& state, int compression)
{
    std::vector<uint8_t> blocks = Blocks(compression);
    std::vector<uint8_t> argb(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    for (auto _ : state)
    {
        DecodeDxtLevel(compression, blocks.data(), WIDTH, HEIGHT, argb.data(), WIDTH * 4);
        benchmark::DoNotOptimize(argb.data());
    }
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

// The whole DecompressBlockImage, with the new image's allocation from the library's heap.
void DecodeVulibImage(benchmark::State& state, int compression)
{
    std::vector<uint8_t> blocks = Blocks(compression);
    // A template that keeps the size and compression but no pixels. It is never handed to the
    // library itself, so each iteration can start from the same description.
    RAW_IMAGE image{};
    image.format.compression = static_cast<uint8_t>(compression);
    image.width = WIDTH;
    image.height = HEIGHT;
    for (auto _ : state)
    {
        // A fresh copy is needed each time because decoding changes the image it is given. The
        // compressed bytes stay owned by the vector and serve every iteration.
        RAW_IMAGE work = image;
        work.pixels = blocks.data();
        DecompressBlockImage(&work, 0);
        benchmark::DoNotOptimize(work.pixels);
        // Releasing inside the loop keeps memory from growing with the iteration count, and puts
        // the cost of the release into this row's time.
        ReleaseRawImage(&work);
    }
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

// The flags name only the block format, since a fit method matters to compression alone. squish
// writes its bytes in R, G, B, A order.
void DecodeSquish(benchmark::State& state, int compression)
{
    std::vector<uint8_t> blocks = Blocks(compression);
    std::vector<uint8_t> rgba(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    int flags = compression == 1 ? squish::kDxt1 : squish::kDxt5;
    for (auto _ : state)
    {
        squish::DecompressImage(rgba.data(), WIDTH, HEIGHT, blocks.data(), flags);
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

// Each lambda fixes the plain integers its function needs: a PAIRS index and the general switch
// for conversions, 1 or 5 for DXT. A name and its numbers are tied together only here, so they
// must be changed together.
void RegisterAll()
{
    benchmark::RegisterBenchmark("Pixels/Convert565To8888/vulib",
                                 [](benchmark::State& state) { ConvertVulib(state, 0, 0); });
    benchmark::RegisterBenchmark("Pixels/Convert565To8888/vulib-general",
                                 [](benchmark::State& state) { ConvertVulib(state, 0, 1); });
    benchmark::RegisterBenchmark("Pixels/Convert565To8888/SDL2",
                                 [](benchmark::State& state) { ConvertSdl(state, 0); });
    benchmark::RegisterBenchmark("Pixels/Convert8888To565/vulib",
                                 [](benchmark::State& state) { ConvertVulib(state, 1, 0); });
    benchmark::RegisterBenchmark("Pixels/Convert8888To565/vulib-general",
                                 [](benchmark::State& state) { ConvertVulib(state, 1, 1); });
    benchmark::RegisterBenchmark("Pixels/Convert8888To565/SDL2",
                                 [](benchmark::State& state) { ConvertSdl(state, 1); });
    benchmark::RegisterBenchmark("Pixels/Convert24To32/vulib",
                                 [](benchmark::State& state) { ConvertVulib(state, 2, 0); });
    benchmark::RegisterBenchmark("Pixels/Convert24To32/vulib-general",
                                 [](benchmark::State& state) { ConvertVulib(state, 2, 1); });
    benchmark::RegisterBenchmark("Pixels/Convert24To32/SDL2",
                                 [](benchmark::State& state) { ConvertSdl(state, 2); });
    benchmark::RegisterBenchmark("Pixels/Convert32To24/vulib",
                                 [](benchmark::State& state) { ConvertVulib(state, 3, 0); });
    benchmark::RegisterBenchmark("Pixels/Convert32To24/vulib-general",
                                 [](benchmark::State& state) { ConvertVulib(state, 3, 1); });
    benchmark::RegisterBenchmark("Pixels/Convert32To24/SDL2",
                                 [](benchmark::State& state) { ConvertSdl(state, 3); });
    benchmark::RegisterBenchmark("Pixels/DecodeDxt1/vulib",
                                 [](benchmark::State& state) { DecodeVulib(state, 1); });
    benchmark::RegisterBenchmark("Pixels/DecodeDxt1/vulib-image",
                                 [](benchmark::State& state) { DecodeVulibImage(state, 1); });
    benchmark::RegisterBenchmark("Pixels/DecodeDxt1/squish",
                                 [](benchmark::State& state) { DecodeSquish(state, 1); });
    benchmark::RegisterBenchmark("Pixels/DecodeDxt5/vulib",
                                 [](benchmark::State& state) { DecodeVulib(state, 5); });
    benchmark::RegisterBenchmark("Pixels/DecodeDxt5/vulib-image",
                                 [](benchmark::State& state) { DecodeVulibImage(state, 5); });
    benchmark::RegisterBenchmark("Pixels/DecodeDxt5/squish",
                                 [](benchmark::State& state) { DecodeSquish(state, 5); });
}
} // namespace

// Registration must come before RunSpecifiedBenchmarks, which sees only the rows known by then.
// Initialize goes ahead of the run as well, so that command-line options such as a name filter
// take effect.
int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
