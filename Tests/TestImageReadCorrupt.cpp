// TestImageReadCorrupt.cpp - damaged files through the whole reader chain: every fixture cut at
// every length, every header byte set to telling values, and random bytes changed. Each read
// must give -1 or an image whose every byte can be read (the sanitizer build checks that), and
// must leave nothing allocated behind.

#include "TestImageReadFiles.h"
#include "VuLog.h"

#include <gtest/gtest.h>

#include <random>

using namespace imagefiles;

namespace
{
// Name is printed with each failed assertion in ReadOnce, so it has to tell the fixtures apart.
struct FIXTURE
{
    const char* Name;
    Bytes File;
};

// Builds intact files that the damaging tests then copy and break. EveryFixtureReadsWhole expects
// each one to be accepted, so a new entry must be valid as it stands; a file refused from the
// start would make the damage prove nothing.
std::vector<FIXTURE> Fixtures()
{
    std::vector<FIXTURE> fixtures;
    const std::vector<uint32_t> palette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    {
        BMP_SPEC s;
        s.Width = 5;
        s.Height = 3;
        s.Bits = 8;
        s.Palette = palette;
        s.ColorsUsed = 4;
        // Five pixels of one byte are padded to 8 bytes a row, and three rows make 24.
        s.Data = Bytes(24, 2);
        fixtures.push_back({"BMP 8-bit", MakeBmp(s)});
        s.Bits = 4;
        s.Compression = 2;
        // Run, delta escape, literal group, end of line, run, end of bitmap: changed bytes can
        // strike each kind of RLE code. Width, height and palette are still those set for the
        // 8-bit file.
        s.Data = {3, 0x12, 0, 2, 2, 1, 0, 3, 0x45, 0x60, 0, 0, 5, 0x33, 0, 1};
        fixtures.push_back({"BMP RLE4", MakeBmp(s)});
        s.Bits = 8;
        s.Compression = 1;
        // The three literals 1, 2, 3 are followed by a zero because RLE literal groups are padded
        // to an even number of bytes.
        s.Data = {3, 1, 0, 2, 1, 1, 0, 3, 1, 2, 3, 0, 0, 0, 4, 2, 0, 1};
        fixtures.push_back({"BMP RLE8", MakeBmp(s)});
        BMP_SPEC v5;
        v5.Width = 3;
        v5.Height = -2;
        v5.Bits = 32;
        v5.Compression = 3;
        // Above 40, MakeBmp writes the four masks inside the info header, so MaskBytes stays 0.
        v5.InfoSize = 124;
        v5.Masks[0] = 0xFF0000;
        v5.Masks[1] = 0xFF00;
        v5.Masks[2] = 0xFF;
        v5.Masks[3] = 0xFF000000;
        v5.Data = Bytes(24, 0x81);
        fixtures.push_back({"BMP V5 bit fields", MakeBmp(v5)});
        BMP_SPEC one;
        one.Width = 9;
        one.Height = 2;
        one.Bits = 1;
        one.Palette = {0, 0xFFFFFF};
        one.Data = Bytes(8, 0xA5);
        fixtures.push_back({"BMP 1-bit", MakeBmp(one)});
    }
    {
        TGA_SPEC t;
        t.Type = 10;
        t.Width = 4;
        t.Height = 3;
        t.Descriptor = 0x08;
        // 0x82 repeats one pixel three times, 0x01 brings two literal pixels, and 0xFF asks for a
        // run of 128 although just 7 of the 12 pixels are left. The reader has to stop at the
        // image's end and still accept the file.
        t.Data = {0x82, 1, 2, 3, 4, 0x01, 5, 6, 7, 8, 9, 10, 11, 12, 0xFF, 0, 0, 0, 0};
        t.Footer = true;
        fixtures.push_back({"TGA RLE with footer", MakeTga(t)});
        TGA_SPEC m;
        m.Type = 9;
        m.Width = 4;
        m.Height = 2;
        m.Bits = 8;
        m.MapBits = 24;
        m.MapFirst = 1;
        m.Map = {0x112233, 0x445566, 0x778899};
        // A run of four and four literals fill the 4 x 2 pixels. MapFirst is 1, so the indices 1
        // to 3 address the three entries of Map.
        m.Data = {0x83, 1, 0x03, 2, 3, 1, 2};
        fixtures.push_back({"TGA colour-mapped RLE", MakeTga(m)});
    }
    {
        DDS_SPEC d;
        d.Width = 6;
        d.Height = 5;
        d.FourCC = FourCc("DXT5");
        d.MipCount = 3;
        d.Cube = true;
        // Levels of 6 x 5, 3 x 2 and 1 x 1 take 4, 1 and 1 blocks of 16 bytes, repeated for six
        // faces.
        d.Data = Bytes(6 * (64 + 16 + 16), 0x5C);
        fixtures.push_back({"DDS DXT5 cube map", MakeDds(d)});
        DDS_SPEC p;
        p.Width = 4;
        p.Height = 3;
        p.FormatFlags = 0x41;
        p.Bits = 16;
        p.Masks[0] = 0x0F00;
        p.Masks[1] = 0x00F0;
        p.Masks[2] = 0x000F;
        p.Masks[3] = 0xF000;
        p.MipCount = 3;
        p.Data = Bytes(24 + 4 + 2, 0x3A);
        fixtures.push_back({"DDS A4R4G4B4 mips", MakeDds(p)});
    }
    {
        Bytes data;
        for (int i = 0; i < 3 * 2 * 8; i++)
            data.push_back(static_cast<uint8_t>(i * 11));
        fixtures.push_back({"BGRA 16-bit", MakeBgra(0x10101010, 3, 2, data)});
    }
    {
        PNG_SPEC p;
        p.Width = 9;
        p.Height = 7;
        p.ColorType = PNG_COLOR_TYPE_PALETTE;
        p.Depth = 4;
        p.Interlaced = true;
        for (int i = 0; i < 16; i++)
            p.Palette.push_back(png_color{static_cast<png_byte>(i * 16), 0, static_cast<png_byte>(255 - i)});
        p.TrnsAlpha = {0, 50, 100};
        // Nine 4-bit pixels are 36 bits, which take 5 bytes a row.
        for (int i = 0; i < 5 * 7; i++)
            p.Rows.push_back(static_cast<uint8_t>(i * 37));
        fixtures.push_back({"PNG 4-bit palette tRNS interlaced", MakePng(p)});
        PNG_SPEC r;
        r.Width = 5;
        r.Height = 4;
        r.ColorType = PNG_COLOR_TYPE_RGBA;
        r.Depth = 16;
        for (int i = 0; i < 5 * 4 * 8; i++)
            r.Rows.push_back(static_cast<uint8_t>(i * 13));
        fixtures.push_back({"PNG RGBA 16-bit", MakePng(r)});
    }
    {
        Bytes rgb, cmyk;
        for (int i = 0; i < 17 * 9 * 3; i++)
            rgb.push_back(static_cast<uint8_t>(i * 7));
        for (int i = 0; i < 10 * 6 * 4; i++)
            cmyk.push_back(static_cast<uint8_t>(i * 5));
        fixtures.push_back({"JPEG progressive", MakeJpeg(17, 9, 3, JCS_RGB, rgb, true, 80)});
        fixtures.push_back({"JPEG CMYK", MakeJpeg(10, 6, 4, JCS_CMYK, cmyk, false, 80)});
    }
    {
        TIFF_SPEC t;
        t.Width = 5;
        t.Height = 7;
        // Seven rows make three strips of two rows and a last one of a single row.
        t.RowsPerStrip = 2;
        t.Data = Bytes(5 * 7 * 3, 0x42);
        fixtures.push_back({"TIFF RGB strips", MakeTiff(t)});
        TIFF_SPEC a;
        a.Width = 3;
        a.Height = 2;
        a.Samples = 4;
        a.Planar = 2;
        a.ExtraSample = 2;
        a.Data = Bytes(3 * 2 * 4, 0x99);
        fixtures.push_back({"TIFF RGBA planes", MakeTiff(a)});
    }
    return fixtures;
}

class CorruptImages : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitImageTables(); }
    void SetUp() override
    {
        SetLogDisabled(1);
        // The tests compare with this count and not with zero, so memory that was already
        // allocated before the test does not matter.
        AllocsAtStart = GetAllocCount();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion, so logging is switched on again for the
        // tests that follow.
        SetLogDisabled(0);
        EXPECT_EQ(GetAllocCount(), AllocsAtStart) << "a damaged file leaked";
    }

    // -1, or an image whose data can be read to the end.
    static void ReadOnce(const Bytes& file, const char* name, size_t detail)
    {
        // Both modes run on the same bytes, since a header-only read may accept a file whose pixel
        // data is cut off. A failed ASSERT leaves just this function; the loops of the calling
        // test carry on.
        for (int headerOnly : {0, 1})
        {
            RAW_IMAGE image{};
            int status = ReadMemory(file, &image, headerOnly);
            if (status != 0)
            {
                ASSERT_EQ(status, -1) << name << " " << detail;
                // Nothing releases the image on this path, so a reader that fails must not leave
                // pixels in it.
                ASSERT_EQ(image.pixels, nullptr) << name << " " << detail;
                continue;
            }
            ASSERT_GT(image.width, 0) << name << " " << detail;
            ASSERT_GT(image.height, 0) << name << " " << detail;
            if (headerOnly)
            {
                ASSERT_EQ(image.pixels, nullptr) << name << " " << detail;
                continue;
            }
            ASSERT_NE(image.pixels, nullptr) << name << " " << detail;
            // The size comes from the image's fields, not from the buffer, so a description larger
            // than the allocation shows up in the reads below.
            const int64_t size = RawImageDataSize(&image);
            ASSERT_GT(size, 0) << name << " " << detail;
            // Volatile keeps the compiler from dropping reads whose result is unused. The first
            // and last byte are enough to reveal a buffer that is too short.
            volatile uint8_t sink = static_cast<const uint8_t*>(image.pixels)[0];
            sink = static_cast<const uint8_t*>(image.pixels)[size - 1];
            (void)sink;
            // Walks the pixels of the top level through the conversion. It may decompress the
            // image in place, so it comes after the size check of the data as read, and the image
            // is still released afterwards.
            ToArgb(image);
            ReleaseRawImage(&image);
        }
    }
    int AllocsAtStart = 0;
};

TEST_F(CorruptImages, EveryFixtureReadsWhole)
{
    for (const FIXTURE& f : Fixtures())
    {
        RAW_IMAGE image{};
        EXPECT_EQ(ReadMemory(f.File, &image), 0) << f.Name;
        ReleaseRawImage(&image);
    }
}

TEST_F(CorruptImages, CutAtEveryLength)
{
    // Lengths run from 0 to one byte short of the file; the whole file is the business of the test
    // above.
    for (const FIXTURE& f : Fixtures())
        for (size_t length = 0; length < f.File.size(); length++)
            ReadOnce(Bytes(f.File.begin(), f.File.begin() + static_cast<long>(length)), f.Name, length);
}

TEST_F(CorruptImages, HeaderBytesSetToTellingValues)
{
    for (const FIXTURE& f : Fixtures())
    {
        // The limit keeps the number of reads down: 200 positions with five values in two modes
        // are already 2000 reads a fixture. It still spans the 128 bytes of a DDS header and the
        // 138 of a V5 bitmap's headers.
        const size_t span = f.File.size() < 200 ? f.File.size() : 200;
        for (size_t at = 0; at < span; at++)
            for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF})
            {
                // A new copy for each value keeps the damage to one byte, so a failure points to
                // that position.
                Bytes damaged = f.File;
                damaged[at] = value;
                ReadOnce(damaged, f.Name, at);
            }
    }
}

TEST_F(CorruptImages, LengthFieldsMadeHuge)
{
    // Every aligned 32-bit field of the headers set to values that wrap or run past the file.
    for (const FIXTURE& f : Fixtures())
    {
        const size_t span = f.File.size() < 160 ? f.File.size() : 160;
        // Steps of two also reach fields such as the BMP width at offset 18, which is no multiple
        // of four. The bound keeps all four bytes that Set32 writes inside the file. Among the
        // values, 0x40000001 times 4 wraps to 4 in 32-bit arithmetic.
        for (size_t at = 0; at + 4 <= span; at += 2)
            for (uint32_t value : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00010000u, 0x40000001u})
            {
                Bytes damaged = f.File;
                Set32(damaged, at, value);
                ReadOnce(damaged, f.Name, at);
            }
    }
}

TEST_F(CorruptImages, RandomBytesChanged)
{
    // The fixed seed gives the same damage on each run, so a failure can be repeated. One
    // generator serves all fixtures in turn, so a fixture added or resized changes what the later
    // ones get.
    std::mt19937 random(20240601);
    for (const FIXTURE& f : Fixtures())
        for (int round = 0; round < 300; round++)
        {
            Bytes damaged = f.File;
            // One to four writes; two may hit the same byte, and a write may leave the old value
            // in place.
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; i++)
                damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
            ReadOnce(damaged, f.Name, static_cast<size_t>(round));
        }
}
} // namespace
