// The DIB bridges and the in-memory GDI under them: BMP files written by ImageMagick (palettes
// of 1, 4 and 8 bits, RLE8, 5-5-5 and 5-6-5 masks, 24 and 32 bits, 40- and 124-byte headers)
// decoded through DibToRawImage against ImageMagick's own pixels; a hand-made RLE4 stream;
// malformed DIBs; raw images to DIB data; DIB sections with mirroring and output formats.

#include "VuBaseImage.h"
#include "VuMemory.h"
#include "Win32Gdi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// The live allocation count is taken when the fixture is built and compared after the test body,
// so a test that leaves an image, a DIB buffer or a GDI object's memory unreleased fails even when
// its other checks pass.
class PixelDib : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(GetAllocCount(), AllocsAtStart); }
    int AllocsAtStart = GetAllocCount();
};

// A file that can't be opened gives an empty vector rather than an error; DecodeBmp then refuses
// it through its size check.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Collects what the command writes to standard output. The exit status is dropped and a failed
// popen gives an empty result, so callers have to check the size they get.
std::vector<uint8_t> RunCommand(const std::string& command)
{
    std::vector<uint8_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return out;
}

// The top byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by
// 24 would not fit a signed int. The bytes 36 00 00 00 (hex) give 54.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// A BMP file split into its DIB header block and bits.
int DecodeBmp(const std::vector<uint8_t>& file, RAW_IMAGE* image)
{
    // 54 bytes are the 14-byte file header plus a 40-byte info header, which also makes the offset
    // field at bytes 10 to 13 readable.
    if (file.size() < 54)
        return -1;
    uint32_t offset = Le32(&file[10]);
    // Both sizes passed below are unsigned differences: an offset under 14 would wrap the header
    // block size, and one past the end would wrap the bits size.
    if (offset > file.size() || offset < 14)
        return -1;
    // The header block runs from the info header up to the bits, so masks and palette are inside
    // its size. The last argument 1 asks for a copy of the pixels, so the image doesn't depend on
    // the file vector.
    return DibToRawImage(reinterpret_cast<const BITMAPINFO*>(file.data() + 14), offset - 14,
                         file.data() + offset, file.size() - offset, image, 1);
}

TEST_F(PixelDib, BmpFilesMatchImageMagick)
{
    if (system("/usr/bin/convert -version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    struct Case
    {
        const char* Name;
        const char* Options;
        // Largest difference allowed per colour channel.
        int Tolerance; // -1: the file must be refused
    } cases[] = {
        {"1-bit", "-colors 2 -type palette BMP3", 0},
        {"4-bit", "-colors 16 -type palette -compress None BMP3", 0},
        {"4-bit short palette", "-colors 5 -type palette -compress None BMP3", 0},
        {"8-bit", "-colors 200 -type palette -compress None BMP3", 0},
        {"rle8", "-colors 200 -type palette -compress RLE BMP3", 0},
        {"rle8 124-byte header", "-colors 60 -type palette -compress RLE BMP", 0},
        {"8-bit 124-byte header", "-colors 60 -type palette -compress None BMP", 0},
        {"565", "-define bmp:subtype=RGB565 BMP", 0},
        {"555", "-define bmp:subtype=RGB555 BMP", 0},
        // BI_BITFIELDS with the masks missing: refused rather than read from the pixels.
        {"555 without its masks", "-define bmp:subtype=RGB555 BMP3", -1},
        {"24-bit", "-type truecolor BMP3", 0},
        {"32-bit masks", "-alpha set -channel A -fx 0.5 +channel BMP", 0},
    };
    const std::string dir = testing::TempDir();
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::string file = dir + "/pixel_dib_" + std::to_string(index++) + ".bmp";
        std::string options = c.Options;
        // The last word of the options is the output format and has to become a prefix of the file
        // name. "-colors 2 -type palette BMP3" is split into "-colors 2 -type palette" and "BMP3:"
        // plus the path.
        size_t space = options.rfind(' ');
        std::string make = "/usr/bin/convert -size 37x11 plasma:fractal -seed 4 " + options.substr(0, space) +
                           " " + options.substr(space + 1) + ":" + file;
        ASSERT_EQ(system(make.c_str()), 0);
        std::vector<uint8_t> bmp = ReadFile(file);
        // The reference is read back from the written file, not from the source picture, so the
        // loss from palettes or 5-bit channels is already in it and a tolerance of 0 can hold. It
        // is top-down RGB without row padding.
        std::vector<uint8_t> expected = RunCommand("/usr/bin/convert " + file + " -depth 8 rgb:-");
        // RunCommand reports no failure, so the size check also guards the indexing below: 37 x 11
        // x 3 is 1221 bytes.
        ASSERT_EQ(expected.size(), 37u * 11 * 3);
        RAW_IMAGE image{};
        if (c.Tolerance < 0)
        {
            EXPECT_EQ(DecodeBmp(bmp, &image), -1);
            continue;
        }
        ASSERT_EQ(DecodeBmp(bmp, &image), 0);
        ASSERT_EQ(image.width, 37);
        ASSERT_EQ(image.height, 11);
        for (int y = 0; y < 11; y++)
            for (int x = 0; x < 37; x++)
            {
                uint32_t got = GetPixelRgb(&image, x, y);
                const uint8_t* want = &expected[(static_cast<size_t>(y) * 37 + x) * 3];
                // GetPixelRgb packs red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so
                // k = 0, 1, 2 shifts by 16, 8, 0 to follow the R, G, B order of the reference.
                for (int k = 0; k < 3; k++)
                    ASSERT_LE(std::abs(static_cast<int>(got >> (16 - 8 * k) & 0xFF) - want[k]), c.Tolerance)
                        << x << "," << y << " channel " << k;
            }
        ReleaseRawImage(&image);
    }
}

// A header block with room for a palette.
struct DibHeader
{
    BITMAPINFOHEADER Header;
    // Lies directly behind the 40-byte header, where a DIB keeps its palette or its three colour
    // masks; the tests fill it as either.
    uint32_t Extra[256];
};

// Fields not set here stay zero, including biSizeImage and biClrUsed, which tests set afterwards
// where they matter. A negative height means top-down rows, a positive one bottom-up.
DibHeader MakeHeader(int width, int height, int bits, uint32_t compression)
{
    DibHeader h{};
    h.Header.biSize = 40;
    h.Header.biWidth = width;
    h.Header.biHeight = height;
    h.Header.biPlanes = 1;
    h.Header.biBitCount = static_cast<WORD>(bits);
    h.Header.biCompression = compression;
    return h;
}

// The result points into h, so h has to outlive its use. The palette or masks in Extra are reached
// through the same pointer.
const BITMAPINFO* Info(const DibHeader& h)
{
    return reinterpret_cast<const BITMAPINFO*>(&h);
}

TEST_F(PixelDib, RunLengthStreamsStayInsideTheImage)
{
    // RLE4, 6 x 3 bottom-up, palette entry i = (i, 2i, 3i): a run, an absolute run, a delta.
    DibHeader h = MakeHeader(6, 3, 4, BI_RLE4);
    // A palette entry is stored blue, green, red, unused, which as a little-endian word is
    // 0x00RRGGBB. Entry 7 is (7, 14, 21), or 0x070E15, the same packing GetPixelRgb returns.
    for (uint32_t i = 0; i < 16; i++)
        h.Extra[i] = i << 16 | (2 * i) << 8 | 3 * i;
    const uint8_t stream[] = {
        4, 0x12,             // bottom row: 1 2 1 2
        0, 0,                // end of line
        0, 3,    0x34, 0x50, // absolute 3 4 5 (two bytes: already a whole word)
        0, 2,    1,    1,    // delta: 1 right, 1 up
        2, 0x77,             // 7 7 at x = 4, top row
        0, 1,                // end of bitmap
    };
    h.Header.biSizeImage = sizeof(stream);
    RAW_IMAGE image{};
    ASSERT_EQ(DibToRawImage(Info(h), sizeof(h), stream, sizeof(stream), &image, 1), 0);
    // Listed top row first, although the stream starts at the bottom. After the absolute run x is
    // 3 in the middle row, and the delta moves to x = 4 in the top row. Pixels the stream never
    // writes read as index 0, which is black here.
    const int expected[3][6] = {{0, 0, 0, 0, 7, 7}, {3, 4, 5, 0, 0, 0}, {1, 2, 1, 2, 0, 0}};
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++)
        {
            uint32_t i = static_cast<uint32_t>(expected[y][x]);
            EXPECT_EQ(GetPixelRgb(&image, x, y), i << 16 | (2 * i) << 8 | 3 * i) << x << "," << y;
        }
    ReleaseRawImage(&image);

    // Runs and deltas far past the image, and absolute runs past the data, write nothing outside.
    DibHeader rle8 = MakeHeader(4, 2, 8, BI_RLE8);
    // In a 4 x 2 image: a run of 255, a delta of 200 by 200, another run of 255, an end of line,
    // then an absolute run that announces 255 pixels with two bytes left. The decoder is expected
    // to clip all this and still succeed.
    const uint8_t wild[] = {255, 1, 0, 2, 200, 200, 255, 3, 0, 0, 0, 255, 1, 2};
    rle8.Header.biSizeImage = sizeof(wild);
    ASSERT_EQ(DibToRawImage(Info(rle8), sizeof(rle8), wild, sizeof(wild), &image, 1), 0);
    ReleaseRawImage(&image);
    // The declared size becomes 15 with 14 bytes supplied. This is refused outright, unlike a
    // stream that merely runs out while being decoded.
    rle8.Header.biSizeImage = sizeof(wild) + 1; // more than the caller has
    EXPECT_EQ(DibToRawImage(Info(rle8), sizeof(rle8), wild, sizeof(wild), &image, 1), -1);
    rle8.Header.biHeight = -2; // RLE must be bottom-up
    rle8.Header.biSizeImage = sizeof(wild);
    EXPECT_EQ(DibToRawImage(Info(rle8), sizeof(rle8), wild, sizeof(wild), &image, 1), -1);
}

TEST_F(PixelDib, MalformedHeadersAreRefused)
{
    std::vector<uint8_t> bits(4096, 0x5A);
    // Several entries sit right at a limit. A 16-pixel 24-bit row takes 48 bytes, so 16 rows need
    // 768 and get 767. A full 8-bit palette needs 1024 bytes and gets 1020, while 10 declared
    // colours need just 40. Three masks need 12 bytes and 4 are left. INT32_MIN has no positive
    // counterpart in 32 bits, and 0x40000000 pixels of 4 bytes overflow a 32-bit row size.
    struct Case
    {
        const char* Name;
        int Width, Height, Bits;
        uint32_t Compression;
        uint32_t BiSize;
        // Sizes claimed to the decoder, not the real buffer sizes, so a case can pretend that less
        // data is present than there is.
        size_t InfoSize, BitsSize;
        uint32_t ClrUsed;
    } cases[] = {
        {"rows beyond the data", 16, 16, 24, BI_RGB, 40, sizeof(DibHeader), 16 * 48 - 1, 0},
        {"header beyond the block", 4, 4, 24, BI_RGB, 200, 100, 4096, 0},
        {"palette beyond the block", 4, 4, 8, BI_RGB, 40, 40 + 1020, 4096, 0},
        {"short palette fits", 4, 4, 8, BI_RGB, 40, 40 + 40, 4096, 10},
        {"masks beyond the block", 4, -4, 16, BI_BITFIELDS, 40, 44, 4096, 0},
        {"zero width", 0, 4, 24, BI_RGB, 40, sizeof(DibHeader), 4096, 0},
        {"bit count 7", 4, 4, 7, BI_RGB, 40, sizeof(DibHeader), 4096, 0},
        {"jpeg", 4, 4, 24, BI_JPEG, 40, sizeof(DibHeader), 4096, 0},
        {"smallest height", 4, INT32_MIN, 24, BI_RGB, 40, sizeof(DibHeader), 4096, 0},
        {"huge", 0x40000000, 0x40000000, 32, BI_RGB, 40, sizeof(DibHeader), 4096, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DibHeader h = MakeHeader(c.Width, c.Height, c.Bits, c.Compression);
        h.Header.biSize = c.BiSize;
        h.Header.biClrUsed = c.ClrUsed;
        RAW_IMAGE image{};
        int result = DibToRawImage(Info(h), c.InfoSize, bits.data(), c.BitsSize, &image, 1);
        // The one accepted entry is recognised by its name, so renaming it in the table means
        // changing this string too.
        EXPECT_EQ(result, std::string(c.Name) == "short palette fits" ? 0 : -1);
        // Runs for refused headers as well, where the image was zeroed before the call.
        ReleaseRawImage(&image);
    }
    // Masks that overlap or leave the pixel.
    DibHeader masks = MakeHeader(4, -4, 16, BI_BITFIELDS);
    // 0xF800 covers bits 11 to 15 and 0x0FE0 bits 5 to 11, so both claim bit 11. The later 0x07E0
    // stops at bit 10, leaving six green bits and no overlap.
    masks.Extra[0] = 0xF800;
    masks.Extra[1] = 0x0FE0;
    masks.Extra[2] = 0x001F;
    RAW_IMAGE image{};
    EXPECT_EQ(DibToRawImage(Info(masks), sizeof(masks), bits.data(), bits.size(), &image, 0), -1);
    masks.Extra[1] = 0x07E0;
    ASSERT_EQ(DibToRawImage(Info(masks), sizeof(masks), bits.data(), bits.size(), &image, 0), 0);
    // With a last argument of 0, a top-down DIB in a directly usable format yields an image that
    // points at the caller's bits. Its pitch is 4 pixels of 2 bytes, already a multiple of 4.
    EXPECT_EQ(image.pixels, bits.data()); // referenced
    EXPECT_EQ(image.format.green_width, 6);
    EXPECT_EQ(image.pitch, 8);
    image = RAW_IMAGE{}; // not ours to release
}

TEST_F(PixelDib, TopDownDibsAreDescribedDirectly)
{
    // Rows are 3 pixels wide, so padding shows in the pitch: 6 bytes become 8 and 9 become 12,
    // while 12 stay as they are. 16-bit BI_RGB implies 5-5-5, hence red 0x7C00. The last case has
    // red in the lowest byte and must keep that order instead of being converted.
    struct Case
    {
        int Bits;
        uint32_t Compression;
        uint32_t Masks[3];
        int Pitch;
        uint32_t RedMask;
    } cases[] = {{16, BI_RGB, {}, 8, 0x7C00},
                 {24, BI_RGB, {}, 12, 0xFF0000},
                 {16, BI_BITFIELDS, {0xF800, 0x07E0, 0x1F}, 8, 0xF800},
                 {32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}, 12, 0xFF}};
    std::vector<uint8_t> bits(64);
    for (size_t i = 0; i < bits.size(); i++)
        bits[i] = static_cast<uint8_t>(i * 7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Bits);
        DibHeader h = MakeHeader(3, -2, c.Bits, c.Compression);
        std::memcpy(h.Extra, c.Masks, sizeof(c.Masks));
        RAW_IMAGE image{};
        ASSERT_EQ(DibToRawImage(Info(h), sizeof(h), bits.data(), bits.size(), &image, 1), 0);
        // The last argument 1 forces a separate buffer, yet the bytes must match the source
        // exactly, row padding included.
        EXPECT_NE(image.pixels, bits.data());
        EXPECT_EQ(image.pitch, c.Pitch);
        EXPECT_EQ(image.format.red_mask, c.RedMask);
        EXPECT_EQ(image.format.alpha_mask, 0u);
        EXPECT_EQ(std::memcmp(image.pixels, bits.data(), static_cast<size_t>(c.Pitch) * 2), 0);
        ReleaseRawImage(&image);
    }
    // 32-bit BI_RGB goes through GDI: the fourth byte is dropped.
    DibHeader h = MakeHeader(2, -1, 32, BI_RGB);
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RAW_IMAGE image{};
    // The 0 permits referencing the source, but the result has 3 bytes per pixel and so needs
    // memory of its own, which is why it is released. The second pixel 5, 6, 7, 8 is blue 5, green
    // 6, red 7, giving 0x070605.
    ASSERT_EQ(DibToRawImage(Info(h), sizeof(h), pixels, sizeof(pixels), &image, 0), 0);
    EXPECT_EQ(image.format.bytes_per_pixel, 3);
    EXPECT_EQ(GetPixelRgb(&image, 1, 0), 0x070605u);
    ReleaseRawImage(&image);
}

TEST_F(PixelDib, RawImagesBecomeDibData)
{
    // The byte array is used as a BITMAPINFO, whose 32-bit fields need 4-byte alignment.
    alignas(4) uint8_t header[DIB_HEADER_BLOCK_SIZE];
    BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(header);
    void* bits = nullptr;

    // 8-bit rows already padded to 4 bytes: the image's own pixels.
    PIXEL_FORMAT grey{};
    MakeFormatGrey8(&grey);
    RAW_IMAGE indexed{};
    ASSERT_EQ(CreateRawImage(8, 3, &grey, &indexed), 0);
    // A return of 0 means bits points into the image and must not be freed; 1 means a new buffer
    // that the caller frees with VU_FREE. The fourth argument forces such a copy, the fifth forces
    // 24-bit output.
    ASSERT_EQ(RawImageToDibBits(&indexed, info, &bits, 0, 0), 0);
    EXPECT_EQ(bits, indexed.pixels);
    EXPECT_EQ(info->bmiHeader.biBitCount, 8);
    // Raw images store the top row first, which a DIB expresses by a negative height.
    EXPECT_EQ(info->bmiHeader.biHeight, -3);
    EXPECT_EQ(info->bmiColors[77].rgbGreen, 77);
    ASSERT_EQ(RawImageToDibBits(&indexed, info, &bits, 1, 0), 1);
    EXPECT_NE(bits, indexed.pixels);
    VU_FREE(bits);
    // Forced to 24 bits: converted.
    static_cast<uint8_t*>(indexed.pixels)[9] = 200;
    ASSERT_EQ(RawImageToDibBits(&indexed, info, &bits, 0, 1), 1);
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    EXPECT_EQ(static_cast<uint8_t*>(bits)[24 + 3], 200);
    VU_FREE(bits);
    ReleaseRawImage(&indexed);

    // A view whose pitch is not the DIB row length: copied row by row.
    PIXEL_FORMAT rgb{};
    MakeFormatRgb888(&rgb);
    RAW_IMAGE wide{}, view{};
    ASSERT_EQ(CreateRawImage(5, 2, &rgb, &wide), 0);
    for (int i = 0; i < wide.pitch * 2; i++)
        static_cast<uint8_t*>(wide.pixels)[i] = static_cast<uint8_t>(i);
    // The view starts one pixel in and shares the pixels of the wide image, so it is never
    // released itself. Its rows hold 12 bytes but keep the wider pitch; in the packed copy row 1
    // starts at 12, which is the source byte at pitch + 3.
    ASSERT_EQ(RawImageSubView(&wide, 1, 0, 4, 2, &view), 0);
    ASSERT_EQ(RawImageToDibBits(&view, info, &bits, 0, 0), 1);
    EXPECT_EQ(static_cast<uint8_t*>(bits)[12], static_cast<uint8_t*>(wide.pixels)[wide.pitch + 3]);
    VU_FREE(bits);
    ASSERT_EQ(RawImageToDibBits(&wide, info, &bits, 0, 0), 0);
    EXPECT_EQ(bits, wide.pixels);
    ReleaseRawImage(&wide);

    // Anything else: converted to 24 bits.
    RAW_IMAGE argb{};
    ASSERT_EQ(CreateRawImageArgb(1, 1, &argb), 0);
    *static_cast<uint32_t*>(argb.pixels) = 0x80102030;
    ASSERT_EQ(RawImageToDibBits(&argb, info, &bits, 0, 0), 1);
    EXPECT_EQ(static_cast<uint8_t*>(bits)[0], 0x30);
    EXPECT_EQ(static_cast<uint8_t*>(bits)[2], 0x10);
    VU_FREE(bits);
    ReleaseRawImage(&argb);
}

TEST_F(PixelDib, DibSectionsMirrorAndTakeOutputFormats)
{
    alignas(4) uint8_t header[DIB_HEADER_BLOCK_SIZE];
    BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(header);
    RAW_IMAGE image{};
    ASSERT_EQ(CreateRawImageXrgb(3, 2, &image), 0);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            SetRawImagePixel(&image, x, y, 80 * x, 100 * y, 8, 0);
    void* bits = nullptr;
    int allocated = RawImageToDibBits(&image, info, &bits, 0, 0);
    ASSERT_EQ(allocated, 1);

    // Without a requested format the section is expected to have 24 bits. Grey8 is asked for in
    // the last case but also ends as 24 bits, with the caller's format rewritten to tell so.
    struct Case
    {
        bool Mirror;
        bool HasFormat;
        int (*Builder)(PIXEL_FORMAT*);
        int Bits;
    } cases[] = {{false, false, nullptr, 24},
                 {true, false, nullptr, 24},
                 {false, true, MakeFormatRgb565, 16},
                 {true, true, MakeFormatXrgb8888, 32},
                 {false, true, MakeFormatGrey8, 24}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Mirror << " " << c.Bits);
        PIXEL_FORMAT format{};
        if (c.HasFormat)
            c.Builder(&format);
        HBITMAP bitmap = CreateDIBGraphFromDib(info, bits, c.Mirror, c.HasFormat ? &format : nullptr);
        ASSERT_NE(bitmap, nullptr);
        DIBSECTION section{};
        // Asking for the full DIBSECTION, not just a BITMAP, also delivers the colour masks needed
        // to read 16- and 32-bit sections.
        ASSERT_EQ(GetObjectW(bitmap, sizeof(section), &section), static_cast<int>(sizeof(section)));
        EXPECT_EQ(section.dsBm.bmBitsPixel, c.Bits);
        EXPECT_EQ(section.dsBm.bmWidth, 3);
        if (c.Bits == 24 && c.HasFormat)
        {
            EXPECT_EQ(format.bytes_per_pixel, 3); // overwritten with R8G8B8
        }
        // Describes the section's own memory, so it is valid only until DeleteObject and is not
        // released as an image.
        RAW_IMAGE view{};
        view.width = 3;
        view.height = 2;
        view.pitch = section.dsBm.bmWidthBytes;
        view.pixels = section.dsBm.bmBits;
        if (c.Bits == 24)
            MakeFormatRgb888(&view.format);
        else
            MakeFormatFromMasks(&view.format, c.Bits, section.dsBitfields[0], section.dsBitfields[1],
                                section.dsBitfields[2], 0, 0, 0, 0);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
            {
                // With a width of 3, mirrored column 0 must show source column 2.
                int sx = c.Mirror ? 2 - x : x;
                int r, g, b;
                GetRawImagePixel(&view, x, y, &r, &g, &b, nullptr);
                if (c.Bits == 16)
                {
                    // 5-6-5 keeps the top 5 bits of red and 6 of green, so only those are
                    // compared: 160 becomes 20 and 100 becomes 25.
                    EXPECT_EQ(r >> 3, (80 * sx) >> 3) << x << "," << y;
                    EXPECT_EQ(g >> 2, (100 * y) >> 2);
                }
                else
                {
                    EXPECT_EQ(r, 80 * sx) << x << "," << y;
                    EXPECT_EQ(g, 100 * y);
                    EXPECT_EQ(b, 8);
                }
            }
        EXPECT_EQ(DeleteObject(bitmap), TRUE);
        // A handle that was already deleted has to be recognised and refused.
        EXPECT_EQ(DeleteObject(bitmap), FALSE);
    }
    VU_FREE(bits);
    ReleaseRawImage(&image);
}

TEST_F(PixelDib, DibGraphsLoadThroughTheReaders)
{
    // A 3 x 2 24-bit BMP, bottom-up: bottom row blue, green, red; top row white, black, grey.
    std::vector<uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    DibHeader h = MakeHeader(3, 2, 24, BI_RGB);
    const uint8_t* header = reinterpret_cast<const uint8_t*>(&h.Header);
    // Just the 40 header bytes are appended; Extra stays out because a 24-bit DIB has no palette
    // here and the offset says the bits follow at once.
    file.insert(file.end(), header, header + 40);
    // Each row is 9 bytes of blue, green, red triples padded to 12.
    const uint8_t rows[] = {255, 0,   0,   0, 255, 0, 0,   0,   255, 0, 0, 0,
                            255, 255, 255, 0, 0,   0, 128, 128, 128, 0, 0, 0};
    file.insert(file.end(), rows, rows + sizeof(rows));
    // The total is 54 + 24 = 78 bytes, so the low byte of the size field is enough.
    file[2] = static_cast<uint8_t>(file.size());
    for (int mirror = 0; mirror < 2; mirror++)
    {
        SCOPED_TRACE(mirror);
        PIXEL_FORMAT format{};
        MakeFormatXrgb8888(&format);
        HBITMAP bitmap = CreateDIBGraph(nullptr, file.data(), file.size(), mirror, &format);
        ASSERT_NE(bitmap, nullptr);
        DIBSECTION section{};
        ASSERT_EQ(GetObjectW(bitmap, sizeof(section), &section), static_cast<int>(sizeof(section)));
        ASSERT_EQ(section.dsBm.bmBitsPixel, 32);
        // Top row first, the reverse of the row order in the file.
        const uint32_t expected[2][3] = {{0xFFFFFF, 0x000000, 0x808080}, {0x0000FF, 0x00FF00, 0xFF0000}};
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
            {
                uint32_t got;
                std::memcpy(
                    &got, static_cast<uint8_t*>(section.dsBm.bmBits) + y * section.dsBm.bmWidthBytes + 4 * x,
                    4);
                // The fourth byte of a 32-bit pixel carries no colour and is masked off.
                EXPECT_EQ(got & 0xFFFFFF, expected[y][mirror ? 2 - x : x]) << x << "," << y;
            }
        EXPECT_EQ(DeleteObject(bitmap), TRUE);
    }
    const uint8_t junk[16] = {1, 2, 3};
    EXPECT_EQ(CreateDIBGraph(nullptr, junk, sizeof(junk), 0, nullptr), nullptr);
}

TEST_F(PixelDib, MemoryDeviceContextsHoldOneBitmap)
{
    DibHeader h = MakeHeader(4, -4, 24, BI_RGB);
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, Info(h), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    // SelectObject hands back the bitmap the context held before. It is kept because putting it
    // back is what releases the new bitmap for deletion.
    HGDIOBJ stock = SelectObject(dc, bitmap);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(DeleteObject(bitmap), FALSE); // selected
    EXPECT_EQ(SelectObject(dc, stock), bitmap);
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
    // The deleted handle can no longer be selected, and the context keeps its stock bitmap.
    EXPECT_EQ(SelectObject(dc, bitmap), nullptr);
    EXPECT_EQ(DeleteDC(dc), TRUE);
    EXPECT_EQ(DeleteDC(dc), FALSE);
    DibHeader rle = MakeHeader(4, 4, 8, BI_RLE8);
    // A section's pixels are written directly, so a run-length format is refused. bits still holds
    // the earlier pointer at this point, so the null check proves that a failing call clears it.
    EXPECT_EQ(CreateDIBSection(nullptr, Info(rle), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
}
} // namespace
