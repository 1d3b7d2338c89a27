// Software images: creation and its pitches, sub-images sharing a base, release, fills, transfers
// from raw images (clipping, palettes, single channels, the premultiplied copy and the run
// table), conversion copies, and the "SoftImage" handle type's start and end.

#include "TestMemImgHelpers.h"
#include "VuHandle.h"

#include <climits>

namespace
{
// Checks software images against small cases worked out by hand. Pixels go into an image by a
// fill, a copy or MemImgTransferRawImage, are read back with MemImgTestGet, and are compared with
// values the test computes itself. Several tests also look inside the shared base record at the
// pitch, reference count, run table, premultiplied copy and palette. A record that a test creates
// directly must start zeroed and be released by that test. Raw images are released by the test
// that made them, unless SoftImageAdd has taken them over. The default kind and the handle type
// are global state, so the tests that change them put them back.
class MemImg : public MemImgTest
{
};

// Each row of the table gives one request and the layout it must produce. Together they show how
// the options limit each other: work buffers exist only for the two screen kinds, and the
// premultiplied buffer also needs alpha.
TEST_F(MemImg, CreateChoosesLayoutPitchAndBuffers)
{
    struct CASE
    {
        // The request: Work asks for the run table and, with alpha, the premultiplied buffer. The
        // 8-bit and 16-bit kinds ignore it, along with Palette and Alpha.
        int Width, Kind, Palette, Alpha, Work;
        // Pitch is the row size in bytes rounded up to a multiple of 16. Nine 565 pixels take 18
        // bytes, giving 32 and shift 5. With alpha they take 4 bytes each, so 36 becomes 48, which
        // is no power of two and has shift -1.
        int Pitch, Shift, Bytes;
        bool Premul, Runs, HasAlpha, IsPalette;
    } cases[] = {
        {9, MEMIMG_KIND_565, 0, 0, 1, 32, 5, 2, false, true, false, false},
        {9, MEMIMG_KIND_565, 0, 1, 1, 48, -1, 4, true, true, true, false},
        {3, MEMIMG_KIND_32, 0, 0, 0, 16, 4, 4, false, false, false, false},
        {3, MEMIMG_KIND_32, 0, 1, 0, 16, 4, 4, false, false, true, false},
        {5, MEMIMG_KIND_32, 1, 1, 1, 16, 4, 1, false, true, false, true}, // a palette drops alpha
        {17, MEMIMG_KIND_8, 1, 1, 1, 32, 5, 1, false, false, false, false},
        {7, MEMIMG_KIND_16, 0, 1, 1, 16, 4, 2, false, false, false, false},
    };
    for (const CASE& c : cases)
    {
        // Zeroed so that the record does not count as valid, since MemImgCreate refuses to
        // overwrite a valid one.
        MEMIMG image{};
        // Pitch -1 lets the library choose the pitch, and the null last argument makes it allocate
        // the pixels itself.
        ASSERT_EQ(MemImgCreate(&image, c.Width, 3, -1, 0, c.Kind, c.Palette, c.Alpha, c.Work, nullptr), 0);
        const MEMIMG_BASE* base = image.base;
        EXPECT_EQ(image.magic, MEMIMG_MAGIC);
        EXPECT_EQ(base->pitch, c.Pitch) << "kind " << c.Kind << " width " << c.Width;
        EXPECT_EQ(base->pitch_shift, c.Shift);
        EXPECT_EQ(MemImgBytesPerPixel(&image), c.Bytes);
        EXPECT_EQ(base->premul_buffer != nullptr, c.Premul);
        EXPECT_EQ(base->run_table != nullptr, c.Runs);
        EXPECT_EQ(base->has_alpha != 0, c.HasAlpha);
        EXPECT_EQ(base->is_palette != 0, c.IsPalette);
        EXPECT_EQ(base->palette != nullptr, c.IsPalette);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image.pixels) % 16, 0u);
        // Holds in both cases: without a premultiplied buffer the two pointers must both be null.
        EXPECT_EQ(image.premul_pixels, base->premul_buffer);
        MemImgRelease(&image);
        // Release must clear the record itself, so that a second release or a new create sees it
        // as unused.
        EXPECT_EQ(image.magic, 0u);
        EXPECT_EQ(image.base, nullptr);
    }
}

// Screen images take the default kind unless given one; only the two screen kinds can be the
// default, and the choice outlives a rebuild of the tables.
TEST_F(MemImg, ScreenImagesTakeTheDefaultKind)
{
    // Saved because the default is global and would otherwise carry over into later tests.
    const int kept = g_MemImg.DefaultKind;
    for (int kind : {MEMIMG_KIND_32, MEMIMG_KIND_565})
    {
        ASSERT_EQ(MemImgSetDefaultKind(kind), 0);
        MemImgInitTables();
        for (int asked : {-1, MEMIMG_KIND_32, MEMIMG_KIND_565})
        {
            MEMIMG image{};
            ASSERT_EQ(MemImgCreateScreen(&image, 4, 2, asked), 0);
            // An explicit kind wins over the default; only -1 falls back to it.
            EXPECT_EQ(image.base->pixel_kind, asked == -1 ? kind : asked) << kind << " " << asked;
            MemImgRelease(&image);
        }
    }
    EXPECT_EQ(MemImgSetDefaultKind(MEMIMG_KIND_8), -1);
    EXPECT_EQ(MemImgSetDefaultKind(-1), -1);
    // The loop above ended with 565, so this shows that the two refused calls changed nothing.
    EXPECT_EQ(g_MemImg.DefaultKind, MEMIMG_KIND_565);
    g_MemImg.DefaultKind = kept;
}

TEST_F(MemImg, CreateRefusesValidRecordsAndBadSizes)
{
    MEMIMG image{};
    ASSERT_EQ(MemImgCreate(&image, 4, 4, -1, 0, MEMIMG_KIND_32, 0, 0, 0, nullptr), 0);
    // Overwriting a live record would lose the only reference to its pixels, so create must fail
    // and leave it alone.
    EXPECT_EQ(MemImgCreate(&image, 4, 4, -1, 0, MEMIMG_KIND_32, 0, 0, 0, nullptr), -1);
    MemImgRelease(&image);
    MemImgRelease(&image); // a released record is ignored
    // The record is empty again from here on, so each refusal below comes from the arguments and
    // not from a record in use.
    EXPECT_EQ(MemImgCreate(&image, 0, 4, -1, 0, MEMIMG_KIND_32, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(MemImgCreate(&image, 4, -1, -1, 0, MEMIMG_KIND_32, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(MemImgCreate(&image, 4, 4, -1, 0, 4, 0, 0, 0, nullptr), -1);
    // Four pixels of 4 bytes need 16 bytes, so a pitch of 15 is one byte short.
    EXPECT_EQ(MemImgCreate(&image, 4, 4, 15, 0, MEMIMG_KIND_32, 0, 0, 0, nullptr), -1) << "pitch below a row";
    // The byte count of such an image does not fit in an int, so the size must be refused, not
    // wrapped to a small allocation.
    EXPECT_EQ(MemImgCreate(&image, INT_MAX, INT_MAX, -1, 0, MEMIMG_KIND_32, 0, 0, 0, nullptr), -1);
    // The failed calls must not leave a half-made record that looks valid.
    EXPECT_EQ(MemImgIsValid(&image), 0);
}

TEST_F(MemImg, UserBufferIsAdoptedAndNotFreed)
{
    // The pitch of 16 bytes holds four pixels and the image is three wide, so elements 3, 7 and 11
    // are padding.
    std::vector<uint32_t> buffer(4 * 3, 0x11223344);
    MEMIMG image{};
    ASSERT_EQ(MemImgCreate(&image, 3, 3, 16, 0, MEMIMG_KIND_32, 0, 0, 1, buffer.data()), 0);
    EXPECT_EQ(image.pixels, reinterpret_cast<uint8_t*>(buffer.data()));
    EXPECT_EQ(image.base->user_buffer, 1);
    MemImgFillRect(&image, nullptr, 0xFF0000FF);
    // Element 6 is row 1, column 2: the last visible pixel of the second row.
    EXPECT_EQ(buffer[4 + 2], 0xFF0000FFu);
    EXPECT_EQ(buffer[3], 0x11223344u) << "the padding past each row is left alone";
    MemImgRelease(&image);
    // The vector still owns the memory, so its contents must stay readable after the release.
    EXPECT_EQ(buffer[0], 0xFF0000FFu);
}

// Views are records of their own that point into the parent's pixels and share one counted base.
// The buffer lives until the last record is released, in whatever order that happens.
TEST_F(MemImg, SubImagesShareTheBaseUntilTheLastRelease)
{
    MEMIMG& parent = Make(10, 8, MEMIMG_KIND_565, 0, 1, 1);
    MEMIMG view{}, inner{};
    ASSERT_EQ(MemImgSubImage(&view, &parent, 2, 3, 5, 4), 0);
    EXPECT_EQ(parent.base->ref_count, 2);
    // The offset is three rows down and two pixels across. A 565 image with alpha uses 4 bytes per
    // pixel, hence the factor 4.
    EXPECT_EQ(view.pixels, parent.pixels + 3 * parent.base->pitch + 2 * 4);
    EXPECT_EQ(view.premul_pixels, parent.premul_pixels + 3 * parent.base->pitch + 2 * 4);
    EXPECT_EQ(MemImgSubImage(&inner, &view, 1, 1, 4, 3), 0);
    // Offsets of nested views add up: (2, 3) in the parent plus (1, 1) in the view gives (3, 4).
    EXPECT_EQ(inner.pixels, parent.pixels + 4 * parent.base->pitch + 3 * 4);
    EXPECT_EQ(parent.base->ref_count, 3);

    MEMIMG refused{};
    // Column 6 plus width 5 ends at 11, one past the parent's width of 10. Sub-images are refused
    // here, not clipped.
    EXPECT_EQ(MemImgSubImage(&refused, &parent, 6, 0, 5, 1), -1) << "past the right edge";
    EXPECT_EQ(MemImgSubImage(&refused, &parent, -1, 0, 2, 2), -1);
    EXPECT_EQ(MemImgSubImage(&refused, &parent, 0, 0, 0, 2), -1);
    EXPECT_EQ(MemImgSubImage(&inner, &parent, 0, 0, 1, 1), -1) << "a valid record is not overwritten";

    MemImgRelease(&parent); // the views keep the buffer
    MemImgTestSet(inner, 0, 0, 0x12345678);
    // The inner view starts at (1, 1) of the outer one, so both records must reach the same pixel
    // even though the parent record is gone.
    EXPECT_EQ(MemImgTestGet(view, 1, 1), 0x12345678u);
    MemImgRelease(&view);
    EXPECT_EQ(inner.base->ref_count, 1);
    MemImgRelease(&inner);
}

TEST_F(MemImg, FillRectClipsToTheImage)
{
    for (int kind : {MEMIMG_KIND_565, MEMIMG_KIND_32, MEMIMG_KIND_8, MEMIMG_KIND_16})
    {
        MEMIMG& image = Make(5, 4, kind);
        MemImgFillRect(&image, nullptr, 0);
        // Left, top, right and bottom, with the last two exclusive. Clipped to 5 x 4, it covers
        // columns 0 to 2 and rows 2 to 3.
        const MEMIMG_RECT rect = {-3, 2, 3, 99};
        ASSERT_EQ(MemImgFillRect(&image, &rect, 0xA1B2C3D4), 0);
        // The fill value is a native pixel cut to the pixel size, not a colour to convert:
        // 0xA1B2C3D4 is stored as 0xC3D4 in 16 bits and 0xD4 in 8.
        const uint32_t mask = kind == MEMIMG_KIND_32 ? 0xFFFFFFFF : kind == MEMIMG_KIND_8 ? 0xFF : 0xFFFF;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(MemImgTestGet(image, x, y), (x < 3 && y >= 2) ? (0xA1B2C3D4 & mask) : 0u)
                    << "kind " << kind << " (" << x << ", " << y << ")";
    }
}

// Raw images made the way the readers make them.
RAW_IMAGE MakeRaw(int width, int height, bool alpha, std::mt19937& random)
{
    // The caller must release the result. Images without alpha get 0xFF in the top byte, while
    // those with alpha get a random one.
    RAW_IMAGE raw{};
    if (alpha)
        CreateRawImageArgb(width, height, &raw);
    else
        CreateRawImageXrgb(width, height, &raw);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(raw.pixels) + y * raw.pitch)[x] =
                alpha ? static_cast<uint32_t>(random()) : (static_cast<uint32_t>(random()) | 0xFF000000u);
    return raw;
}
uint32_t RawPixel(const RAW_IMAGE& raw, int x, int y)
{
    // The pitch counts bytes, so the row is found through a byte pointer before the cast to
    // pixels.
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(raw.pixels) + y * raw.pitch)[x];
}

// Clipping applies to both the source and the destination, and a transfer with nothing left to
// copy still succeeds.
TEST_F(MemImg, TransferConvertsAndClipsLikeBlitRawImage)
{
    // A fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(5);
    RAW_IMAGE raw = MakeRaw(7, 6, false, random);
    struct CASE
    {
        // The source rectangle and the destination corner. The rows include negative corners, an
        // empty width, a destination outside the image, and an X near INT_MAX where X + W would
        // overflow an int.
        int X, Y, W, H, DstX, DstY;
    } cases[] = {
        {0, 0, 7, 6, 0, 0},  {2, 1, 3, 3, 4, 4},           {-2, -1, 5, 5, 0, 0}, {0, 0, 7, 6, -3, -2},
        {5, 4, 9, 9, 1, 1},  {0, 0, 7, 6, 8, 0},           {0, 0, 0, 3, 0, 0},   {-9, 0, 3, 3, 0, 0},
        {1, 1, 3, 3, 3, -5}, {INT_MAX - 1, 0, 5, 5, 0, 0},
    };
    for (const CASE& c : cases)
    {
        MEMIMG& image = Make(6, 5, MEMIMG_KIND_32);
        // A marker value without 0xFF in its top byte, so an untouched pixel cannot be mistaken
        // for a transferred one.
        MemImgFillRect(&image, nullptr, 0x01010101);
        ASSERT_EQ(MemImgTransferRawImage(&raw, nullptr, &image, c.X, c.Y, c.W, c.H, c.DstX, c.DstY, 0), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
            {
                // The destination pixel's source, if the clipped rectangle covers it.
                const int64_t sx = int64_t{x} - c.DstX + c.X, sy = int64_t{y} - c.DstY + c.Y;
                // Clipping the source on the left or top also moves the start in the destination.
                // With source corner (-2, -1) and size 5 x 5, destination (0, 0) maps to source
                // (-2, -1) and stays untouched, while (2, 1) receives source (0, 0).
                const bool covered = sx >= std::max(c.X, 0) &&
                                     sx < std::min<int64_t>(int64_t{c.X} + c.W, 7) &&
                                     sy >= std::max(c.Y, 0) && sy < std::min<int64_t>(int64_t{c.Y} + c.H, 6);
                const uint32_t want = covered ? (RawPixel(raw, int(sx), int(sy)) | 0xFF000000u) : 0x01010101u;
                EXPECT_EQ(MemImgTestGet(image, x, y), want)
                    << "case " << c.X << "," << c.Y << " at " << x << "," << y;
            }
    }
    ReleaseRawImage(&raw);
}

TEST_F(MemImg, TransferTo565PacksChannels)
{
    RAW_IMAGE raw{};
    CreateRawImageXrgb(2, 1, &raw);
    reinterpret_cast<uint32_t*>(raw.pixels)[0] = 0xFFFFFFFF;
    reinterpret_cast<uint32_t*>(raw.pixels)[1] = 0xFF123456;
    MEMIMG& image = Make(2, 1, MEMIMG_KIND_565);
    ASSERT_EQ(MemImgTransferRawImage(&raw, nullptr, &image, 0, 0, 2, 1, 0, 0, 0), 0);
    EXPECT_EQ(MemImgTestGet(image, 0, 0), 0xFFFFu);
    // Low bits are dropped, not rounded: 0x12, 0x34 and 0x56 become 2, 13 and 10, which pack to
    // 0x11AA.
    EXPECT_EQ(MemImgTestGet(image, 1, 0), (0x12u >> 3) << 11 | (0x34u >> 2) << 5 | 0x56u >> 3);
    ReleaseRawImage(&raw);
}

// 64 key pixels are one skip run (0x3F); 65 opaque pixels are 0x7F, 0x40, then the end 0xC0.
TEST_F(MemImg, WholeTransferBuildsTheRunTable)
{
    // Row 0 is 64 key pixels and one opaque, row 1 is fully opaque, and row 2 has a key at every
    // third pixel. The width of 65 is one more than a single run can hold.
    RAW_IMAGE raw{};
    CreateRawImageXrgb(65, 3, &raw);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 65; ++x)
        {
            uint32_t value = 0xFF808080;
            if (y == 0 && x < 64)
                value = 0xFF000000; // the key
            if (y == 2)
                value = x % 3 == 0 ? 0xFF000000 : 0xFF808080;
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(raw.pixels) + y * raw.pitch)[x] = value;
        }
    MEMIMG& image = Make(65, 3, MEMIMG_KIND_32, 0, 0, 1, 0xFF000000);
    // The final 1 turns the colour key on for this transfer, which use_color_key records below.
    ASSERT_EQ(MemImgTransferRawImage(&raw, nullptr, &image, 0, 0, 65, 3, 0, 0, 1), 0);
    EXPECT_EQ(image.base->runs_valid, 1);
    EXPECT_EQ(image.base->use_color_key, 1);
    // The top two bits of a code give the run type and the low six its length minus one. Row 0 is
    // therefore skip 64, opaque 1, end; row 1 is opaque 64, opaque 1, end.
    std::vector<uint8_t> want = {0x3F, 0x40, 0xC0, 0x7F, 0x40, 0xC0};
    for (int x = 0; x < 65; x += 3)
    {
        want.push_back(0x00);
        // A group has two opaque pixels after its key, code 0x41. The last key is at x = 63, which
        // leaves only pixel 64 and gives 0x40.
        if (x + 1 < 65)
            want.push_back(static_cast<uint8_t>(0x40 | (std::min(2, 64 - x) - 1)));
    }
    want.push_back(0xC0);
    EXPECT_EQ(std::vector<uint8_t>(image.base->run_table, image.base->run_table + want.size()), want);

    // A partial transfer leaves the table stale.
    ASSERT_EQ(MemImgTransferRawImage(&raw, nullptr, &image, 0, 0, 10, 1, 0, 0, 1), 0);
    // The table describes the whole image, so after part of the pixels changes it may no longer be
    // trusted to skip or copy runs.
    EXPECT_EQ(image.base->runs_valid, 0);
    ReleaseRawImage(&raw);
}

TEST_F(MemImg, AlphaTransferBuildsThePremultipliedCopyAndBlendRuns)
{
    RAW_IMAGE raw{};
    CreateRawImageArgb(4, 1, &raw);
    // One transparent, one opaque and two half-transparent pixels, so that all three run types
    // occur in one row.
    const uint32_t pixels[4] = {0x00FFFFFF, 0xFF806040, 0x80FF8001, 0x80FF8001};
    std::memcpy(raw.pixels, pixels, sizeof(pixels));
    for (int kind : {MEMIMG_KIND_32, MEMIMG_KIND_565})
    {
        MEMIMG& image = Make(4, 1, kind, 0, 1, 1);
        ASSERT_EQ(MemImgTransferRawImage(&raw, nullptr, &image, 0, 0, 4, 1, 0, 0, 0), 0);
        EXPECT_EQ(image.base->premul_valid, 1);
        const uint8_t* runs = image.base->run_table;
        // Skip one, opaque one, blend two, end of row. Type bits 0x80 mark pixels that need
        // blending.
        EXPECT_EQ(std::vector<uint8_t>(runs, runs + 4), (std::vector<uint8_t>{0x00, 0x40, 0x81, 0xC0}));
        const uint32_t* premul = reinterpret_cast<const uint32_t*>(image.premul_pixels);
        if (kind == MEMIMG_KIND_32)
        {
            EXPECT_EQ(premul[1], 0xFF806040u) << "full alpha is a copy";
            // Colour channels are scaled by alpha and shifted down by 8 while the alpha byte is
            // kept: 0xFF, 0x80 and 0x01 at alpha 0x80 give 0x7F, 0x40 and 0, so the word is
            // 0x807F4000.
            EXPECT_EQ(premul[2],
                      0x80000000u | (0xFFu * 0x80 >> 8) << 16 | (0x80u * 0x80 >> 8) << 8 | (1u * 0x80 >> 8));
            // Only the colour bits are compared; the top byte is left open.
            EXPECT_EQ(premul[0] & 0x00FFFFFF, 0u);
        }
        else
        {
            // A 565 image with alpha keeps the colour in the low 16 bits of a 32-bit word and
            // alpha in bits 16 to 23.
            const uint32_t word = MemImgTestGet(image, 2, 0);
            EXPECT_EQ((word >> 16) & 0xFF, 0x80u);
            const uint32_t r = (word >> 11) & 31, g = (word >> 5) & 63, b = word & 31;
            // Scaling works on the 5- and 6-bit channels: red 31 at alpha 0x80 becomes 15, and
            // green 32 becomes 16.
            EXPECT_EQ(premul[2] & 0xFFFF, (r * 0x80 >> 8) << 11 | (g * 0x80 >> 8) << 5 | (b * 0x80 >> 8));
            EXPECT_EQ(premul[1], MemImgTestGet(image, 1, 0));
        }
    }
    ReleaseRawImage(&raw);
}

// Keys become alpha 0 in alpha images; an alpha companion supplies alpha from its red channel.
TEST_F(MemImg, TransferTurnsKeysOrACompanionIntoAlpha)
{
    RAW_IMAGE raw{}, companion{};
    CreateRawImageXrgb(3, 1, &raw);
    CreateRawImageXrgb(3, 1, &companion);
    const uint32_t pixels[3] = {0xFF00FF00, 0xFF123456, 0xFF00FF00};
    // The red bytes 0x20, 0xFF and 0x00 are the alphas expected in the second half of the test.
    const uint32_t alphas[3] = {0xFF200000, 0xFFFF0000, 0xFF000000};
    std::memcpy(raw.pixels, pixels, sizeof(pixels));
    std::memcpy(companion.pixels, alphas, sizeof(alphas));
    // The key has no alpha byte yet must match the pixels 0xFF00FF00, so only the low 24 bits take
    // part in the comparison.
    MEMIMG& keyed = Make(3, 1, MEMIMG_KIND_32, 0, 1, 0, 0x0000FF00);
    ASSERT_EQ(MemImgTransferRawImage(&raw, nullptr, &keyed, 0, 0, 3, 1, 0, 0, 1), 0);
    // Only alpha is checked for a keyed pixel; its colour is not part of the expectation.
    EXPECT_EQ(MemImgTestGet(keyed, 0, 0) >> 24, 0u);
    EXPECT_EQ(MemImgTestGet(keyed, 1, 0), 0xFF123456u);
    EXPECT_EQ(MemImgTestGet(keyed, 2, 0) >> 24, 0u);
    MEMIMG& companioned = Make(3, 1, MEMIMG_KIND_32, 0, 1);
    ASSERT_EQ(MemImgTransferRawImage(&raw, &companion, &companioned, 0, 0, 3, 1, 0, 0, 0), 0);
    // The top byte comes from the companion's red and the colour from the main image.
    EXPECT_EQ(MemImgTestGet(companioned, 0, 0), 0x2000FF00u);
    EXPECT_EQ(MemImgTestGet(companioned, 1, 0), 0xFF123456u);
    EXPECT_EQ(MemImgTestGet(companioned, 2, 0), 0x0000FF00u);
    // A smaller companion limits what is transferred.
    RAW_IMAGE small{};
    CreateRawImageXrgb(2, 1, &small);
    // Eight bytes are the two pixels of the single row.
    std::memcpy(small.pixels, alphas, 8);
    MemImgFillRect(&companioned, nullptr, 0x01020304);
    ASSERT_EQ(MemImgTransferRawImage(&raw, &small, &companioned, 0, 0, 3, 1, 0, 0, 0), 0);
    // The third pixel lies outside the two-pixel companion, so it keeps the fill value.
    EXPECT_EQ(MemImgTestGet(companioned, 2, 0), 0x01020304u);
    ReleaseRawImage(&raw);
    ReleaseRawImage(&companion);
    ReleaseRawImage(&small);
}

TEST_F(MemImg, PaletteTransferFillsTheWorkingPalette)
{
    RAW_IMAGE raw{};
    PIXEL_FORMAT format{};
    MakeFormatPalette8(&format);
    for (int i = 0; i < 256; ++i)
    {
        format.palette[i * 4 + 0] = static_cast<uint8_t>(i);       // B
        format.palette[i * 4 + 1] = static_cast<uint8_t>(255 - i); // G
        // The product wraps to a byte: entry 200 gets 600 mod 256 = 88, which the expected value
        // below reproduces with its mask.
        format.palette[i * 4 + 2] = static_cast<uint8_t>(i * 3);   // R
    }
    ASSERT_EQ(CreateRawImage(4, 2, &format, &raw), 0);
    const uint8_t indices[8] = {0, 7, 200, 3, 9, 9, 9, 9};
    for (int y = 0; y < 2; ++y)
        std::memcpy(static_cast<uint8_t*>(raw.pixels) + y * raw.pitch, indices + y * 4, 4);
    for (int kind : {MEMIMG_KIND_565, MEMIMG_KIND_32})
    {
        MEMIMG& image = Make(4, 2, kind, 1, 0, 1, 9);
        ASSERT_EQ(MemImgTransferRawImage(&raw, nullptr, &image, 0, 0, 4, 2, 0, 0, 1), 0);
        const MEMIMG_BASE* base = image.base;
        // One past the highest index found in the pixels, 200, although the source palette has 256
        // entries.
        EXPECT_EQ(base->palette_entries, 201);
        // Pixels stay indices; only the palette is converted to the screen kind.
        EXPECT_EQ(MemImgTestGet(image, 2, 0), 200u);
        for (int i : {0, 7, 200})
        {
            const uint32_t b = i, g = 255 - i, r = (i * 3) & 255;
            const uint32_t want =
                kind == MEMIMG_KIND_565 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : r << 16 | g << 8 | b;
            EXPECT_EQ(base->palette[i], want);
            // The palette buffer holds a second set of entries starting at 256.
            EXPECT_EQ(base->palette[256 + i], want) << "the saved copy";
        }
        // The key is index 9. Row 0 has none, so it is one opaque run of four, 0x43; row 1 is all
        // nines, a skip run of four, 0x03. Each row ends with 0xC0.
        EXPECT_EQ(std::vector<uint8_t>(base->run_table, base->run_table + 4),
                  (std::vector<uint8_t>{0x43, 0xC0, 0x03, 0xC0}))
            << "a row of the key index is one skip run";
    }
    // Only palette images go into palette images.
    RAW_IMAGE colour{};
    CreateRawImageXrgb(2, 2, &colour);
    MEMIMG& image = Make(2, 2, MEMIMG_KIND_32, 1);
    EXPECT_EQ(MemImgTransferRawImage(&colour, nullptr, &image, 0, 0, 2, 2, 0, 0, 0), -1);
    ReleaseRawImage(&colour);
    ReleaseRawImage(&raw);
}

TEST_F(MemImg, SingleChannelImagesTakeTheRedChannel)
{
    RAW_IMAGE raw{};
    CreateRawImageXrgb(2, 1, &raw);
    reinterpret_cast<uint32_t*>(raw.pixels)[0] = 0xFF7F0102;
    reinterpret_cast<uint32_t*>(raw.pixels)[1] = 0xFFFF0000;
    MEMIMG& plane8 = Make(2, 1, MEMIMG_KIND_8);
    MEMIMG& plane16 = Make(2, 1, MEMIMG_KIND_16);
    ASSERT_EQ(MemImgTransferRawImage(&raw, nullptr, &plane8, 0, 0, 2, 1, 0, 0, 0), 0);
    ASSERT_EQ(MemImgTransferRawImage(&raw, nullptr, &plane16, 0, 0, 2, 1, 0, 0, 0), 0);
    EXPECT_EQ(MemImgTestGet(plane8, 0, 0), 0x7Fu);
    EXPECT_EQ(MemImgTestGet(plane8, 1, 0), 0xFFu);
    // The 16-bit plane repeats the byte in both halves, so full scale 0xFF stays full scale
    // 0xFFFF.
    EXPECT_EQ(MemImgTestGet(plane16, 0, 0), 0x7F7Fu);
    EXPECT_EQ(MemImgTestGet(plane16, 1, 0), 0xFFFFu);
    ReleaseRawImage(&raw);
}

TEST_F(MemImg, CopyRectConvertsBetweenLayouts)
{
    std::mt19937 random(9);
    MEMIMG& src32 = Make(6, 4, MEMIMG_KIND_32);
    MemImgTestRandomise(src32, random);
    MEMIMG& dst565 = Make(5, 5, MEMIMG_KIND_565);
    MEMIMG& dst32 = Make(5, 5, MEMIMG_KIND_32);
    MemImgFillRect(&dst565, nullptr, 0);
    MemImgFillRect(&dst32, nullptr, 0);
    // Right and bottom are exclusive, so this is 5 x 3 source pixels starting at (1, 1).
    const MEMIMG_RECT rect = {1, 1, 6, 4};
    // At (2, -1) the first source row falls above the destination and only three columns fit, so
    // columns 2 to 4 of rows 0 and 1 are written.
    ASSERT_EQ(MemImgCopyRect(&dst565, &src32, &rect, 2, -1), 0);
    ASSERT_EQ(MemImgCopyRect(&dst32, &src32, &rect, 2, -1), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
        {
            const bool covered = x >= 2 && y <= 1;
            // Undoes the placement: destination (2, 0) takes source (1, 2), because the row at y =
            // 1 was clipped away.
            const uint32_t s = covered ? MemImgTestGet(src32, x - 2 + 1, y + 1 + 1) : 0;
            // Each shift drops a channel's low bits as well as moving it down: red starts at bit
            // 16 and loses three, hence 19.
            const uint32_t want565 =
                covered ? ((s >> 19) & 31) << 11 | ((s >> 10) & 63) << 5 | ((s >> 3) & 31) : 0;
            EXPECT_EQ(MemImgTestGet(dst565, x, y), want565) << x << "," << y;
            EXPECT_EQ(MemImgTestGet(dst32, x, y), s) << x << "," << y;
        }
    MEMIMG& plane = Make(2, 2, MEMIMG_KIND_8);
    // Converting from a 32-bit image to an 8-bit plane is refused.
    EXPECT_EQ(MemImgCopyRect(&plane, &src32, nullptr, 0, 0), -1);
}

TEST_F(MemImg, SoftImageHandlesStartAndEndCleanly)
{
    // Two rounds show that the type can be started again after it has ended. The first deletes its
    // images before the end; the second leaves one alive for SoftImageEnd to clean up.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(SoftImageStart(), 0);
        RAW_IMAGE raw{};
        ASSERT_EQ(CreateRawImageArgb(8, 8, &raw), 0);
        const int handle = SoftImageAdd(&raw);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(HandleTypeOf(handle), HANDLE_TYPE_SOFT_IMAGE);
        // The add moves the pixels out of the caller's record, so that record can be filled again
        // below without a release.
        EXPECT_EQ(raw.pixels, nullptr) << "the handle owns the image now";
        ASSERT_NE(SoftImageGet(handle), nullptr);
        EXPECT_EQ(SoftImageGet(handle)->width, 8);
        CreateRawImageArgb(4, 4, &raw);
        const int second = SoftImageAdd(&raw);
        EXPECT_EQ(SoftImageDelete(handle), 0);
        EXPECT_EQ(SoftImageGet(handle), nullptr);
        // A handle that has been deleted must be refused, not free the image twice.
        EXPECT_EQ(SoftImageDelete(handle), -1);
        // Only the second image is left, so deleting the first did not disturb it.
        EXPECT_EQ(GetHandleCount(HANDLE_TYPE_SOFT_IMAGE), 1);
        if (round == 0)
        {
            EXPECT_EQ(SoftImageDeleteAll(), 0);
            EXPECT_EQ(SoftImageGet(second), nullptr);
        }
        ASSERT_EQ(SoftImageEnd(), 0);
        EXPECT_EQ(IsAnyHandleTypeRegistered(), 0);
        // In the second round this proves that the end also frees images whose handles were never
        // deleted.
        EXPECT_EQ(GetAllocCount(), 0);
    }
    EXPECT_EQ(SoftImageEnd(), 0) << "ending twice is harmless";
    RAW_IMAGE raw{};
    EXPECT_EQ(SoftImageAdd(&raw), -1) << "no handles without the type";
}
} // namespace
