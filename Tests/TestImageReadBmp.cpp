// TestImageReadBmp.cpp - the BMP reader: every info-header size, palettes where the file puts
// them, packed and run-length data, the file's own bit-field masks, and damaged headers and data.

#include "TestImageReadFiles.h"
#include "TestLogFile.h"
#include "VuLog.h"

#include <gtest/gtest.h>

using namespace imagefiles;

namespace
{
// Builds BMP files in memory from a BMP_SPEC, passes the bytes from MakeBmp to the reader and
// checks the fields, palette and pixels of the RAW_IMAGE that comes back. A failed read has to
// leave a null pixel pointer and, in the cases that check it, a message in the log. The fixture
// takes the allocation count before the test body and compares it afterwards, so a test must
// release the images it read before it ends. The run-length tests share ReadRle and Rows, and
// several damaged-file tests start from the small valid image of Small24.
class BmpRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogPath = UseFreshLog("imageread-bmp");
        // The baseline has to be taken before the test reads anything, because TearDown compares
        // against it.
        AllocsAtStart = GetAllocCount();
    }
    void TearDown() override
    {
        // These settings outlive a test. The alpha check test ends with the check still set to 1,
        // so without this reset later tests would read 32-bit files differently.
        SetBmp32AlphaCheck(0);
        SetImageReadLimits(0, 0);
        // An image that the test itself forgot to release also fails here, even though the message
        // names the reader.
        EXPECT_EQ(GetAllocCount(), AllocsAtStart) << "a reader leaked";
    }
    std::string Log() const { return ReadLogUtf8(LogPath); }
    std::string LogPath;
    int AllocsAtStart = 0;
};

// Written as 0xRRGGBB. ExpectPaletteEntry splits these values into the byte order of the image's
// palette.
const std::vector<uint32_t> PALETTE4 = {0x102030, 0x405060, 0x708090, 0xA0B0C0};

// Bottom-up rows of 8-bit indices.
Bytes IndexRows(const std::vector<std::vector<uint8_t>>& topDown)
{
    Bytes data;
    // Counts down from the last row, since a bottom-up file stores that row first. The decrement
    // inside the condition lets the unsigned index stop after row 0 instead of wrapping.
    for (size_t i = topDown.size(); i-- > 0;)
    {
        Bytes row(topDown[i].begin(), topDown[i].end());
        // BMP rows fill whole groups of four bytes: 3 indices give (3 + 3) / 4 * 4 = 4 bytes, and
        // 4 indices stay at 4.
        row.resize((row.size() + 3) / 4 * 4, 0);
        Append(data, row);
    }
    return data;
}

// Palette entries take four bytes in the order blue, green, red, zero, so 0x102030 must be stored
// as 0x30, 0x20, 0x10, 0. A shift binds tighter than the mask, so no parentheses are needed.
void ExpectPaletteEntry(const RAW_IMAGE& image, int index, uint32_t rgb)
{
    const uint8_t* entry = image.format.palette + index * 4;
    EXPECT_EQ(entry[0], rgb & 0xFF) << "entry " << index;
    EXPECT_EQ(entry[1], rgb >> 8 & 0xFF) << "entry " << index;
    EXPECT_EQ(entry[2], rgb >> 16 & 0xFF) << "entry " << index;
    EXPECT_EQ(entry[3], 0) << "entry " << index;
}

TEST_F(BmpRead, FindsThePaletteAfterEveryHeaderSize)
{
    // The 12-byte core header is followed by three-byte palette entries and the larger headers by
    // four-byte ones. Expecting the same colours for all sizes therefore checks both the start and
    // the stride of the palette.
    for (uint32_t infoSize : {12u, 40u, 52u, 56u, 108u, 124u})
    {
        SCOPED_TRACE(infoSize);
        BMP_SPEC spec;
        spec.Width = 3;
        spec.Height = 2;
        spec.Bits = 8;
        spec.InfoSize = infoSize;
        spec.Palette = PALETTE4;
        spec.Palette.resize(256, 0); // core headers have no count
        spec.Data = IndexRows({{0, 1, 2}, {3, 2, 1}});
        RAW_IMAGE image{};
        int reader = 0;
        ASSERT_EQ(ReadMemory(MakeBmp(spec), &image, 0, &reader), 0);
        EXPECT_EQ(reader, IMAGE_READER_BMP);
        EXPECT_EQ(image.format.bytes_per_pixel, 1);
        // 8-bit images report 255 as the highest index, while the packed depths tested further
        // down report 15.
        EXPECT_EQ(image.format.max_palette_index, 255);
        for (int i = 0; i < 4; i++)
            ExpectPaletteEntry(image, i, PALETTE4[static_cast<size_t>(i)]);
        EXPECT_EQ(Row(image, 0)[0], 0);
        EXPECT_EQ(Row(image, 0)[2], 2);
        EXPECT_EQ(Row(image, 1)[0], 3);
        ReleaseRawImage(&image);
    }
}

TEST_F(BmpRead, PaletteHoldsColorsUsedEntriesAndStopsAtThePixels)
{
    struct CASE
    {
        uint32_t ColorsUsed;
        size_t Written;
    };
    // biClrUsed 3: three entries; biClrUsed 0 with only 4 entries before the data: the pixel
    // bytes never become palette entries.
    for (CASE c : {CASE{3, 3}, CASE{0, 4}})
    {
        BMP_SPEC spec;
        spec.Width = 4;
        spec.Height = 1;
        spec.Bits = 8;
        spec.ColorsUsed = c.ColorsUsed;
        spec.Palette.assign(PALETTE4.begin(), PALETTE4.begin() + static_cast<long>(c.Written));
        // If the reader took these bytes for a palette entry, the first entry after the written
        // ones would hold 0xEEEEEE instead of 0, and the loop below would notice.
        spec.Data = {0xEE, 0xEE, 0xEE, 0xEE};
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeBmp(spec), &image), 0);
        for (size_t i = 0; i < 256; i++)
        {
            uint32_t expected = i < c.Written ? PALETTE4[i] : 0;
            ExpectPaletteEntry(image, static_cast<int>(i), expected);
        }
        // Index 0xEE lies far beyond the written entries, yet it must come through unchanged: a
        // short palette does not make the pixel data invalid.
        EXPECT_EQ(Row(image, 0)[3], 0xEE);
        ReleaseRawImage(&image);
    }
}

TEST_F(BmpRead, ExpandsPackedIndicesMostSignificantFirst)
{
    struct CASE
    {
        int Bits;
        Bytes Row; // one stored row (padded)
        std::vector<uint8_t> Indices;
    };
    // 0xA5 is 1010 0101, which gives the first eight 1-bit indices, and the top bit of 0x80 gives
    // the ninth. 0x1B is 00 01 10 11, so 0 1 2 3. The widths are not multiples of the pixels per
    // byte, so the last byte of indices is partly used in each case.
    const CASE cases[] = {
        {1, {0xA5, 0x80, 0, 0}, {1, 0, 1, 0, 0, 1, 0, 1, 1}},
        {2, {0x1B, 0xC0, 0, 0}, {0, 1, 2, 3, 3}},
        {4, {0x12, 0x3F, 0xE0, 0}, {1, 2, 3, 15, 14}},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Bits);
        BMP_SPEC spec;
        spec.Width = static_cast<int>(c.Indices.size());
        spec.Height = 1;
        spec.Bits = c.Bits;
        // A full palette of 2, 4 or 16 entries. The colour does not matter here, because the test
        // compares indices.
        spec.Palette.assign(size_t{1} << c.Bits, 0x112233);
        spec.Data = c.Row;
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeBmp(spec), &image), 0);
        // All three packed depths report 15, even the 1-bit image that has two palette entries.
        EXPECT_EQ(image.format.max_palette_index, 15);
        EXPECT_EQ(image.format.palette[3], 0); // alpha bytes of the palette are 0
        for (size_t x = 0; x < c.Indices.size(); x++)
            EXPECT_EQ(Row(image, 0)[x], c.Indices[x]) << "x " << x;
        ReleaseRawImage(&image);
    }
}

TEST_F(BmpRead, RowsComeOutTopDown)
{
    // Width 3 at 24 bits: rows of 12 bytes; bottom-up and top-down files give the same image.
    for (bool topDown : {false, true})
    {
        BMP_SPEC spec;
        spec.Width = 3;
        // A negative height marks a file whose first stored row is the top one. The image must
        // still report a height of 2.
        spec.Height = topDown ? -2 : 2;
        spec.Bits = 24;
        Bytes top = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
        Bytes bottom = {11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
        spec.Data = topDown ? top : bottom;
        Append(spec.Data, topDown ? bottom : top);
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeBmp(spec), &image), 0);
        // 3 pixels of 3 bytes make 9, rounded up to a multiple of four. The comparisons below stop
        // at byte 9 because the padding is not part of the picture.
        EXPECT_EQ(image.pitch, 12);
        EXPECT_EQ(image.height, 2);
        EXPECT_EQ(image.format.red_mask, 0x00FF0000u);
        EXPECT_EQ(0, std::memcmp(Row(image, 0), top.data(), 9));
        EXPECT_EQ(0, std::memcmp(Row(image, 1), bottom.data(), 9));
        ReleaseRawImage(&image);
    }
}

TEST_F(BmpRead, BitFieldsUseTheFilesMasks)
{
    struct CASE
    {
        const char* Name;
        int Bits;
        uint32_t Compression;
        uint32_t InfoSize;
        // With a 40-byte header the masks follow the header: 12 bytes for red, green and blue, or
        // 16 with alpha. Headers of 56 bytes and more hold the four masks themselves, so the extra
        // count is 0.
        int MaskBytes;
        uint32_t Masks[4];
        uint32_t Pixel;
        uint32_t Argb; // through the library's conversion
    };
    // Narrow channels are widened to eight bits: in 0x8F0A with 4-bit masks, alpha 8 becomes 0x88,
    // red F becomes 0xFF, green stays 0 and blue A becomes 0xAA. Where the alpha mask is 0 the
    // pixel comes out opaque, and bits under no mask are ignored, such as the 0x44 in 0x11223344.
    const CASE cases[] = {
        {"565", 16, 3, 40, 12, {0xF800, 0x07E0, 0x001F, 0}, 0xF81F, 0xFFFF00FF},
        {"555 masks", 16, 3, 40, 12, {0x7C00, 0x03E0, 0x001F, 0}, 0x7C00, 0xFFFF0000},
        {"red at 24", 32, 3, 40, 12, {0xFF000000, 0x00FF0000, 0x0000FF00, 0}, 0x11223344, 0xFF112233},
        {"V5 alpha mask",
         32,
         3,
         124,
         0,
         {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
         0x80102030,
         0x80102030},
        {"V4 ABGR", 32, 3, 108, 0, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, 0x40302010, 0x40102030},
        {"alpha bit fields", 16, 6, 40, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x8F0A, 0x88FF00AA},
        {"56-byte header", 16, 3, 56, 0, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x1234, 0x11223344},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        BMP_SPEC spec;
        spec.Width = 1;
        spec.Height = 1;
        spec.Bits = c.Bits;
        spec.Compression = c.Compression;
        spec.InfoSize = c.InfoSize;
        spec.MaskBytes = c.MaskBytes;
        std::memcpy(spec.Masks, c.Masks, sizeof(c.Masks));
        // Stores the pixel with its low byte first. A 16-bit pixel fills two bytes, and the resize
        // below pads the row to four.
        for (int i = 0; i < c.Bits / 8; i++)
            Put8(spec.Data, c.Pixel >> (8 * i));
        spec.Data.resize(4, 0);
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeBmp(spec), &image), 0);
        EXPECT_EQ(image.format.red_mask, c.Masks[0]);
        EXPECT_EQ(image.format.green_mask, c.Masks[1]);
        EXPECT_EQ(image.format.blue_mask, c.Masks[2]);
        EXPECT_EQ(image.format.alpha_mask, c.Masks[3]);
        EXPECT_EQ(ToArgb(image)[0], c.Argb);
        ReleaseRawImage(&image);
    }
}

TEST_F(BmpRead, RefusesMasksThatCannotDescribeThePixel)
{
    struct CASE
    {
        const char* Name;
        int Bits;
        uint32_t Masks[4];
    };
    // In the first case 0xF800 and 0x0FE0 share bit 0x0800. In the second no masks overlap, but
    // the bits of 0xF00F form two separate groups. In the third 0x1F0000 lies above bit 15 of a
    // 16-bit pixel.
    const CASE cases[] = {
        {"overlapping", 16, {0xF800, 0x0FE0, 0x001F, 0}},
        {"not contiguous", 16, {0xF00F, 0x07E0, 0x0010, 0}},
        {"beyond 16 bits", 16, {0x1F0000, 0x07E0, 0x001F, 0}},
        {"alpha overlapping", 32, {0xFF0000, 0xFF00, 0xFF, 0xFF0000FF}},
        {"all zero", 32, {0, 0, 0, 0}},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        BMP_SPEC spec;
        spec.Width = 1;
        spec.Height = 1;
        spec.Bits = c.Bits;
        spec.Compression = 3;
        spec.InfoSize = 56;
        std::memcpy(spec.Masks, c.Masks, sizeof(c.Masks));
        spec.Data = {1, 2, 3, 4};
        RAW_IMAGE image{};
        // Hands the file to ReadBmpImage directly instead of using ReadMemory, and accepts any
        // non-zero result as a refusal.
        EXPECT_NE(ReadWith(ReadBmpImage, MakeBmp(spec), &image), 0);
        EXPECT_EQ(image.pixels, nullptr);
    }
    EXPECT_NE(Log().find("カラーマスクが不正です"), std::string::npos);
}

TEST_F(BmpRead, Bmp32AlphaCheckMakesAllZeroFourthBytesOpaque)
{
    struct CASE
    {
        int Check;
        uint8_t Fourth;
        bool Alpha;
    };
    // With the check off, zero fourth bytes still count as alpha. With it on, the alpha mask is
    // dropped if they are all zero, and a single 7 in the second pixel is enough to keep it.
    for (CASE c : {CASE{0, 0, true}, CASE{1, 0, false}, CASE{1, 7, true}})
    {
        SetBmp32AlphaCheck(c.Check);
        BMP_SPEC spec;
        spec.Width = 2;
        spec.Height = 1;
        spec.Bits = 32;
        spec.Data = {1, 2, 3, 0, 4, 5, 6, c.Fourth};
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeBmp(spec), &image), 0);
        // The braces turn the byte into an int so that a failure prints a number and not a
        // character.
        EXPECT_EQ(image.format.alpha_mask != 0, c.Alpha) << c.Check << " " << int{c.Fourth};
        ReleaseRawImage(&image);
    }
}

// ---- Run-length data ------------------------------------------------------------------------------

RAW_IMAGE ReadRle(int bits, int width, int height, const Bytes& data)
{
    BMP_SPEC spec;
    spec.Width = width;
    spec.Height = height;
    spec.Bits = bits;
    // Compression 1 is RLE8 and 2 is RLE4, so bits must be 8 or 4 here.
    spec.Compression = bits == 8 ? 1 : 2;
    spec.Palette.assign(size_t{1} << bits, 0);
    spec.Data = data;
    RAW_IMAGE image{};
    // ASSERT_EQ needs a function that returns void, so a failure is recorded here and the callers
    // stop on a null pixel pointer. The caller has to release the returned image.
    EXPECT_EQ(ReadMemory(MakeBmp(spec), &image), 0);
    return image;
}

// Copies the rows in image order, top row first, without their padding. Taking the width as a byte
// count holds for images with one byte per pixel, which is what the run-length reads give.
std::vector<std::vector<uint8_t>> Rows(const RAW_IMAGE& image)
{
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < image.height; y++)
        rows.emplace_back(Row(image, y), Row(image, y) + image.width);
    return rows;
}

TEST_F(BmpRead, Rle4DeltaLeavesSkippedPixelsAtZero)
{
    // Bottom row: a run of 3 alternating nibbles, a delta of 2 right and 1 up, then a literal of
    // 3 nibbles (padded) on the top row.
    RAW_IMAGE image = ReadRle(4, 6, 2, {3, 0x12, 0, 2, 2, 1, 0, 3, 0x45, 0x60, 0, 1});
    ASSERT_NE(image.pixels, nullptr);
    using R = std::vector<uint8_t>;
    // The run ends at x = 3 and the delta moves to x = 5 on the top row. One column is left there,
    // so the literal 4 5 6 stores its 4 and loses the rest.
    EXPECT_EQ(Rows(image), (std::vector<R>{R{0, 0, 0, 0, 0, 4}, R{1, 2, 1, 0, 0, 0}}));
    EXPECT_EQ(image.format.max_palette_index, 15);
    ReleaseRawImage(&image);
}

TEST_F(BmpRead, RunsStayInsideTheImageAndTheData)
{
    using R = std::vector<uint8_t>;
    struct CASE
    {
        const char* Name;
        int Bits;
        Bytes Data;
        std::vector<R> Rows; // top-down
    };
    // Decoding starts on the bottom row, the second one in each expectation. Pixels outside the
    // image are dropped, but their bytes must still be consumed: the five-byte literal also skips
    // 4, 5 and its pad byte, otherwise they would be taken for the next command. After a delta of
    // 200 to the right, an end of line brings x back to 0 and the 4 lands on the top row.
    const CASE cases[] = {
        {"a run longer than the row", 8, {255, 7, 0, 0, 2, 9, 0, 1}, {R{9, 9, 0}, R{7, 7, 7}}},
        {"a delta past the last row", 8, {1, 5, 0, 2, 0, 9, 1, 6}, {R{0, 0, 0}, R{5, 0, 0}}},
        {"a delta past the row end", 8, {0, 2, 200, 0, 2, 3, 0, 0, 1, 4}, {R{4, 0, 0}, R{0, 0, 0}}},
        {"a literal longer than the data", 8, {0, 200, 1, 2}, {R{0, 0, 0}, R{1, 2, 0}}},
        {"a literal longer than the row", 8, {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 8}, {R{8, 0, 0}, R{1, 2, 3}}},
        {"lines past the last row", 8, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, {R{0, 0, 0}, R{0, 0, 0}}},
        {"no end of bitmap", 4, {6, 0x12}, {R{0, 0, 0}, R{1, 2, 1}}},
        {"a nibble literal past the data", 4, {0, 9, 0x12}, {R{0, 0, 0}, R{1, 2, 0}}},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // ReadRle also expects a result of 0, so cut-off or overlong run data count as a
        // successful read with the missing pixels at zero.
        RAW_IMAGE image = ReadRle(c.Bits, 3, 2, c.Data);
        ASSERT_NE(image.pixels, nullptr);
        EXPECT_EQ(Rows(image), c.Rows);
        ReleaseRawImage(&image);
    }
}

// ---- Damaged files ----------------------------------------------------------------------------

BMP_SPEC Small24()
{
    BMP_SPEC spec;
    spec.Width = 2;
    spec.Height = 2;
    spec.Bits = 24;
    // A row of 2 pixels takes 6 bytes, padded to 8, so two rows need exactly 16. Removing one byte
    // is enough to make the data too short.
    spec.Data = Bytes(16, 0x55);
    return spec;
}

TEST_F(BmpRead, RefusesDamagedHeadersAndShortData)
{
    struct CASE
    {
        const char* Name;
        Bytes File;
        const char* Log;
    };
    Bytes good = MakeBmp(Small24());
    Bytes shortData(good.begin(), good.end() - 1);
    Bytes badInfoSize = good;
    // Patch positions count from the start of the file, which begins with a 14-byte file header:
    // 10 is the data offset, 14 the info header size, 18 the width, 28 the bit count and 30 the
    // compression.
    Set32(badInfoSize, 14, 99);
    Bytes offsetPastEnd = good;
    Set32(offsetPastEnd, 10, 5000);
    Bytes offsetInHeader = good;
    Set32(offsetInHeader, 10, 20);
    Bytes zeroWidth = good;
    Set32(zeroWidth, 18, 0);
    Bytes bits7 = good;
    bits7[28] = 7;
    Bytes rle8At24 = good;
    Set32(rle8At24, 30, 1);
    Bytes jpeg = good;
    Set32(jpeg, 30, 4);
    const CASE cases[] = {
        {"data one byte short", shortData, "データが足りません"},
        {"header size 99", badInfoSize, "ＢＭＰヘッダのサイズです( 99 )"},
        {"data offset past the end", offsetPastEnd, "データの位置が不正です"},
        {"data offset inside the header", offsetInHeader, "データの位置が不正です"},
        {"width 0", zeroWidth, "画像サイズが不正です"},
        {"7 bits per pixel", bits7, "ＢＭＰファイルの形式です( 圧縮 0 ビット数 7 )"},
        {"RLE8 at 24 bits", rle8At24, "( 圧縮 1 ビット数 24 )"},
        {"BI_JPEG", jpeg, "( 圧縮 4 ビット数 24 )"},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RAW_IMAGE image{};
        EXPECT_EQ(ReadMemory(c.File, &image), -1);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_NE(Log().find(c.Log), std::string::npos) << Log();
    }
}

TEST_F(BmpRead, HugeSidesFailBeforeAnyAllocation)
{
    struct CASE
    {
        int32_t Width;
        int32_t Height;
        int Bits;
    };
    // 32-bit products that wrap, a negative height that cannot be negated, and sides above the
    // cap; none of them may allocate (the fixture counts the blocks).
    const CASE cases[] = {{0x7FFFFFFF, 0x7FFFFFFF, 32}, {0x10000, 0x10000, 32}, {1, INT32_MIN, 8},
                          {0x40000001, 4, 32},          {100000, 1, 8},         {8, 100000, 1}};
    // 0x10000 times 0x10000 is 2^32, which becomes 0 in 32 bits. A row of 0x40000001 four-byte
    // pixels takes 0x100000004 bytes, which would wrap to 4 and look harmless.
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Width);
        BMP_SPEC spec = Small24();
        spec.Width = c.Width;
        spec.Height = c.Height;
        spec.Bits = c.Bits;
        spec.Palette.assign(c.Bits <= 8 ? size_t{1} << c.Bits : 0, 0);
        RAW_IMAGE image{};
        EXPECT_EQ(ReadMemory(MakeBmp(spec), &image), -1);
    }
    EXPECT_NE(Log().find("画像のサイズが不正か大きすぎます"), std::string::npos);
}

TEST_F(BmpRead, HeaderOnlyReadsNoPixels)
{
    BMP_SPEC spec = Small24();
    spec.Width = 300;
    spec.Height = -200;
    spec.Data.clear(); // header-only mode never looks at the data
    Bytes file = MakeBmp(spec);
    // This single byte is all that follows the headers, while the full picture would need 900 *
    // 200 = 180000 bytes. The read must succeed without asking for them.
    file.push_back(0);
    RAW_IMAGE image{};
    ASSERT_EQ(ReadMemory(file, &image, 1), 0);
    EXPECT_EQ(image.width, 300);
    // The sign of the height gives the row order and is removed in header-only mode too.
    EXPECT_EQ(image.height, 200);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.format.bytes_per_pixel, 3);
}
} // namespace
