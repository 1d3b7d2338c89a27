// TestImageReadCorrupt.cpp - damaged files through the whole reader chain: every fixture cut at
// every length, every header byte set to telling values, and random bytes changed. Each read
// must give -1 or an image whose every byte can be read (the sanitizer build checks that), and
// must leave nothing allocated behind. PNG files damaged the ways libpng itself refuses must fail
// with a log line, on the full read and, where the damage is in the header, on the header read.

#include "TestImageReadFiles.h"
#include "TestLogFile.h"
#include "VuLog.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>

using namespace imagefiles;

namespace
{
// Feeds the image readers damaged files held in memory and checks that a read either fails with -1
// or returns a usable image. One half builds small valid samples of many formats, cuts or
// overwrites copies of them, and lets ReadOnce judge the full and the header-only read. The other
// half assembles PNG files from chunk lists, so that a single part can be wrong, and decodes them
// with plain libpng too, whose verdict confirms the test table before the reader is judged. Both
// test classes compare allocation counts around a test, so a loaded image has to be released.
struct FIXTURE
{
    const char* Name;
    Bytes File;
};

// The images are tiny because CutAtEveryLength reads a file once for every possible shorter
// length, so the cost grows with the square of the size. EveryFixtureReadsWhole requires all of
// them to load undamaged, so a sample added here must be valid.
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
        // Five 8-bit pixels are padded to a row of 8 bytes, and three such rows make 24.
        s.Data = Bytes(24, 2);
        fixtures.push_back({"BMP 8-bit", MakeBmp(s)});
        s.Bits = 4;
        s.Compression = 2;
        // In order: a run of 3 pixels alternating 1 and 2, a delta of 2 right and 1 row on, 3
        // literal pixels 4, 5, 6 padded to two bytes, end of line, a run of 5, end of bitmap. The
        // delta lands on x = 3 + 2 = 5, the right edge, so the literals fall outside the row even
        // in the undamaged file.
        s.Data = {3, 0x12, 0, 2, 2, 1, 0, 3, 0x45, 0x60, 0, 0, 5, 0x33, 0, 1};
        fixtures.push_back({"BMP RLE4", MakeBmp(s)});
        s.Bits = 8;
        s.Compression = 1;
        // The same set of RLE commands with one byte per pixel. After the run of 3 and the delta
        // of 1 the position is x = 4, so just the first of the three literals fits into the 5
        // pixels of the row. The 0 after the literals 1, 2, 3 pads them to an even count.
        s.Data = {3, 1, 0, 2, 1, 1, 0, 3, 1, 2, 3, 0, 0, 0, 4, 2, 0, 1};
        fixtures.push_back({"BMP RLE8", MakeBmp(s)});
        BMP_SPEC v5;
        v5.Width = 3;
        // A negative height marks a top-down BMP, so the reader has to take its absolute value
        // before it sizes anything. The data is 3 x 2 pixels of 4 bytes, 24 in all.
        v5.Height = -2;
        v5.Bits = 32;
        v5.Compression = 3;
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
        // Nine 1-bit pixels need two bytes, which are padded to 4, and two rows make 8.
        one.Data = Bytes(8, 0xA5);
        fixtures.push_back({"BMP 1-bit", MakeBmp(one)});
    }
    {
        TGA_SPEC t;
        t.Type = 10;
        t.Width = 4;
        t.Height = 3;
        t.Descriptor = 0x08;
        // With four bytes per pixel, 0x82 repeats one pixel 3 times, 0x01 introduces 2 literal
        // pixels, and 0xFF repeats a pixel 128 times. The image has 12 pixels and 5 are filled by
        // then, so the last packet runs far past the end and has to be clipped at 7.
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
        // 0x83 repeats index 1 four times and 0x03 introduces four literal indexes, which together
        // fill the 4 x 2 pixels. The map starts at index 1, so the three entries answer to 1, 2
        // and 3.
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
        // DXT5 stores 16 bytes per 4 x 4 block. The 6 x 5 level takes 2 x 2 blocks or 64 bytes,
        // the 3 x 2 and 1 x 1 levels one block each, and the cube has six faces: 6 x 96 = 576
        // bytes.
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
        // Two bytes per pixel for the levels 4 x 3, 2 x 1 and 1 x 1, which gives 24, 4 and 2
        // bytes.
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
        // Nine 4-bit indexes take 36 bits, so a row is 5 bytes. The multiplier 37 spreads the
        // indexes over the whole 16-entry palette, including the first three that have an alpha
        // value of their own.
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
        // Seven rows in strips of 2 make four strips, the last of which holds a single row.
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

// Runs with the log switched off, because the loops make thousands of failing reads. The
// allocation count is taken before the test body, and TearDown expects the same number, so one
// forgotten buffer anywhere in a loop fails the whole test.
class CorruptImages : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitImageTables(); }
    void SetUp() override
    {
        SetLogDisabled(1);
        AllocsAtStart = GetAllocCount();
    }
    void TearDown() override
    {
        SetLogDisabled(0);
        EXPECT_EQ(GetAllocCount(), AllocsAtStart) << "a damaged file leaked";
    }

    // -1, or an image whose data can be read to the end.
    static void ReadOnce(const Bytes& file, const char* name, size_t detail)
    {
        // Both modes are tried because a header-only read takes the dimensions without touching
        // the pixel data, so damage can be harmless to one mode and fatal to the other. An ASSERT
        // in here returns from this helper alone, and the caller carries on with its next file.
        for (int headerOnly : {0, 1})
        {
            RAW_IMAGE image{};
            int status = ReadMemory(file, &image, headerOnly);
            if (status != 0)
            {
                // A failed read must leave no pixels behind: nothing is released on this path, so
                // a pointer left in the image would be a leak.
                ASSERT_EQ(status, -1) << name << " " << detail;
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
            // The size is worked out from the image description the reader filled in, not from the
            // file. If the description promises more than was allocated, the read of the last byte
            // below goes out of bounds and the sanitizer build stops there.
            const int64_t size = RawImageDataSize(&image);
            ASSERT_GT(size, 0) << name << " " << detail;
            // The volatile target keeps the compiler from dropping the two reads, whose values are
            // not used.
            volatile uint8_t sink = static_cast<const uint8_t*>(image.pixels)[0];
            sink = static_cast<const uint8_t*>(image.pixels)[size - 1];
            (void)sink;
            // The result is thrown away; the call is made to walk the pixels the way a user of the
            // image would, with its pitch and format.
            ToArgb(image);
            ReleaseRawImage(&image);
        }
    }
    int AllocsAtStart = 0;
};

TEST_F(CorruptImages, EveryFixtureReadsWhole)
{
    // Guards the damage tests below: they accept -1 as an outcome, so a sample that never loaded
    // at all would pass them without testing anything.
    for (const FIXTURE& f : Fixtures())
    {
        RAW_IMAGE image{};
        EXPECT_EQ(ReadMemory(f.File, &image), 0) << f.Name;
        ReleaseRawImage(&image);
    }
}

TEST_F(CorruptImages, CutAtEveryLength)
{
    // Lengths run from 0, an empty file, to one byte short of the whole, which is left to
    // EveryFixtureReadsWhole.
    for (const FIXTURE& f : Fixtures())
        for (size_t length = 0; length < f.File.size(); length++)
            ReadOnce(Bytes(f.File.begin(), f.File.begin() + static_cast<long>(length)), f.Name, length);
}

TEST_F(CorruptImages, HeaderBytesSetToTellingValues)
{
    for (const FIXTURE& f : Fixtures())
    {
        // The first 200 bytes are enough to cover the leading header fields of the samples and
        // keep the count bounded: at most 200 positions x 5 values = 1000 files per sample, each
        // read in both modes.
        const size_t span = f.File.size() < 200 ? f.File.size() : 200;
        for (size_t at = 0; at < span; at++)
            for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF})
            {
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
        // Steps of two rather than four, because fields need not sit on multiples of four: a BMP
        // has its width at offset 18. The bound at + 4 <= span keeps the four bytes written by
        // Set32 inside the file.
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
    // The fixed seed makes a failure repeatable, since the standard defines the output of mt19937
    // exactly. One generator serves all samples in turn, so adding or resizing a sample changes
    // the damage done to those after it.
    std::mt19937 random(20240601);
    for (const FIXTURE& f : Fixtures())
        for (int round = 0; round < 300; round++)
        {
            Bytes damaged = f.File;
            // One to four writes per round. Two may hit the same byte, and a write may store the
            // value already there, so a round can leave the file less damaged than the count says,
            // or even unchanged.
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; i++)
                damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
            ReadOnce(damaged, f.Name, static_cast<size_t>(round));
        }
}

// ---- PNG damage -----------------------------------------------------------------------------------

// PNG files put together chunk by chunk, so that one field, checksum or chunk can be wrong.
struct PNG_CHUNK
{
    std::string Type;
    Bytes Data;
    // Makes PngFromChunks store a wrong checksum for this chunk while its length, type and data
    // stay intact.
    bool BadCrc = false;
};
using PngChunks = std::vector<PNG_CHUNK>;

// PNG stores its integers with the high byte first. The shifted value is passed unmasked, which
// counts on Put8 keeping just the low byte.
void PutBe32(Bytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        Put8(b, v >> shift);
}

const Bytes PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Writes the signature and then, per chunk, the data length, type, data and CRC. Lengths and
// checksums are computed here from the data, so a change made to a chunk list stays consistent and
// the reader sees the intended damage, not a CRC error that hides it.
Bytes PngFromChunks(const PngChunks& chunks)
{
    Bytes file = PNG_SIGNATURE;
    for (const PNG_CHUNK& c : chunks)
    {
        PutBe32(file, static_cast<uint32_t>(c.Data.size()));
        // An offset, not a pointer, because the inserts that follow may move the buffer.
        const size_t typeAt = file.size();
        file.insert(file.end(), c.Type.begin(), c.Type.end());
        Append(file, c.Data);
        // The CRC covers type and data but not the length field, which TextChunkClaiming makes use
        // of.
        const uLong crc = crc32(0, file.data() + typeAt, static_cast<uInt>(file.size() - typeAt));
        // Flipping one bit guarantees a mismatch, which a fixed wrong value would not.
        PutBe32(file, static_cast<uint32_t>(crc) ^ (c.BadCrc ? 0x10u : 0u));
    }
    return file;
}

// The defaults describe the image data of GoodRgbPng, 7 x 5 pixels of 8-bit RGB, so the two have
// to be changed together.
struct PNG_HEADER
{
    uint32_t Width = 7;
    uint32_t Height = 5;
    uint8_t Depth = 8;
    uint8_t ColorType = PNG_COLOR_TYPE_RGB;
    uint8_t Compression = 0;
    uint8_t Filter = 0;
    uint8_t Interlace = 0;
};

// The order is fixed by the format and the result is 4 + 4 + 5 = 13 bytes, a number
// TextChunkClaiming relies on.
Bytes IhdrData(const PNG_HEADER& h)
{
    Bytes data;
    PutBe32(data, h.Width);
    PutBe32(data, h.Height);
    for (uint8_t v : {h.Depth, h.ColorType, h.Compression, h.Filter, h.Interlace})
        Put8(data, v);
    return data;
}

// Rows of `rowBytes` sample bytes, each after the filter type byte.
Bytes Scanlines(uint32_t rowBytes, uint32_t height, uint8_t filter = 0)
{
    Bytes raw;
    for (uint32_t y = 0; y < height; y++)
    {
        Put8(raw, filter);
        // Neighbouring bytes and rows differ, so a shifted or repeated row shows up: row 0 starts
        // 0, 29, 58 and row 1 starts 71, 100, 129.
        for (uint32_t x = 0; x < rowBytes; x++)
            Put8(raw, (x * 29 + y * 71) & 0xFF);
    }
    return raw;
}

// compressBound gives the worst-case size, compress2 replaces it with the real one, and the buffer
// is cut to that. The result is a zlib stream, a two-byte header and the deflate data followed by
// a four-byte checksum, and the damage cases below aim at these parts. EXPECT is used because
// ASSERT cannot leave a function that returns a value.
Bytes Deflate(const Bytes& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// A 7 x 5 RGB image, and a 4 x 3 8-bit palette image of 4 colours.
PngChunks GoodRgbPng()
{
    return {{"IHDR", IhdrData({})}, {"IDAT", Deflate(Scanlines(7 * 3, 5))}, {"IEND", {}}};
}

PngChunks GoodPalettePng()
{
    PNG_HEADER h;
    h.Width = 4;
    h.Height = 3;
    h.ColorType = PNG_COLOR_TYPE_PALETTE;
    Bytes raw;
    for (uint32_t y = 0; y < 3; y++)
    {
        Put8(raw, 0);
        // The index (x + y) % 4 uses all four colours and stays inside the 12-byte palette.
        for (uint32_t x = 0; x < 4; x++)
            Put8(raw, (x + y) % 4);
    }
    const Bytes palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    return {{"IHDR", IhdrData(h)}, {"PLTE", palette}, {"IDAT", Deflate(raw)}, {"IEND", {}}};
}

// The list is taken by value, so the caller's good chunks stay as they were and can serve for the
// next case.
Bytes Changed(PngChunks chunks, const std::function<void(PngChunks&)>& change)
{
    change(chunks);
    return PngFromChunks(chunks);
}

// Replaces IHDR alone. The image data remains that of a 7 x 5 RGB picture, so a changed but legal
// header disagrees with it, and the CRC is computed anew over the changed fields.
Bytes WithHeader(const std::function<void(PNG_HEADER&)>& change)
{
    PNG_HEADER h;
    change(h);
    PngChunks chunks = GoodRgbPng();
    chunks[0].Data = IhdrData(h);
    return PngFromChunks(chunks);
}

size_t ChunkAt(const PngChunks& chunks, const char* type)
{
    for (size_t i = 0; i < chunks.size(); i++)
        if (chunks[i].Type == type)
            return i;
    // Reports the failure and returns 0, which is still a valid index, so the caller can go on
    // without running out of bounds.
    ADD_FAILURE() << "no " << type;
    return 0;
}

// The good RGB file with a tEXt chunk before IDAT whose length field says `length`.
Bytes TextChunkClaiming(uint32_t length)
{
    PngChunks chunks = GoodRgbPng();
    chunks.insert(chunks.begin() + 1, PNG_CHUNK{"tEXt", {'a', 0, 'b'}});
    Bytes file = PngFromChunks(chunks);
    // The tEXt length comes after the 8-byte signature and the whole IHDR chunk: 12 bytes of
    // length, type and CRC plus 13 of data, so offset 33. It is patched after the file is built,
    // and the CRC stays right because it does not cover the length.
    const size_t lengthAt = PNG_SIGNATURE.size() + 12 + 13;
    for (int i = 0; i < 4; i++)
        file[lengthAt + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return file;
}

struct DAMAGED_PNG
{
    const char* Name;
    Bytes File;
    bool HeaderFails;             // the damage is seen before the first IDAT, so a header read fails too
    bool LibpngOnlyWarns = false; // found after the last row: libpng warns and keeps the image
};

// Every case starts from a good file and changes one thing, so the name says what the reader trips
// over. HeaderFails depends on position: png_read_info stops at the first IDAT, and damage in or
// after the image data goes unnoticed by a header read.
std::vector<DAMAGED_PNG> DamagedPngs()
{
    std::vector<DAMAGED_PNG> cases;
    const PngChunks rgb = GoodRgbPng();
    const size_t idat = ChunkAt(rgb, "IDAT");
    auto idatChanged = [&](const std::function<void(Bytes&)>& change)
    { return Changed(rgb, [&](PngChunks& c) { change(c[idat].Data); }); };
    // The zlib stream and the chunks that carry it.
    cases.push_back({"zlib checksum wrong", idatChanged([](Bytes& d) { d.back() ^= 0x01; }), false});
    // Moves the last four bytes of the stream, its checksum, into a second IDAT. libpng has the
    // rows complete before it gets there and merely warns, whereas the same damage inside the one
    // IDAT above is refused.
    cases.push_back({"zlib checksum wrong, in an IDAT of its own",
                     Changed(rgb,
                             [&](PngChunks& c)
                             {
                                 Bytes& d = c[idat].Data;
                                 d.back() ^= 0x01;
                                 PNG_CHUNK tail{"IDAT", Bytes(d.end() - 4, d.end())};
                                 d.resize(d.size() - 4);
                                 c.insert(c.begin() + idat + 1, tail);
                             }),
                     false, true});
    // The first two bytes of a zlib stream, read as one big-endian number, must be a multiple of
    // 31. Changing that number by one breaks the rule whatever it was.
    cases.push_back({"zlib header check wrong", idatChanged([](Bytes& d) { d[1] ^= 0x01; }), false});
    cases.push_back({"deflate data damaged", idatChanged([](Bytes& d) { d[d.size() / 2] ^= 0xFF; }), false});
    cases.push_back({"zlib stream cut short", idatChanged([](Bytes& d) { d.resize(d.size() / 2); }), false});
    // The chunk is still there, so a header read reaches it and succeeds; the full read finds no
    // data for the first row.
    cases.push_back({"zero-length IDAT", idatChanged([](Bytes& d) { d.clear(); }), false});
    // PNG defines row filters 0 to 4, so 5 is the first invalid one. The stream is compressed
    // again and intact, which leaves the filter byte as the sole fault.
    cases.push_back({"row filter type 5",
                     Changed(rgb, [&](PngChunks& c) { c[idat].Data = Deflate(Scanlines(7 * 3, 5, 5)); }),
                     false});
    cases.push_back({"IDAT CRC wrong", Changed(rgb, [&](PngChunks& c) { c[idat].BadCrc = true; }), false});
    cases.push_back({"no IDAT", Changed(rgb, [&](PngChunks& c) { c.erase(c.begin() + idat); }), true});
    // The end of the file.
    cases.push_back({"no IEND", Changed(rgb, [](PngChunks& c) { c.pop_back(); }), false});
    {
        Bytes cut = PngFromChunks(rgb);
        cut.resize(cut.size() - 4);
        cases.push_back({"IEND without its CRC", cut, false});
        cut = PngFromChunks(rgb);
        // IEND has no data and takes 12 bytes, so removing 14 also takes two of the four CRC bytes
        // of the IDAT before it.
        cut.resize(cut.size() - 14);
        cases.push_back({"cut inside the last IDAT's CRC", cut, false});
    }
    cases.push_back({"IEND CRC wrong", Changed(rgb, [](PngChunks& c) { c.back().BadCrc = true; }), false});
    // IHDR values that are out of range, or that do not match the data.
    cases.push_back({"IHDR CRC wrong", Changed(rgb, [](PngChunks& c) { c[0].BadCrc = true; }), true});
    // The length field and the CRC are written for the 12 bytes, so the size itself is what is
    // wrong.
    cases.push_back({"IHDR 12 bytes long", Changed(rgb, [](PngChunks& c) { c[0].Data.pop_back(); }), true});
    cases.push_back({"width 0", WithHeader([](PNG_HEADER& h) { h.Width = 0; }), true});
    cases.push_back({"height 0", WithHeader([](PNG_HEADER& h) { h.Height = 0; }), true});
    cases.push_back({"width 2^31", WithHeader([](PNG_HEADER& h) { h.Width = 0x80000000u; }), true});
    cases.push_back({"bit depth 3", WithHeader([](PNG_HEADER& h) { h.Depth = 3; }), true});
    cases.push_back({"bit depth 0", WithHeader([](PNG_HEADER& h) { h.Depth = 0; }), true});
    cases.push_back({"colour type 1", WithHeader([](PNG_HEADER& h) { h.ColorType = 1; }), true});
    cases.push_back({"colour type 9", WithHeader([](PNG_HEADER& h) { h.ColorType = 9; }), true});
    cases.push_back({"RGB of 4 bits", WithHeader([](PNG_HEADER& h) { h.Depth = 4; }), true});
    cases.push_back({"compression method 1", WithHeader([](PNG_HEADER& h) { h.Compression = 1; }), true});
    cases.push_back({"filter method 1", WithHeader([](PNG_HEADER& h) { h.Filter = 1; }), true});
    cases.push_back({"interlace method 2", WithHeader([](PNG_HEADER& h) { h.Interlace = 2; }), true});
    // Nine RGB pixels need 1 + 27 = 28 bytes per row, 140 for five rows, but the stream holds 5 x
    // 22 = 110. The header is legal by itself, so the shortage shows up in the full read alone.
    cases.push_back({"wider than the data", WithHeader([](PNG_HEADER& h) { h.Width = 9; }), false});
    cases.push_back({"taller than the data", WithHeader([](PNG_HEADER& h) { h.Height = 6; }), false});
    // Four rows use 88 of the 110 bytes. libpng has its complete image by then and warns about the
    // rest.
    cases.push_back({"data past the last row", WithHeader([](PNG_HEADER& h) { h.Height = 4; }), false, true});
    cases.push_back({"RGBA over RGB data", WithHeader([](PNG_HEADER& h) { h.ColorType = 6; }), false});
    // Chunks out of order, unknown, or with impossible lengths.
    cases.push_back({"IHDR not first",
                     Changed(rgb,
                             [](PngChunks& c) {
                                 c.insert(c.begin(), PNG_CHUNK{"gAMA", {0, 1, 0x86, 0xA0}});
                             }),
                     true});
    cases.push_back(
        {"IDAT before IHDR", Changed(rgb, [&](PngChunks& c) { std::swap(c[0], c[idat]); }), true});
    // An upper-case first letter marks a chunk as critical, and a decoder that does not know a
    // critical chunk must give up.
    cases.push_back({"unknown critical chunk",
                     Changed(rgb,
                             [&](PngChunks& c) {
                                 c.insert(c.begin() + idat, PNG_CHUNK{"ABCD", {1, 2, 3}});
                             }),
                     true});
    // 2^31 is above the largest length PNG allows. The next case, 8 MiB, is a legal length but far
    // more than the file holds.
    cases.push_back({"chunk length 2^31", TextChunkClaiming(0x80000000u), true});
    cases.push_back({"chunk longer than the file", TextChunkClaiming(0x00800000u), true});
    // Palette images.
    const PngChunks palette = GoodPalettePng();
    const size_t plte = ChunkAt(palette, "PLTE");
    cases.push_back({"palette image without PLTE",
                     Changed(palette, [&](PngChunks& c) { c.erase(c.begin() + plte); }), true});
    cases.push_back({"PLTE CRC wrong", Changed(palette, [&](PngChunks& c) { c[plte].BadCrc = true; }), true});
    cases.push_back(
        {"PLTE of 4 2/3 entries", Changed(palette, [&](PngChunks& c) { c[plte].Data.resize(14); }), true});
    cases.push_back(
        {"second PLTE", Changed(palette, [&](PngChunks& c) { c.insert(c.begin() + plte, c[plte]); }), true});
    // The signature with its CR LF turned into LF, as a text-mode transfer leaves it.
    {
        Bytes file = PngFromChunks(rgb);
        // Index 4 of the signature is the CR. The file no longer counts as a PNG, so the test
        // below expects no log line for it.
        file.erase(file.begin() + 4);
        cases.push_back({"signature CR LF as LF", file, true});
    }
    return cases;
}

// What libpng itself makes of a file with its default settings, reading the header (headerOnly)
// or the whole image up to IEND.
enum class LIBPNG_VERDICT
{
    Reads,
    Warns, // reads the image, with warnings
    Refuses,
};

// Handed to libpng as both its I/O pointer and its error pointer, so OracleRead and OracleWarning
// share one object. File is borrowed and must outlive the decode.
struct LIBPNG_SOURCE
{
    const Bytes* File;
    size_t At;
    int Warnings;
};

void OracleRead(png_structp png, png_bytep data, size_t length)
{
    LIBPNG_SOURCE* source = static_cast<LIBPNG_SOURCE*>(png_get_io_ptr(png));
    // Written as a subtraction, which cannot wrap because At does not pass the end. png_error does
    // not return, so the copy below runs with enough bytes.
    if (source->File->size() - source->At < length)
        png_error(png, "Read Error");
    std::memcpy(data, source->File->data() + source->At, length);
    source->At += length;
}

// libpng requires that an error handler does not return, so it jumps back to the setjmp in
// OracleDecode. The message is dropped, as the verdict is all that counts.
void OracleError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void OracleWarning(png_structp png, png_const_charp)
{
    static_cast<LIBPNG_SOURCE*>(png_get_error_ptr(png))->Warnings++;
}

// Holds the setjmp in a function of its own. The buffers belong to the caller, because a longjmp
// out of libpng must not skip the destructors of objects made after the setjmp.
bool OracleDecode(png_structp png, png_infop info, bool headerOnly, Bytes* pixels,
                  std::vector<png_bytep>* rows)
{
    // setjmp returns 0 at first and 1 when OracleError jumps back, so false means that libpng gave
    // up somewhere below.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    if (headerOnly)
        return true;
    // Has to come before png_read_update_info, which settles the row layout used for the sizes
    // below.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t height = png_get_image_height(png, info);
    pixels->resize(rowBytes * height);
    rows->resize(height);
    for (size_t y = 0; y < height; y++)
        (*rows)[y] = pixels->data() + y * rowBytes;
    png_read_image(png, rows->data());
    // Reads on to IEND, so damage after the last row counts in the verdict as well.
    png_read_end(png, nullptr);
    return true;
}

LIBPNG_VERDICT Libpng(const Bytes& file, bool headerOnly)
{
    // The length is tested first because png_sig_cmp looks at 8 bytes. The read position still
    // starts at 0, so libpng reads the signature again itself.
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0)
        return LIBPNG_VERDICT::Refuses;
    LIBPNG_SOURCE source{&file, 0, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OracleError, OracleWarning);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &source, OracleRead);
    Bytes pixels;
    std::vector<png_bytep> rows;
    const bool read = OracleDecode(png, info, headerOnly, &pixels, &rows);
    png_destroy_read_struct(&png, &info, nullptr);
    // A refusal wins over any warnings counted before it.
    return !read ? LIBPNG_VERDICT::Refuses : source.Warnings ? LIBPNG_VERDICT::Warns : LIBPNG_VERDICT::Reads;
}

size_t CountOf(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        count++;
    return count;
}

// Keeps the log on, unlike CorruptImages, and starts a fresh one per test, because the number of
// lines written is part of what is checked.
class DamagedPng : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitImageTables(); }
    void SetUp() override
    {
        LogPath = UseFreshLog("imageread-damaged-png");
        AllocsAtStart = GetAllocCount();
    }
    void TearDown() override { EXPECT_EQ(GetAllocCount(), AllocsAtStart) << "a damaged PNG leaked"; }
    size_t PngLogLines() const { return CountOf(ReadLogUtf8(LogPath), "ReadPngImage"); }
    std::string LogPath;
    int AllocsAtStart = 0;
};

// Refused as libpng refuses them; damage libpng finds only after the last row (a wrong zlib
// checksum in the last IDAT, image data or chunks past the end of the image) is refused too.
TEST_F(DamagedPng, RefusedWithALogLine)
{
    for (const DAMAGED_PNG& d : DamagedPngs())
    {
        SCOPED_TRACE(d.Name);
        // Checks the table before the reader: if libpng itself does not judge the file as the case
        // claims, the case is wrong and the test stops.
        ASSERT_EQ(Libpng(d.File, false), d.LibpngOnlyWarns ? LIBPNG_VERDICT::Warns : LIBPNG_VERDICT::Refuses);
        EXPECT_EQ(Libpng(d.File, true) == LIBPNG_VERDICT::Refuses, d.HeaderFails);
        const bool declined = png_sig_cmp(d.File.data(), 0, 8) != 0;
        for (int headerOnly : {0, 1})
        {
            // Counted anew before each read, so that one failed read must add exactly one mention
            // of ReadPngImage, neither none nor two.
            const size_t linesBefore = PngLogLines();
            RAW_IMAGE image{};
            const int status = ReadMemory(d.File, &image, headerOnly);
            if (headerOnly && !d.HeaderFails)
            {
                EXPECT_EQ(status, 0) << "header read";
                continue;
            }
            EXPECT_EQ(status, -1) << (headerOnly ? "header read" : "full read");
            EXPECT_EQ(image.pixels, nullptr);
            // An unexpected success has been reported by now; releasing the image keeps TearDown
            // from adding a leak that is not one.
            if (status == 0)
                ReleaseRawImage(&image);
            if (!declined)
            {
                EXPECT_EQ(PngLogLines(), linesBefore + 1) << (headerOnly ? "header read" : "full read");
            }
        }
    }
}

// Damage libpng warns about and reads past: a CRC error in an ancillary chunk drops that chunk,
// bytes after IEND are never read.
TEST_F(DamagedPng, AncillaryDamageStillLoads)
{
    const PngChunks rgb = GoodRgbPng();
    const size_t idat = ChunkAt(rgb, "IDAT");
    Bytes trailing = PngFromChunks(rgb);
    Append(trailing, Bytes(20, 0xEE));
    struct CASE
    {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"tEXt CRC wrong before IDAT",
         Changed(rgb,
                 [&](PngChunks& c) {
                     c.insert(c.begin() + idat, PNG_CHUNK{"tEXt", {'a', 0, 'b'}, true});
                 })},
        {"tEXt CRC wrong after IDAT",
         Changed(rgb,
                 [&](PngChunks& c) {
                     c.insert(c.begin() + idat + 1, PNG_CHUNK{"tEXt", {'a', 0, 'b'}, true});
                 })},
        {"tRNS CRC wrong",
         Changed(rgb,
                 [&](PngChunks& c) {
                     c.insert(c.begin() + idat, PNG_CHUNK{"tRNS", {0, 0, 0, 29, 0, 71}, true});
                 })},
        {"bytes after IEND", trailing},
    };
    RAW_IMAGE good{};
    ASSERT_EQ(ReadMemory(PngFromChunks(rgb), &good), 0);
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Accepts both a plain read and one with warnings, since bytes after IEND are not even
        // looked at.
        ASSERT_NE(Libpng(c.File, false), LIBPNG_VERDICT::Refuses);
        RAW_IMAGE image{};
        ASSERT_EQ(ReadMemory(c.File, &image), 0);
        EXPECT_EQ(image.format.bytes_per_pixel, 3) << "the damaged tRNS is dropped, not applied";
        EXPECT_EQ(ToArgb(image), ToArgb(good));
        ReleaseRawImage(&image);
    }
    ReleaseRawImage(&good);
}

// A chunk the image does not need is read through, not loaded: a length field alone must not
// make the reader allocate what the file does not hold.
TEST_F(DamagedPng, ClaimedChunkLengthIsNotAllocated)
{
    // 64 << 20 is 67108864, a length PNG allows, in a file of well under a kilobyte. The read has
    // to fail, and the log must show no traced allocation of the claimed size plus one.
    const uint32_t claimed = 64 << 20;
    SetMemoryTraceSize(static_cast<int>(claimed) + 1); // libpng's buffer for a text chunk
    RAW_IMAGE image{};
    EXPECT_EQ(ReadMemory(TextChunkClaiming(claimed), &image), -1);
    SetMemoryTraceSize(0);
    EXPECT_EQ(ReadLogUtf8(LogPath).find("mem alloc"), std::string::npos);
}
} // namespace
