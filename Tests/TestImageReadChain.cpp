// TestImageReadChain.cpp - the reader chain (application loaders, then the built-in readers in
// order), header-only mode, the load pipeline (mirror, premultiplication, the transparent
// colour, DIB data) on one- and many-level images, and the "_a" alpha companion.

#include "TestFileTree.h"
#include "TestImageReadFiles.h"
#include "TestLogFile.h"
#include "VuFile.h"

#include <gtest/gtest.h>

using namespace imagefiles;

namespace
{
// Encodes small images in memory, sends them through the reader chain or the load functions and
// compares pixels, formats, results and log text. The loader functions of the fixture append what
// they saw to the static Calls list, which shows the order of the chain and the state each loader
// was given. Registered global loaders and the load settings outlive a test, so TearDown removes
// and resets them before it compares allocation counts. Images that still hold pixels must be
// released by the test, or that comparison fails.
class ImageChain : public ::testing::Test
{
protected:
    // Runs once, before the first SetUp of this suite, so the tables are ready for all of its
    // tests.
    static void SetUpTestSuite() { InitImageTables(); }
    void SetUp() override
    {
        LogPath = UseFreshLog("imageread-chain");
        AllocsAtStart = GetAllocCount();
        // The list is static because the loaders are plain functions without a fixture pointer, so
        // entries from an earlier test would otherwise remain.
        Calls.clear();
    }
    void TearDown() override
    {
        // Each pass removes one registration, trying GlobalAccept when no GlobalDecline is left,
        // and the loop ends when both calls fail. One call per loader would not do, because a test
        // may register the same function several times.
        while (RemoveGlobalImageLoader(GlobalDecline) == 0 || RemoveGlobalImageLoader(GlobalAccept) == 0)
        {
        }
        SetPremultiplyOnLoad(0);
        SetImageLoadTransColor(0, 0);
        EXPECT_EQ(GetAllocCount(), AllocsAtStart) << "the chain leaked";
    }
    std::string Log() const { return ReadLogUtf8(LogPath); }

    // Loaders that record what they saw: the stream position and whether the image was clear.
    static std::vector<std::string> Calls;
    // Builds entries such as "user@0". A loader called without a rewind after UserDecline would
    // show position 3, and a record left uncleared would add " dirty".
    static std::string Seen(const char* name, STREAM* stream, RAW_IMAGE* image)
    {
        const bool clear =
            image->width == 0 && image->pixels == nullptr && image->format.bytes_per_pixel == 0;
        return std::string(name) + "@" + std::to_string(ImageStreamTell(stream)) + (clear ? "" : " dirty");
    }
    // Declines by returning 1, after moving the stream and spoiling the record. The chain has to
    // undo both before it calls the next loader.
    static int UserDecline(STREAM* stream, RAW_IMAGE* image)
    {
        Calls.push_back(Seen("user", stream, image));
        uint8_t skip[3];
        ImageStreamRead(stream, skip, 3); // declining readers may move the stream
        image->width = 99;                // and leave the record dirty
        image->format.bytes_per_pixel = 9;
        return 1;
    }
    // Reports success but leaves the width at 0. The chain must treat this as a refusal and go on
    // to the next loader.
    static int UserAcceptEmpty(STREAM* stream, RAW_IMAGE* image)
    {
        Calls.push_back(Seen("empty", stream, image));
        image->width = 0; // no size: not an image
        return 0;
    }
    static int GlobalDecline(STREAM* stream, RAW_IMAGE* image, int header_only)
    {
        Calls.push_back(Seen(header_only ? "global header-only" : "global", stream, image));
        // Overwrites the first byte of the record with file data and moves the stream by one, so
        // the next loader also depends on the chain's rewind and clearing.
        ImageStreamRead(stream, image, 1);
        return 1;
    }
    static int GlobalAccept(STREAM* stream, RAW_IMAGE* image, int)
    {
        // Allocates pixels whatever the mode. In header-only mode the chain has to free them, or
        // the fixture's allocation count would not match.
        Calls.push_back(Seen("accept", stream, image));
        // An application loader that fills pixels even in header-only mode.
        EXPECT_EQ(CreateRawImageArgb(2, 2, image), 0);
        return 0;
    }

    std::string LogPath;
    int AllocsAtStart = 0;
};
std::vector<std::string> ImageChain::Calls;

// The casts come before the shifts because an alpha such as 136 shifted left by 24 does not fit a
// signed int. Arguments must lie in 0 to 255, as nothing is masked.
uint32_t Argb8(int a, int r, int g, int b)
{
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

PNG_SPEC Png(int w, int h, int type)
{
    PNG_SPEC spec;
    spec.Width = w;
    spec.Height = h;
    spec.ColorType = type;
    // Types other than RGBA are filled as three channels, so grey images come from GreyPng
    // instead.
    const int channels = type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
    // The cast wraps the pattern at 256: i = 9 gives 264, stored as 8. Neighbouring bytes differ,
    // so the content is not a flat colour.
    for (int i = 0; i < w * h * channels; i++)
        spec.Rows.push_back(static_cast<uint8_t>(i * 29 + 3));
    return spec;
}

TEST_F(ImageChain, TriesLoadersThenEveryReaderInOrder)
{
    ASSERT_EQ(AddGlobalImageLoader(GlobalDecline), 0);
    LOAD_IMAGE_PARAMS params;
    InitLoadImageParams(&params);
    params.user_loaders[0] = UserDecline;
    params.user_loaders[1] = UserAcceptEmpty;
    params.user_loaders[2] = UserDecline; // beyond the count: never called
    params.user_loader_count = 2;
    Bytes file = MakePng(Png(3, 2, PNG_COLOR_TYPE_RGB));
    STREAM stream;
    ASSERT_EQ(OpenMemoryImageStream(&stream, file.data(), file.size()), 0);
    RAW_IMAGE image{};
    int reader = 0;
    // The BMP and JPEG readers decline on the first bytes; the PNG reader takes it.
    ASSERT_EQ(ReadImageStreamWithReader(&params, &stream, &image, &reader), 0);
    // The read leaves the stream open, so the test closes it through its own operations and opens
    // a new one for the second read.
    stream.Ops.Close(stream.Data);
    EXPECT_EQ(reader, IMAGE_READER_PNG);
    EXPECT_STREQ(ImageReaderName(reader), "PNG");
    EXPECT_EQ(image.width, 3);
    // Each loader saw position 0 and a clear record although the one before it had disturbed them.
    // UserDecline appears once because the second entry for it lies beyond the count.
    EXPECT_EQ(Calls, (std::vector<std::string>{"user@0", "empty@0", "global@0"}));
    ReleaseRawImage(&image);

    // A global loader that accepts ends the chain before the built-in readers.
    ASSERT_EQ(AddGlobalImageLoader(GlobalAccept), 0);
    // GlobalDecline is still registered, so the second pass should list it ahead of GlobalAccept,
    // in the order they were added.
    Calls.clear();
    params.header_only = 1;
    ASSERT_EQ(OpenMemoryImageStream(&stream, file.data(), file.size()), 0);
    ASSERT_EQ(ReadImageStreamWithReader(&params, &stream, &image, &reader), 0);
    stream.Ops.Close(stream.Data);
    EXPECT_EQ(reader, IMAGE_READER_GLOBAL);
    EXPECT_EQ(Calls, (std::vector<std::string>{"user@0", "empty@0", "global header-only@0", "accept@0"}));
    // Header-only mode hands out no pixels, whoever made them.
    EXPECT_EQ(image.width, 2);
    // There is no release after this, so the allocation check in TearDown also confirms that the
    // loader's pixels were freed.
    EXPECT_EQ(image.pixels, nullptr);
}

TEST_F(ImageChain, GlobalLoaderListIsBoundedAndStaysPacked)
{
    // Even slots get GlobalAccept and odd slots GlobalDecline. After the first is removed, the
    // GlobalDecline of slot 1 must move to slot 0 and the last slot must become null.
    for (int i = 0; i < IMAGE_GLOBAL_LOADER_MAX; i++)
        ASSERT_EQ(AddGlobalImageLoader(i % 2 ? GlobalDecline : GlobalAccept), 0);
    EXPECT_EQ(AddGlobalImageLoader(GlobalDecline), -1);
    EXPECT_EQ(AddGlobalImageLoader(nullptr), -1);
    ASSERT_EQ(RemoveGlobalImageLoader(GlobalAccept), 0); // the first: the list closes up
    EXPECT_EQ(g_ImageRead.GlobalLoaders[0].load(), GlobalDecline);
    EXPECT_EQ(g_ImageRead.GlobalLoaders[IMAGE_GLOBAL_LOADER_MAX - 1].load(), nullptr);
}

TEST_F(ImageChain, UnknownDataFailsWithALogLine)
{
    RAW_IMAGE image{};
    // Starts with a value other than IMAGE_READER_NONE to show that a failed read overwrites it.
    int reader = 5;
    EXPECT_EQ(ReadMemory(Bytes(100, 0x33), &image, 0, &reader), -1);
    EXPECT_EQ(reader, IMAGE_READER_NONE);
    EXPECT_EQ(ReadMemory(Bytes{}, &image), -1);
    EXPECT_NE(Log().find("画像ファイルの形式が不明か、データが壊れています in ReadImageStream"),
              std::string::npos);
}

TEST_F(ImageChain, HeaderOnlyForEveryFormat)
{
    BMP_SPEC bmp;
    bmp.Width = 5;
    bmp.Height = 3;
    // Rows of 5 pixels at 24 bits take 15 bytes, padded to 16, so three rows make 48. The TGA and
    // BGRA data use 5 * 3 * 4 = 60 bytes, while the JPEG and TIFF data use 5 * 3 * 3 = 45.
    bmp.Data = Bytes(48, 1);
    TGA_SPEC tga;
    tga.Width = 5;
    tga.Height = 3;
    tga.Data = Bytes(60, 1);
    DDS_SPEC dds;
    dds.Width = 5;
    dds.Height = 3;
    dds.FourCC = FourCc("DXT1");
    // DXT1 stores blocks of 4 x 4 texels in 8 bytes. A 5 x 3 image needs 2 x 1 blocks, so 32 bytes
    // are more than enough.
    dds.Data = Bytes(32, 1);
    TIFF_SPEC tiff;
    tiff.Width = 5;
    tiff.Height = 3;
    tiff.Data = Bytes(45, 1);
    struct CASE
    {
        int Reader;
        Bytes File;
    };
    const CASE cases[] = {
        {IMAGE_READER_BMP, MakeBmp(bmp)},
        {IMAGE_READER_JPEG, MakeJpeg(5, 3, 3, JCS_RGB, Bytes(45, 1))},
        {IMAGE_READER_PNG, MakePng(Png(5, 3, PNG_COLOR_TYPE_RGBA))},
        {IMAGE_READER_TGA, MakeTga(tga)},
        {IMAGE_READER_DDS, MakeDds(dds)},
        {IMAGE_READER_TIFF, MakeTiff(tiff)},
        {IMAGE_READER_BGRA, MakeBgra(0x08080808, 5, 3, Bytes(60, 1))},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(ImageReaderName(c.Reader));
        RAW_IMAGE image{};
        int reader = 0;
        ASSERT_EQ(ReadMemory(c.File, &image, 1, &reader), 0);
        EXPECT_EQ(reader, c.Reader);
        // The sides differ, so a reader that swapped width and height would fail here.
        EXPECT_EQ(image.width, 5);
        EXPECT_EQ(image.height, 3);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_NE(image.format.bytes_per_pixel, 0);
        // The same data in full: the same format.
        RAW_IMAGE full{};
        ASSERT_EQ(ReadMemory(c.File, &full, 0, &reader), 0);
        // Header-only mode must describe the image exactly as a full read does, because a caller
        // may prepare for the pixels from the header alone.
        EXPECT_TRUE(IsSameFormat(&image.format, &full.format));
        ReleaseRawImage(&full);
    }
}

// ---- The pipeline ---------------------------------------------------------------------------------

LOAD_IMAGE_PARAMS Params(int premultiply = 0, int useTrans = 0, uint32_t trans = 0)
{
    // InitLoadImageParams copies the global settings, so it has to come first. The assignments
    // after it then make the result independent of those settings.
    LOAD_IMAGE_PARAMS params;
    InitLoadImageParams(&params);
    params.premultiply_on_load = premultiply;
    params.use_trans_color = useTrans;
    params.trans_color = trans;
    return params;
}

int Load(const LOAD_IMAGE_PARAMS& params, const Bytes& file, RAW_IMAGE* image, int mirror = 0)
{
    // The null name and the 1 after the size select memory as the source, and the 0 before mirror
    // asks for a raw image instead of DIB data.
    return LoadRawImage(&params, nullptr, file.data(), file.size(), 1, 0, mirror, image, nullptr, nullptr);
}

// A bottom-up 24-bit BMP of 3 x 2 pixels 0xRRGGBB.
Bytes Bmp24(const uint32_t (&pixels)[6])
{
    BMP_SPEC spec;
    spec.Width = 3;
    spec.Height = 2;
    // Writes row 1 before row 0 for the bottom-up file. Each pixel goes out as blue, green, red,
    // and three zero bytes fill the 9-byte row up to 12.
    for (int y = 1; y >= 0; y--)
    {
        for (int x = 0; x < 3; x++)
        {
            const uint32_t p = pixels[y * 3 + x];
            Put8(spec.Data, p);
            Put8(spec.Data, p >> 8);
            Put8(spec.Data, p >> 16);
        }
        Append(spec.Data, Bytes(3, 0));
    }
    return MakeBmp(spec);
}

// The top row comes first. The black pixels show that real black stays opaque while the
// transparent colour 0xFF00FF becomes 0x00000000.
const uint32_t RGB6[6] = {0x102030, 0x000000, 0x405060, 0xFF00FF, 0x000000, 0x0A0B0C};

TEST_F(ImageChain, MirrorsAndAppliesTheTransparentColour)
{
    RAW_IMAGE image{};
    ASSERT_EQ(Load(Params(), Bmp24(RGB6), &image, 1), 0);
    // Mirroring reverses the pixels within each row and keeps the order of the rows.
    EXPECT_EQ(ToArgb(image), (std::vector<uint32_t>{0xFF405060, 0xFF000000, 0xFF102030, 0xFF0A0B0C,
                                                    0xFF000000, 0xFFFF00FF}));
    ReleaseRawImage(&image);

    // Premultiplying an image without alpha while the transparent colour applies: A8R8G8B8 with
    // that colour fully transparent black.
    ASSERT_EQ(Load(Params(1, 1, 0xFF00FF), Bmp24(RGB6), &image), 0);
    EXPECT_TRUE(IsFormatArgb8888(&image.format));
    EXPECT_EQ(ToArgb(image), (std::vector<uint32_t>{0xFF102030, 0xFF000000, 0xFF405060, 0x00000000,
                                                    0xFF000000, 0xFF0A0B0C}));
    ReleaseRawImage(&image);
    // Without the transparent colour nothing changes.
    ASSERT_EQ(Load(Params(1, 0, 0xFF00FF), Bmp24(RGB6), &image), 0);
    // The transparent colour is still set in the parameters but its use flag is 0, so it has no
    // effect and the image keeps its three bytes per pixel.
    EXPECT_EQ(image.format.bytes_per_pixel, 3);
    ReleaseRawImage(&image);
}

TEST_F(ImageChain, PremultipliesImagesWithAlpha)
{
    // Pixels are stored as blue, green, red, alpha. With alpha 128 and the fraction dropped, 200
    // becomes 100, 100 becomes 50 and 50 becomes 25. Alpha 0 clears the second pixel completely.
    Bytes file = MakeBgra(0x08080808, 2, 1, {200, 100, 50, 128, 10, 20, 30, 0});
    // The global setting reaches a load through InitLoadImageParams.
    SetPremultiplyOnLoad(1);
    LOAD_IMAGE_PARAMS params;
    // The setting must be made before this call, which copies it. The Params helper would not do
    // here, since it replaces the value with its own argument of 0.
    InitLoadImageParams(&params);
    RAW_IMAGE image{};
    ASSERT_EQ(Load(params, file, &image), 0);
    EXPECT_EQ(ToArgb(image),
              (std::vector<uint32_t>{Argb8(128, 50 * 128 / 255, 100 * 128 / 255, 200 * 128 / 255), 0u}));
    ReleaseRawImage(&image);
}

TEST_F(ImageChain, DxtDataAreDecompressedForMirroringAndDibs)
{
    // One DXT1 block: colour 0 red, colour 1 blue, texels 0 1 0 1 in every row.
    DDS_SPEC dds;
    dds.Width = 4;
    dds.Height = 4;
    dds.FourCC = FourCc("DXT1");
    // The two colours are stored low byte first as 0xF800 and 0x001F. Each 0x44 is one row of
    // 2-bit codes read from the low end: 0, 1, 0, 1. Mirroring therefore puts blue first.
    dds.Data = {0x00, 0xF8, 0x1F, 0x00, 0x44, 0x44, 0x44, 0x44};
    RAW_IMAGE image{};
    ASSERT_EQ(Load(Params(), MakeDds(dds), &image, 1), 0);
    EXPECT_EQ(image.format.compression, PIXEL_COMPRESSION_NONE);
    std::vector<uint32_t> argb = ToArgb(image);
    EXPECT_EQ(argb[0], 0xFF0000FFu);
    EXPECT_EQ(argb[1], 0xFFFF0000u);
    ReleaseRawImage(&image);

    LOAD_IMAGE_PARAMS params = Params();
    BITMAPINFO* dib = nullptr;
    void* bits = nullptr;
    RAW_IMAGE cleared{};
    // A leftover width shows that the load clears the record when it returns the picture as a DIB.
    cleared.width = 7;
    Bytes file = MakeDds(dds);
    ASSERT_EQ(LoadRawImage(&params, nullptr, file.data(), file.size(), 1, 1, 0, &cleared, &dib, &bits), 0);
    ASSERT_NE(dib, nullptr);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(dib->bmiHeader.biWidth, 4);
    // A negative height means that the DIB rows run from top to bottom, so the first row of bits
    // is the top of the image.
    EXPECT_EQ(dib->bmiHeader.biHeight, -4);
    EXPECT_EQ(cleared.width, 0);
    const uint8_t* row = static_cast<const uint8_t*>(bits);
    EXPECT_EQ(row[0], 0); // B, G, R of red
    EXPECT_EQ(row[2], 255);
    // The header and the pixels are separate blocks, and the caller has to free both.
    VU_FREE(dib);
    VU_FREE(bits);
}

TEST_F(ImageChain, OptionsReachEveryLevelOfEveryFace)
{
    // An A4R4G4B4 cube map of 2 x 2 with 2 levels: mirrored and premultiplied it becomes an
    // A8R8G8B8 chain in the same layout, every level of every face done.
    DDS_SPEC dds;
    dds.Width = 2;
    dds.Height = 2;
    dds.FourCC = 26;
    dds.MipCount = 2;
    dds.Cube = true;
    // Each face is stored complete with its levels before the next face begins, so the face loop
    // must be the outer one.
    for (int face = 0; face < 6; face++)
    {
        for (int level = 0; level < 2; level++)
        {
            const int side = level == 0 ? 2 : 1;
            // Alpha is 8, red the face number, green level * 2 + i and blue 0: face 3, level 0,
            // pixel 1 is 0x8310. A pixel that ends up in the wrong face or column can be
            // recognised by its colour.
            for (int i = 0; i < side * side; i++)
                Put16(dds.Data,
                      0x8000u | static_cast<uint32_t>(face) << 8 | static_cast<uint32_t>(level * 2 + i) << 4);
        }
    }
    RAW_IMAGE image{};
    ASSERT_EQ(Load(Params(1), MakeDds(dds), &image, 1), 0);
    ASSERT_TRUE(IsFormatArgb8888(&image.format));
    EXPECT_EQ(image.mip_count, 2);
    EXPECT_EQ(image.cube_faces, 6);
    EXPECT_EQ(image.pitch, 8);
    // Level 0 takes 2 * 2 * 4 = 16 bytes and level 1 takes 4, so the six faces make 120 bytes
    // without gaps.
    EXPECT_EQ(RawImageDataSize(&image), 6 * (16 + 4));
    // Reads pixel i counted from the start of a level. Copying the bytes avoids reading them
    // through a pointer of another type.
    auto at = [&](int face, int level, int i)
    {
        uint32_t v;
        std::memcpy(
            &v, static_cast<uint8_t*>(image.pixels) + RawImageLevelOffset(&image, face, level) + i * 4, 4);
        return v;
    };
    for (int face = 0; face < 6; face++)
    {
        SCOPED_TRACE(face);
        // A 4-bit value is widened by 17 and then scaled by alpha 136, multiplying before
        // dividing: face 5 gives 85 * 136 / 255 = 45.
        const int red = face * 17 * 136 / 255;        // 4-bit face number, premultiplied by alpha 0x88
        const int mirroredFirst = 1 * 17 * 136 / 255; // level 0 pixel 1 moved to x = 0
        EXPECT_EQ(at(face, 0, 0), Argb8(136, red, mirroredFirst, 0));
        EXPECT_EQ(at(face, 0, 1), Argb8(136, red, 0, 0));
        // Level 1 is one pixel wide, so mirroring leaves it in place. Its green was 2, which gives
        // 34 * 136 / 255 = 18.
        EXPECT_EQ(at(face, 1, 0), Argb8(136, red, 2 * 17 * 136 / 255, 0));
    }
    ReleaseRawImage(&image);
}

// ---- Alpha companions -----------------------------------------------------------------------------

TEST_F(ImageChain, AlphaFileNameLooksOnlyAtTheLastComponent)
{
    struct CASE
    {
        const char16_t* Name;
        const char16_t* Expected;
    };
    // The suffix goes before the last dot of the last component, or at the end if that component
    // has no dot. Both slash kinds end a directory, so the dot in v1.2 does not count.
    const CASE cases[] = {
        {u"chara.png", u"chara_a.png"},
        {u"chara", u"chara_a"},
        {u"v1.2\\chara", u"v1.2\\chara_a"},
        {u"v1.2/chara.png", u"v1.2/chara_a.png"},
        {u"a.b.c", u"a.b_a.c"},
        {u"dir\\キャラ.bmp", u"dir\\キャラ_a.bmp"},
        {u"😀.tga", u"😀_a.tga"},
        {u"", u"_a"},
    };
    for (const CASE& c : cases)
    {
        char16_t buffer[64];
        // The size is given in bytes, not in characters, so sizeof is the right argument for a
        // char16_t buffer.
        ASSERT_EQ(AlphaFileName(sizeof(buffer), c.Name, buffer), 0);
        EXPECT_EQ(std::u16string(buffer), std::u16string(c.Expected)) << Utf8(c.Name);
    }
    // The result and its terminator must fit.
    char16_t small[14];
    // The 12 characters of the name, 2 for the suffix and the terminator make 15, one more than
    // the buffer holds. The name one letter shorter needs exactly 14.
    EXPECT_EQ(AlphaFileName(sizeof(small), u"abcdefgh.png", small), -1);
    // A failed call leaves an empty string, not a cut-off name that could point to another file.
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(AlphaFileName(sizeof(small), u"abcdefg.png", small), 0);
    EXPECT_EQ(AlphaFileName(sizeof(small), nullptr, small), -1);
}

Bytes GreyPng(int w, int h, uint8_t first)
{
    PNG_SPEC spec;
    spec.Width = w;
    spec.Height = h;
    spec.ColorType = PNG_COLOR_TYPE_GRAY;
    // The grey values count up from first, so a value shows which pixel, and which file, it came
    // from. They wrap after 255.
    for (int i = 0; i < w * h; i++)
        spec.Rows.push_back(static_cast<uint8_t>(first + i));
    return MakePng(spec);
}

TEST_F(ImageChain, AlphaImagesFromMemory)
{
    LOAD_IMAGE_PARAMS params = Params();
    Bytes main = Bmp24(RGB6);
    Bytes alpha = GreyPng(3, 2, 10);
    RAW_IMAGE image{}, mask{};
    // The result is 0 when both images were loaded, 1 when the main image has no usable mask and
    // -1 when the main image failed.
    EXPECT_EQ(LoadRawImageWithAlpha(&params, nullptr, main.data(), main.size(), 1, alpha.data(), alpha.size(),
                                    ALPHA_SOURCE_MEMORY, &image, &mask, 1),
              0);
    EXPECT_EQ(mask.width, 3);
    // The top row of the mask is 10, 11, 12, so 12 in front shows that the mirror option reached
    // the mask as well.
    EXPECT_EQ(static_cast<const uint8_t*>(mask.pixels)[0], 12); // mirrored with the image
    ReleaseRawImage(&image);
    ReleaseRawImage(&mask);
    // Not wanted, absent, of another size.
    EXPECT_EQ(LoadRawImageWithAlpha(&params, nullptr, main.data(), main.size(), 1, alpha.data(), alpha.size(),
                                    ALPHA_SOURCE_MEMORY, &image, nullptr, 0),
              1);
    ReleaseRawImage(&image);
    EXPECT_EQ(LoadRawImageWithAlpha(&params, nullptr, main.data(), main.size(), 1, nullptr, 0,
                                    ALPHA_SOURCE_MEMORY, &image, &mask, 0),
              1);
    ReleaseRawImage(&image);
    // 2 x 3 has the same six pixels as 3 x 2, so comparing the pixel count would not be enough:
    // both sides have to match.
    Bytes wrong = GreyPng(2, 3, 0);
    EXPECT_EQ(LoadRawImageWithAlpha(&params, nullptr, main.data(), main.size(), 1, wrong.data(), wrong.size(),
                                    ALPHA_SOURCE_MEMORY, &image, &mask, 0),
              1);
    EXPECT_EQ(mask.pixels, nullptr);
    ReleaseRawImage(&image);
    EXPECT_NE(Log().find("アルファチャンネル用の画像のサイズが元の画像と違います( 2 x 3 と 3 x 2 )"),
              std::string::npos);
    // The main image failing fails the whole load.
    Bytes junk(20, 7);
    EXPECT_EQ(LoadRawImageWithAlpha(&params, nullptr, junk.data(), junk.size(), 1, alpha.data(), alpha.size(),
                                    ALPHA_SOURCE_MEMORY, &image, &mask, 0),
              -1);
}

TEST_F(ImageChain, AlphaCompanionFilesNextToTheImage)
{
    TestFileTree tree("imageread", u'I');
    tree.Write("v1.2/chara.bmp", Bmp24(RGB6));
    tree.Write("v1.2/chara_a.bmp", GreyPng(3, 2, 100)); // the readers go by content, not by name
    tree.Write("v1.2/lonely.bmp", Bmp24(RGB6));
    tree.Write("v1_a.2/chara.bmp", GreyPng(3, 2, 0)); // where a dot-blind name would look
    LOAD_IMAGE_PARAMS params = Params();
    RAW_IMAGE image{}, mask{};
    const std::u16string chara = tree.Path("v1.2/chara.bmp");
    // With ALPHA_SOURCE_FILE the alpha data stay null, because the companion's name is derived
    // from the main file's name.
    ASSERT_EQ(LoadRawImageWithAlpha(&params, chara.c_str(), nullptr, 0, 0, nullptr, 0, ALPHA_SOURCE_FILE,
                                    &image, &mask, 0),
              0);
    // 100 is the first grey value of v1.2/chara_a.bmp. The decoy in the other directory starts at
    // 0.
    EXPECT_EQ(static_cast<const uint8_t*>(mask.pixels)[0], 100);
    ReleaseRawImage(&image);
    ReleaseRawImage(&mask);
    // No companion: the load still succeeds, quietly.
    const std::string before = Log();
    const std::u16string lonely = tree.Path("v1.2/lonely.bmp");
    EXPECT_EQ(LoadRawImageWithAlpha(&params, lonely.c_str(), nullptr, 0, 0, nullptr, 0, ALPHA_SOURCE_FILE,
                                    &image, &mask, 0),
              1);
    // Most images may have no companion, so its absence is a normal result of 1 and must not add a
    // line to the log, unlike the missing main file below.
    EXPECT_EQ(Log(), before);
    ReleaseRawImage(&image);
    // A missing main file is logged.
    const std::u16string missing = tree.Path("v1.2/missing.bmp");
    EXPECT_EQ(LoadRawImage(&params, missing.c_str(), nullptr, 0, 0, 0, 0, &image, nullptr, nullptr), -1);
    EXPECT_NE(Log().find("画像ファイルを開けませんでした"), std::string::npos);
}
} // namespace
