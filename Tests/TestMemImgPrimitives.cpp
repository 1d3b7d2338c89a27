// The drawing primitives: copy and colour-key blits against SDL2's SDL_BlitSurface (clipping
// included), refusals, stretched blits against a sampler of our own (and ImageMagick's -sample
// for whole enlargements), textured triangles, boxes, lines and circles, blend images, and the
// per-call folding of bright into palettes and colours.

#include "PlatformTest.h"
#include "TestMemImgHelpers.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
// Adds nothing to MemImgTest; the separate type only gives these tests a suite of their own. Make
// and the Owned list used below come from the base fixture.
class MemImgPrimitives : public MemImgTest
{
};

// ==== SDL2, loaded at run time ===================================================================
struct SDL_LIBRARY
{
    // Null until Load opens the library. The handle is never closed here, so the function pointers
    // below stay usable for later calls.
    void* Module = nullptr;
    // The pointer types are taken from the SDL header with decltype, which does not evaluate its
    // operand. The tests are therefore type-checked against SDL without needing to be linked to
    // it.
    decltype(&SDL_CreateRGBSurfaceWithFormatFrom) CreateFrom = nullptr;
    decltype(&SDL_FreeSurface) Free = nullptr;
    decltype(&SDL_SetColorKey) SetColorKey = nullptr;
    decltype(&SDL_SetClipRect) SetClipRect = nullptr;
    decltype(&SDL_UpperBlit) Blit = nullptr;
    decltype(&SDL_SetSurfaceBlendMode) SetBlendMode = nullptr;
    // Finds SDL while the test runs, so that a machine without it skips the comparison instead of
    // failing to start the whole test program.
    bool Load()
    {
        if (Module != nullptr)
            return true;
        // RTLD_NOW resolves the library's own references here, so a broken installation fails at
        // this call and not in the middle of a blit. RTLD_LOCAL keeps its symbols from satisfying
        // lookups by libraries loaded later.
        Module = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (Module == nullptr)
            return false;
        CreateFrom =
            reinterpret_cast<decltype(CreateFrom)>(dlsym(Module, "SDL_CreateRGBSurfaceWithFormatFrom"));
        Free = reinterpret_cast<decltype(Free)>(dlsym(Module, "SDL_FreeSurface"));
        SetColorKey = reinterpret_cast<decltype(SetColorKey)>(dlsym(Module, "SDL_SetColorKey"));
        SetClipRect = reinterpret_cast<decltype(SetClipRect)>(dlsym(Module, "SDL_SetClipRect"));
        // SDL_BlitSurface is a macro for this function, so the exported name has to be looked up.
        Blit = reinterpret_cast<decltype(Blit)>(dlsym(Module, "SDL_UpperBlit"));
        SetBlendMode = reinterpret_cast<decltype(SetBlendMode)>(dlsym(Module, "SDL_SetSurfaceBlendMode"));
        // A single missing entry point makes the result false, because the comparison uses all
        // six.
        return CreateFrom && Free && SetColorKey && SetClipRect && Blit && SetBlendMode;
    }
};
SDL_LIBRARY g_Sdl;

// Wraps an image's own pixels as an SDL surface without copying them: what SDL draws into the
// surface lands directly in the image. The image must therefore outlive the surface, and the
// caller has to free the surface.
SDL_Surface* SurfaceOf(const MEMIMG& image)
{
    // Both formats are without an alpha channel, so SDL treats the top byte of a 32-bit pixel as
    // filler.
    const Uint32 format =
        image.base->pixel_kind == MEMIMG_KIND_32 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_RGB565;
    SDL_Surface* surface =
        g_Sdl.CreateFrom(image.pixels, image.width, image.height,
                         image.base->pixel_kind == MEMIMG_KIND_32 ? 32 : 16, image.base->pitch, format);
    // With blending off, the blit is a straight copy, and only the colour key and the clip
    // rectangle decide which pixels change.
    g_Sdl.SetBlendMode(surface, SDL_BLENDMODE_NONE);
    return surface;
}

// Draws the same blit with both libraries onto equal random backgrounds and compares the colour
// bits. Two pixel kinds, run table on and off, keyed and unkeyed, at eight places make 64
// comparisons.
TEST_F(MemImgPrimitives, CopyAndColourKeyBlitsMatchSdl)
{
    if (!g_Sdl.Load())
        GTEST_SKIP() << "SDL2 is not installed";
    std::mt19937 random(77);
    // The source is 29 x 17 and the destination 47 x 39, with right and bottom clip edges
    // exclusive. At 40, 30 only 7 x 9 pixels fit; at 44, -10 three columns and seven rows remain.
    // At -100 the image ends at -71 and nothing shows, and the last clip has no width, so there
    // too the destination must stay as it was.
    struct PLACE
    {
        int X, Y;
        MEMIMG_RECT Clip;
    } places[] = {
        {0, 0, {0, 0, 100, 100}},    {-7, -3, {0, 0, 100, 100}}, {40, 30, {0, 0, 100, 100}},
        {5, 6, {9, 8, 30, 25}},      {-20, 15, {2, 3, 45, 38}},  {44, -10, {10, 0, 47, 39}},
        {-100, 0, {0, 0, 100, 100}}, {3, 2, {20, 20, 20, 30}},
    };
    for (int kind : {MEMIMG_KIND_565, MEMIMG_KIND_32})
        for (int runs : {0, 1})
            for (int keyed : {0, 1})
            {
                const uint32_t key = kind == MEMIMG_KIND_32 ? 0xFF336699u : 0xF81Fu;
                MEMIMG& src = Make(29, 17, kind, 0, 0, 1, key);
                MemImgTestRandomise(src, random);
                // Sets the key in runs of three pixels that shift from row to row: columns 0 to 2,
                // 9 to 11 and so on in row 0, and 6 to 8, 15 to 17 and so on in row 1. Clip edges
                // thus cut through transparent and opaque runs alike.
                for (int y = 0; y < 17; ++y)
                    for (int x = 0; x < 29; ++x)
                        if ((x / 3 + y) % 3 == 0)
                            MemImgTestSet(src, x, y, key);
                // The image keeps its key enabled even in the unkeyed rounds. There the argument
                // of MemImgBlit alone must make the key pixels copy like any others.
                src.base->use_color_key = 1;
                MemImgRebuildWorkBuffers(&src);
                // Set after the rebuild, so that the loop has the last word on whether the blit
                // may use the run table. Both ways must give the same picture.
                src.base->runs_valid = runs;
                MEMIMG& start = Make(47, 39, kind);
                MemImgTestRandomise(start, random);
                MEMIMG& ours = Make(47, 39, kind);
                MEMIMG& theirs = Make(47, 39, kind);
                for (const PLACE& place : places)
                {
                    // Both destinations go back to the same background for each place, so a
                    // difference belongs to the place named in the message and not to an earlier
                    // draw.
                    MemImgCopyRect(&ours, &start, nullptr, 0, 0);
                    MemImgCopyRect(&theirs, &start, nullptr, 0, 0);
                    MemImgSetClipArea(&place.Clip);
                    ASSERT_EQ(MemImgBlit(&ours, &src, place.X, place.Y, keyed, nullptr), 0);
                    SDL_Surface* s = SurfaceOf(src);
                    SDL_Surface* d = SurfaceOf(theirs);
                    if (keyed)
                        g_Sdl.SetColorKey(s, SDL_TRUE, key);
                    const MEMIMG_RECT& c = place.Clip;
                    // SDL wants a width and a height where MEMIMG_RECT holds edges: 9, 8, 30, 25
                    // becomes 21 x 17 at 9, 8. The clips that reach to 100 are cut to the 47 x 39
                    // destination first.
                    SDL_Rect clip = {c.Left, c.Top, std::min(c.Right, 47) - c.Left,
                                     std::min(c.Bottom, 39) - c.Top};
                    g_Sdl.SetClipRect(d, &clip);
                    // SDL reads only the position and writes the clipped rectangle back into this
                    // variable, so it has to be made anew for each blit.
                    SDL_Rect at = {place.X, place.Y, 0, 0};
                    g_Sdl.Blit(s, nullptr, d, &at);
                    // Frees only the surface headers. The pixels were supplied by the images and
                    // are still read below.
                    g_Sdl.Free(s);
                    g_Sdl.Free(d);
                    // SDL leaves the filler byte of X8R8G8B8 at 0; the colour bits must agree.
                    const uint32_t mask = kind == MEMIMG_KIND_32 ? 0xFFFFFF : 0xFFFF;
                    const std::vector<uint32_t> a = MemImgTestPixels(ours), b = MemImgTestPixels(theirs);
                    for (size_t i = 0; i < a.size(); ++i)
                        ASSERT_EQ(a[i] & mask, b[i] & mask)
                            << "kind " << kind << " runs " << runs << " keyed " << keyed << " at " << place.X
                            << "," << place.Y << ": pixel " << i % 47 << "," << i / 47;
                }
            }
}

// Separates two outcomes that both draw nothing: a combination of images that is refused returns
// -1, while a valid call with nothing to draw returns 0.
TEST_F(MemImgPrimitives, RefusedAndEmptyDrawsLeaveTheDestination)
{
    std::mt19937 random(3);
    MEMIMG& src565 = Make(8, 8, MEMIMG_KIND_565);
    MEMIMG& src32 = Make(8, 8, MEMIMG_KIND_32);
    MEMIMG& dst32 = Make(8, 8, MEMIMG_KIND_32);
    // These two have the same pixel kind as the source, so their refusal below comes from the
    // alpha and the palette and not from a mismatch of kinds.
    MEMIMG& alphaDst = Make(8, 8, MEMIMG_KIND_32, 0, 1);
    MEMIMG& paletteDst = Make(8, 8, MEMIMG_KIND_32, 1);
    MemImgTestRandomise(src565, random);
    MemImgTestRandomise(src32, random);
    MemImgTestRandomise(dst32, random);
    const std::vector<uint32_t> before = MemImgTestPixels(dst32);
    EXPECT_EQ(MemImgBlit(&dst32, &src565, 0, 0, 0, nullptr), -1) << "16-bit onto 32-bit draws nothing";
    EXPECT_EQ(MemImgBlit(&alphaDst, &src32, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(MemImgBlit(&paletteDst, &src32, 0, 0, 0, nullptr), -1);
    MEMIMG invalid{};
    EXPECT_EQ(MemImgBlit(&dst32, &invalid, 0, 0, 0, nullptr), -1);
    // Modes 5 to 9 are accepted but draw nothing, for images as well as for boxes. The return
    // value does not show that; the pixel comparison at the end does.
    for (int mode = 5; mode <= 9; ++mode)
    {
        MemImgSetBlendMode(mode, 255);
        EXPECT_EQ(MemImgBlit(&dst32, &src32, 0, 0, 0, nullptr), 0);
        const MEMIMG_RECT box = {0, 0, 8, 8};
        EXPECT_EQ(MemImgFillBox(&dst32, &box, 0xFFFFFF), 0);
    }
    // With a parameter of 0 these modes must leave the destination as it is. Modes 0 and 4 are not
    // held to that here.
    for (int mode : {1, 2, 3, 10, 11})
    {
        MemImgSetBlendMode(mode, 0);
        EXPECT_EQ(MemImgBlit(&dst32, &src32, 0, 0, 0, nullptr), 0);
    }
    // Back to a mode and parameter that would draw, so that the clip area of zero width is the
    // only reason for the last blit to change nothing.
    MemImgSetBlendMode(0, 255);
    const MEMIMG_RECT empty = {4, 4, 4, 8};
    MemImgSetClipArea(&empty);
    EXPECT_EQ(MemImgBlit(&dst32, &src32, 0, 0, 0, nullptr), 0);
    // One comparison covers every draw onto dst32 above. When it fails, the draws have to be tried
    // one by one to find the culprit.
    EXPECT_EQ(MemImgTestPixels(dst32), before);
}

// ==== Stretched blits ============================================================================
// Our sampler, per pixel: step = source x 65536 / destination (at least 1); pixel i from the
// rectangle's start edge reads floor((step / 2 + i x step) / 65536), at most the last pixel.
int ReferenceSample(int64_t i, int64_t destinationSize, int sourceSize)
{
    // Enlarging 11 pixels to 60 gives a step of 720896 / 60 = 12014. Pixel 0 reads 6007 >> 16 = 0
    // and pixel 59 reads 714833 >> 16 = 10, the last one. Since the step is rounded down, the
    // samples stay inside the source by themselves; the cap matters once the destination is so
    // large that the step is raised to 1.
    const int64_t step = std::max<int64_t>(1, (int64_t{sourceSize} << 16) / destinationSize);
    return static_cast<int>(std::min<int64_t>((step / 2 + i * step) >> 16, sourceSize - 1));
}

// Visits every destination pixel and works out its source pixel from scratch, with no running
// position that could drift. Slow, but it shares no stepping or clipping code with the blit it
// judges.
void ReferenceStretch(MEMIMG& dst, const MEMIMG& src, const MEMIMG_RECT& r, const MEMIMG_RECT& clip)
{
    // Swapped edges mean a mirrored image, so the covered area is found from the sorted edges, and
    // the original order is consulted only for the direction. The 64-bit type keeps the width of
    // very wide rectangles from overflowing.
    const int64_t left = std::min(r.Left, r.Right), right = std::max(r.Left, r.Right);
    const int64_t top = std::min(r.Top, r.Bottom), bottom = std::max(r.Top, r.Bottom);
    for (int y = 0; y < dst.height; ++y)
        for (int x = 0; x < dst.width; ++x)
        {
            if (x < left || x >= right || y < top || y >= bottom || x < clip.Left || x >= clip.Right ||
                y < clip.Top || y >= clip.Bottom)
                continue;
            // The index counts from the rectangle's starting edge, not from the clip, so clipping
            // never changes which source pixel a place shows. For the rectangle from 59 to 0,
            // column 58 has index 0 and column 0 has index 58.
            const int64_t i = r.Right < r.Left ? right - 1 - x : x - left;
            const int64_t j = r.Bottom < r.Top ? bottom - 1 - y : y - top;
            const uint32_t value = MemImgTestGet(src, ReferenceSample(i, right - left, src.width),
                                                 ReferenceSample(j, bottom - top, src.height));
            // The expected 32-bit pixel has its top byte at 255, whatever the source held there.
            // 16-bit values are taken as they are.
            MemImgTestSet(dst, x, y, src.base->pixel_kind == MEMIMG_KIND_32 ? value | 0xFF000000u : value);
        }
}

TEST_F(MemImgPrimitives, StretchedBlitsMatchTheReferenceSampler)
{
    std::mt19937 random(8);
    // Besides enlargements and mirrored rectangles there are extremes. The single pixel at 3, 3
    // must show the middle of the source, column 720896 / 2 >> 16 = 5 and row 458752 / 2 >> 16 =
    // 3. The rectangle from -5000 to 5000 starts far outside, so column 0 already has index 5000
    // and reads source column 5.
    const MEMIMG_RECT rects[] = {
        {0, 0, 60, 40},       {-13, -9, 70, 55},     {10, 5, 17, 9}, {59, 0, 0, 40}, // mirrored in x
        {0, 39, 60, -1},      {50, 44, -3, -2},      {3, 3, 4, 4},   {0, 0, 1, 45},
        {-5000, 2, 5000, 30}, {7, 7, 7 + 11, 7 + 7}, // the source's own size: a plain blit
    };
    const MEMIMG_RECT clips[] = {{0, 0, 60, 45}, {4, 6, 33, 29}};
    for (int kind : {MEMIMG_KIND_565, MEMIMG_KIND_32})
    {
        MEMIMG& src = Make(11, 7, kind);
        MemImgTestRandomise(src, random);
        MEMIMG& start = Make(60, 45, kind);
        MemImgTestRandomise(start, random);
        MEMIMG& ours = Make(60, 45, kind);
        MEMIMG& want = Make(60, 45, kind);
        for (const MEMIMG_RECT& clip : clips)
            for (const MEMIMG_RECT& rect : rects)
            {
                MemImgCopyRect(&ours, &start, nullptr, 0, 0);
                MemImgCopyRect(&want, &start, nullptr, 0, 0);
                MemImgSetClipArea(&clip);
                ASSERT_EQ(MemImgBlitStretched(&ours, &src, &rect, 0, nullptr), 0);
                ReferenceStretch(want, src, rect, clip);
                EXPECT_EQ(MemImgTestPixels(ours), MemImgTestPixels(want))
                    << "kind " << kind << " rect " << rect.Left << "," << rect.Top << "," << rect.Right << ","
                    << rect.Bottom << " clip " << clip.Left;
            }
    }
}

// Checks mirroring against values written out by hand, independent of the reference sampler. The
// pixels are numbered 0 to 7, so row 0 must come out as 3, 2, 1, 0 and row 1 as 7, 6, 5, 4.
TEST_F(MemImgPrimitives, MirroredStretchReversesTheImage)
{
    MEMIMG& src = Make(4, 2, MEMIMG_KIND_32);
    MEMIMG& dst = Make(4, 2, MEMIMG_KIND_32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            MemImgTestSet(src, x, y, 0xFF000000u | (y * 4 + x));
    const MEMIMG_RECT reversed = {4, 0, 0, 2};
    ASSERT_EQ(MemImgBlitStretched(&dst, &src, &reversed, 0, nullptr), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(MemImgTestGet(dst, x, y), 0xFF000000u | (y * 4 + 3 - x));
}

// Whole enlargements agree with ImageMagick's -sample.
TEST_F(MemImgPrimitives, WholeEnlargementsMatchImageMagick)
{
    if (access("/usr/bin/convert", X_OK) != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    std::mt19937 random(21);
    MEMIMG& src = Make(13, 9, MEMIMG_KIND_32);
    MemImgTestRandomise(src, random);
    // Named after the process: several copies of the suite may share the temporary folder.
    const std::string dir = ::testing::TempDir() + "memimg_sample_" + std::to_string(getpid()) + "_";
    const std::string in = dir + "in.ppm", out = dir + "out.rgb";
    {
        // The enclosing block closes the stream, and so flushes the file, before the converter is
        // started on it.
        std::ofstream file(in, std::ios::binary);
        // A binary PPM: width, height and largest value as text, then three bytes per pixel in the
        // order red, green, blue. The top byte of the 32-bit pixels has no place in it and is left
        // out.
        file << "P6\n13 9\n255\n";
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x)
            {
                const uint32_t p = MemImgTestGet(src, x, y);
                const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
                file.write(rgb, 3);
            }
    }
    for (int factor : {2, 3, 5})
    {
        const int w = 13 * factor, h = 9 * factor;
        // The exclamation mark demands exactly this size, without keeping proportions. The rgb:
        // output has no header, so its length must be width x height x 3, for example 26 x 18 x 3
        // = 1404 bytes for factor 2.
        const std::string command = "/usr/bin/convert " + in + " -sample " + std::to_string(w) + "x" +
                                    std::to_string(h) + "! -depth 8 rgb:" + out;
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream file(out, std::ios::binary);
        std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
        file.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        // A short file would leave zeros at the end of the buffer and look like wrong pixels; this
        // reports it as what it is.
        ASSERT_EQ(file.gcount(), static_cast<std::streamsize>(rgb.size()));
        MEMIMG dst{};
        // Created without a pixel buffer of the test's own, and outside the fixture's list,
        // because each factor needs another size. That is why it is released by hand at the end of
        // the round.
        ASSERT_EQ(MemImgCreate(&dst, w, h, -1, 0, MEMIMG_KIND_32, 0, 0, 0, nullptr), 0);
        const MEMIMG_RECT rect = {0, 0, w, h};
        ASSERT_EQ(MemImgBlitStretched(&dst, &src, &rect, 0, nullptr), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                ASSERT_EQ(MemImgTestGet(dst, x, y) & 0xFFFFFF, uint32_t{p[0]} << 16 | p[1] << 8 | p[2])
                    << "x" << factor << " at " << x << "," << y;
            }
        MemImgRelease(&dst);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// The rectangle is 4000000000 pixels wide, more than an int can hold. The step would come out as 0
// and is raised to 1, so column 299 has index 2000000299 and would read source column 30517 of an
// image with a single one. Only the cap at the last pixel keeps the read inside.
TEST_F(MemImgPrimitives, HugeEnlargementStaysInsideTheSource)
{
    MEMIMG& src = Make(1, 1, MEMIMG_KIND_32);
    MEMIMG& dst = Make(300, 2, MEMIMG_KIND_32);
    MemImgTestSet(src, 0, 0, 0xFF123456);
    const MEMIMG_RECT rect = {-2000000000, 0, 2000000000, 2};
    ASSERT_EQ(MemImgBlitStretched(&dst, &src, &rect, 0, nullptr), 0);
    EXPECT_EQ(MemImgTestGet(dst, 299, 1), 0xFF123456u);
}

// A wide stretch whose row of samples cannot be had (the large-block heap may not grow) samples
// each row a chunk at a time: the same pixels, with and without a blend image.
TEST_F(MemImgPrimitives, WideStretchWithoutRowMemoryDrawsTheSame)
{
    constexpr int WIDTH = 70000; // a row of samples too large for the small-block heap
    std::mt19937 random(77);
    MEMIMG& src = Make(37, 3, MEMIMG_KIND_32, 0, 1); // alpha pixels: drawn by a leaf
    MemImgTestRandomise(src, random);
    MEMIMG& plane = Make(37, 3, MEMIMG_KIND_8);
    MemImgTestRandomise(plane, random);
    // Background for both destinations, kept unchanged so that the end of each round can tell that
    // something was drawn at all.
    std::vector<uint32_t> start(static_cast<size_t>(WIDTH) * 2);
    for (uint32_t& pixel : start)
        pixel = static_cast<uint32_t>(random()) | 0xFF000000u;
    std::vector<uint32_t> want = start, got = start;
    // Makes an image over a vector's memory, with a pitch of 280000 bytes, so that want and got
    // can be compared directly. The vectors must not be resized while the images are in use. The
    // check inside is an EXPECT because an ASSERT returns without a value, which a lambda
    // returning a reference cannot do.
    auto wrap = [&](std::vector<uint32_t>& pixels) -> MEMIMG&
    {
        MEMIMG* image = new MEMIMG{};
        Owned.push_back(image);
        EXPECT_EQ(MemImgCreate(image, WIDTH, 2, WIDTH * 4, 0, MEMIMG_KIND_32, 0, 0, 0, pixels.data()), 0);
        return *image;
    };
    MEMIMG& wantImage = wrap(want);
    MEMIMG& gotImage = wrap(got);
    // Starts three columns left of the image and ends five short of its right edge, so sampling
    // begins at index 3 and the last five columns must keep the background.
    const MEMIMG_RECT rect = {-3, 0, WIDTH - 5, 2};
    MemImgSetBlendMode(1, 128);
    // The destinations are not reset between the rounds. The second round draws over the result of
    // the first in both, so they remain comparable as long as the first round agreed.
    for (const MEMIMG* blend : {static_cast<const MEMIMG*>(nullptr), static_cast<const MEMIMG*>(&plane)})
    {
        SCOPED_TRACE(blend != nullptr ? "blend image" : "no blend image");
        // Drawn while memory can still be had, so this is the picture that the draw under shortage
        // must reproduce.
        ASSERT_EQ(MemImgBlitStretched(&wantImage, &src, &rect, 1, blend), 0);
        // From here until the call with 0, the heap cannot get new blocks from the system. The
        // checks in between are EXPECTs, since an ASSERT would leave the test with the failure
        // still switched on.
        PlatformTestFailPoint("VirtualAlloc", -1);
        // Asks for as much as a row of samples at four bytes each, 280000 bytes. If this succeeds,
        // the heap still had room and the draw below would not take the path under test.
        void* probe = AllocTagged(static_cast<size_t>(WIDTH) * 4, __FILE__, __LINE__);
        EXPECT_EQ(probe, nullptr) << "the heap had room for the row: this draws as usual";
        FreeTagged(probe);
        EXPECT_EQ(MemImgBlitStretched(&gotImage, &src, &rect, 1, blend), 0);
        // Must come before the next round, whose first draw needs its row memory again.
        PlatformTestFailPoint("VirtualAlloc", 0);
        EXPECT_TRUE(got == want);
        EXPECT_FALSE(got == start);
    }
}

// ==== Triangles ==================================================================================
TEST_F(MemImgPrimitives, AxisAlignedQuadIsAPlainBlit)
{
    std::mt19937 random(4);
    for (int kind : {MEMIMG_KIND_565, MEMIMG_KIND_32})
    {
        MEMIMG& src = Make(21, 13, kind);
        MemImgTestRandomise(src, random);
        MEMIMG& a = Make(40, 30, kind);
        MEMIMG& b = Make(40, 30, kind);
        MemImgFillRect(&a, nullptr, 0);
        MemImgFillRect(&b, nullptr, 0);
        // The quad is exactly 21 x 13, the size of the source, with texture coordinates running
        // over the whole image, so each pixel maps to one source pixel. It covers rows 2 to 14,
        // and the clip takes off the first three, which also shows that clipping does not shift
        // the texture.
        const MEMIMG_RECT clip = {0, 5, 30, 30};
        MemImgSetClipArea(&clip);
        const float x = 3, y = 2;
        const MEMIMG_VERTEX quad[4] = {
            {x, y, 0, 0}, {x + 21, y, 21, 0}, {x + 21, y + 13, 21, 13}, {x, y + 13, 0, 13}};
        for (int flags : {0, MEMIMG_TRIANGLES_SPLIT_13})
        {
            ASSERT_EQ(MemImgDrawTriangles(&a, &src, quad, 0, nullptr, flags), 0);
            ASSERT_EQ(MemImgBlit(&b, &src, 3, 2, 0, nullptr), 0);
            EXPECT_EQ(MemImgTestPixels(a), MemImgTestPixels(b)) << "kind " << kind << " flags " << flags;
        }
    }
}

// Added once, every covered pixel shows the source exactly once: the shared diagonal is drawn
// once, and the inside has no holes.
TEST_F(MemImgPrimitives, TrianglesCoverEachPixelOnce)
{
    MEMIMG& src = Make(4, 4, MEMIMG_KIND_32);
    // Each channel adds 8 to a black background, so the value counts the draws: 0 is a hole or
    // outside, 8 is once, and 16 would be a pixel drawn by both triangles.
    MemImgFillRect(&src, nullptr, 0xFF080808);
    MEMIMG& dst = Make(64, 64, MEMIMG_KIND_32);
    MemImgSetBlendMode(MEMIMG_BLEND_ADD, 255);
    // A slanted quad with fractional corners, an upright square with whole ones, and a diamond
    // that touches all four edges of the destination.
    const MEMIMG_VERTEX quads[][4] = {
        {{10.3f, 2.1f, 0, 0}, {60.7f, 20.4f, 4, 0}, {40.2f, 61.9f, 4, 4}, {1.5f, 35.5f, 0, 4}},
        {{5, 5, 0, 0}, {50, 5, 4, 0}, {50, 50, 4, 4}, {5, 50, 0, 4}},
        {{32, 0, 0, 0}, {64, 32, 4, 0}, {32, 64, 4, 4}, {0, 32, 0, 4}},
    };
    for (const auto& quad : quads)
        for (int flags : {0, MEMIMG_TRIANGLES_SPLIT_13})
        {
            MemImgFillRect(&dst, nullptr, 0xFF000000);
            ASSERT_EQ(MemImgDrawTriangles(&dst, &src, quad, 0, nullptr, flags), 0);
            int covered = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                {
                    const uint32_t v = MemImgTestGet(dst, x, y) & 0xFF;
                    ASSERT_TRUE(v == 0 || v == 8)
                        << "pixel " << x << "," << y << " drawn " << v / 8 << " times";
                    covered += v == 8;
                }
            // The quads' areas, within the pixels along the edges.
            double area = 0;
            // The shoelace formula; its sign depends on the direction of the corners, hence the
            // absolute value below. The square from 5 to 50 gives 4050 / 2 = 2025, so between
            // about 1964 and 2086 covered pixels are accepted.
            for (int i = 0; i < 4; ++i)
                area += double(quad[i].X) * quad[(i + 1) % 4].Y - double(quad[(i + 1) % 4].X) * quad[i].Y;
            area = std::abs(area) / 2;
            EXPECT_NEAR(covered, area, 0.03 * area);
        }
}

// One coordinate that is not a number refuses the whole quad, as a null array does. Huge but
// finite coordinates are valid input and must return 0.
TEST_F(MemImgPrimitives, TrianglesRefuseBadVertices)
{
    MEMIMG& src = Make(4, 4, MEMIMG_KIND_32);
    MEMIMG& dst = Make(8, 8, MEMIMG_KIND_32);
    MEMIMG_VERTEX quad[4] = {{0, 0, 0, 0}, {8, 0, 4, 0}, {8, 8, 4, 4}, {0, 8, 0, 4}};
    quad[2].X = NAN;
    EXPECT_EQ(MemImgDrawTriangles(&dst, &src, quad, 0, nullptr, 0), -1);
    EXPECT_EQ(MemImgDrawTriangles(&dst, &src, nullptr, 0, nullptr, 0), -1);
    // Far-out corners and texture coordinates are clamped, never read outside the source.
    const MEMIMG_VERTEX far[4] = {{-1e30f, -1e30f, -1e9f, -1e9f},
                                  {1e30f, -1e30f, 1e9f, 0},
                                  {1e30f, 1e30f, 1e9f, 1e9f},
                                  {-1e30f, 1e30f, 0, 1e9f}};
    EXPECT_EQ(MemImgDrawTriangles(&dst, &src, far, 0, nullptr, 0), 0);
}

// ==== Boxes, lines and circles ===================================================================
TEST_F(MemImgPrimitives, FillBoxClipsAndBlends)
{
    MEMIMG& dst = Make(10, 6, MEMIMG_KIND_32);
    MemImgFillRect(&dst, nullptr, 0xFF000000);
    const MEMIMG_RECT clip = {1, 1, 9, 5};
    MemImgSetClipArea(&clip);
    MemImgSetBlendMode(MEMIMG_BLEND_ALPHA, 128);
    const MEMIMG_RECT box = {-5, 0, 4, 100};
    ASSERT_EQ(MemImgFillBox(&dst, &box, 0xFFFFFF), 0);
    // The box from -5 to 4 and 0 to 100 meets the clip in columns 1 to 3 and rows 1 to 4. White at
    // 128 over black gives 255 x 128 / 256, rounded down to 127 or 0x7F, and the top byte stays at
    // 255.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(MemImgTestGet(dst, x, y),
                      (x >= 1 && x < 4 && y >= 1 && y < 5) ? 0xFF7F7F7Fu : 0xFF000000u);
}

// Ignores the top byte, so an opaque black 32-bit pixel counts as dark. For 16-bit images the mask
// covers the whole value.
int LitPixels(const MEMIMG& image)
{
    int lit = 0;
    for (uint32_t v : MemImgTestPixels(image))
        lit += (v & 0xFFFFFF) != 0;
    return lit;
}

// A 3 x 3 outlined box as four lines, end points excluded, lights 8 pixels.
TEST_F(MemImgPrimitives, OutlinedBoxOfLinesLightsEightPixels)
{
    MEMIMG& dst = Make(8, 8, MEMIMG_KIND_565);
    MemImgFillRect(&dst, nullptr, 0);
    MemImgSetBlendMode(MEMIMG_BLEND_ADD, 255);
    const int x1 = 2, y1 = 2, x2 = 5, y2 = 5;
    // Each line runs from one corner to the next and leaves its end point to the line that
    // follows, so four lines of two pixels light all eight. A corner drawn twice would add up to
    // 0x1082 and fail the last check.
    const MEMIMG_LINE lines[4] = {{x1, y1, x2 - 1, y1, 0x0841},
                                  {x2 - 1, y1, x2 - 1, y2 - 1, 0x0841},
                                  {x2 - 1, y2 - 1, x1, y2 - 1, 0x0841},
                                  {x1, y2 - 1, x1, y1, 0x0841}};
    ASSERT_EQ(MemImgDrawLines(&dst, lines, 4), 0);
    EXPECT_EQ(LitPixels(dst), 8);
    EXPECT_EQ(MemImgTestGet(dst, 3, 3), 0u);
    for (uint32_t v : MemImgTestPixels(dst))
        EXPECT_TRUE(v == 0 || v == 0x0841) << "each pixel once";
}

// Lines against the stepping rule written per pixel, and clipping that never moves a pixel.
TEST_F(MemImgPrimitives, LinesFollowTheSteppingRuleAndClipWithoutMoving)
{
    MEMIMG& full = Make(40, 30, MEMIMG_KIND_32);
    MEMIMG& want = Make(40, 30, MEMIMG_KIND_32);
    MEMIMG& clipped = Make(40, 30, MEMIMG_KIND_32);
    std::mt19937 random(6);
    const MEMIMG_RECT clip = {5, 4, 31, 22};
    for (int n = 0; n < 300; ++n)
    {
        // Columns run from -10 to 49 and rows from -10 to 39, so many lines start or end outside
        // the 40 x 30 image.
        const int x1 = int(random() % 60) - 10, y1 = int(random() % 50) - 10;
        const int x2 = int(random() % 60) - 10, y2 = int(random() % 50) - 10;
        MemImgFillRect(&full, nullptr, 0xFF000000);
        MemImgFillRect(&want, nullptr, 0xFF000000);
        MemImgFillRect(&clipped, nullptr, 0xFF000000);
        MemImgSetClipArea(nullptr);
        ASSERT_EQ(MemImgDrawLine(&full, x1, y1, x2, y2, 0xFFFFFF), 0);
        MemImgSetClipArea(&clip);
        ASSERT_EQ(MemImgDrawLine(&clipped, x1, y1, x2, y2, 0xFFFFFF), 0);
        // The count leaves out the end point. Equal points give a length of 0, so the loop is not
        // entered and the division by the length is never reached.
        const int dx = x2 - x1, dy = y2 - y1, length = std::max(std::abs(dx), std::abs(dy));
        for (int i = 0; i < length; ++i)
        {
            // Major axis one step per pixel; the minor axis rounds half away from the start.
            const bool xMajor = std::abs(dx) >= std::abs(dy);
            // With dx 5 and dy 2, steps 0 to 4 give minor offsets 0, 0, 1, 1, 2. With dx 4 and dy
            // 2, step 1 lies exactly halfway and goes to (4 + 4) / 8 = 1. The direction is applied
            // afterwards, so a line and its mirror image round alike.
            const int minor = (2 * i * std::abs(xMajor ? dy : dx) + length) / (2 * length);
            const int x = xMajor ? x1 + (dx < 0 ? -i : i) : x1 + (dx < 0 ? -minor : minor);
            const int y = xMajor ? y1 + (dy < 0 ? -minor : minor) : y1 + (dy < 0 ? -i : i);
            if (x >= 0 && x < 40 && y >= 0 && y < 30)
                MemImgTestSet(want, x, y, 0xFFFFFFFF);
        }
        ASSERT_EQ(MemImgTestPixels(full), MemImgTestPixels(want))
            << x1 << "," << y1 << " to " << x2 << "," << y2;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
            {
                // The clip may only choose among the pixels of the full line. A line shortened at
                // the clip edge and stepped anew from there would round differently and fail here.
                const bool inside = x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom;
                ASSERT_EQ(MemImgTestGet(clipped, x, y), inside ? MemImgTestGet(full, x, y) : 0xFF000000u);
            }
    }
    // Lines across the whole coordinate range finish at once.
    MemImgSetClipArea(nullptr);
    // The distance between these ends does not fit an int, and walking some four thousand million
    // steps one at a time would stall the test. The outside part has to be skipped by calculation.
    EXPECT_EQ(MemImgDrawLine(&full, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0xFFFFFF), 0);
    EXPECT_EQ(MemImgDrawLine(&full, INT_MAX, 3, INT_MIN, 7, 0xFFFFFF), 0);
    EXPECT_EQ(MemImgDrawLine(&full, 3, 3, 3, 3, 0xFFFFFF), 0);
}

// A translucent filled circle darkens each row once; outlines light each pixel once; the shifts
// add one column and one row; clipping anywhere keeps the pixels in place.
TEST_F(MemImgPrimitives, CirclesDrawEachPixelOnce)
{
    MEMIMG& dst = Make(64, 48, MEMIMG_KIND_32);
    MEMIMG& whole = Make(64, 48, MEMIMG_KIND_32);
    MemImgSetBlendMode(MEMIMG_BLEND_SUB, 255);
    for (int filled : {1, 0})
        for (int shift : {0, 1})
        {
            // Subtracting 0x10 from white makes repeated drawing visible: 0xEF after one draw,
            // 0xDF after two.
            MemImgFillRect(&dst, nullptr, 0xFFFFFFFF);
            ASSERT_EQ(MemImgDrawCircle(&dst, 30, 22, 15, 0x101010, filled, shift, shift), 0);
            int minX = 64, maxX = -1, minY = 48, maxY = -1;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                {
                    const uint32_t v = MemImgTestGet(dst, x, y) & 0xFF;
                    ASSERT_TRUE(v == 0xFF || v == 0xEF)
                        << "pixel " << x << "," << y << " darkened more than once";
                    if (v == 0xEF)
                    {
                        minX = std::min(minX, x), maxX = std::max(maxX, x);
                        minY = std::min(minY, y), maxY = std::max(maxY, y);
                    }
                }
            // Centre 30, 22 with radius 15 spans columns 15 to 45 and rows 7 to 37, both ends
            // included. The shifts move only the right and bottom edges.
            EXPECT_EQ(minX, 15);
            EXPECT_EQ(maxX, 45 + shift);
            EXPECT_EQ(minY, 7);
            EXPECT_EQ(maxY, 37 + shift);
            if (filled)
                EXPECT_EQ(MemImgTestGet(dst, 30, 22) & 0xFF, 0xEFu);
            else
                EXPECT_EQ(MemImgTestGet(dst, 30, 22) & 0xFF, 0xFFu);
            // Symmetric about the centre (shifted by one for the even sizes).
            for (int y = 7; y <= 37 + shift; ++y)
                for (int x = 15; x <= 45 + shift; ++x)
                    ASSERT_EQ(MemImgTestGet(dst, x, y), MemImgTestGet(dst, 60 + shift - x, 44 + shift - y));
        }
    // Clipped or far-out circles: the same pixels where the clip lets them through.
    const struct
    {
        // The far centres just reach the image: -1000 with radius 1010 ends at column 10, and
        // 10000 with radius 9990 starts at row 10. Radius 100 around the middle encloses the whole
        // image, whose corners are 40 away, so the filled circle covers everything and the outline
        // shows nowhere.
        int X, Y, R;
    } circles[] = {{-5, 10, 12},      {60, 47, 20},  {-1000, 20, 1010},
                   {30, 10000, 9990}, {32, 24, 100}, {0, 0, 0}};
    const MEMIMG_RECT clip = {3, 5, 50, 40};
    for (const auto& c : circles)
        for (int filled : {1, 0})
        {
            MemImgSetClipArea(nullptr);
            MemImgFillRect(&whole, nullptr, 0xFFFFFFFF);
            ASSERT_EQ(MemImgDrawCircle(&whole, c.X, c.Y, c.R, 0x101010, filled, 0, 0), 0);
            MemImgSetClipArea(&clip);
            MemImgFillRect(&dst, nullptr, 0xFFFFFFFF);
            ASSERT_EQ(MemImgDrawCircle(&dst, c.X, c.Y, c.R, 0x101010, filled, 0, 0), 0);
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                {
                    const bool inside = x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom;
                    ASSERT_EQ(MemImgTestGet(dst, x, y), inside ? MemImgTestGet(whole, x, y) : 0xFFFFFFFFu)
                        << "circle " << c.X << "," << c.Y << "," << c.R << " at " << x << "," << y;
                }
        }
    MemImgSetClipArea(nullptr);
    // A negative radius is not an error: the call returns 0.
    EXPECT_EQ(MemImgDrawCircle(&dst, 10, 10, -1, 0, 1, 0, 0), 0);
}

// ==== Blend images, palettes and colours ========================================================
TEST_F(MemImgPrimitives, BlendImageClipsAndWeights)
{
    MEMIMG& src = Make(6, 4, MEMIMG_KIND_32);
    MemImgFillRect(&src, nullptr, 0xFFFFFFFF);
    MEMIMG& blend = Make(4, 3, MEMIMG_KIND_8);
    MemImgFillRect(&blend, nullptr, 0);
    // Only the left two of the four blend columns get full weight; the others stay at 0.
    const MEMIMG_RECT half = {0, 0, 2, 3};
    MemImgFillRect(&blend, &half, 255);
    MEMIMG& dst = Make(8, 8, MEMIMG_KIND_32);
    MemImgFillRect(&dst, nullptr, 0xFF000000);
    ASSERT_EQ(MemImgBlit(&dst, &src, 1, 1, 0, &blend), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            // The blend image lies on the source's top left corner, here at 1, 1. Columns 3 and 4
            // have weight 0, and the source's last two columns and last row lie beyond the 4 x 3
            // blend image, so they are not drawn although the source has pixels there.
            const bool drawn = x >= 1 && x < 3 && y >= 1 && y < 4; // weight 255, inside the blend image
            EXPECT_EQ(MemImgTestGet(dst, x, y), drawn ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
    MEMIMG palette{};
    ASSERT_EQ(MemImgCreate(&palette, 2, 2, -1, 0, MEMIMG_KIND_32, 1, 0, 0, nullptr), 0);
    EXPECT_EQ(MemImgBlit(&dst, &src, 0, 0, 0, &palette), -1) << "palette images are no blend images";
    MemImgRelease(&palette);
}

TEST_F(MemImgPrimitives, BlendRampFollowsBorderAndRange)
{
    for (int border : {0, 1, 100, 200, 255})
        for (int range : {0, 1, 64, 255})
        {
            MemImgSetBlendRamp(border, range);
            // The added 1 keeps a range of 0 from dividing by zero. Border 100 and range 64 give r
            // = 65 and a = 100 x 1264 / 256 = 493, so the ramp is 0 up to v = 60, 3 at 61, 251 at
            // 124 and 255 from 125 on. Border 0 gives a = 0 and full weight everywhere.
            const int r = range + 1, a = border * (65536 / r + 256) / 256;
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(g_MemImg.Ramp[v], std::clamp(v * 256 / r - a + 256, 0, 255))
                    << "border " << border << " range " << range << " v " << v;
        }
}

// Palettes and colours are brightened once per call; that must equal brightening each pixel.
TEST_F(MemImgPrimitives, BrightOnPalettesAndColoursEqualsBrightPerPixel)
{
    std::mt19937 random(12);
    for (int kind : {MEMIMG_KIND_565, MEMIMG_KIND_32})
    {
        MEMIMG& indexed = Make(9, 5, kind, 1);
        MEMIMG& direct = Make(9, 5, kind);
        MemImgTestRandomise(indexed, random);
        for (int i = 0; i < 256; ++i)
            indexed.base->palette[i] =
                static_cast<uint32_t>(random()) & (kind == MEMIMG_KIND_32 ? 0xFFFFFF : 0xFFFF);
        // The same picture with its palette already looked up. Its pixels go through the per-pixel
        // path, while the indexed image has its palette brightened beforehand.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                MemImgTestSet(direct, x, y,
                              indexed.base->palette[MemImgTestGet(indexed, x, y)] |
                                  (kind == MEMIMG_KIND_32 ? 0xFF000000u : 0));
        const uint32_t colour = kind == MEMIMG_KIND_32 ? 0x89ABCDu : 0x9A5Bu;
        // An image filled with the box's colour, so that blitting it is the per-pixel counterpart
        // of the box fill below.
        MEMIMG& flat = Make(9, 5, kind);
        MemImgFillRect(&flat, nullptr, colour | (kind == MEMIMG_KIND_32 ? 0xFF000000u : 0));
        MEMIMG& start = Make(9, 5, kind);
        MemImgTestRandomise(start, random);
        MEMIMG& a = Make(9, 5, kind);
        MEMIMG& b = Make(9, 5, kind);
        for (int mode : {0, 1, 2, 3, 4, 10, 11})
            for (uint32_t bright : {0xFFFFFFu, 0x40C0FFu, 0u})
            {
                // One indexed image serves all modes and brightness values. Brightening that was
                // written back into its palette would carry over and show as a difference in a
                // later round.
                MemImgSetBlendMode(mode, 150);
                MemImgSetBright(bright);
                MemImgCopyRect(&a, &start, nullptr, 0, 0);
                MemImgCopyRect(&b, &start, nullptr, 0, 0);
                MemImgBlit(&a, &indexed, 0, 0, 0, nullptr);
                MemImgBlit(&b, &direct, 0, 0, 0, nullptr);
                ASSERT_EQ(MemImgTestPixels(a), MemImgTestPixels(b))
                    << "palette, mode " << mode << " bright " << bright;
                MemImgCopyRect(&a, &start, nullptr, 0, 0);
                MemImgCopyRect(&b, &start, nullptr, 0, 0);
                const MEMIMG_RECT box = {0, 0, 9, 5};
                MemImgFillBox(&a, &box, colour);
                MemImgBlit(&b, &flat, 0, 0, 0, nullptr);
                ASSERT_EQ(MemImgTestPixels(a), MemImgTestPixels(b))
                    << "colour, mode " << mode << " bright " << bright;
            }
    }
}
} // namespace
