// TestImageReadDds.cpp - the DDS reader: level and face sizes (the exact rule every user of the
// image shares), mip counts and cube maps from the caps, the numeric and mask formats, pitch,
// and the header fields it does not trust.

#include "TestImageReadFiles.h"
#include "TestLogFile.h"

#include <gtest/gtest.h>

using namespace imagefiles;

namespace
{
// Gives each test its own log to search for refusal messages and checks that the reads released
// what they allocated.
class DdsRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log is set up before the count is taken, so anything that setup allocates belongs to
        // the starting count and is not reported as a leak.
        LogPath = UseFreshLog("imageread-dds");
        AllocsAtStart = GetAllocCount();
    }
    void TearDown() override { EXPECT_EQ(GetAllocCount(), AllocsAtStart) << "a reader leaked"; }
    std::string Log() const { return ReadLogUtf8(LogPath); }
    std::string LogPath;
    int AllocsAtStart = 0;
};

// The i * 7 term alone repeats every 256 bytes; adding i / 251 breaks that period. Byte 0 is 0 but
// byte 256 is 1, so data read from an offset wrong by 256 fails the comparison.
Bytes Pattern(size_t size)
{
    Bytes data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return data;
}

// Describes a block-compressed file; a kind other than 1 or 3 gives DXT5. The caller chooses the
// payload size, which need not fit the picture: too much, too little and 0 are all in use below.
DDS_SPEC Dxt(int kind, int width, int height, uint32_t mips, bool cube, size_t bytes)
{
    DDS_SPEC spec;
    spec.Width = width;
    spec.Height = height;
    spec.FourCC = FourCc(kind == 1 ? "DXT1" : kind == 3 ? "DXT3" : "DXT5");
    spec.MipCount = mips;
    spec.Cube = cube;
    spec.Data = Pattern(bytes);
    return spec;
}

// Pins the size from both sides: a payload of exactly the expected bytes must be accepted, and the
// same file one byte shorter must be refused. Block-compressed chains must therefore be complete,
// unlike the plain ones in PlainChainsThatStopEarlyKeepTheWholeLevels.
TEST_F(DdsRead, ReadsExactlyTheBytesOfEveryLevelAndFace)
{
    struct CASE
    {
        const char* Name;
        int Kind, Width, Height;
        uint32_t Mips;
        bool Cube;
        int64_t Bytes;
    };
    // Sides halve from the true size down to 1, blocks round up, each face has its own chain.
    const CASE cases[] = {
        {"64 x 64 DXT1 cube, 7 levels", 1, 64, 64, 7, true, 6 * (2048 + 512 + 128 + 32 + 8 + 8 + 8)},
        {"16 x 16 DXT1, 3 levels", 1, 16, 16, 3, false, 128 + 32 + 8},
        {"6 x 6 DXT5 cube, 3 levels", 5, 6, 6, 3, true, 6 * (64 + 16 + 16)},
        {"13 x 7 DXT3, 4 levels", 3, 13, 7, 4, false, 128 + 32 + 16 + 16},
        {"12 x 3 DXT1", 1, 12, 3, 0, false, 24},
        {"1 x 1 DXT5", 5, 1, 1, 0, false, 16},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DDS_SPEC spec = Dxt(c.Kind, c.Width, c.Height, c.Mips, c.Cube, static_cast<size_t>(c.Bytes));
        RAW_IMAGE image{};
        int reader = 0;
        ASSERT_EQ(ReadMemory(MakeDds(spec), &image, 0, &reader), 0);
        EXPECT_EQ(reader, IMAGE_READER_DDS);
        EXPECT_EQ(image.format.compression, c.Kind);
        // A 4 x 4 block takes 8 bytes in DXT1 and 16 in DXT3 and DXT5, which is 4 or 8 bits a
        // pixel.
        EXPECT_EQ(image.format.color_bits, c.Kind == 1 ? 4 : 8);
        // Blocks have no pixel rows, so the pitch is expected to be 0 and Row() cannot be used on
        // such an image.
        EXPECT_EQ(image.pitch, 0);
        EXPECT_EQ(image.mip_count, static_cast<int>(c.Mips));
        EXPECT_EQ(image.cube_faces, c.Cube ? 6 : 0);
        EXPECT_EQ(RawImageDataSize(&image), c.Bytes);
        EXPECT_EQ(0, std::memcmp(image.pixels, spec.Data.data(), spec.Data.size()));
        // ReadWith below overwrites the whole image, so the pixels have to be released first or
        // the check in TearDown fails.
        ReleaseRawImage(&image);
        // One byte less is not enough.
        spec.Data.pop_back();
        EXPECT_NE(ReadWith(ReadDdsImage, MakeDds(spec), &image), 0);
    }
    EXPECT_NE(Log().find("ＤＤＳのデータが足りません"), std::string::npos);
}

// A 16 x 8 image has levels 16 x 8, 8 x 4, 4 x 2, 2 x 1 and 1 x 1, so a header count of 40 is cut
// to 5. A count of 3 without the mip caps gives 0, while a count of 1 with them stays 1.
TEST_F(DdsRead, MipCountsComeFromTheCapsAndNeverExceedTheChain)
{
    struct CASE
    {
        uint32_t HeaderCount;
        uint32_t Caps; // written instead of the mip caps
        bool KeepCaps;
        int Expected;
    };
    for (CASE c : {CASE{40, 0, true, 5}, CASE{5, 0, true, 5}, CASE{3, 0x1000, false, 0}, CASE{1, 0, true, 1}})
    {
        SCOPED_TRACE(c.HeaderCount);
        DDS_SPEC spec = Dxt(1, 16, 8, c.HeaderCount, false, 256);
        Bytes file = MakeDds(spec);
        // Caps lie 104 bytes into the header, which itself starts after the 4-byte magic. The
        // header's own mip flag and count are left in place, so the result shows that the caps
        // decide.
        if (!c.KeepCaps)
            Set32(file, 4 + 104, c.Caps);
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(file, &image), 0);
        EXPECT_EQ(image.mip_count, c.Expected);
        ReleaseRawImage(&image);
    }
    // Some faces only: no cube map.
    DDS_SPEC spec = Dxt(1, 4, 4, 0, true, 8 * 6);
    Bytes file = MakeDds(spec);
    // Sets the cube map bit and the bits of two faces, where MakeDds wrote all six. The data still
    // holds six faces, so it is the flags alone that turn the file into a plain image.
    Set32(file, 4 + 108, 0x200 | 0x400 | 0x800);
    RAW_IMAGE image{};
    ASSERT_EQ(ReadMemory(file, &image), 0);
    EXPECT_EQ(image.cube_faces, 0);
    ReleaseRawImage(&image);
}

TEST_F(DdsRead, PlainChainsThatStopEarlyKeepTheWholeLevels)
{
    DDS_SPEC spec;
    spec.Width = 8;
    spec.Height = 8;
    spec.FormatFlags = 0x41;
    spec.Bits = 32;
    spec.Masks[0] = 0xFF0000;
    spec.Masks[1] = 0xFF00;
    spec.Masks[2] = 0xFF;
    spec.Masks[3] = 0xFF000000;
    spec.MipCount = 4;
    // Levels of 8 x 8, 4 x 4 and 2 x 2 pixels need 256, 64 and 16 bytes. The third has 10, so two
    // levels and 320 bytes remain of the four announced.
    spec.Data = Pattern(256 + 64 + 10); // two levels and a part of the third
    RAW_IMAGE image{};
    ASSERT_EQ(ReadMemory(MakeDds(spec), &image), 0);
    EXPECT_EQ(image.mip_count, 2);
    EXPECT_EQ(image.pitch, 32);
    EXPECT_EQ(RawImageDataSize(&image), 320);
    ReleaseRawImage(&image);
    spec.Data.resize(255); // not even the first
    EXPECT_NE(ReadWith(ReadDdsImage, MakeDds(spec), &image), 0);
    // Cube maps must be whole.
    spec.Cube = true;
    spec.MipCount = 0;
    // Six faces of 256 bytes less one: a cube map is refused where a plain chain would be
    // shortened.
    spec.Data = Pattern(256 * 6 - 1);
    EXPECT_NE(ReadWith(ReadDdsImage, MakeDds(spec), &image), 0);
}

TEST_F(DdsRead, NumericFormatCodes)
{
    // Rows with Channels 0 describe a format by its masks; the others give channel count, bits and
    // float flag, and their mask columns are not compared.
    struct CASE
    {
        uint32_t Code;
        int Bytes;
        uint32_t Red, Green, Blue, Alpha;
        int Channels, ChannelBits, IsFloat;
    };
    const CASE cases[] = {
        {20, 3, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {21, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
        {22, 4, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {23, 2, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
        {24, 2, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0},
        {25, 2, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
        {26, 2, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
        {27, 1, 0xE0, 0x1C, 0x03, 0, 0, 0, 0},
        {29, 2, 0xE0, 0x1C, 0x03, 0xFF00, 0, 0, 0},
        {30, 2, 0x0F00, 0x00F0, 0x000F, 0, 0, 0, 0},
        {31, 4, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
        {32, 4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
        {33, 4, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
        {34, 4, 0, 0, 0, 0, 2, 16, 0},
        {35, 4, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
        {36, 8, 0, 0, 0, 0, 4, 16, 0},
        {81, 2, 0, 0, 0, 0, 1, 16, 0},
        {111, 2, 0, 0, 0, 0, 1, 16, 1},
        {112, 4, 0, 0, 0, 0, 2, 16, 1},
        {113, 8, 0, 0, 0, 0, 4, 16, 1},
        {114, 4, 0, 0, 0, 0, 1, 32, 1},
        {115, 8, 0, 0, 0, 0, 2, 32, 1},
        {116, 16, 0, 0, 0, 0, 4, 32, 1},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Code);
        DDS_SPEC spec;
        spec.Width = 3;
        spec.Height = 2;
        spec.FourCC = c.Code;
        // Exactly the 3 x 2 pixels, so a format read with too many bytes a pixel runs out of data.
        spec.Data = Pattern(static_cast<size_t>(6 * c.Bytes));
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeDds(spec), &image), 0);
        const PIXEL_FORMAT& f = image.format;
        EXPECT_EQ(f.bytes_per_pixel, c.Bytes);
        EXPECT_EQ(image.pitch, 3 * c.Bytes);
        EXPECT_EQ(f.channel_count, c.Channels);
        EXPECT_EQ(f.channel_bits, c.ChannelBits);
        EXPECT_EQ(f.is_float, c.IsFloat);
        if (c.Channels == 0)
        {
            EXPECT_EQ(f.red_mask, c.Red);
            EXPECT_EQ(f.green_mask, c.Green);
            EXPECT_EQ(f.blue_mask, c.Blue);
            EXPECT_EQ(f.alpha_mask, c.Alpha);
        }
        ReleaseRawImage(&image);
    }
    // A numeric code only counts when FOURCC is the only flag; other FourCCs need RGB.
    DDS_SPEC spec;
    spec.Width = 1;
    spec.Height = 1;
    spec.FourCC = FourCc("DX10");
    spec.Data = Pattern(64);
    RAW_IMAGE image{};
    EXPECT_NE(ReadWith(ReadDdsImage, MakeDds(spec), &image), 0);
    // Code 21 was accepted in the table above, so the added flag on the next line is what causes
    // the refusal.
    spec.FourCC = 21;
    spec.FormatFlags = 4 | 0x200;
    EXPECT_NE(ReadWith(ReadDdsImage, MakeDds(spec), &image), 0);
    EXPECT_NE(Log().find("対応していないＤＤＳの形式です"), std::string::npos);
}

TEST_F(DdsRead, RgbMasksAndBitCountsAreChecked)
{
    struct CASE
    {
        const char* Name;
        uint32_t Flags, Bits;
        uint32_t Masks[4];
        bool Accepted;
        uint32_t AlphaMask;
    };
    // In "overlapping", red 0xF800 and green 0x0FE0 share the bit 0x0800. In "past the bit count",
    // red 0xF8000 reaches bit 19 of a 16-bit pixel.
    const CASE cases[] = {
        {"565", 0x40, 16, {0xF800, 0x07E0, 0x001F, 0}, true, 0},
        {"alpha ignored without ALPHAPIXELS", 0x40, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, true, 0},
        {"alpha with ALPHAPIXELS", 0x41, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, true, 0xFF000000},
        {"R3G3B2", 0x40, 8, {0xE0, 0x1C, 0x03, 0}, true, 0},
        {"12 bits", 0x40, 12, {0xF00, 0xF0, 0xF, 0}, false, 0},
        {"0 bits", 0x40, 0, {0xF00, 0xF0, 0xF, 0}, false, 0},
        {"overlapping", 0x40, 16, {0xF800, 0x0FE0, 0x001F, 0}, false, 0},
        {"past the bit count", 0x40, 16, {0xF8000, 0x07E0, 0x001F, 0}, false, 0},
        {"8 bits past the byte", 0x40, 8, {0xE00, 0x1C, 0x03, 0}, false, 0},
        {"no colour masks", 0x40, 32, {0, 0, 0, 0xFF}, false, 0},
        {"no RGB flag", 0x1, 32, {0xFF0000, 0xFF00, 0xFF, 0}, false, 0},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DDS_SPEC spec;
        spec.Width = 2;
        spec.Height = 2;
        spec.FormatFlags = c.Flags;
        spec.Bits = c.Bits;
        std::memcpy(spec.Masks, c.Masks, sizeof(c.Masks));
        // More than the 16 bytes that four 32-bit pixels need, so a refusal cannot come from
        // missing data.
        spec.Data = Pattern(64);
        RAW_IMAGE image{};
        // Compares success with the expectation, so one line serves accepted and refused rows.
        EXPECT_EQ(ReadWith(ReadDdsImage, MakeDds(spec), &image) == 0, c.Accepted);
        if (c.Accepted)
        {
            EXPECT_EQ(image.format.alpha_mask, c.AlphaMask);
            EXPECT_EQ(image.format.bytes_per_pixel, c.Bits / 8);
        }
        ReleaseRawImage(&image);
    }
}

// A pitch of 16 is taken because it is the row of 15 bytes padded to four. 14 is shorter than a
// row and 100000 runs past the 64 bytes of data, so both fall back to 15. With two mip levels even
// 16 is ignored and the rows count as packed.
TEST_F(DdsRead, PitchIsTakenOnlyWhenItDescribesTheRows)
{
    struct CASE
    {
        uint32_t HeaderPitch;
        uint32_t Mips;
        int Expected;
    };
    // 5 x 2 at 24 bits: rows of 15 bytes, 16 when padded.
    for (CASE c : {CASE{0, 0, 15}, CASE{16, 0, 16}, CASE{15, 0, 15}, CASE{14, 0, 15}, CASE{100000, 0, 15},
                   CASE{16, 2, 15}})
    {
        SCOPED_TRACE(c.HeaderPitch);
        DDS_SPEC spec;
        spec.Width = 5;
        spec.Height = 2;
        spec.FourCC = 20;
        spec.Pitch = c.HeaderPitch;
        spec.MipCount = c.Mips;
        spec.Data = Pattern(64);
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeDds(spec), &image), 0);
        EXPECT_EQ(image.pitch, c.Expected);
        ReleaseRawImage(&image);
    }
}

// Each case overwrites one field by its offset in the file: header size at 4, height at 12, width
// at 16. The 64 bytes of data are far too few for the size in the header, so the log text is
// checked to show that the refusal came from the header and not from the missing data.
TEST_F(DdsRead, DistrustsTheHeader)
{
    struct CASE
    {
        const char* Name;
        size_t At;
        uint32_t Value;
        const char* Log;
    };
    const CASE cases[] = {
        {"header size 100", 4, 100, "ヘッダサイズが不正です( 100 )"},
        {"header size 0", 4, 0, "ヘッダサイズが不正です( 0 )"},
        {"header size 4 GiB", 4, 0xFFFFFFFF, "ヘッダサイズが不正です"},
        {"height 0", 12, 0, "画像のサイズが不正か大きすぎます"},
        {"width 2^31 - 1", 16, 0x7FFFFFFF, "画像のサイズが不正か大きすぎます"},
        {"width x height past the cap", 16, 0x10000, "画像のサイズが不正か大きすぎます"},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DDS_SPEC spec;
        // 0x8000 x 0x8000 is 2^30 pixels; the last case doubles the width, which makes 2^31 and
        // exceeds the cap.
        spec.Width = 0x8000;
        spec.Height = 0x8000;
        spec.FourCC = 21;
        spec.Data = Pattern(64);
        Bytes file = MakeDds(spec);
        Set32(file, c.At, c.Value);
        RAW_IMAGE image{};
        EXPECT_NE(ReadWith(ReadDdsImage, file, &image), 0);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_NE(Log().find(c.Log), std::string::npos);
    }
}

TEST_F(DdsRead, HeaderOnlyKeepsTheLevelsAndFaces)
{
    // The file ends after its header, so success shows that a header-only read does not ask for
    // pixel data. Seven levels are the full chain of a side of 64. No pixels are returned, so
    // there is nothing to release.
    DDS_SPEC spec = Dxt(5, 64, 32, 7, true, 0);
    RAW_IMAGE image{};
    ASSERT_EQ(ReadMemory(MakeDds(spec), &image, 1), 0);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 32);
    EXPECT_EQ(image.mip_count, 7);
    EXPECT_EQ(image.cube_faces, 6);
    EXPECT_EQ(image.pixels, nullptr);
}
} // namespace
