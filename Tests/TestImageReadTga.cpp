// TestImageReadTga.cpp - the TGA reader: the four image types, the row and column orders, colour
// maps that start late or run past 256 entries, packed data bounded by the footer and by the
// image, and the headers it declines.

#include "TestImageReadFiles.h"
#include "TestLogFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace imagefiles;

namespace
{
class TgaRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogPath = UseFreshLog("imageread-tga");
        AllocsAtStart = GetAllocCount();
    }
    void TearDown() override { EXPECT_EQ(GetAllocCount(), AllocsAtStart) << "a reader leaked"; }
    std::string LogPath;
    int AllocsAtStart = 0;
};

// 3 x 2 pixels B, G, R, A in reading order.
const uint32_t PIXELS[6] = {0x01020304, 0x05060708, 0x090A0B0C, 0x11121314, 0x15161718, 0x191A1B1C};

Bytes Pixels32(const std::vector<int>& order)
{
    Bytes data;
    for (int i : order)
        Put32(data, PIXELS[i]);
    return data;
}

std::vector<uint32_t> Values32(const RAW_IMAGE& image)
{
    std::vector<uint32_t> values;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++)
        {
            uint32_t v;
            std::memcpy(&v, Row(image, y) + x * 4, 4);
            values.push_back(v);
        }
    return values;
}

const std::vector<uint32_t> EXPECTED(PIXELS, PIXELS + 6);

TEST_F(TgaRead, PutsEveryOrderTopDownLeftToRight)
{
    struct CASE
    {
        int Descriptor;
        std::vector<int> Stored; // pixel numbers in file order
    };
    const CASE cases[] = {
        {0x28, {0, 1, 2, 3, 4, 5}}, // top-down
        {0x08, {3, 4, 5, 0, 1, 2}}, // bottom-up
        {0x38, {2, 1, 0, 5, 4, 3}}, // top-down, right to left
        {0x18, {5, 4, 3, 2, 1, 0}}, // bottom-up, right to left
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Descriptor);
        TGA_SPEC spec;
        spec.Width = 3;
        spec.Height = 2;
        spec.Descriptor = c.Descriptor;
        spec.Id = {'i', 'd'};
        spec.Data = Pixels32(c.Stored);
        RAW_IMAGE image{};
        int reader = 0;
        ASSERT_EQ(ReadMemory(MakeTga(spec), &image, 0, &reader), 0);
        EXPECT_EQ(reader, IMAGE_READER_TGA);
        EXPECT_TRUE(IsFormatArgb8888(&image.format));
        EXPECT_EQ(Values32(image), EXPECTED);
        ReleaseRawImage(&image);
    }
}

TEST_F(TgaRead, DescribesEachPixelSize)
{
    struct CASE
    {
        int Bits;
        uint32_t RedMask, AlphaMask, FillerMask;
        int Pitch;
    };
    // 16 (and 15) bits: 5-5-5 whose top bit is filler, not alpha.
    for (CASE c : {CASE{15, 0x7C00, 0, 0x8000, 8}, CASE{16, 0x7C00, 0, 0x8000, 8},
                   CASE{24, 0xFF0000, 0, 0, 12}, CASE{32, 0xFF0000, 0xFF000000, 0, 12}})
    {
        SCOPED_TRACE(c.Bits);
        TGA_SPEC spec;
        spec.Width = 3;
        spec.Height = 1;
        spec.Bits = c.Bits;
        spec.Data = Bytes(static_cast<size_t>(3 * ((c.Bits + 7) / 8)), 0x7F);
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeTga(spec), &image), 0);
        EXPECT_EQ(image.format.red_mask, c.RedMask);
        EXPECT_EQ(image.format.alpha_mask, c.AlphaMask);
        EXPECT_EQ(image.format.filler_mask, c.FillerMask);
        EXPECT_EQ(image.pitch, c.Pitch);
        ReleaseRawImage(&image);
    }
}

TEST_F(TgaRead, ColourMapsStartAtTheirFirstIndex)
{
    // Entries from index 250 on; the ones past 255 are not kept, indices below 250 are black.
    TGA_SPEC spec;
    spec.Type = 1;
    spec.Width = 4;
    spec.Height = 1;
    spec.Bits = 8;
    spec.MapFirst = 250;
    spec.MapBits = 24;
    for (uint32_t i = 0; i < 10; i++)
        spec.Map.push_back(0x100000 * (i + 1) + i);
    spec.Data = {250, 255, 3, 251};
    for (int type : {1, 9})
    {
        spec.Type = type;
        if (type == 9)
            spec.Data = {0x01, 250, 255, 0x81, 251}; // two literals, then a run of two
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeTga(spec), &image), 0);
        EXPECT_EQ(image.format.bytes_per_pixel, 3);
        auto color = [&](int x)
        {
            const uint8_t* p = Row(image, 0) + x * 3;
            return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        };
        EXPECT_EQ(color(0), 0x100000u);
        EXPECT_EQ(color(1), 0x600005u);
        EXPECT_EQ(color(2), type == 1 ? 0u : 0x200001u);
        EXPECT_EQ(color(3), 0x200001u);
        ReleaseRawImage(&image);
    }
}

TEST_F(TgaRead, PackedDataStopAtTheFooterAndAtTheImage)
{
    // Two pixels of packets, then a run packet of one more pixel: read when it is data, left
    // alone when it is the start of a footer (whose extension offset it then is).
    TGA_SPEC spec;
    spec.Type = 10;
    spec.Width = 3;
    spec.Height = 1;
    spec.Data = {0x81};
    Put32(spec.Data, PIXELS[0]);
    const Bytes packet = {0x80, 0x11, 0x22, 0x33, 0x44};
    for (bool footer : {false, true})
    {
        TGA_SPEC withTail = spec;
        withTail.Footer = footer;
        if (!footer)
            Append(withTail.Data, packet);
        Bytes file = MakeTga(withTail);
        if (footer)
            std::copy(packet.begin(), packet.end(), file.end() - 26);
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(file, &image), 0);
        EXPECT_EQ(Values32(image)[0], PIXELS[0]);
        EXPECT_EQ(Values32(image)[1], PIXELS[0]);
        EXPECT_EQ(Values32(image)[2], footer ? 0u : 0x44332211u) << "footer " << footer;
        ReleaseRawImage(&image);
    }
    // A run of 128 and a literal of 128 where 3 pixels remain are cut to the image.
    for (uint8_t header : {0xFF, 0x7F})
    {
        spec.Data = {header};
        for (int i = 0; i < (header & 0x80 ? 1 : 128); i++)
            Put32(spec.Data, PIXELS[i % 6]);
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(MakeTga(spec), &image), 0);
        EXPECT_EQ(Values32(image)[2], header & 0x80 ? PIXELS[0] : PIXELS[2]);
        ReleaseRawImage(&image);
    }
}

// Packed data far longer than the reader's read piece, with packets of every length and value
// size cut across piece ends: the image is the picture that was packed. Cut inside a literal
// packet, the whole values before the cut are kept and the rest of the image is 0. Packets run
// on across rows, which bottom-up files fill from the last row up.
TEST_F(TgaRead, LongPackedDataDecodeWhole)
{
    const int width = 301, height = 211;
    for (int bits : {16, 24, 32})
    {
        SCOPED_TRACE(bits);
        const size_t vb = static_cast<size_t>(bits / 8);
        // The picture in reading order: runs of one value and stretches of noise.
        std::mt19937 random(static_cast<uint32_t>(bits));
        Bytes picture;
        while (picture.size() < width * height * vb)
        {
            const size_t length = 1 + random() % 300;
            const bool run = random() % 2 == 0;
            const uint32_t value = random();
            for (size_t i = 0; i < length; i++)
                for (size_t k = 0; k < vb; k++)
                    picture.push_back(static_cast<uint8_t>((run ? value : random()) >> (8 * k)));
        }
        picture.resize(width * height * vb);
        // Packed: equal neighbours as runs, the rest as literals of random lengths.
        struct LITERAL
        {
            size_t Offset, FirstValue;
        };
        std::vector<LITERAL> literals;
        Bytes packed;
        const size_t count = picture.size() / vb;
        auto same = [&](size_t a, size_t b)
        { return std::memcmp(&picture[a * vb], &picture[b * vb], vb) == 0; };
        for (size_t i = 0; i < count;)
        {
            size_t n = 1;
            while (i + n < count && n < 128 && same(i, i + n))
                n++;
            if (n > 1)
            {
                packed.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
                packed.insert(packed.end(), &picture[i * vb], &picture[i * vb] + vb);
            }
            else
            {
                n = std::min<size_t>(1 + random() % 128, count - i);
                literals.push_back({packed.size(), i});
                packed.push_back(static_cast<uint8_t>(n - 1));
                packed.insert(packed.end(), &picture[i * vb], &picture[(i + n) * vb]);
            }
            i += n;
        }
        ASSERT_GT(packed.size(), 65536u);
        TGA_SPEC spec;
        spec.Type = 10;
        spec.Width = width;
        spec.Height = height;
        spec.Bits = bits;
        const LITERAL cut = *std::find_if(literals.begin(), literals.end(),
                                          [](const LITERAL& l) { return l.Offset > 40000; });
        for (int descriptor : {0x20, 0x00})
            for (bool whole : {true, false})
            {
                SCOPED_TRACE(whole ? "whole" : "cut");
                SCOPED_TRACE(descriptor == 0 ? "bottom-up" : "top-down");
                spec.Descriptor = descriptor;
                Bytes expected = picture;
                spec.Data = packed;
                if (!whole)
                {
                    // Two whole values and part of the third.
                    spec.Data.resize(cut.Offset + 1 + 2 * vb + 1);
                    std::fill(expected.begin() + static_cast<ptrdiff_t>((cut.FirstValue + 2) * vb),
                              expected.end(), 0);
                }
                RAW_IMAGE image{};
                ASSERT_EQ(ReadMemory(MakeTga(spec), &image), 0);
                for (int y = 0; y < height; y++)
                {
                    const int fileRow = descriptor == 0 ? height - 1 - y : y;
                    ASSERT_EQ(std::memcmp(Row(image, y), &expected[fileRow * width * vb], width * vb), 0)
                        << "row " << y;
                }
                ReleaseRawImage(&image);
            }
    }
}

TEST_F(TgaRead, DeclinesHeadersItDoesNotTake)
{
    struct CASE
    {
        const char* Name;
        void (*Change)(TGA_SPEC&);
    };
    const CASE cases[] = {
        {"x origin 1", [](TGA_SPEC& s) { s.XOrigin = 1; }},
        {"type 0", [](TGA_SPEC& s) { s.Type = 0; }},
        {"type 3 (grey)", [](TGA_SPEC& s) { s.Type = 3; }},
        {"type 4", [](TGA_SPEC& s) { s.Type = 4; }},
        {"type 11 (grey)", [](TGA_SPEC& s) { s.Type = 11; }},
        {"type 12", [](TGA_SPEC& s) { s.Type = 12; }},
        {"width 0", [](TGA_SPEC& s) { s.Width = 0; }},
        {"width 40000", [](TGA_SPEC& s) { s.Width = 40000; }},
        {"8 bits true colour", [](TGA_SPEC& s) { s.Bits = 8; }},
        {"colour map of 8-bit entries",
         [](TGA_SPEC& s)
         {
             s.Type = 1;
             s.Bits = 8;
             s.MapBits = 8;
             s.Map = {1, 2};
         }},
        {"colour-mapped without a map",
         [](TGA_SPEC& s)
         {
             s.Type = 1;
             s.Bits = 8;
         }},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TGA_SPEC spec;
        spec.Width = 3;
        spec.Height = 2;
        spec.Data = Pixels32({0, 1, 2, 3, 4, 5});
        c.Change(spec);
        RAW_IMAGE image{};
        EXPECT_NE(ReadWith(ReadTgaImage, MakeTga(spec), &image), 0);
        EXPECT_EQ(ReadMemory(MakeTga(spec), &image), -1);
    }
}

TEST_F(TgaRead, ShortPlainDataFails)
{
    TGA_SPEC spec;
    spec.Width = 3;
    spec.Height = 2;
    spec.Data = Pixels32({0, 1, 2, 3, 4});
    RAW_IMAGE image{};
    EXPECT_NE(ReadWith(ReadTgaImage, MakeTga(spec), &image), 0);
    EXPECT_NE(ReadLogUtf8(LogPath).find("ＴＧＡファイルのデータが足りません"), std::string::npos);
    // Header-only mode does not look at the data.
    ASSERT_EQ(ReadWith(ReadTgaImage, MakeTga(spec), &image, 1), 0);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.pixels, nullptr);
}
} // namespace
