// TestImageReadLibs.cpp - the readers built on libpng, libjpeg and libtiff, and the raw "BGRA"
// reader: formats per colour type and depth, transparency, CMYK rows, strips, alpha that
// libtiff premultiplies, and the caps applied before the libraries allocate.

#include "TestImageReadFiles.h"
#include "TestLogFile.h"

#include <gtest/gtest.h>

using namespace imagefiles;

namespace
{
// Builds small PNG, JPEG, TIFF and BGRA files with known samples, reads them back and compares the
// pixels with values the test works out by itself. Most checks go through ReadMemory, which also
// reports which reader took the file, while the damage and cap tests call one reader directly with
// ReadWith. ToArgb brings the different result formats to one 32-bit form, so expected colours are
// written with Argb. Each test gets a fresh log, and TearDown expects the allocation count of
// SetUp, so a successful full read has to be followed by ReleaseRawImage.
class LibRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogPath = UseFreshLog("imageread-libs");
        AllocsAtStart = GetAllocCount();
    }
    void TearDown() override
    {
        // The caps are global to the readers. Resetting them here works even when a test stopped
        // at an ASSERT between setting and clearing them, so the next test does not inherit them.
        SetImageReadLimits(0, 0);
        EXPECT_EQ(GetAllocCount(), AllocsAtStart) << "a reader leaked";
    }
    std::string Log() const { return ReadLogUtf8(LogPath); }
    std::string LogPath;
    int AllocsAtStart = 0;
};

// The parts are not masked, so each has to be within 0 to 255 or it spills into its neighbour.
uint32_t Argb(int a, int r, int g, int b)
{
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

// ---- PNG ------------------------------------------------------------------------------------------

// Samples of w x h pixels with `channels` channels of `depth` bits, packed big-endian per row.
struct SAMPLES
{
    std::vector<std::vector<uint32_t>> Pixels; // per pixel, per channel
    Bytes Rows;
};

// Fills both views of the same data: Pixels for computing the expected colours, Rows for the
// encoder. The values come from a generator started at seed, so a failing pixel is the same in the
// next run. A limit other than 0 is the largest value allowed, included in the range.
SAMPLES MakeSamples(int w, int h, int channels, int depth, uint32_t seed, uint32_t limit = 0)
{
    SAMPLES s;
    uint32_t state = seed;
    const uint32_t max = limit ? limit : (depth == 16 ? 0xFFFF : (1u << depth) - 1);
    for (int y = 0; y < h; y++)
    {
        uint32_t bits = 0;
        int count = 0;
        for (int x = 0; x < w; x++)
        {
            std::vector<uint32_t> pixel;
            for (int c = 0; c < channels; c++)
            {
                // Unsigned arithmetic wraps at 2^32, which this generator is built on. The value
                // is taken from bit 8 upwards because the lowest bits of such a generator repeat
                // after a few steps.
                state = state * 1103515245 + 12345;
                uint32_t v = (state >> 8) % (max + 1);
                pixel.push_back(v);
                if (depth == 16)
                {
                    Put8(s.Rows, v >> 8);
                    Put8(s.Rows, v);
                }
                else if (depth == 8)
                {
                    Put8(s.Rows, v);
                }
                else
                {
                    // The first sample ends up in the highest bits, as PNG wants it: at depth 2
                    // the samples 1, 2, 3, 0 become 01 10 11 00, the byte 0x6C. The depths that
                    // get here are 1, 2 and 4, which divide 8, so count meets 8 exactly.
                    bits = bits << depth | v;
                    count += depth;
                    if (count == 8)
                    {
                        Put8(s.Rows, bits);
                        bits = 0;
                        count = 0;
                    }
                }
            }
            s.Pixels.push_back(pixel);
        }
        // A row starts on a byte boundary, so a partly filled byte is shifted up and padded with
        // zeros. Seven 1-bit samples are moved by one bit.
        if (count)
            Put8(s.Rows, bits << (8 - count));
    }
    return s;
}

// What the reader is expected to make of a sample: the high byte of 16 bits, otherwise the range
// stretched to 0 to 255. At depth 4 the value 3 gives 3 x 255 / 15 = 51, and at depth 8 the value
// stays as it is.
uint32_t To8(uint32_t v, int depth)
{
    return depth == 16 ? v >> 8 : v * 255 / ((1u << depth) - 1);
}

TEST_F(LibRead, PngEveryColourTypeAndDepth)
{
    struct CASE
    {
        int ColorType;
        int Depth;
        int Bytes; // of the result
    };
    const CASE cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1, 1},        {PNG_COLOR_TYPE_GRAY, 2, 1},    {PNG_COLOR_TYPE_GRAY, 4, 1},
        {PNG_COLOR_TYPE_GRAY, 8, 1},        {PNG_COLOR_TYPE_GRAY, 16, 1},   {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 4},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 4}, {PNG_COLOR_TYPE_RGB, 8, 3},     {PNG_COLOR_TYPE_RGB, 16, 3},
        {PNG_COLOR_TYPE_RGBA, 8, 4},        {PNG_COLOR_TYPE_RGBA, 16, 4},   {PNG_COLOR_TYPE_PALETTE, 1, 1},
        {PNG_COLOR_TYPE_PALETTE, 2, 1},     {PNG_COLOR_TYPE_PALETTE, 4, 1}, {PNG_COLOR_TYPE_PALETTE, 8, 1},
    };
    // Seven pixels leave a partly filled last byte at the depths 1, 2 and 4, so the padding bits
    // are covered as well.
    const int w = 7, h = 3;
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.ColorType << " depth " << c.Depth);
        const bool palette = c.ColorType == PNG_COLOR_TYPE_PALETTE;
        // Samples per pixel in the file, which differ from the bytes per pixel of the result: grey
        // with alpha has two channels but comes back as four bytes.
        const int channels = palette || c.ColorType == PNG_COLOR_TYPE_GRAY ? 1
                             : c.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA    ? 2
                             : c.ColorType == PNG_COLOR_TYPE_RGB           ? 3
                                                                           : 4;
        PNG_SPEC spec;
        spec.Width = w;
        spec.Height = h;
        spec.Depth = c.Depth;
        spec.ColorType = c.ColorType;
        // For palette images the samples are indexes, and the limit keeps them below the 1 <<
        // depth entries made next.
        SAMPLES s = MakeSamples(w, h, channels, c.Depth, 77, palette ? (1u << c.Depth) - 1 : 0);
        spec.Rows = s.Rows;
        // The loop runs for palette images alone. The casts wrap at 256, so entry 100 has red 300
        // & 0xFF = 44, and the expected colour below masks in the same way.
        for (int i = 0; palette && i < (1 << c.Depth); i++)
            spec.Palette.push_back(png_color{static_cast<png_byte>(i * 3), static_cast<png_byte>(i * 5 + 1),
                                             static_cast<png_byte>(255 - i)});
        // Interlacing changes the order in the file but not the picture, so both rounds are
        // compared with the same samples.
        for (bool interlaced : {false, true})
        {
            spec.Interlaced = interlaced;
            RAW_IMAGE image{};
            int reader = 0;
            ASSERT_EQ(ReadMemory(MakePng(spec), &image, 0, &reader), 0);
            EXPECT_EQ(reader, IMAGE_READER_PNG);
            EXPECT_EQ(image.format.bytes_per_pixel, c.Bytes);
            std::vector<uint32_t> argb = ToArgb(image);
            for (size_t i = 0; i < argb.size(); i++)
            {
                const std::vector<uint32_t>& p = s.Pixels[i];
                uint32_t want;
                if (palette)
                    want = Argb(255, static_cast<int>(p[0] * 3 & 0xFF),
                                static_cast<int>((p[0] * 5 + 1) & 0xFF), static_cast<int>(255 - p[0]));
                else if (channels <= 2)
                {
                    // Grey is repeated in the three colours, and alpha is 255 where the file has
                    // none.
                    int g = static_cast<int>(To8(p[0], c.Depth));
                    want = Argb(channels == 2 ? static_cast<int>(To8(p[1], c.Depth)) : 255, g, g, g);
                }
                else
                    want = Argb(channels == 4 ? static_cast<int>(To8(p[3], c.Depth)) : 255,
                                static_cast<int>(To8(p[0], c.Depth)), static_cast<int>(To8(p[1], c.Depth)),
                                static_cast<int>(To8(p[2], c.Depth)));
                ASSERT_EQ(argb[i], want) << "pixel " << i << (interlaced ? " interlaced" : "");
            }
            // Indexes are stored one byte each with no padding: the pitch is 7 here, not rounded
            // up to 8 as the JPEG rows further down are.
            if (palette)
            {
                EXPECT_EQ(image.pitch, w);
            }
            ReleaseRawImage(&image);
        }
    }
}

TEST_F(LibRead, PngTransparency)
{
    // Palette: the first tRNS entries carry alpha, the rest are opaque; the format says alpha.
    PNG_SPEC spec;
    spec.Width = 4;
    spec.Height = 1;
    spec.ColorType = PNG_COLOR_TYPE_PALETTE;
    for (int i = 0; i < 4; i++)
        spec.Palette.push_back(png_color{static_cast<png_byte>(10 * i), 0, 0});
    // Two alpha values for four colours: entries 0 and 1 get 0 and 128, while 2 and 3 have none
    // and must come out as 255.
    spec.TrnsAlpha = {0, 128};
    spec.Rows = {0, 1, 2, 3};
    RAW_IMAGE image{};
    ASSERT_EQ(ReadMemory(MakePng(spec), &image), 0);
    EXPECT_EQ(image.format.alpha_mask, 0xFF000000u);
    EXPECT_EQ(ToArgb(image), (std::vector<uint32_t>{Argb(0, 0, 0, 0), Argb(128, 10, 0, 0),
                                                    Argb(255, 20, 0, 0), Argb(255, 30, 0, 0)}));
    ReleaseRawImage(&image);

    struct CASE
    {
        const char* Name;
        int ColorType, Depth;
        // The members are index, red, green, blue and grey in that order, so grey cases set the
        // last and RGB cases the middle three.
        png_color_16 Trns;
        Bytes Rows;
        std::vector<uint32_t> Argb;
    };
    // The tRNS colour is compared at the file's own depth: 16-bit pixels that share their high
    // bytes stay opaque unless all bits match.
    const CASE cases[] = {
        {"grey 8",
         PNG_COLOR_TYPE_GRAY,
         8,
         {0, 0, 0, 0, 50},
         {50, 51},
         {Argb(0, 50, 50, 50), Argb(255, 51, 51, 51)}},
        {"grey 4",
         PNG_COLOR_TYPE_GRAY,
         4,
         {0, 0, 0, 0, 3},
         {0x34},
         {Argb(0, 51, 51, 51), Argb(255, 68, 68, 68)}},
        {"grey 16",
         PNG_COLOR_TYPE_GRAY,
         16,
         {0, 0, 0, 0, 0x1234},
         {0x12, 0x34, 0x12, 0x35},
         {Argb(0, 0x12, 0x12, 0x12), Argb(255, 0x12, 0x12, 0x12)}},
        {"RGB 8",
         PNG_COLOR_TYPE_RGB,
         8,
         {0, 1, 2, 3, 0},
         {1, 2, 3, 1, 2, 4},
         {Argb(0, 1, 2, 3), Argb(255, 1, 2, 4)}},
        {"RGB 16",
         PNG_COLOR_TYPE_RGB,
         16,
         {0, 0x0100, 0x0200, 0x0300, 0},
         {1, 0, 2, 0, 3, 0, 1, 0, 2, 0, 3, 1},
         {Argb(0, 1, 2, 3), Argb(255, 1, 2, 3)}},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        PNG_SPEC t;
        t.Width = 2;
        t.Height = 1;
        t.ColorType = c.ColorType;
        t.Depth = c.Depth;
        t.TrnsColor = true;
        t.Trns = c.Trns;
        t.Rows = c.Rows;
        // The image variable is used again for each case, which works because the one before has
        // been released.
        ASSERT_EQ(ReadMemory(MakePng(t), &image), 0);
        // A single transparent colour cannot be expressed in a grey or 24-bit result, so the
        // reader is expected to widen these images to 32 bits with alpha 0 or 255.
        EXPECT_TRUE(IsFormatArgb8888(&image.format));
        EXPECT_EQ(ToArgb(image), c.Argb);
        ReleaseRawImage(&image);
    }
}

// Leaves the colour type and depth of PNG_SPEC at their defaults, so the rows made here have to be
// three channels of 8 bits.
PNG_SPEC SmallRgbPng(int w, int h)
{
    PNG_SPEC spec;
    spec.Width = w;
    spec.Height = h;
    spec.Rows = MakeSamples(w, h, 3, 8, 3).Rows;
    return spec;
}

TEST_F(LibRead, PngDamageAndCaps)
{
    Bytes file = MakePng(SmallRgbPng(9, 9));
    RAW_IMAGE image{};
    // Cut inside the image data: libpng's "Read Error".
    Bytes cut(file.begin(), file.begin() + static_cast<long>(file.size() / 2));
    // Calls the PNG reader by itself, so the failure and the log line are certain to be its own
    // and not those of another reader in the chain.
    EXPECT_NE(ReadWith(ReadPngImage, cut, &image), 0);
    EXPECT_NE(Log().find("ReadPngImage : Read Error"), std::string::npos);
    // Cut after the image data: the pixels are whole, but without IEND the file is damaged.
    Bytes noEnd(file.begin(), file.end() - 12);
    // The 12 bytes removed are exactly the IEND chunk: length, type and CRC without data.
    EXPECT_NE(ReadWith(ReadPngImage, noEnd, &image), 0);
    EXPECT_EQ(image.pixels, nullptr);
    // A CRC error in the header.
    Bytes crc = file;
    // Signature 8, length 4, type 4 and data 13 add up to 29, so this is the first byte of the
    // IHDR checksum.
    crc[29] ^= 1;
    EXPECT_NE(ReadWith(ReadPngImage, crc, &image), 0);
    // Sides past the cap fail in png_read_info, before any row is allocated.
    SetImageReadLimits(8, 0);
    // The side cap of 8 is one below the 9 pixels of the image.
    EXPECT_NE(ReadWith(ReadPngImage, file, &image), 0);
    // The pixels take 9 x 9 x 3 = 243 bytes, so the cap of 242 is missed by one byte. The side cap
    // is back at 0, which leaves the byte cap as the reason for the failure.
    SetImageReadLimits(0, 9 * 9 * 3 - 1);
    EXPECT_NE(ReadWith(ReadPngImage, file, &image), 0);
    SetImageReadLimits(0, 0);
    // Header-only.
    ASSERT_EQ(ReadWith(ReadPngImage, file, &image, 1), 0);
    EXPECT_EQ(image.width, 9);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.format.bytes_per_pixel, 3);
}

// ---- JPEG -----------------------------------------------------------------------------------------

TEST_F(LibRead, JpegFlatImagesOfEveryKind)
{
    struct CASE
    {
        const char* Name;
        int Components;
        J_COLOR_SPACE Space;
        Bytes Pixel;
        Bytes Bgr; // what the reader stores per pixel
        bool Progressive;
    };
    // CMYK as Adobe writes it (inverted): B = Y x K / 255, G = M x K / 255, R = C x K / 255.
    const CASE cases[] = {
        {"grey", 1, JCS_GRAYSCALE, {77}, {77}, false},
        {"RGB", 3, JCS_RGB, {200, 100, 50}, {50, 100, 200}, false},
        {"RGB progressive", 3, JCS_RGB, {200, 100, 50}, {50, 100, 200}, true},
        {"CMYK", 4, JCS_CMYK, {200, 100, 50, 128}, {50 * 128 / 255, 100 * 128 / 255, 200 * 128 / 255}, false},
        {"CMYK progressive", 4, JCS_CMYK, {255, 0, 255, 255}, {255, 0, 255}, true},
    };
    // Neither side is a multiple of the 8-pixel JPEG block, so the right and bottom edges come
    // from partly used blocks.
    const int w = 13, h = 5;
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Bytes pixels;
        for (int i = 0; i < w * h; i++)
            Append(pixels, c.Pixel);
        RAW_IMAGE image{};
        int reader = 0;
        ASSERT_EQ(
            ReadMemory(MakeJpeg(w, h, c.Components, c.Space, pixels, c.Progressive), &image, 0, &reader), 0);
        EXPECT_EQ(reader, IMAGE_READER_JPEG);
        const int bytes = static_cast<int>(c.Bgr.size());
        EXPECT_EQ(image.format.bytes_per_pixel, bytes);
        // Rows are padded to a multiple of 4 bytes: 13 RGB pixels take 39 and get 40, 13 grey ones
        // get 16.
        EXPECT_EQ(image.pitch, (w * bytes + 3) / 4 * 4);
        // JPEG is lossy, but an image of one flat colour has no detail to lose, so a difference of
        // 1 for rounding is enough. For the CMYK case 200, 100, 50 with K = 128 the stored bytes
        // are 25, 50 and 100.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int i = 0; i < bytes; i++)
                    ASSERT_NEAR(Row(image, y)[x * bytes + i], c.Bgr[static_cast<size_t>(i)], 1)
                        << "(" << x << ", " << y << ")";
        ReleaseRawImage(&image);
    }
}

TEST_F(LibRead, JpegHeaderOnlyTruncationAndCaps)
{
    Bytes pixels(32 * 16 * 3);
    // Uneven pixels give the scan enough data for a cut of 20 bytes at the end to fall inside it.
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<uint8_t>(i * 37);
    Bytes file = MakeJpeg(32, 16, 3, JCS_RGB, pixels, false, 90);
    RAW_IMAGE image{};
    ASSERT_EQ(ReadWith(ReadJpegImage, file, &image, 1), 0);
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.height, 16);
    // A header-only read has no rows, so the pitch is 0 although the format is already filled in.
    EXPECT_EQ(image.pitch, 0);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.format.bytes_per_pixel, 3);

    // Cut inside the scan: a fake end marker, libjpeg's warning, and an image.
    Bytes cut(file.begin(), file.end() - 20);
    // Unlike a PNG, a JPEG that ends early counts as readable: libjpeg fills in the missing part,
    // and the reader is expected to pass the image on and log the warning.
    ASSERT_EQ(ReadWith(ReadJpegImage, cut, &image), 0);
    EXPECT_NE(image.pixels, nullptr);
    ReleaseRawImage(&image);
    EXPECT_NE(Log().find("ReadJpegImage : Premature end of JPEG file"), std::string::npos);
    // Cut inside the header: an error.
    Bytes header(file.begin(), file.begin() + 40);
    EXPECT_NE(ReadWith(ReadJpegImage, header, &image), 0);

    // Sides that fit libjpeg but not the byte cap fail right after the header is read.
    Bytes big = file;
    // Looks for the frame header marker and overwrites the sizes in place. Marker, segment length
    // and sample precision take 5 bytes, hence height at +5 and width at +7, both high byte first.
    // 0xEA60 is 60000, below the 65500 libjpeg accepts, yet at 3 bytes per pixel the image would
    // take 10.8 billion bytes. The bound i + 8 keeps the last write inside the file.
    for (size_t i = 0; i + 8 < big.size(); i++)
    {
        if (big[i] == 0xFF && big[i + 1] == 0xC0) // SOF0: height at +5, width at +7
        {
            big[i + 5] = 0xEA;
            big[i + 6] = 0x60;
            big[i + 7] = 0xEA;
            big[i + 8] = 0x60;
            break;
        }
    }
    EXPECT_NE(ReadWith(ReadJpegImage, big, &image), 0);
    EXPECT_NE(Log().find("画像のサイズが不正か大きすぎます( 60000 x 60000 ) in ReadJpegImage"),
              std::string::npos);
    // Not a JPEG at all: declined without a word.
    EXPECT_NE(ReadWith(ReadJpegImage, Bytes{0xFF, 0xD9, 0, 0}, &image), 0);
}

// ---- TIFF -----------------------------------------------------------------------------------------

TIFF_SPEC RgbTiff(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits)
{
    TIFF_SPEC spec;
    spec.Width = w;
    spec.Height = h;
    spec.Samples = samples;
    spec.Bits = bits;
    // 2 stands for RGB and 1 for grey with 0 as black.
    spec.Photometric = samples >= 3 ? 2 : 1;
    for (uint32_t i = 0; i < w * h * samples; i++)
    {
        const uint32_t v = (i * 37 + 11) & 0xFF;
        // The value goes into the high byte and a constant 0x5A into the low one. Sample 1 is 48,
        // stored as 0x305A, so a reader that took the wrong byte would return 0x5A everywhere.
        if (bits == 16)
            Put16(spec.Data, v << 8 | 0x5A);
        else
            Put8(spec.Data, v);
    }
    return spec;
}

// The expected B, G, R(, A) of pixel i of RgbTiff (or the grey value).
uint32_t TiffSample(uint32_t i)
{
    // Has to stay the same formula as in RgbTiff, since the test below compares the two.
    return (i * 37 + 11) & 0xFF;
}

TEST_F(LibRead, TiffStraightSamplesStripByStrip)
{
    struct CASE
    {
        const char* Name;
        uint16_t Samples, Bits;
        // Wider than the 32-bit tag so that -1 can mean that the tag is left out.
        int64_t RowsPerStrip;
        uint16_t Extra;
    };
    // Strips that do not divide the height, no RowsPerStrip tag, 0 and past the height (taken
    // as one strip), 16-bit samples (high byte), grey, grey + alpha, RGB and RGBA.
    const CASE cases[] = {
        {"RGB, strips of 3", 3, 8, 3, 0},
        {"RGB, no tag", 3, 8, -1, 0},
        {"RGB, huge strips", 3, 8, 0x7FFFFFF0, 0},
        {"RGBA 16-bit", 4, 16, 2, 2},
        {"grey", 1, 8, 4, 0},
        {"grey 16-bit", 1, 16, -1, 0},
        {"grey + alpha", 2, 8, 1, 2},
        {"RGBA unassociated", 4, 8, 3, 2},
    };
    // Seven rows in strips of 3 are split into 3, 3 and 1, so the last strip is shorter than the
    // tag says.
    const uint32_t w = 5, h = 7;
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TIFF_SPEC spec = RgbTiff(w, h, c.Samples, c.Bits);
        spec.RowsPerStrip = c.RowsPerStrip;
        spec.ExtraSample = c.Extra;
        RAW_IMAGE image{};
        int reader = 0;
        ASSERT_EQ(ReadMemory(MakeTiff(spec), &image, 0, &reader), 0);
        EXPECT_EQ(reader, IMAGE_READER_TIFF);
        std::vector<uint32_t> argb = ToArgb(image);
        for (uint32_t p = 0; p < w * h; p++)
        {
            // Samples are numbered through the whole image, so pixel p starts at p x n: in RGB,
            // pixel 2 uses samples 6, 7 and 8.
            const uint32_t n = c.Samples;
            uint32_t want;
            if (n <= 2)
            {
                const int g = static_cast<int>(TiffSample(p * n));
                want = Argb(n == 2 ? static_cast<int>(TiffSample(p * n + 1)) : 255, g, g, g);
            }
            else
                want = Argb(n == 4 ? static_cast<int>(TiffSample(p * n + 3)) : 255,
                            static_cast<int>(TiffSample(p * n)), static_cast<int>(TiffSample(p * n + 1)),
                            static_cast<int>(TiffSample(p * n + 2)));
            ASSERT_EQ(argb[p], want) << "pixel " << p;
        }
        ReleaseRawImage(&image);
    }
}

TEST_F(LibRead, TiffAlphaComesBackStraight)
{
    // libtiff's RGBA interface premultiplies unassociated alpha ((200, 100, 50, 127) comes back
    // as (100, 50, 25)); separate planes go that way, and the reader divides it back out. A file
    // that stores associated alpha is divided back the same way.
    struct CASE
    {
        const char* Name;
        uint16_t Planar, Extra;
        // In the first case alpha 127 scales red 200 down to about 100, and in the second the file
        // already holds 100. Dividing by the alpha gives 100 x 255 / 127 = 200 in both. With alpha
        // 0 the colour cannot be recovered, so black is expected even where 99 was stored.
        Bytes Stored; // per pixel R, G, B, A (planes written from it when separate)
    };
    const CASE cases[] = {
        {"separate planes, unassociated", 2, 2, {200, 100, 50, 127, 10, 20, 30, 255, 99, 99, 99, 0}},
        {"contiguous, associated", 1, 1, {100, 50, 25, 127, 10, 20, 30, 255, 0, 0, 0, 0}},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TIFF_SPEC spec;
        spec.Width = 3;
        spec.Height = 1;
        spec.Samples = 4;
        spec.Planar = c.Planar;
        spec.ExtraSample = c.Extra;
        if (c.Planar == 2)
        {
            // Writes the reds of the three pixels first, then greens, blues and alphas, so the
            // data begins 200, 10, 99.
            for (int plane = 0; plane < 4; plane++)
                for (int x = 0; x < 3; x++)
                    spec.Data.push_back(c.Stored[static_cast<size_t>(x * 4 + plane)]);
        }
        else
            spec.Data = c.Stored;
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeTiff(spec), &image), 0);
        std::vector<uint32_t> argb = ToArgb(image);
        const uint32_t want[3] = {Argb(127, 200, 100, 50), Argb(255, 10, 20, 30), Argb(0, 0, 0, 0)};
        // Compares byte by byte with a tolerance of 1, because multiplying by the alpha and
        // dividing it out again rounds twice.
        for (int i = 0; i < 3; i++)
            for (int shift = 0; shift < 32; shift += 8)
                EXPECT_NEAR(static_cast<int>(argb[static_cast<size_t>(i)] >> shift & 0xFF),
                            static_cast<int>(want[i] >> shift & 0xFF), 1)
                    << "pixel " << i << " shift " << shift;
        ReleaseRawImage(&image);
    }
}

TEST_F(LibRead, TiffCapsAndDamage)
{
    TIFF_SPEC spec = RgbTiff(5, 7, 3, 8);
    Bytes file = MakeTiff(spec);
    RAW_IMAGE image{};
    ASSERT_EQ(ReadWith(ReadTiffImage, file, &image, 1), 0);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 7);
    EXPECT_EQ(image.pixels, nullptr);

    // Sides claimed past the cap, and strips that are not in the file.
    TIFF_SPEC huge = spec;
    // Changes just the width tag; the strips still hold 5 pixels per row. The message with 100000
    // x 7 shows that the size check stopped the read, before any strip was missed.
    huge.Width = 100000;
    EXPECT_NE(ReadWith(ReadTiffImage, MakeTiff(huge), &image), 0);
    EXPECT_NE(Log().find("画像のサイズが不正か大きすぎます( 100000 x 7 ) in ReadTiffImage"),
              std::string::npos);
    Bytes cut(file.begin(), file.end() - 30);
    EXPECT_NE(ReadWith(ReadTiffImage, cut, &image), 0);
    EXPECT_NE(Log().find("ＴＩＦＦのストリップが読めません"), std::string::npos);
    // RowsPerStrip 0 cannot make the reader loop: libtiff refuses the tag, or the strip is
    // the whole image.
    TIFF_SPEC zero = spec;
    zero.RowsPerStrip = 0;
    // Either outcome is accepted, but an image that is returned has to match the normal file pixel
    // for pixel.
    if (ReadWith(ReadTiffImage, MakeTiff(zero), &image) == 0)
    {
        RAW_IMAGE whole{};
        ASSERT_EQ(ReadWith(ReadTiffImage, file, &whole), 0);
        EXPECT_EQ(ToArgb(image), ToArgb(whole));
        ReleaseRawImage(&whole);
        ReleaseRawImage(&image);
    }
    // A bad magic number after "II".
    Bytes magic = file;
    // The number after the byte order mark is 42 in a TIFF, low byte first here, so 41 makes the
    // header invalid while the rest stays whole.
    magic[2] = 41;
    EXPECT_NE(ReadWith(ReadTiffImage, magic, &image), 0);
}

// ---- BGRA -----------------------------------------------------------------------------------------

TEST_F(LibRead, BgraEightAndSixteenBits)
{
    Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
    // The same eight values as above in the high bytes, low byte first, with low bytes such as
    // 0xFF, 0x80 and 0x7F. A reader that rounded instead of taking the high byte would turn 0x01FF
    // into 2 and fail the comparison.
    Bytes sixteen = {0xFF, 1, 0x00, 2, 0x80, 3, 0x7F, 4, 0, 5, 0, 6, 0, 7, 0xFF, 8};
    for (const Bytes& file : {MakeBgra(0x08080808, 2, 1, eight), MakeBgra(0x10101010, 2, 1, sixteen)})
    {
        RAW_IMAGE image{};
        int reader = 0;
        ASSERT_EQ(ReadMemory(file, &image, 0, &reader), 0);
        EXPECT_EQ(reader, IMAGE_READER_BGRA);
        EXPECT_TRUE(IsFormatArgb8888(&image.format));
        EXPECT_EQ(image.pitch, 8);
        // Both files must give the bytes of the 8-bit one, in file order, since B, G, R, A is
        // already the memory layout of the result.
        EXPECT_EQ(0, std::memcmp(image.pixels, eight.data(), 8));
        ReleaseRawImage(&image);
    }
    struct CASE
    {
        const char* Name;
        Bytes File;
    };
    // The short cases declare more than they carry: 3 x 1 pixels need 12 bytes and get 8, and 2 x
    // 2 pixels of 16-bit samples need 32 and get 16. The huge sides multiply to about 2^66 bytes,
    // which overflows even 64 bits, so the sides have to be checked before the product is used.
    const CASE bad[] = {
        {"depth word", MakeBgra(0x08080810, 2, 1, eight)},
        {"short 8-bit data", MakeBgra(0x08080808, 3, 1, eight)},
        {"short 16-bit data", MakeBgra(0x10101010, 2, 2, sixteen)},
        {"huge sides", MakeBgra(0x08080808, 0xFFFFFFFF, 0xFFFFFFFF, eight)},
        {"width 0", MakeBgra(0x08080808, 0, 1, eight)},
    };
    for (const CASE& c : bad)
    {
        SCOPED_TRACE(c.Name);
        RAW_IMAGE image{};
        EXPECT_NE(ReadWith(ReadBgraImage, c.File, &image), 0);
        EXPECT_EQ(image.pixels, nullptr);
    }
}
} // namespace
