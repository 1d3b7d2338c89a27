// BenchMemImg.cpp - software-image drawing against SDL2's software blitter and pixman, op by op,
// at 640 x 480 and 1920 x 1080. Names: MemImg/<Op>-<W>x<H>/<vulib|SDL2|pixman|memcpy>; an op that
// a rival lacks (subtract in both, colour keys in pixman) has no entry for it.
//
// Sources are sprite-like: runs of transparent (key or alpha 0), opaque and, for alpha images,
// partly transparent pixels, so keyed and run-table blits do the work games give them.

#include "VuMemImg.h"
#include "VuMemory.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
// Runs a table of drawing operations through the library, SDL2 and pixman at two sizes, all on the
// same generated pixels. main turns each row of Ops into one benchmark per size and
// implementation, and the settings structs tell RunVulib, RunSdl and RunPixman what to prepare.
// Each of these builds its images first and then times only the drawing call, counting destination
// pixels as items. A row is a fair comparison only while its settings describe the same operation
// for each implementation.
constexpr uint32_t kKey32 = 0xFFFF00FF;
// The same magenta in 5-6-5 form: red 31, green 0 and blue 31 give 31 << 11 | 31 = 0xF81F.
constexpr uint16_t kKey565 = 0xF81F;

// Sprite-like coverage of pixel (x, y): 0 transparent, 1 opaque, 2 partly transparent.
int Coverage(int x, int y)
{
    // Blocks of 23 by 5 pixels share one value from 0 to 9, which makes horizontal runs. Pixel
    // (50, 12) gives (2 * 7 + 2 * 3) % 10 = 0, transparent; (0, 5) gives 3, opaque; (0, 15) gives
    // 9, partly transparent.
    const int band = ((x / 23) * 7 + (y / 5) * 3) % 10;
    return band < 3 ? 0 : band < 8 ? 1 : 2;
}

struct PIXELS
{
    // Width is also the row length of the three arrays: pixel (x, y) is at y * Width + x in each.
    int Width, Height;
    std::vector<uint32_t> Argb; // straight alpha, following Coverage
    // The key can only hide a pixel or show it, so partly transparent pixels are stored here as
    // opaque ones.
    std::vector<uint32_t> Keyed32;
    std::vector<uint16_t> Keyed565;
};

// The seed depends only on the size, 640 * 31 + 480 = 20320 for the small one, so every
// implementation draws identical pixels at a given size.
PIXELS MakePixels(int width, int height)
{
    PIXELS p{width, height, {}, {}, {}};
    std::mt19937 random(width * 31 + height);
    p.Argb.resize(static_cast<size_t>(width) * height);
    p.Keyed32.resize(p.Argb.size());
    p.Keyed565.resize(p.Argb.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint32_t rgb = random() & 0xFFFFFF;
            const int c = Coverage(x, y);
            // Partly transparent pixels get 32 to 223, so they never coincide with the two
            // extremes.
            const uint32_t alpha = c == 0 ? 0 : c == 1 ? 255 : 32 + random() % 192;
            const size_t i = static_cast<size_t>(y) * width + x;
            p.Argb[i] = alpha << 24 | rgb;
            p.Keyed32[i] = c == 0 ? kKey32 : (0xFF000000u | rgb);
            // Drops the low bits of each channel: 0x406080 becomes red 8, green 24, blue 16, which
            // packs to 0x4310.
            const uint16_t v565 =
                static_cast<uint16_t>(((rgb >> 19) & 31) << 11 | ((rgb >> 10) & 63) << 5 | ((rgb >> 3) & 31));
            // Dropping bits can turn a visible colour into the key, as with 0xFA03FC, which packs
            // to 0xF81F. Such a pixel is stored as black, or it would vanish in the keyed blits.
            p.Keyed565[i] = c == 0 ? kKey565 : (v565 == kKey565 ? 0 : v565);
        }
    return p;
}

// ==== vulib ======================================================================================
struct VULIB_CASE
{
    // The defaults describe a plain 32-bit copy, so a row of the table sets only what differs from
    // that.
    int Kind = MEMIMG_KIND_32;
    int SourceAlpha = 0;
    // Used twice, as the source image's own key setting and as an argument of the blit calls.
    int Keyed = 0;
    int Runs = 0;
    int Mode = MEMIMG_BLEND_NONE;
    int Param = 255;
    uint32_t Bright = 0xFFFFFF;
    int Stretch = 0; // source of half the size, stretched to the whole destination
    int Fill = 0;
};

// Writes the source pixels straight into the image in one of three layouts, chosen by kind and
// alpha. For a half-size source it is given smaller dimensions but still indexes by the full
// p.Width, so it copies the upper left quarter of the picture.
void FillSource(MEMIMG* image, const PIXELS& p, const VULIB_CASE& c, int width, int height)
{
    for (int y = 0; y < height; ++y)
    {
        // The pitch counts bytes, so the row address is worked out on a byte pointer and cast to
        // the pixel type afterwards.
        uint8_t* row = image->pixels + static_cast<intptr_t>(y) * image->base->pitch;
        for (int x = 0; x < width; ++x)
        {
            const size_t i = static_cast<size_t>(y) * p.Width + x;
            if (c.Kind == MEMIMG_KIND_32)
                reinterpret_cast<uint32_t*>(row)[x] = c.SourceAlpha ? p.Argb[i] : p.Keyed32[i];
            else if (c.SourceAlpha)
            {
                // A 5-6-5 source with alpha takes 32 bits per pixel, with alpha in bits 16 to 23
                // above the packed colour. 0x80FF8040 becomes 0x0080FC08: alpha 0x80, red 31,
                // green 32, blue 8.
                const uint32_t a = p.Argb[i];
                reinterpret_cast<uint32_t*>(row)[x] =
                    (a >> 24) << 16 | ((a >> 19) & 31) << 11 | ((a >> 10) & 63) << 5 | ((a >> 3) & 31);
            }
            else
                reinterpret_cast<uint16_t*>(row)[x] = p.Keyed565[i];
        }
    }
}

void RunVulib(benchmark::State& state, int width, int height, VULIB_CASE c)
{
    const PIXELS p = MakePixels(width, height);
    MEMIMG dst{}, src{};
    const int sw = c.Stretch ? width / 2 : width, sh = c.Stretch ? height / 2 : height;
    MemImgInitTables();
    MemImgCreate(&dst, width, height, -1, 0, c.Kind, 0, 0, 0, nullptr);
    // A non-zero background gives the blending operations something to combine with.
    MemImgFillRect(&dst, nullptr, c.Kind == MEMIMG_KIND_32 ? 0xFF406080u : 0x4210u);
    // The key is given in the image's own pixel format, so it has to follow the kind just as the
    // pixels do.
    MemImgCreate(&src, sw, sh, -1, c.Kind == MEMIMG_KIND_32 ? kKey32 : kKey565, c.Kind, 0, c.SourceAlpha, 1,
                 nullptr);
    FillSource(&src, p, c, sw, sh);
    src.base->use_color_key = c.Keyed;
    // Comes after the pixels and the key setting are in place, so the rebuild sees their final
    // state.
    MemImgRebuildWorkBuffers(&src);
    // Written after the rebuild, so the choice made by the table row stands whatever the rebuild
    // left in this field.
    src.base->runs_valid = c.Runs;
    // Blend mode and brightness are set without naming an image, so they outlive a run. Each run
    // sets both and takes nothing over from the operation before it.
    MemImgSetBlendMode(c.Mode, c.Param);
    MemImgSetBright(c.Bright);
    const MEMIMG_RECT whole = {0, 0, width, height};
    for (auto _ : state)
    {
        // Fill is tested first and Stretch second, so a row with both would only fill. The choice
        // is the same in every pass of a run.
        if (c.Fill)
            MemImgFillBox(&dst, &whole, 0x123456);
        else if (c.Stretch)
            MemImgBlitStretched(&dst, &src, &whole, c.Keyed, nullptr);
        else
            MemImgBlit(&dst, &src, 0, 0, c.Keyed, nullptr);
        benchmark::ClobberMemory();
    }
    // Counts destination pixels, 307200 per pass at 640 x 480, even when a stretched source holds
    // only a quarter as many.
    state.SetItemsProcessed(state.iterations() * width * height);
    MemImgRelease(&src);
    MemImgRelease(&dst);
    MemImgInitTables();
}

// ==== SDL2 =======================================================================================
struct SDL_CASE
{
    // SDL's RGB888 is a 32-bit layout with an unused top byte, which is why the Keyed32 words can
    // be stored in it directly.
    Uint32 SrcFormat = SDL_PIXELFORMAT_RGB888, DstFormat = SDL_PIXELFORMAT_RGB888;
    SDL_BlendMode Blend = SDL_BLENDMODE_NONE;
    int AlphaMod = 255;
    Uint32 ColorMod = 0xFFFFFF;
    int Keyed = 0, Rle = 0, Stretch = 0, Fill = 0;
};

void RunSdl(benchmark::State& state, int width, int height, SDL_CASE c)
{
    const PIXELS p = MakePixels(width, height);
    const int sw = c.Stretch ? width / 2 : width, sh = c.Stretch ? height / 2 : height;
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, c.DstFormat);
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormat(0, sw, sh, 32, c.SrcFormat);
    SDL_FillRect(dst, nullptr, SDL_MapRGB(dst->format, 0x40, 0x60, 0x80));
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
        {
            uint8_t* row = static_cast<uint8_t*>(src->pixels) + static_cast<intptr_t>(y) * src->pitch;
            // Steps by the full width even when the source is half as wide, picking the same upper
            // left quarter as FillSource.
            const size_t i = static_cast<size_t>(y) * width + x;
            if (c.SrcFormat == SDL_PIXELFORMAT_RGB565)
                reinterpret_cast<uint16_t*>(row)[x] = p.Keyed565[i];
            else if (c.SrcFormat == SDL_PIXELFORMAT_ARGB8888)
                reinterpret_cast<uint32_t*>(row)[x] = p.Argb[i];
            else
                reinterpret_cast<uint32_t*>(row)[x] = p.Keyed32[i];
        }
    // Set even for plain copies, because SDL turns blending on by default for surfaces with an
    // alpha channel.
    SDL_SetSurfaceBlendMode(src, c.Blend);
    SDL_SetSurfaceAlphaMod(src, static_cast<Uint8>(c.AlphaMod));
    // Splits the packed colour, so 0xC08040 becomes 192, 128 and 64. White, the default, leaves
    // the pixels unchanged.
    SDL_SetSurfaceColorMod(src, (c.ColorMod >> 16) & 0xFF, (c.ColorMod >> 8) & 0xFF, c.ColorMod & 0xFF);
    if (c.Keyed)
        SDL_SetColorKey(src, SDL_TRUE, c.SrcFormat == SDL_PIXELFORMAT_RGB565 ? kKey565 : kKey32);
    // This only requests the encoding. SDL builds it when the surface is next blitted, so that
    // work falls into the first pass of the loop.
    if (c.Rle)
        SDL_SetSurfaceRLE(src, 1);
    // Not const, because SDL_BlitScaled writes the clipped rectangle back into it; as it covers
    // the destination exactly, it stays the same.
    SDL_Rect whole = {0, 0, width, height};
    for (auto _ : state)
    {
        if (c.Fill)
            SDL_FillRect(dst, nullptr, 0x123456);
        else if (c.Stretch)
            SDL_BlitScaled(src, nullptr, dst, &whole);
        else
            SDL_BlitSurface(src, nullptr, dst, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
}

// ==== pixman =====================================================================================
struct PIXMAN_CASE
{
    // The defaults copy the source over the destination, without a mask.
    pixman_format_code_t SrcFormat = PIXMAN_x8r8g8b8, DstFormat = PIXMAN_x8r8g8b8;
    pixman_op_t Op = PIXMAN_OP_SRC;
    // Takes precedence: when this is 0 or more, MaskColor is ignored.
    int MaskAlpha = -1;     // a solid mask of this alpha (0-255); -1 none
    uint32_t MaskColor = 0; // a component-alpha solid mask (bright); 0 none
    int Stretch = 0, Fill = 0;
};

void RunPixman(benchmark::State& state, int width, int height, PIXMAN_CASE c)
{
    const PIXELS p = MakePixels(width, height);
    const int sw = c.Stretch ? width / 2 : width, sh = c.Stretch ? height / 2 : height;
    const int dstBpp = PIXMAN_FORMAT_BPP(c.DstFormat), srcBpp = PIXMAN_FORMAT_BPP(c.SrcFormat);
    // Rounds each row up to a multiple of 16 bytes, which also meets pixman's demand for whole
    // 32-bit words. A row of 50 pixels at 16 bits has 100 bytes and gets 112.
    const int dstStride = (width * dstBpp / 8 + 15) / 16 * 16, srcStride = (sw * srcBpp / 8 + 15) / 16 * 16;
    // The vectors own the pixels and the pixman images merely point into them, so they must
    // outlive the images released at the end. The size is in 32-bit words, hence the division by
    // 4.
    std::vector<uint32_t> dstBits(static_cast<size_t>(dstStride) * height / 4);
    std::vector<uint32_t> srcBits(static_cast<size_t>(srcStride) * sh / 4);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
        {
            const size_t i = static_cast<size_t>(y) * width + x;
            uint8_t* row = reinterpret_cast<uint8_t*>(srcBits.data()) + static_cast<intptr_t>(y) * srcStride;
            if (srcBpp == 16)
                reinterpret_cast<uint16_t*>(row)[x] = p.Keyed565[i];
            else if (c.SrcFormat == PIXMAN_a8r8g8b8)
            {
                // pixman takes premultiplied alpha.
                const uint32_t a = p.Argb[i] >> 24;
                // Multiplies each channel by its alpha and rounds down: 200 at alpha 128 becomes
                // 25600 / 255 = 100.
                const uint32_t r = ((p.Argb[i] >> 16) & 0xFF) * a / 255,
                               g = ((p.Argb[i] >> 8) & 0xFF) * a / 255, b = (p.Argb[i] & 0xFF) * a / 255;
                reinterpret_cast<uint32_t*>(row)[x] = a << 24 | r << 16 | g << 8 | b;
            }
            else
                reinterpret_cast<uint32_t*>(row)[x] = p.Keyed32[i];
        }
    pixman_image_t* dst = pixman_image_create_bits(c.DstFormat, width, height, dstBits.data(), dstStride);
    pixman_image_t* src = pixman_image_create_bits(c.SrcFormat, sw, sh, srcBits.data(), srcStride);
    pixman_image_t* mask = nullptr;
    if (c.MaskAlpha >= 0)
    {
        // Multiplying by 257 spreads 8 bits over pixman's 16, so 128 becomes 0x8080 and 255
        // becomes exactly 0xFFFF. Without component alpha only the mask's alpha counts, so the
        // colours may stay 0.
        const pixman_color_t colour = {0, 0, 0, static_cast<uint16_t>(c.MaskAlpha * 257)};
        mask = pixman_image_create_solid_fill(&colour);
    }
    else if (c.MaskColor != 0)
    {
        const pixman_color_t colour = {static_cast<uint16_t>(((c.MaskColor >> 16) & 0xFF) * 257),
                                       static_cast<uint16_t>(((c.MaskColor >> 8) & 0xFF) * 257),
                                       static_cast<uint16_t>((c.MaskColor & 0xFF) * 257), 0xFFFF};
        mask = pixman_image_create_solid_fill(&colour);
        // Makes each channel of the mask scale the same channel of the source; otherwise the
        // mask's alpha, which is full, would apply to all of them and nothing would darken.
        pixman_image_set_component_alpha(mask, 1);
    }
    if (c.Stretch)
    {
        pixman_transform_t transform;
        // The transform leads from destination to source coordinates, so doubling the size needs a
        // scale of 0.5, not 2: destination column 100 reads source column 50.
        pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(sw) / width),
                                    pixman_double_to_fixed(double(sh) / height));
        pixman_image_set_transform(src, &transform);
        // Takes one source pixel for each destination pixel, without mixing neighbours.
        pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    for (auto _ : state)
    {
        // Writes to the pixel memory itself, not through dst, and takes the stride in 32-bit
        // words: 2560 bytes are passed as 640.
        if (c.Fill)
            pixman_fill(dstBits.data(), dstStride / 4, dstBpp, 0, 0, width, height, 0x123456);
        else
            pixman_image_composite32(c.Op, src, mask, dst, 0, 0, 0, 0, 0, 0, width, height);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
    if (mask != nullptr)
        pixman_image_unref(mask);
    pixman_image_unref(src);
    pixman_image_unref(dst);
}

// Copies as many bytes as a 32-bit image of this size holds, 1228800 at 640 x 480, as a yardstick
// for Copy32.
void RunMemcpy(benchmark::State& state, int width, int height)
{
    // Filling both vectors touches their memory before timing starts. a must be declared first,
    // since its size is used for b.
    std::vector<uint32_t> a(static_cast<size_t>(width) * height, 1), b(a.size(), 2);
    for (auto _ : state)
    {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

// ==== The table of ops ===========================================================================
struct OP
{
    const char* Name;
    VULIB_CASE Vulib;
    // When false, no SDL2 benchmark is registered and the Sdl settings are never read; HasPixman
    // does the same for pixman.
    bool HasSdl;
    SDL_CASE Sdl;
    bool HasPixman;
    PIXMAN_CASE Pixman;
};

// Builds the table. Each row starts from the default settings and changes only the fields its
// operation needs, in step for each implementation that takes part.
std::vector<OP> Ops()
{
    std::vector<OP> ops;
    {
        // All settings stay at their defaults. main looks for this name to add the memcpy entry,
        // so renaming the row here alone would lose it.
        OP op{"Copy32", {}, true, {}, true, {}};
        ops.push_back(op);
    }
    {
        OP op{"Copy565", {}, true, {}, true, {}};
        op.Vulib.Kind = MEMIMG_KIND_565;
        op.Sdl.SrcFormat = op.Sdl.DstFormat = SDL_PIXELFORMAT_RGB565;
        op.Pixman.SrcFormat = op.Pixman.DstFormat = PIXMAN_r5g6b5;
        ops.push_back(op);
    }
    {
        OP op{"ConstantAlpha32", {}, true, {}, true, {}};
        op.Vulib.Mode = MEMIMG_BLEND_ALPHA;
        // Half transparency reaches each side in its own way: as the blend parameter here, as the
        // surface's alpha modifier in SDL, and as a solid mask under the OVER operator in pixman.
        op.Vulib.Param = 128;
        op.Sdl.Blend = SDL_BLENDMODE_BLEND;
        op.Sdl.AlphaMod = 128;
        op.Pixman.Op = PIXMAN_OP_OVER;
        op.Pixman.MaskAlpha = 128;
        ops.push_back(op);
    }
    {
        OP op{"Add32", {}, true, {}, true, {}};
        op.Vulib.Mode = MEMIMG_BLEND_ADD;
        op.Sdl.Blend = SDL_BLENDMODE_ADD;
        op.Pixman.Op = PIXMAN_OP_ADD;
        ops.push_back(op);
    }
    {
        OP op{"Subtract32", {}, false, {}, false, {}};
        op.Vulib.Mode = MEMIMG_BLEND_SUB;
        ops.push_back(op);
    }
    {
        OP op{"Multiply32", {}, true, {}, true, {}};
        op.Vulib.Mode = MEMIMG_BLEND_MUL;
        op.Sdl.Blend = SDL_BLENDMODE_MUL;
        op.Pixman.Op = PIXMAN_OP_MULTIPLY;
        ops.push_back(op);
    }
    {
        OP op{"PixelAlpha8888", {}, true, {}, true, {}};
        op.Vulib.SourceAlpha = 1;
        op.Sdl.SrcFormat = SDL_PIXELFORMAT_ARGB8888;
        op.Sdl.Blend = SDL_BLENDMODE_BLEND;
        op.Pixman.SrcFormat = PIXMAN_a8r8g8b8;
        op.Pixman.Op = PIXMAN_OP_OVER;
        ops.push_back(op);
    }
    {
        OP op{"PixelAlpha565", {}, true, {}, true, {}};
        // The destination is 5-6-5 for all three. The library's source holds a 5-6-5 colour with
        // alpha in 32-bit words, while SDL and pixman read 8-bit channels and convert as they
        // blend.
        op.Vulib.Kind = MEMIMG_KIND_565;
        op.Vulib.SourceAlpha = 1;
        op.Sdl.SrcFormat = SDL_PIXELFORMAT_ARGB8888;
        op.Sdl.DstFormat = SDL_PIXELFORMAT_RGB565;
        op.Sdl.Blend = SDL_BLENDMODE_BLEND;
        op.Pixman.SrcFormat = PIXMAN_a8r8g8b8;
        op.Pixman.DstFormat = PIXMAN_r5g6b5;
        op.Pixman.Op = PIXMAN_OP_OVER;
        ops.push_back(op);
    }
    {
        // SDL's run-length encoding of alpha surfaces is the rival of the run table.
        OP op{"PixelAlphaRuns8888", {}, true, {}, false, {}};
        op.Vulib.SourceAlpha = 1;
        op.Vulib.Runs = 1;
        op.Sdl.SrcFormat = SDL_PIXELFORMAT_ARGB8888;
        op.Sdl.Blend = SDL_BLENDMODE_BLEND;
        op.Sdl.Rle = 1;
        ops.push_back(op);
    }
    {
        OP op{"ColourKey32", {}, true, {}, false, {}};
        op.Vulib.Keyed = 1;
        op.Sdl.Keyed = 1;
        ops.push_back(op);
    }
    {
        OP op{"ColourKeyRuns32", {}, true, {}, false, {}};
        // Differs from ColourKey32 only in the run table here and the run-length encoding in SDL,
        // so the two rows together show what those gain.
        op.Vulib.Keyed = 1;
        op.Vulib.Runs = 1;
        op.Sdl.Keyed = 1;
        op.Sdl.Rle = 1;
        ops.push_back(op);
    }
    {
        OP op{"ColourKeyRuns565", {}, true, {}, false, {}};
        op.Vulib.Kind = MEMIMG_KIND_565;
        op.Vulib.Keyed = 1;
        op.Vulib.Runs = 1;
        op.Sdl.SrcFormat = op.Sdl.DstFormat = SDL_PIXELFORMAT_RGB565;
        op.Sdl.Keyed = 1;
        op.Sdl.Rle = 1;
        ops.push_back(op);
    }
    {
        OP op{"Bright32", {}, true, {}, true, {}};
        // Scales red by about three quarters, green by half and blue by a quarter. SDL gets the
        // same value as a colour modifier and pixman as a component-alpha mask.
        op.Vulib.Bright = 0xC08040;
        op.Sdl.ColorMod = 0xC08040;
        op.Pixman.MaskColor = 0xC08040;
        ops.push_back(op);
    }
    {
        OP op{"Stretch2x32", {}, true, {}, true, {}};
        op.Vulib.Stretch = op.Sdl.Stretch = op.Pixman.Stretch = 1;
        ops.push_back(op);
    }
    {
        OP op{"Fill32", {}, true, {}, true, {}};
        op.Vulib.Fill = op.Sdl.Fill = op.Pixman.Fill = 1;
        ops.push_back(op);
    }
    return ops;
}
} // namespace

int main(int argc, char** argv)
{
    // The benchmarks create their library images only while RunSpecifiedBenchmarks runs, so the
    // memory layer has to be up before it and may end only afterwards.
    MemoryStart();
    const int sizes[][2] = {{640, 480}, {1920, 1080}};
    for (const OP& op : Ops())
        for (const auto& size : sizes)
        {
            const int w = size[0], h = size[1];
            const std::string base =
                std::string("MemImg/") + op.Name + "-" + std::to_string(w) + "x" + std::to_string(h) + "/";
            // The settings are copied because the lambdas run later, when the temporary table
            // returned by Ops no longer exists.
            const VULIB_CASE v = op.Vulib;
            benchmark::RegisterBenchmark((base + "vulib").c_str(),
                                         [=](benchmark::State& s) { RunVulib(s, w, h, v); });
            if (op.HasSdl)
            {
                const SDL_CASE c = op.Sdl;
                benchmark::RegisterBenchmark((base + "SDL2").c_str(),
                                             [=](benchmark::State& s) { RunSdl(s, w, h, c); });
            }
            if (op.HasPixman)
            {
                const PIXMAN_CASE c = op.Pixman;
                benchmark::RegisterBenchmark((base + "pixman").c_str(),
                                             [=](benchmark::State& s) { RunPixman(s, w, h, c); });
            }
            // Name is a char pointer, so it is wrapped in a string to compare the text and not the
            // address.
            if (std::string(op.Name) == "Copy32")
                benchmark::RegisterBenchmark((base + "memcpy").c_str(),
                                             [=](benchmark::State& s) { RunMemcpy(s, w, h); });
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MemoryEnd();
    return 0;
}
