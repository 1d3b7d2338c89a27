// Every leaf of the dispatch table against the plain per-pixel leaf, bit for bit: one sweep over
// destination layouts, source kinds (direct, keyed, palette, alpha with and without the
// premultiplied copy and the run table), blend modes, parameter classes, blend images and bright
// colours, drawn by every primitive on odd-sized images with the clip area and the destination
// cutting every edge. The reference is always the plain leaf with the work buffers switched off,
// so the run-table walks and premultiplied copies are held to the per-pixel rule as well. The
// sweep ends by checking that it reached every leaf the table holds.

#include "TestMemImgHelpers.h"
#include "VuMemImgKernels.h"

#include <set>
#include <string>

namespace
{
std::set<int> g_Seen;
void Observe(int index)
{
    if (index >= 0)
        g_Seen.insert(index);
}

struct SOURCE_CASE
{
    const char* Name;
    int Palette, Alpha, Keyed, Premul, Runs;
};
constexpr SOURCE_CASE kSources[] = {
    {"direct", 0, 0, 0, 0, 0},        {"keyed", 0, 0, 1, 0, 0},
    {"keyed runs", 0, 0, 1, 0, 1},    {"palette", 1, 0, 0, 0, 0},
    {"palette keyed", 1, 0, 1, 0, 0}, {"palette runs", 1, 0, 1, 0, 1},
    {"alpha", 0, 1, 0, 0, 0},         {"alpha premul", 0, 1, 0, 1, 0},
    {"alpha runs", 0, 1, 0, 0, 1},    {"alpha premul runs", 0, 1, 0, 1, 1},
};
constexpr int kModes[] = {0, 1, 2, 3, 4, 10, 11, 6};
constexpr int kParams[] = {255, 0, 1, 128, 254};
constexpr uint32_t kBrights[] = {0xFFFFFF, 0xC08040};

constexpr int kSrcW = 37, kSrcH = 23, kDstW = 53, kDstH = 41;

class MemImgLeaves : public MemImgTest
{
protected:
    void SetUp() override
    {
        MemImgTest::SetUp();
        g_Seen.clear();
        g_MemImg.LeafObserver = Observe;
    }
    void TearDown() override
    {
        g_MemImg.LeafObserver = nullptr;
        g_MemImg.PlainLeaves = 0;
        g_MemImg.BaselineLeaves = 0;
        MemImgTest::TearDown();
    }

    // A random palette where the case has one, the key as the case says, and the work buffers.
    static void FinishSource(MEMIMG& src, int kind, const SOURCE_CASE& c, std::mt19937& random)
    {
        if (c.Palette)
        {
            src.base->palette_entries = 256;
            for (int i = 0; i < 256; ++i)
                src.base->palette[i] =
                    static_cast<uint32_t>(random()) & (kind == MEMIMG_KIND_32 ? 0xFFFFFF : 0xFFFF);
        }
        src.base->use_color_key = c.Keyed;
        MemImgRebuildWorkBuffers(&src);
    }

    // A source whose pixels include the key, alpha 0, 255 and values between, in runs and alone.
    MEMIMG& MakeSource(int kind, const SOURCE_CASE& c, std::mt19937& random)
    {
        const uint32_t key = c.Palette ? 5 : kind == MEMIMG_KIND_32 ? 0xFF00FF00u : 0x07E0u;
        MEMIMG& src = Make(kSrcW, kSrcH, kind, c.Palette, c.Alpha, 1, key);
        MemImgTestRandomise(src, random);
        for (int y = 0; y < kSrcH; ++y)
            for (int x = 0; x < kSrcW; ++x)
            {
                const int band = (x / 5 + y) % 4; // runs of each kind
                uint32_t value = MemImgTestGet(src, x, y);
                if (c.Alpha)
                {
                    const uint32_t alpha = band == 0 ? 0 : band == 1 ? 255 : (value >> 8) & 0xFF;
                    if (kind == MEMIMG_KIND_32)
                        value = (value & 0xFFFFFF) | alpha << 24;
                    else
                        value = (value & 0xFF00FFFF) | alpha << 16;
                }
                else if (band == 0)
                    value = key;
                MemImgTestSet(src, x, y, value);
            }
        FinishSource(src, kind, c, random);
        return src;
    }

    void Sweep();
    void WalkRuns();
    void StretchWideRows();

    // Draws with the table's leaves and with the plain leaf; the first difference, if any.
    template <typename Draw>
    std::string Compare(MEMIMG& dst, const MEMIMG& start, const MEMIMG& src, const SOURCE_CASE& c, Draw draw)
    {
        MemImgCopyRect(&dst, &start, nullptr, 0, 0);
        src.base->premul_valid = c.Premul;
        src.base->runs_valid = c.Runs;
        g_MemImg.PlainLeaves = 0;
        draw();
        const std::vector<uint32_t> fast = MemImgTestPixels(dst);
        MemImgCopyRect(&dst, &start, nullptr, 0, 0);
        src.base->premul_valid = 0;
        src.base->runs_valid = 0;
        g_MemImg.PlainLeaves = 1;
        draw();
        g_MemImg.PlainLeaves = 0;
        const std::vector<uint32_t> plain = MemImgTestPixels(dst);
        for (size_t i = 0; i < fast.size(); ++i)
            if (fast[i] != plain[i])
                return "pixel (" + std::to_string(i % dst.width) + ", " + std::to_string(i / dst.width) +
                       "): " + std::to_string(fast[i]) + " vs plain " + std::to_string(plain[i]);
        return {};
    }
};

void MemImgLeaves::Sweep()
{
    std::mt19937 random(1234);
    const MEMIMG_RECT clip = {3, 2, kDstW - 4, kDstH - 3};
    const MEMIMG_RECT stretches[] = {
        {-7, -5, 50, 44}, // enlarged past every edge
        {40, 30, 12, 8},  // shrunk and mirrored on both axes
        {5, 39, 52, -2},  // mirrored vertically, crossing the clip
    };
    const MEMIMG_VERTEX quad[4] = {
        {-4.3f, 1.7f, 0, 0}, {49.5f, -3.2f, 37, 0}, {45.1f, 44.8f, 37, 23}, {2.6f, 30.2f, 0, 23}};
    for (int kind : {MEMIMG_KIND_565, MEMIMG_KIND_32})
    {
        MEMIMG& start = Make(kDstW, kDstH, kind);
        MemImgTestRandomise(start, random);
        MEMIMG& dst = Make(kDstW, kDstH, kind);
        MEMIMG& plane = Make(kSrcW - 6, kSrcH - 4, MEMIMG_KIND_8);
        MemImgTestRandomise(plane, random);
        MEMIMG& colourBlend = Make(kSrcW, kSrcH, kind);
        MemImgTestRandomise(colourBlend, random);
        const MEMIMG* blends[] = {nullptr, &plane, &colourBlend};
        for (const SOURCE_CASE& c : kSources)
        {
            MEMIMG& src = MakeSource(kind, c, random);
            for (int mode : kModes)
                for (int p : kParams)
                    for (const MEMIMG* blend : blends)
                        for (uint32_t bright : kBrights)
                        {
                            MemImgSetBlendMode(mode, p);
                            MemImgSetBright(bright);
                            MemImgSetBlendRamp(blend == &plane ? 60 : 0, blend == &plane ? 90 : 255);
                            if (blend == nullptr)
                                MemImgSetBlendRamp(0, 255);
                            const std::string where =
                                std::string(c.Name) + " kind " + std::to_string(kind) + " mode " +
                                std::to_string(mode) + " P " + std::to_string(p) + " blend " +
                                std::to_string(blend != nullptr) + " bright " + std::to_string(bright);
                            MemImgSetClipArea(&clip);
                            for (int x : {-5, 30})
                            {
                                const std::string diff =
                                    Compare(dst, start, src, c,
                                            [&] { MemImgBlit(&dst, &src, x, x == -5 ? -4 : 25, 1, blend); });
                                ASSERT_EQ(diff, "") << "blit at " << x << ": " << where;
                            }
                            MemImgSetClipArea(nullptr);
                            ASSERT_EQ(
                                Compare(dst, start, src, c, [&] { MemImgBlit(&dst, &src, 2, 3, 1, blend); }),
                                "")
                                << "unclipped blit: " << where;
                            if (c.Runs)
                                continue; // the other primitives never walk the run table
                            MemImgSetClipArea(&clip);
                            for (const MEMIMG_RECT& rect : stretches)
                                ASSERT_EQ(Compare(dst, start, src, c,
                                                  [&] { MemImgBlitStretched(&dst, &src, &rect, 1, blend); }),
                                          "")
                                    << "stretched to " << rect.Left << "," << rect.Top << ": " << where;
                            for (int flags : {0, MEMIMG_TRIANGLES_SPLIT_13})
                                ASSERT_EQ(
                                    Compare(dst, start, src, c,
                                            [&] { MemImgDrawTriangles(&dst, &src, quad, 1, blend, flags); }),
                                    "")
                                    << "triangles " << flags << ": " << where;
                        }
        }
        // Constant colours.
        const SOURCE_CASE none = {"colour", 0, 0, 0, 0, 0};
        MEMIMG& unused = Make(1, 1, kind);
        MemImgSetClipArea(&clip);
        for (int mode : kModes)
            for (int p : kParams)
                for (uint32_t bright : kBrights)
                {
                    MemImgSetBlendMode(mode, p);
                    MemImgSetBright(bright);
                    const uint32_t colour = static_cast<uint32_t>(random());
                    const MEMIMG_RECT box = {-3, 5, 60, 30};
                    ASSERT_EQ(Compare(dst, start, unused, none, [&] { MemImgFillBox(&dst, &box, colour); }),
                              "");
                    ASSERT_EQ(Compare(dst, start, unused, none,
                                      [&] { MemImgDrawLine(&dst, -9, 50, 70, -4, colour); }),
                              "");
                    ASSERT_EQ(Compare(dst, start, unused, none,
                                      [&] { MemImgDrawCircle(&dst, 20, 15, 19, colour, 1, 1, 0); }),
                              "");
                    ASSERT_EQ(Compare(dst, start, unused, none,
                                      [&] { MemImgDrawCircle(&dst, 40, 30, 17, colour, 0, 0, 1); }),
                              "");
                }
        MemImgSetClipArea(nullptr);
    }

    // The sweep reached every leaf that the table holds.
    int missing = 0;
    for (int index = 0; index < MEMIMG_LEAF_COUNT; ++index)
    {
        const MEMIMG_LEAF_KEY key = MemImgLeafKeyOf(index);
        if (MemImgFindLeaf(key) != nullptr && g_Seen.count(index) == 0)
        {
            ++missing;
            ADD_FAILURE() << "leaf " << index << " (kind " << key.DstKind << " source " << key.Source
                          << " key " << key.Key << " mode " << key.Mode << " partial " << key.Partial
                          << " blend " << key.Blend << " bright " << key.Bright << ") was never drawn";
            if (missing > 10)
                break;
        }
    }
}

// Wide rows of every run structure through the run table against the plain leaf: runs past 64
// pixels (several codes), copy runs of every length up to 140 pixels, long transparent stretches
// and rows of one-pixel runs, so that rows are walked run by run and drawn whole, with the clip
// cutting runs at either end.
void MemImgLeaves::WalkRuns()
{
    constexpr int width = 700, height = 24;
    std::mt19937 random(99);
    const SOURCE_CASE cases[] = {{"keyed runs", 0, 0, 1, 0, 1},
                                 {"palette runs", 1, 0, 1, 0, 1},
                                 {"alpha runs", 0, 1, 0, 0, 1},
                                 {"alpha premul runs", 0, 1, 0, 1, 1}};
    for (int kind : {MEMIMG_KIND_565, MEMIMG_KIND_32})
    {
        MEMIMG& start = Make(width + 20, height + 4, kind);
        MemImgTestRandomise(start, random);
        MEMIMG& dst = Make(width + 20, height + 4, kind);
        for (const SOURCE_CASE& c : cases)
        {
            const uint32_t key = c.Palette ? 5 : kind == MEMIMG_KIND_32 ? 0xFF00FF00u : 0x07E0u;
            MEMIMG& src = Make(width, height, kind, c.Palette, c.Alpha, 1, key);
            MemImgTestRandomise(src, random);
            for (int y = 0; y < height; ++y)
            {
                const int pattern = (y / 3) % 4;
                int x = 0, run = 0;
                while (x < width)
                {
                    int length;
                    if (pattern == 0)
                        length = 100 + static_cast<int>(random() % 200);
                    else if (pattern == 1)
                        length = 1 + (run * 7) % 140;
                    else if (pattern == 2)
                        length = 1 + static_cast<int>(random() % 2);
                    else
                        length = x == 0 ? 300 : run == 1 ? 64 : width;
                    // Transparent, opaque and (alpha images) partly transparent runs in turn.
                    const int type = pattern == 3 ? (run == 1 ? 1 : 0) : run % (c.Alpha ? 3 : 2);
                    for (int i = x; i < std::min(width, x + length); ++i)
                    {
                        uint32_t value = MemImgTestGet(src, i, y);
                        if (c.Alpha)
                        {
                            const uint32_t alpha = type == 0 ? 0 : type == 1 ? 255 : 1 + random() % 254;
                            value = kind == MEMIMG_KIND_32 ? (value & 0xFFFFFF) | alpha << 24
                                                           : (value & 0xFF00FFFF) | alpha << 16;
                        }
                        else if (type == 0)
                            value = key;
                        else if ((value & (c.Palette                ? 0xFF
                                           : kind == MEMIMG_KIND_32 ? 0xFFFFFF
                                                                    : 0xFFFF)) == (key & 0xFFFFFF))
                            value ^= 1;
                        MemImgTestSet(src, i, y, value);
                    }
                    x += length;
                    ++run;
                }
            }
            FinishSource(src, kind, c, random);
            const MEMIMG_RECT clip = {5, 0, width - 30, height + 4};
            for (int mode : {0, 1, 2, 3, 4})
                for (int p : {255, 128})
                {
                    MemImgSetBlendMode(mode, p);
                    const std::string where = std::string(c.Name) + " kind " + std::to_string(kind) +
                                              " mode " + std::to_string(mode) + " P " + std::to_string(p);
                    MemImgSetClipArea(nullptr);
                    ASSERT_EQ(Compare(dst, start, src, c, [&] { MemImgBlit(&dst, &src, 10, 2, 1, nullptr); }),
                              "")
                        << "unclipped: " << where;
                    MemImgSetClipArea(&clip);
                    // Above the top edge the walk starts in a later row (for gathered copy values, at
                    // that row's first value).
                    const int places[][2] = {{-7, 3}, {0, 3}, {41, 3}, {-7, -5}, {41, -10}};
                    for (const auto& at : places)
                        ASSERT_EQ(Compare(dst, start, src, c,
                                          [&] { MemImgBlit(&dst, &src, at[0], at[1], 1, nullptr); }),
                                  "")
                            << "clipped at " << at[0] << ", " << at[1] << ": " << where;
                }
            MemImgSetClipArea(nullptr);
        }
    }
}

// Stretched rows of wide images against the plain leaf: exact and uneven enlargements (one load
// and permute per 8 samples where the instruction set has them), reductions (gathered samples),
// mirroring, source rows drawn more than once, with and without a blend image.
void MemImgLeaves::StretchWideRows()
{
    constexpr int width = 300, height = 20;
    std::mt19937 random(7);
    const MEMIMG_RECT rects[] = {
        {0, 0, 600, 40},   // twice the size
        {-13, 0, 640, 37}, // uneven, past the left edge
        {600, 40, 0, 0},   // twice the size, mirrored on both axes
        {3, 2, 103, 9},    // reduced
        {630, 0, 10, 55},  // mirrored horizontally, rows drawn two and three times
        {5, 5, 6000, 21},  // far past the right edge: steps of a few sixteenths
    };
    const SOURCE_CASE cases[] = {{"direct", 0, 0, 0, 0, 0},
                                 {"keyed", 0, 0, 1, 0, 0},
                                 {"palette", 1, 0, 0, 0, 0},
                                 {"alpha", 0, 1, 0, 0, 0}};
    for (int kind : {MEMIMG_KIND_565, MEMIMG_KIND_32})
    {
        MEMIMG& start = Make(640, 60, kind);
        MemImgTestRandomise(start, random);
        MEMIMG& dst = Make(640, 60, kind);
        MEMIMG& plane = Make(width, height, MEMIMG_KIND_8);
        MemImgTestRandomise(plane, random);
        for (const SOURCE_CASE& c : cases)
        {
            const uint32_t key = c.Palette ? 5 : kind == MEMIMG_KIND_32 ? 0xFF00FF00u : 0x07E0u;
            MEMIMG& src = Make(width, height, kind, c.Palette, c.Alpha, 0, key);
            MemImgTestRandomise(src, random);
            for (int x = 0; x < width; x += 3)
                MemImgTestSet(src, x, x % height, c.Alpha ? 0 : key);
            if (c.Palette)
                for (int i = 0; i < 256; ++i)
                    src.base->palette[i] =
                        static_cast<uint32_t>(random()) & (kind == MEMIMG_KIND_32 ? 0xFFFFFF : 0xFFFF);
            src.base->use_color_key = c.Keyed;
            for (int mode : {0, 1, 2})
                for (const MEMIMG* blend :
                     {static_cast<const MEMIMG*>(nullptr), static_cast<const MEMIMG*>(&plane)})
                {
                    MemImgSetBlendMode(mode, mode == 1 ? 100 : 255);
                    for (const MEMIMG_RECT& rect : rects)
                        ASSERT_EQ(Compare(dst, start, src, c,
                                          [&] { MemImgBlitStretched(&dst, &src, &rect, 1, blend); }),
                                  "")
                            << c.Name << " kind " << kind << " mode " << mode << " blend "
                            << (blend != nullptr) << " to " << rect.Left << "," << rect.Top << ","
                            << rect.Right << "," << rect.Bottom;
                }
        }
    }
}

// Both builds of the table: the baseline instruction set and AVX2.
TEST_F(MemImgLeaves, EveryBaselineLeafMatchesThePlainLeaf)
{
    g_MemImg.BaselineLeaves = 1;
    ASSERT_EQ(MemImgUsesAvx2(), 0);
    Sweep();
}

TEST_F(MemImgLeaves, EveryAvx2LeafMatchesThePlainLeaf)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "the processor has no AVX2";
    ASSERT_EQ(MemImgUsesAvx2(), 1);
    Sweep();
}

// The baseline leaves, then the AVX2 ones where the processor has them.
template <typename Check> void ForEachLeafBuild(Check check)
{
    for (int baseline : {1, 0})
    {
        if (!baseline && !__builtin_cpu_supports("avx2"))
            continue;
        g_MemImg.BaselineLeaves = baseline;
        check();
    }
}

TEST_F(MemImgLeaves, RunTableWalksMatchThePlainLeaf)
{
    ForEachLeafBuild([this] { WalkRuns(); });
}

TEST_F(MemImgLeaves, StretchedWideRowsMatchThePlainLeaf)
{
    ForEachLeafBuild([this] { StretchWideRows(); });
}
} // namespace
