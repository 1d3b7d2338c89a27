// DXT1-DXT5 decoding: random blocks against the block formulas written out here, files written
// by ImageMagick (its decoder rounds the endpoints where ours truncates: within 1), partial blocks
// that must not be written past the image, mip chains and cube faces.

#include "VuBaseImage.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
// Compares the DXT decoders with ReferenceTexel, a slow model that works out one texel directly
// from the block bytes. Single blocks and tight levels are checked texel by texel in the tests,
// while ExpectDecoded walks the faces and mip levels of a compressed image beside its decoded
// twin. DxtImage supplies random images, and the last test gets its input from files made by an
// external program. The tests share the BaselineOnly switch and the allocation counter, so the
// fixture puts the first back and requires the second to return to its starting value.
class PixelDxt : public ::testing::Test
{
protected:
    // The switch is global, so a test that stops during its baseline pass would otherwise change
    // how later tests decode. An ASSERT that leaves a test before its ReleaseRawImage calls also
    // fails the count here, as a second report of the same stop.
    void TearDown() override
    {
        g_BaseImage.BaselineOnly = 0;
        EXPECT_EQ(GetAllocCount(), AllocsAtStart);
    }
    // Read when the fixture is constructed, before the test body runs. Each test gets a new
    // fixture, so the count belongs to that test alone.
    int AllocsAtStart = GetAllocCount();
};

// The block formulas, one texel at a time: 0xAARRGGBB.
uint32_t ReferenceTexel(int compression, const uint8_t* block, int texel)
{
    // A DXT1 block is just the 8 colour bytes. The other kinds put 8 alpha bytes first.
    const uint8_t* colour = compression == 1 ? block : block + 8;
    int c0 = colour[0] | colour[1] << 8, c1 = colour[2] | colour[3] << 8;
    // Scaling to 8 bits truncates: a 5-bit 16 gives 16 * 255 / 31 = 131 and a 6-bit 32 gives 129.
    // The decoder has to match this exactly, not within a rounding step.
    int e[2][3] = {{(c0 >> 11) * 255 / 31, (c0 >> 5 & 63) * 255 / 63, (c0 & 31) * 255 / 31},
                   {(c1 >> 11) * 255 / 31, (c1 >> 5 & 63) * 255 / 63, (c1 & 31) * 255 / 31}};
    // One index byte per row, two bits per texel, leftmost texel in the low bits. Texel 6 is row
    // 1, column 2: byte 5, shifted down by 4.
    int index = (colour[4 + texel / 4] >> (2 * (texel % 4))) & 3;
    int rgb[3];
    int alpha = 255;
    for (int k = 0; k < 3; k++)
    {
        // The average of the two endpoints exists for DXT1 alone, and equal endpoints count as
        // that mode. Index 3 there also takes the average as its colour and loses just its alpha
        // below, so the decoder must return that hidden colour rather than zero.
        if (index < 2)
            rgb[k] = e[index][k];
        else if (compression == 1 && c0 <= c1)
            rgb[k] = (e[0][k] + e[1][k]) / 2;
        else if (index == 2)
            rgb[k] = (2 * e[0][k] + e[1][k]) / 3;
        else
            rgb[k] = (e[0][k] + 2 * e[1][k]) / 3;
    }
    if (compression == 1 && c0 <= c1 && index == 3)
        alpha = 0;
    // Two texels share a byte, the even one in the low nibble. Multiplying by 17 spreads 0 to 15
    // evenly over 0 to 255, so 8 becomes 136.
    if (compression == 2 || compression == 3)
        alpha = ((block[texel / 2] >> (4 * (texel % 2))) & 15) * 17;
    if (compression == 4 || compression == 5)
    {
        int a0 = block[0], a1 = block[1];
        uint64_t bits = 0;
        // The 3-bit codes cross byte borders: texel 2 uses bits 6 to 8. Joining the six bytes into
        // one 48-bit number first lets a single shift reach each code.
        for (int i = 0; i < 6; i++)
            bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
        int code = static_cast<int>(bits >> (3 * texel) & 7);
        // Codes 0 and 1 are the endpoints themselves. With a1 < a0 the other six are steps between
        // them: 255 and 0 with code 2 give 6 * 255 / 7 = 218. Otherwise, equal endpoints included,
        // four steps remain and codes 6 and 7 mean 0 and 255: endpoints 0 and 255 with code 2 give
        // 51.
        if (code == 0)
            alpha = a0;
        else if (code == 1)
            alpha = a1;
        else if (a1 < a0)
            alpha = ((8 - code) * a0 + (code - 1) * a1) / 7;
        else if (code < 6)
            alpha = ((6 - code) * a0 + (code - 1) * a1) / 5;
        else
            alpha = code == 6 ? 0 : 255;
    }
    // This has to follow both the interpolation and the alpha step, because the division applies
    // to the finished colour and needs the final alpha.
    if (compression == 2 || compression == 4)
    {
        // The zero test avoids a division by zero, and the minimum keeps a colour brighter than
        // its alpha inside 8 bits. Colour 131 with alpha 136 becomes 131 * 255 / 136 = 245.
        for (int k = 0; k < 3; k++)
            rgb[k] = alpha == 0 ? 0 : std::min(255, rgb[k] * 255 / alpha);
        if (alpha == 0)
            return 0;
    }
    // Alpha is made unsigned before the shift because 255 << 24 does not fit in an int.
    return static_cast<uint32_t>(alpha) << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
}

TEST_F(PixelDxt, BlocksFollowTheFormulas)
{
    // A fixed seed gives the same blocks on each run, so the block number in a failure message is
    // enough to find the block again.
    std::mt19937 random(5);
    for (int compression = 1; compression <= 5; compression++)
    {
        SCOPED_TRACE(compression);
        for (int n = 0; n < 20000; n++)
        {
            uint8_t block[16];
            for (uint8_t& b : block)
                b = static_cast<uint8_t>(random());
            // Random bytes would give two equal 16-bit endpoints about once in 65536 blocks. The
            // offsets differ because the colour part starts at byte 8 except in DXT1.
            if (n % 4 == 0) // equal endpoints and the other orders turn up often enough
                std::memcpy(block + (compression == 1 ? 2 : 10), block + (compression == 1 ? 0 : 8), 2);
            // For DXT4 and DXT5 these bytes are the alpha endpoints, and making them equal selects
            // the mode with fixed 0 and 255.
            if (n % 5 == 0)
                block[1] = block[0];
            uint32_t texels[16];
            ASSERT_EQ(DecodeDxtBlock(compression, block, texels), 0);
            for (int t = 0; t < 16; t++)
                ASSERT_EQ(texels[t], ReferenceTexel(compression, block, t)) << n << " texel " << t;
        }
    }
    uint32_t texels[16];
    uint8_t block[16] = {};
    EXPECT_EQ(DecodeDxtBlock(6, block, texels), -1);
}

TEST_F(PixelDxt, PremultipliedBlocksAreDividedBack)
{
    // DXT2: explicit alpha 8 (136) on every texel; colour 5-6-5 white and black.
    uint8_t block[16];
    std::memset(block, 0x88, 8);
    const uint8_t colour[8] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(block + 8, colour, 8);
    uint32_t texels[16];
    ASSERT_EQ(DecodeDxtBlock(PIXEL_COMPRESSION_DXT2, block, texels), 0);
    EXPECT_EQ(texels[0], 0x88FFFFFFu); // 255 x 255 / 136 saturates
    std::memset(block, 0x00, 8);
    ASSERT_EQ(DecodeDxtBlock(PIXEL_COMPRESSION_DXT2, block, texels), 0);
    EXPECT_EQ(texels[5], 0u); // no alpha: no colour
    // DXT4 with alpha 255 keeps the colour.
    block[0] = 255;
    // With the code bytes cleared below, each texel takes the first alpha endpoint, 255. Dividing
    // by it leaves the colour as it was: 131 * 255 / 255 = 131.
    block[1] = 255;
    std::memset(block + 2, 0, 6);
    const uint8_t grey[8] = {0x10, 0x84, 0x10, 0x84, 0, 0, 0, 0}; // 16, 32, 16 -> 131, 129, 131
    std::memcpy(block + 8, grey, 8);
    ASSERT_EQ(DecodeDxtBlock(PIXEL_COMPRESSION_DXT4, block, texels), 0);
    EXPECT_EQ(texels[0], 0xFF838183u);
}

// ---- Whole images -------------------------------------------------------------------------------------

RAW_IMAGE DxtImage(int compression, int width, int height, int mips, int faces, uint32_t seed)
{
    // Pitch stays 0, since blocks are stored without row padding.
    RAW_IMAGE image{};
    image.format.compression = static_cast<uint8_t>(compression);
    image.format.color_bits = compression == 1 ? 4 : 8;
    image.width = width;
    image.height = height;
    image.mip_count = mips;
    image.cube_faces = faces;
    // The size depends on the format, sides, level count and face count, so all of them must be
    // set before this call.
    int64_t size = RawImageDataSize(&image);
    EXPECT_GT(size, 0);
    // The caller owns this buffer and gives it back through ReleaseRawImage.
    image.pixels = VU_ALLOC(static_cast<size_t>(size));
    std::mt19937 random(seed);
    for (int64_t i = 0; i < size; i++)
        static_cast<uint8_t*>(image.pixels)[i] = static_cast<uint8_t>(random());
    return image;
}

// Every texel of every face and level equals the formula for its block.
void ExpectDecoded(const RAW_IMAGE& compressed, const RAW_IMAGE& decoded)
{
    // Face counts other than 6 are walked as one face, and mip counts 0 and 1 both mean a single
    // level. A failed ASSERT in here leaves this helper but not its caller.
    int faces = compressed.cube_faces == 6 ? 6 : 1;
    int levels = compressed.mip_count > 1 ? compressed.mip_count : 1;
    int blockBytes = compressed.format.compression == 1 ? 8 : 16;
    for (int face = 0; face < faces; face++)
        for (int level = 0; level < levels; level++)
        {
            // Sides halve and round down but stop at 1: 7x9 continues as 3x4, 1x2 and 1x1.
            int w = std::max(1, compressed.width >> level), h = std::max(1, compressed.height >> level);
            // Each offset is computed from its own image, because blocks and plain pixels place
            // the same level at different distances.
            const uint8_t* blocks = static_cast<const uint8_t*>(compressed.pixels) +
                                    RawImageLevelOffset(&compressed, face, level);
            const uint8_t* out =
                static_cast<const uint8_t*>(decoded.pixels) + RawImageLevelOffset(&decoded, face, level);
            // The pitch field describes level 0. The smaller levels are packed with no gap between
            // rows.
            int64_t pitch = level == 0 ? decoded.pitch : w * 4;
            int across = (w + 3) / 4;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                {
                    // Edge blocks are stored in full, so a width of 5 has two blocks across. The
                    // texel at x 4, y 2 is then in block 1, as its texel 8.
                    const uint8_t* block = blocks + ((y / 4) * across + x / 4) * blockBytes;
                    uint32_t got;
                    std::memcpy(&got, out + y * pitch + x * 4, 4);
                    ASSERT_EQ(got, ReferenceTexel(compressed.format.compression, block, (y % 4) * 4 + x % 4))
                        << "face " << face << " level " << level << " at " << x << "," << y;
                }
        }
}

TEST_F(PixelDxt, ImagesDecodeEveryFaceAndLevelInsideTheirBounds)
{
    // The sizes include sides that are not multiples of 4, chains that go down to 1x1, and cube
    // faces with and without an odd shape.
    struct Case
    {
        int Compression, Width, Height, Mips, Faces;
    } cases[] = {{1, 5, 3, 0, 0}, {5, 7, 9, 4, 0}, {3, 16, 4, 5, 0},
                 {1, 8, 8, 4, 6}, {4, 2, 1, 2, 6}, {2, 1, 1, 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "dxt" << c.Compression << " " << c.Width << "x" << c.Height);
        RAW_IMAGE compressed = DxtImage(c.Compression, c.Width, c.Height, c.Mips, c.Faces, 9);
        // This copies the struct but not the pixels, so both images point at the same blocks until
        // decoding gives the copy its own buffer. The 0 passed below keeps the source blocks
        // alive, since they are compared and released afterwards.
        RAW_IMAGE decoded = compressed;
        ASSERT_EQ(DecompressBlockImage(&decoded, 0), 0);
        EXPECT_EQ(decoded.format.compression, 0);
        EXPECT_EQ(decoded.pitch, c.Width * 4);
        EXPECT_EQ(decoded.mip_count, c.Mips);
        EXPECT_EQ(decoded.cube_faces, c.Faces);
        // Sized exactly for the pixels: the sanitizers catch any block written whole.
        EXPECT_EQ(static_cast<int64_t>(GetTaggedAllocSize(decoded.pixels)), RawImageDataSize(&decoded));
        ExpectDecoded(compressed, decoded);
        ReleaseRawImage(&decoded);
        ReleaseRawImage(&compressed);
    }
    RAW_IMAGE plain{};
    ASSERT_EQ(CreateRawImageArgb(4, 4, &plain), 0);
    // An image that is not compressed is refused even with the flag that gives up the source, and
    // its pixels still belong to the caller.
    EXPECT_EQ(DecompressBlockImage(&plain, 1), -1);
    ReleaseRawImage(&plain);
}

// Rows of whole blocks take the vector loops where the processor has them, the blocks at the
// right and bottom edges the block decoder: both against the formulas, with the edge cases of
// the block test, into rows with room after them that must stay untouched.
TEST_F(PixelDxt, LevelsDecodeEveryBlockByTheFormulas)
{
    // 1003 x 81 texels make 251 x 21 blocks: the last column is 3 texels wide and the last row of
    // blocks 1 texel high.
    const int width = 4 * 250 + 3, height = 4 * 20 + 1, across = (width + 3) / 4, down = (height + 3) / 4;
    const int pitch = width * 4 + 12;
    std::mt19937 random(11);
    for (int baseline = 0; baseline < 2; baseline++)
    {
        // Both passes are held to the same formulas, so the two code paths must agree bit for bit.
        g_BaseImage.BaselineOnly = baseline;
        for (int compression = 1; compression <= 5; compression++)
        {
            SCOPED_TRACE(testing::Message() << "dxt" << compression << (baseline ? " baseline" : ""));
            const int blockBytes = compression == 1 ? 8 : 16;
            std::vector<uint8_t> blocks(static_cast<size_t>(across) * down * blockBytes);
            for (uint8_t& b : blocks)
                b = static_cast<uint8_t>(random());
            for (int n = 0; n < across * down; n++)
            {
                uint8_t* block = &blocks[static_cast<size_t>(n) * blockBytes];
                if (n % 4 == 0)
                    std::memcpy(block + (compression == 1 ? 2 : 10), block + (compression == 1 ? 0 : 8), 2);
                if (n % 5 == 0)
                    block[1] = block[0];
            }
            // The buffer starts as 0xA5 and each row has 12 spare bytes. A store that runs past
            // column 1003 changes one of them and is seen in the loop after the texels.
            std::vector<uint8_t> out(static_cast<size_t>(pitch) * height, 0xA5);
            ASSERT_EQ(DecodeDxtLevel(compression, blocks.data(), width, height, out.data(), pitch), 0);
            for (int y = 0; y < height; y++)
            {
                for (int x = 0; x < width; x++)
                {
                    const uint8_t* block =
                        &blocks[static_cast<size_t>((y / 4) * across + x / 4) * blockBytes];
                    uint32_t got;
                    std::memcpy(&got, &out[static_cast<size_t>(y) * pitch + x * 4], 4);
                    ASSERT_EQ(got, ReferenceTexel(compression, block, (y % 4) * 4 + x % 4)) << x << "," << y;
                }
                for (int k = width * 4; k < pitch; k++)
                    ASSERT_EQ(out[static_cast<size_t>(y) * pitch + k], 0xA5) << "row " << y;
            }
        }
    }
    uint8_t block[16] = {};
    uint32_t texels[16];
    EXPECT_EQ(DecodeDxtLevel(6, block, 4, 4, texels, 16), -1);
    // A width of zero is refused as well as an unknown compression.
    EXPECT_EQ(DecodeDxtLevel(1, block, 0, 4, texels, 16), -1);
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Collects the raw output of a command. A pipe that cannot be opened gives an empty vector, which
// the caller notices by comparing sizes.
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

// The top byte is converted before shifting, as a value of 128 or more moved up by 24 would not
// fit in an int.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

TEST_F(PixelDxt, FilesWrittenByImageMagickDecodeWithinOne)
{
    if (system("/usr/bin/convert -version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    const std::string dir = testing::TempDir();
    struct Case
    {
        const char* Compression;
        int Code, Width, Height, Mips;
    } cases[] = {{"dxt1", 1, 16, 8, 3},
                 {"dxt1", 1, 13, 7, 0},
                 {"dxt3", 3, 32, 32, 5},
                 {"dxt5", 5, 21, 10, 0},
                 {"dxt5", 5, 64, 16, 6}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Compression << " " << c.Width << "x" << c.Height);
        std::string file = dir + "/pixel_dxt_" + c.Compression + "_" + std::to_string(c.Width) + ".dds";
        // The kinds with alpha get a horizontal ramp, i/w, so that many different alpha values
        // pass through the encoder. DXT1 is written without it.
        std::string make =
            "/usr/bin/convert -size " + std::to_string(c.Width) + "x" + std::to_string(c.Height) +
            " plasma:fractal -seed 3 " +
            (c.Code == 1 ? std::string() : std::string("-alpha set -channel A -fx 'i/w' +channel ")) +
            "-define dds:compression=" + c.Compression + " -define dds:mipmaps=" + std::to_string(c.Mips) +
            " " + file;
        ASSERT_EQ(system(make.c_str()), 0);
        std::vector<uint8_t> dds = ReadFile(file);
        // The DDS signature and header take 128 bytes, and the level data follows directly. The
        // reads below need that header to be present.
        ASSERT_GT(dds.size(), 128u);
        RAW_IMAGE image{};
        image.format.compression = static_cast<uint8_t>(c.Code);
        image.height = static_cast<int>(Le32(&dds[12]));
        image.width = static_cast<int>(Le32(&dds[16]));
        image.mip_count = static_cast<int>(Le32(&dds[28]));
        ASSERT_EQ(image.width, c.Width);
        // The exact size rule is how the writer laid the levels out.
        ASSERT_EQ(RawImageDataSize(&image), static_cast<int64_t>(dds.size() - 128));
        image.pixels = VU_ALLOC(dds.size() - 128);
        std::memcpy(image.pixels, dds.data() + 128, dds.size() - 128);
        // Decoding with flag 1 gives up the source blocks, so a separate copy is made first for
        // ExpectDecoded to read.
        RAW_IMAGE compressed = image;
        compressed.pixels = VU_ALLOC(dds.size() - 128);
        std::memcpy(compressed.pixels, image.pixels, dds.size() - 128);
        ASSERT_EQ(DecompressBlockImage(&image, 1), 0);
        ExpectDecoded(compressed, image);
        ReleaseRawImage(&compressed);
        if (c.Code == 3)
        {
            ReleaseRawImage(&image);
            continue; // this ImageMagick packs DXT3 alpha nibbles its own way: layout and formulas only
        }
        std::vector<uint8_t> expected = RunCommand("/usr/bin/convert " + file + " -depth 8 rgba:-");
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.Width) * c.Height * 4);
        for (int y = 0; y < c.Height; y++)
            for (int x = 0; x < c.Width; x++)
            {
                const uint8_t* want = &expected[(static_cast<size_t>(y) * c.Width + x) * 4];
                const uint8_t* got = static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * 4;
                ASSERT_EQ(got[3], want[3]) << x << "," << y;
                if (want[3] == 0)
                    continue; // transparent texels have no colour to compare
                // Decoded pixels lie in memory as blue, green, red, alpha and the converted ones
                // as red, green, blue, alpha. Index 2 - k pairs them: k = 0 compares red, byte 2
                // with byte 0.
                for (int k = 0; k < 3; k++)
                    ASSERT_LE(std::abs(got[2 - k] - want[k]), 1) << x << "," << y << " channel " << k;
            }
        ReleaseRawImage(&image);
    }
}
} // namespace
