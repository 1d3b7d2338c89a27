// Graph handles on the software renderer: texture cutting and format classes, loads from files
// (missing, not an image, with the transparent colour), divided and derived graphs, fills,
// sources and the restore of every graph after a device reset.

#include "VuApiText.h"
#include "TestGraphHelpers.h"
#include "VuASyncLoad.h"
#include "VuFile.h"
#include "VuHandle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// Runs one axis of a texture through the cutter and returns the piece sizes in order. A negative
// return becomes an empty list, so a refused cut fails a comparison with real pieces. The
// conditional flag stays 0 here; that case is called directly in the test below.
std::vector<int> Split(int size, int max, int pow2, int bc = 0)
{
    int pieces[64];
    const int n = SplitTextureAxis(size, max, pow2, 0, bc, pieces, 64);
    return n < 0 ? std::vector<int>{} : std::vector<int>(pieces, pieces + n);
}

// Fixture for the graph tests: each gets a started renderer from the base class plus its own
// directory of image files.
class Graph : public GraphicsTest
{
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        Tree = std::make_unique<TestFileTree>("graph", u'G');
    }
    // The base teardown runs first, so the files are still there while the graphics side is shut
    // down.
    void TearDown() override
    {
        GraphicsTest::TearDown();
        Tree.reset();
    }
    // Writes a patterned 24-bit bitmap and returns its path. Tests rebuild the expected pixels by
    // calling PatternColour with the same seed, and different seeds let them tell one image from
    // another on the screen.
    std::u16string WriteBmp(const std::string& name, int w, int h, uint32_t seed = 0)
    {
        Tree->Write(name, MakeBmp24(w, h, [&](int x, int y) { return PatternColour(x, y, seed); }));
        return Tree->Path(name);
    }
    // Foreground load of a whole file with default parameters; gives the handle or -1. The
    // parameters only borrow the path's characters, so the string has to live until GraphLoad
    // returns, which a temporary argument does.
    int Load(const std::u16string& path)
    {
        LOAD_GRAPH_PARAMS params;
        GraphInitLoadParams(&params);
        params.FileName = path.c_str();
        return GraphLoad(&params, 0);
    }
    // The screen pixel expected for a colour (32-bit screens hold X8R8G8B8 with the filler set).
    static uint32_t Screen32(uint32_t rgb) { return rgb | 0xFF000000u; }
    uint32_t At(int x, int y) const { return static_cast<uint32_t>(ScreenGetPixel(x, y)); }
    std::unique_ptr<TestFileTree> Tree;
};
} // namespace

// Each row gives an axis length, the piece limit, the power-of-two flag and the compression flag.
// With limit 256, 640 leaves 128 after two full pieces, and 480 leaves 224, cut exactly as 128 +
// 64 + 32. For 490 the remaining 234 gets one more 256 piece with unused texels. Compressed sizes
// round up to a multiple of four: 301 becomes 304 and 3 becomes 4.
TEST(GraphTextureAxis, PiecesOfTheSizesTheBackEndAllows)
{
    struct Case
    {
        int Size, Max, Pow2, Compressed;
        std::vector<int> Pieces;
    } cases[] = {
        {640, 1024, 1, 0, {1024}},         {480, 1024, 1, 0, {512}},
        {640, 256, 1, 0, {256, 256, 128}}, {480, 256, 1, 0, {256, 128, 64, 32}},
        {490, 256, 1, 0, {256, 256}},      {512, 1024, 1, 0, {512}},
        {300, 4096, 0, 0, {300}},          {301, 4096, 0, 1, {304}},
        {5000, 4096, 0, 0, {4096, 1024}},  {3, 1024, 1, 1, {4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.Size, c.Max, c.Pow2, c.Compressed), c.Pieces) << c.Size << " max " << c.Max;
    int piece;
    // An empty axis or a zero piece limit is an error, not a cut with zero pieces.
    EXPECT_EQ(SplitTextureAxis(0, 256, 1, 0, 0, &piece, 1), -1);
    EXPECT_EQ(SplitTextureAxis(100, 0, 1, 0, 0, &piece, 1), -1);
    // A conditional power-of-two requirement that the back end lifts gives the exact size.
    EXPECT_EQ(SplitTextureAxis(300, 1024, 2, 1, 0, &piece, 1), 1);
    EXPECT_EQ(piece, 300);
}

// The configurations are filled by position, so reordering the fields of GRAPH_TEXTURE_CONFIG
// changes what the rows mean without a compile error. Rows that differ in one value show what
// decides: the first two differ only in 16 against 32 and give classes 6 and 7. The third and
// fifth differ only in the fourth value and both give 9, so there the second value wins.
TEST(GraphFormatClass, ChosenFromTheConfiguration)
{
    struct Case
    {
        GRAPH_TEXTURE_CONFIG Config;
        int Class;
    } cases[] = {
        {{0, 0, 0, 0, 0, 16, 0, 0, 0, 1, 0}, 6},   {{0, 0, 0, 0, 0, 32, 0, 0, 0, 1, 0}, 7},
        {{0, 1, 0, 0, 0, 32, 0, 0, 0, 1, 0}, 9},   {{0, 0, 0, 1, 0, 16, 0, 0, 0, 1, 0}, 10},
        {{0, 1, 0, 1, 0, 32, 0, 0, 0, 1, 0}, 9},   {{0, 0, 0, 0, 0, 8, 0, 0, 0, 1, 0}, 1},
        {{0, 1, 0, 1, 0, 4, 0, 0, 0, 1, 0}, 2},    {{0, 0, 0, 1, 0, 8, 0, 0, 0, 1, 0}, 5},
        {{0, 0, 0, 0, 0, 32, 0, 0, 5, 1, 0}, 16},  {{0, 0, 1, 1, 0, 16, 0, 0, 0, 1, 0}, 35},
        {{0, 0, 1, 0, 0, 16, 0, 0, 0, 1, 0}, 33},  {{0, 0, 1, 0, 0, 32, 0, 0, 0, 1, 0}, 34},
        {{0, 0, 1, 0, 1, 64, 0, 0, 0, 1, 0}, 37},  {{0, 0, 0, 0, 1, 128, 0, 0, 0, 1, 0}, 24},
        {{0, 0, 0, 0, 0, 64, 4, 16, 0, 1, 0}, 22}, {{0, 0, 0, 0, 0, 8, 1, 8, 0, 1, 0}, 25},
        {{0, 0, 0, 0, 1, 32, 1, 32, 0, 1, 0}, 28}, {{0, 0, 1, 0, 0, 32, 2, 16, 0, 1, 0}, 44},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GraphGetFormatClass(&c.Config), c.Class) << "expected " << c.Class;
}

TEST_F(Graph, LoadedFileDrawsItsPixelsAndKeysTheTransparentColour)
{
    // One black pixel at (1, 1) acts as the key; the others carry the pattern.
    Tree->Write("keyed.bmp",
                MakeBmp24(8, 4, [](int x, int y) { return x == 1 && y == 1 ? 0u : PatternColour(x, y); }));
    const int handle = Load(Tree->Path("keyed.bmp"));
    ASSERT_GE(handle, 0);
    int w = 0, h = 0;
    ASSERT_EQ(GraphGetSize(handle, &w, &h), 0);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    // The screen gets a colour other than black first. Otherwise a skipped key pixel and a drawn
    // black one would look the same.
    MemImgFillRect(&g_Screen.MainImage, nullptr, 0xFF123456u);
    ASSERT_EQ(GraphDraw(10, 20, handle, 1), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const uint32_t expected = x == 1 && y == 1 ? 0xFF123456u : Screen32(PatternColour(x, y));
            ASSERT_EQ(At(10 + x, 20 + y), expected) << x << "," << y;
        }
    // Without the transparent flag the key colour is drawn too.
    ASSERT_EQ(GraphDraw(10, 20, handle, 0), 0);
    EXPECT_EQ(At(11, 21), 0xFF000000u);
    EXPECT_EQ(GraphDelete(handle), 0);
    // A deleted handle is refused by drawing instead of reaching freed data.
    EXPECT_EQ(GraphDraw(0, 0, handle, 1), -1);
}

// Every load starts from the creation settings that are set, with the drawing transparent colour.
TEST_F(Graph, LoadsCopyTheCreationSettings)
{
    GRAPH_CREATE_SETTINGS kept{};
    // The settings are global to the library, so the old ones are kept here and put back at the
    // end of the test.
    ASSERT_EQ(GraphGetCreateSettings(&kept), 0);
    GRAPH_CREATE_SETTINGS wanted = kept;
    wanted.BitDepth = 16;
    wanted.MipLevels = 3;
    wanted.AlphaTest = 0;
    wanted.TransColor = 0x123456;
    ASSERT_EQ(GraphSetCreateSettings(&wanted), 0);
    GRAPH_CREATE_SETTINGS read{};
    ASSERT_EQ(GraphGetCreateSettings(&read), 0);
    EXPECT_EQ(read.MipLevels, 3);
    LOAD_GRAPH_PARAMS params;
    ASSERT_EQ(GraphInitLoadParams(&params), 0);
    EXPECT_EQ(params.Create.BitDepth, 16);
    EXPECT_EQ(params.Create.MipLevels, 3);
    EXPECT_EQ(params.Create.AlphaTest, 0);
    // The one exception to the copy: the 0x123456 set above is ignored, and the load takes the
    // colour from the render state.
    EXPECT_EQ(params.Create.TransColor, g_RenderState.TransColor);
    EXPECT_EQ(GraphSetCreateSettings(nullptr), -1);
    EXPECT_EQ(GraphGetCreateSettings(nullptr), -1);
    ASSERT_EQ(GraphSetCreateSettings(&kept), 0);
}

// A movie frame for a handle that names no ready graph changes nothing.
TEST_F(Graph, MovieFramesForNoGraphAreRefused)
{
    EXPECT_EQ(GraphMovieFrameUpload(nullptr, -1), -1);
    // A positive number that was not handed out as a handle is refused just like a negative one.
    EXPECT_EQ(GraphMovieFrameUpload(nullptr, 0x12345), -1);
}

TEST_F(Graph, LoadFailuresAreLoggedAndLeaveNoHandle)
{
    // This file exists but holds no image header, so the load gets past opening and fails in
    // decoding. That path logs a different message from the one for an absent file.
    Tree->Write("text.bmp", std::vector<uint8_t>(100, 'x'));
    // A load that fails must also give back any handle it took on the way, which the equal count
    // afterwards shows.
    const int before = GetHandleCount(HANDLE_TYPE_GRAPH);
    EXPECT_EQ(Load(Tree->Path("absent.bmp")), -1);
    EXPECT_EQ(Load(Tree->Path("text.bmp")), -1);
    EXPECT_EQ(GetHandleCount(HANDLE_TYPE_GRAPH), before);
    const std::string log = Log();
    EXPECT_NE(log.find("画像ファイル " + Utf8(Tree->Path("absent.bmp")) + " がありません"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Image File Load Error : " + Utf8(Tree->Path("text.bmp")) + " \r\n"),
              std::string::npos)
        << log;
}

// A 30 x 20 sheet has six 10 x 10 cells, of which five are asked for. Cells are numbered along the
// rows, so handle 4 sits in column 1 of row 1, at (10, 10). The pieces share one texture set and
// one source instead of copying pixels.
TEST_F(Graph, DividedGraphsFillRowsAndShareOneTextureSet)
{
    const std::u16string path = WriteBmp("sheet.bmp", 30, 20);
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    int handles[5];
    params.FileName = path.c_str();
    params.Count = 5;
    params.Across = 3;
    params.Down = 2;
    params.PieceWidth = 10;
    params.PieceHeight = 10;
    // The caller provides the array, with room for Count handles.
    params.Handles = handles;
    ASSERT_EQ(GraphLoadDivided(&params, 0), 0);
    GRAPH* first = GraphGetReady(handles[0]);
    ASSERT_NE(first, nullptr);
    for (int k = 0; k < 5; ++k)
    {
        GRAPH* graph = GraphGetReady(handles[k]);
        ASSERT_NE(graph, nullptr);
        EXPECT_EQ(graph->TextureSet, first->TextureSet);
        EXPECT_EQ(graph->PosX, (k % 3) * 10) << k;
        EXPECT_EQ(graph->PosY, (k / 3) * 10) << k;
        EXPECT_EQ(graph->Source, first->Source);
    }
    EXPECT_EQ(first->TextureSet->RefCount, 5); // the base graph is gone
    // Deleting one leaves the others drawable; the set goes with the last.
    ASSERT_EQ(GraphDelete(handles[0]), 0);
    ASSERT_EQ(GraphDraw(0, 0, handles[4], 0), 0);
    // Pixel (3, 2) of the piece at (10, 10) is pixel (13, 12) of the sheet.
    EXPECT_EQ(At(3, 2), Screen32(PatternColour(13, 12)));
    for (int k = 1; k < 5; ++k)
        GraphDelete(handles[k]);
    EXPECT_EQ(GetHandleCount(HANDLE_TYPE_GRAPH), 0);
}

// The first five cases have a zero or negative grid, piece size or count. The last is valid in
// form but needs 3 x 10 = 30 pixels from an image 20 wide.
TEST_F(Graph, DividedLoadsRefuseEmptyGridsAndPiecesOutsideTheImage)
{
    const std::u16string path = WriteBmp("small.bmp", 20, 10);
    struct Case
    {
        int Count, Across, Down, W, H;
    } cases[] = {{2, 0, 1, 10, 10}, {2, 2, 0, 10, 10}, {2, 2, 1, 0, 10},
                 {2, 2, 1, 10, -1}, {0, 2, 1, 10, 10}, {3, 3, 1, 10, 10}};
    for (const Case& c : cases)
    {
        int handles[3] = {-1, -1, -1};
        LOAD_GRAPH_PARAMS params;
        GraphInitLoadParams(&params);
        params.FileName = path.c_str();
        params.Count = c.Count;
        params.Across = c.Across;
        params.Down = c.Down;
        params.PieceWidth = c.W;
        params.PieceHeight = c.H;
        params.Handles = handles;
        EXPECT_EQ(GraphLoadDivided(&params, 0), -1) << c.Count << " " << c.Across << " " << c.W;
        // In the last case two pieces would still fit, so this also shows that a refused load
        // leaves no partial set of handles behind.
        EXPECT_EQ(GetHandleCount(HANDLE_TYPE_GRAPH), 0);
    }
}

// A derived graph uses its parent's pixels through a rectangle given relative to that parent. The
// rectangle is passed twice in each call here, with equal values.
TEST_F(Graph, DerivedGraphsShowARectangleOfTheParent)
{
    const int parent = Load(WriteBmp("parent.bmp", 16, 16));
    ASSERT_GE(parent, 0);
    // Refused in turn: zero width, negative height, a left edge just past the 16-pixel parent, and
    // a left edge before it.
    EXPECT_EQ(GraphDerive(-1, 4, 4, 4, 4, 0, 5, 0, 5, parent), -1);
    EXPECT_EQ(GraphDerive(-1, 4, 4, 4, 4, 5, -1, 5, -1, parent), -1);
    EXPECT_EQ(GraphDerive(-1, 16, 0, 16, 0, 2, 2, 2, 2, parent), -1);
    EXPECT_EQ(GraphDerive(-1, -1, 0, -1, 0, 2, 2, 2, 2, parent), -1);
    // Only the part inside the parent remains: 16 - 12 = 4 wide and 16 - 10 = 6 high.
    const int child = GraphDerive(-1, 12, 10, 12, 10, 10, 10, 10, 10, parent);
    ASSERT_GE(child, 0);
    int w, h;
    GraphGetSize(child, &w, &h);
    EXPECT_EQ(w, 4); // clipped to the parent
    EXPECT_EQ(h, 6);
    // Offsets add up along the chain: (1, 1) in the child is (13, 11) in the parent's image.
    const int grandchild = GraphDerive(-1, 1, 1, 1, 1, 2, 2, 2, 2, child);
    ASSERT_GE(grandchild, 0);
    // Both ancestors go before the draw, so the grandchild has to keep the shared pixels alive by
    // itself.
    GraphDelete(parent);
    GraphDelete(child);
    ASSERT_EQ(GraphDraw(0, 0, grandchild, 0), 0);
    EXPECT_EQ(At(0, 0), Screen32(PatternColour(13, 11)));
    EXPECT_EQ(At(1, 1), Screen32(PatternColour(14, 12)));
}

TEST_F(Graph, FillSetsEveryPixelInTheGraphsOwnFormat)
{
    const int handle = GraphMake(6, 3, 0, 0);
    ASSERT_GE(handle, 0);
    // Channels are clamped to 0..255: 10 stays 0x0A, 300 becomes 0xFF and -4 becomes 0, which
    // gives 0xFF0AFF00 on the screen.
    ASSERT_EQ(GraphFill(handle, 10, 300, -4, 255), 0);
    ASSERT_EQ(GraphDraw(2, 2, handle, 0), 0);
    EXPECT_EQ(At(2, 2), 0xFF0AFF00u);
    // Drawn at (2, 2), a 6 x 3 graph ends at (7, 4); the pixel to its right must stay black.
    EXPECT_EQ(At(7, 4), 0xFF0AFF00u);
    EXPECT_EQ(At(8, 4), 0xFF000000u);
    EXPECT_EQ(GraphFill(-5, 0, 0, 0, 0), -1);
}

TEST_F(Graph, RestoreReloadsEveryGraphAndPlacesSharedSetsByTheirRectangle)
{
    const std::u16string path = WriteBmp("restore.bmp", 20, 10, 7);
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    int handles[2];
    params.FileName = path.c_str();
    params.Count = 2;
    params.Across = 2;
    params.Down = 1;
    params.PieceWidth = 10;
    params.PieceHeight = 10;
    params.Handles = handles;
    ASSERT_EQ(GraphLoadDivided(&params, 0), 0);
    const int single = Load(path);
    ASSERT_GE(single, 0);
    // The lowest slot now holds the right-hand piece: restore must still place the whole image.
    GraphDelete(handles[0]);
    for (int h : {handles[1], single})
        GraphFill(h, 0, 0, 0, 255);
    Tree->Write("restore.bmp", MakeBmp24(20, 10, [](int x, int y) { return PatternColour(x, y, 7); }));
    ASSERT_EQ(GraphRestoreAll(), 0);
    ASSERT_EQ(GraphDraw(0, 0, handles[1], 0), 0);
    ASSERT_EQ(GraphDraw(0, 20, single, 0), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
        {
            // The remaining piece shows the right half of the image, so its column 0 is image
            // column 10. The single graph is drawn whole, and the same right half is read from it
            // ten pixels further along.
            ASSERT_EQ(At(x, y), Screen32(PatternColour(10 + x, y, 7))) << x << "," << y;
            ASSERT_EQ(At(x + 10, 20 + y), Screen32(PatternColour(10 + x, y, 7)));
        }
    const std::string log = Log();
    EXPECT_NE(log.find("グラフィックを復帰します\r\n"), std::string::npos);
    EXPECT_NE(log.find("グラフィックの復帰が完了しました\r\n"), std::string::npos);
}

// One graph that can't be restored is logged, but it neither stops the pass nor changes its result
// of 0.
TEST_F(Graph, RestoreSkipsAGraphWhoseFileIsGoneAndGoesOn)
{
    const int gone = Load(WriteBmp("gone.bmp", 4, 4, 1));
    const int kept = Load(WriteBmp("kept.bmp", 4, 4, 2));
    ASSERT_GE(gone, 0);
    ASSERT_GE(kept, 0);
    std::remove(Tree->HostPath("gone.bmp").c_str());
    GraphFill(kept, 0, 0, 0, 255);
    EXPECT_EQ(GraphRestoreAll(), 0);
    ASSERT_EQ(GraphDraw(0, 0, kept, 0), 0);
    EXPECT_EQ(At(3, 3), Screen32(PatternColour(3, 3, 2)));
    EXPECT_NE(Log().find("Image File Load Error : " + Utf8(Tree->Path("gone.bmp"))), std::string::npos);
}

// Graphs that don't come from a file need a source of their own for the restore: here a raw image
// and a bitmap held in memory.
TEST_F(Graph, RawImagesAndMemoryImagesKeepTheirOwnSources)
{
    RAW_IMAGE raw;
    ASSERT_EQ(CreateRawImageXrgb(3, 2, &raw), 0);
    // Each pixel gets its own red and green. Pixel (2, 1) is red 25, green 25, blue 77, which is
    // the 0xFF19194D expected at the end.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            SetRawImagePixel(&raw, x, y, 10 * x + 5, 20 * y + 5, 77, 255);
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    params.Raw = &raw;
    const int fromRaw = GraphLoad(&params, 0);
    ASSERT_GE(fromRaw, 0);
    ReleaseRawImage(&raw); // the source is a copy
    const std::vector<uint8_t> bmp = MakeBmp24(2, 2, [](int x, int y) { return PatternColour(x, y, 3); });
    // Starting again from defaults also drops the pointer to the raw image that has just been
    // released.
    GraphInitLoadParams(&params);
    params.Memory = bmp.data();
    params.MemorySize = bmp.size();
    const int fromMemory = GraphLoad(&params, 0);
    ASSERT_GE(fromMemory, 0);
    GraphFill(fromRaw, 0, 0, 0, 255);
    GraphFill(fromMemory, 0, 0, 0, 255);
    ASSERT_EQ(GraphRestoreAll(), 0);
    GraphDraw(0, 0, fromRaw, 0);
    GraphDraw(0, 5, fromMemory, 0);
    EXPECT_EQ(At(2, 1), 0xFF19194Du);
    EXPECT_EQ(At(1, 6), Screen32(PatternColour(1, 1, 3)));
}

// The loading system is set up before its threads start, and the threads are stopped before it is
// torn down.
TEST_F(Graph, BackgroundLoadsCompleteThroughTheLoadingThreads)
{
    ASSERT_EQ(AsyncInit(GetCurrentThreadId()), 0);
    ASSERT_EQ(AsyncStartThreads(2), 0);
    const std::u16string path = WriteBmp("async.bmp", 5, 5, 4);
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    params.FileName = path.c_str();
    // A background load hands out its handle at once; the graph can be relied on only after the
    // wait.
    const int handle = GraphLoad(&params, 1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(WaitHandleAsyncLoad(handle), 0);
    ASSERT_EQ(GraphDraw(0, 0, handle, 0), 0);
    EXPECT_EQ(At(4, 4), Screen32(PatternColour(4, 4, 4)));
    GraphInitLoadParams(&params);
    const std::u16string missing = Tree->Path("missing.bmp");
    params.FileName = missing.c_str();
    // The missing file isn't noticed yet, so the call still returns a valid handle. The failure
    // shows up in the wait, unlike in a foreground load, which returns -1 itself.
    const int failed = GraphLoad(&params, 1);
    ASSERT_GE(failed, 0);
    EXPECT_EQ(WaitHandleAsyncLoad(failed), -1); // the loader deleted it
    AsyncStopThreads();
    AsyncTerm();
}

TEST_F(Graph, EndOfGraphicsFreesEverything)
{
    // The fixture has already started graphics, so they are ended first to count allocations with
    // nothing running, then started again.
    GraphicsEnd();
    const int before = GetAllocCount();
    StartGraphics();
    const std::u16string path = WriteBmp("leak.bmp", 9, 9);
    // From here on nothing is deleted by hand: loaded, divided, derived and blank graphs as well
    // as the masks are left for GraphicsEnd to free.
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(Load(path), 0);
    int handles[4];
    ASSERT_EQ(GraphLoadDividedFileW(VuToApi(path.c_str()), 4, 2, 2, 4, 4, handles), 0);
    ASSERT_GE(GraphDerive(-1, 1, 1, 1, 1, 2, 2, 2, 2, handles[3]), 0);
    ASSERT_EQ(MaskCreateScreen(1, 320, 240), 0);
    ASSERT_GE(MaskMake(8, 8), 0);
    ASSERT_GE(GraphMake(16, 16, 1, 0), 0);
    GraphicsEnd();
    EXPECT_EQ(GetAllocCount(), before);
}

TEST_F(Graph, LoadAndDrawImageDrawsTheFileAndKeepsNoHandle)
{
    const std::u16string path = WriteBmp("test1.bmp", 12, 7, 9);
    std::string narrow;
    // Each character is simply cut to one byte, which is right only while the path is plain ASCII.
    for (char16_t c : path)
        narrow += static_cast<char>(c);
    ASSERT_EQ(LoadAndDrawImage(0, 0, narrow.c_str(), 1), 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(At(x, y), Screen32(PatternColour(x, y, 9))) << x << "," << y;
    EXPECT_EQ(At(12, 0), 0xFF000000u);
    // The graph made for the draw is deleted before the call returns.
    EXPECT_EQ(GetHandleCount(HANDLE_TYPE_GRAPH), 0);
    EXPECT_EQ(LoadAndDrawImageW(0, 0, VuToApi(Tree->Path("none.bmp").c_str()), 1), -1);
    EXPECT_EQ(LoadAndDrawImage(0, 0, nullptr, 1), -1);
}

// With Reuse set, GraphLoad refills an existing graph and returns 0 on success. The new image must
// match the graph's size: 6 x 6 is taken, 7 x 6 is refused and leaves the old pixels in place.
TEST_F(Graph, ReusedHandlesTakeNewPixelsOfTheSameSizeOnly)
{
    const int handle = Load(WriteBmp("first.bmp", 6, 6, 1));
    ASSERT_GE(handle, 0);
    const std::u16string second = WriteBmp("second.bmp", 6, 6, 2);
    const std::u16string larger = WriteBmp("larger.bmp", 7, 6, 3);
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    params.Reuse = 1;
    params.Handle = handle;
    params.FileName = second.c_str();
    ASSERT_EQ(GraphLoad(&params, 0), 0);
    params.FileName = larger.c_str();
    EXPECT_EQ(GraphLoad(&params, 0), -1);
    // A number that names no graph is refused; no new graph is made in its place.
    params.Handle = 0x7FFF;
    EXPECT_EQ(GraphLoad(&params, 0), -1);
    ASSERT_EQ(GraphDraw(0, 0, handle, 0), 0); // still the second image, still usable
    EXPECT_EQ(At(5, 5), Screen32(PatternColour(5, 5, 2)));
    // Its restore source is the file it was refilled from.
    GraphFill(handle, 0, 0, 0, 255);
    GraphRestoreAll();
    GraphDraw(0, 0, handle, 0);
    EXPECT_EQ(At(5, 5), Screen32(PatternColour(5, 5, 2)));
}

TEST_F(Graph, TextureSetsAreCutIntoAGridAndGraphsIntoDrawPieces)
{
    const int parent = GraphMake(10, 10, 0, 0);
    ASSERT_GE(parent, 0);
    GRAPH_TEXTURE_SET* set = GraphGetReady(parent)->TextureSet;
    // Pieces are stored row by row, three to a row, so index 2 ends the first row at X 8 and index
    // 3 starts the second at Y 4.
    ASSERT_EQ(GraphTextureSetCut(set, 4, 1, 0, 0), 0); // 4, 4, 2 on each axis
    ASSERT_EQ(set->PieceCount, 9);
    EXPECT_EQ(set->Pieces[2].X, 8);
    EXPECT_EQ(set->Pieces[2].Width, 2);
    EXPECT_EQ(set->Pieces[3].Y, 4);

    // The child covers 3..8 on each axis. The texture borders at 4 and 8 cut that into lengths 1,
    // 4 and 1, so it touches all nine pieces.
    const int child = GraphDerive(-1, 3, 3, 3, 3, 6, 6, 6, 6, parent);
    ASSERT_GE(child, 0);
    ASSERT_EQ(GraphBuildDrawPieces(child), 0); // nine pieces: the record grows
    // The graph is looked up only after the build, because growing the record may move it.
    const GRAPH* graph = GraphGetReady(child);
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(graph->DrawPieceCount, 9);
    const GRAPH_DRAW_PIECE* pieces = graph->DrawPieces; // grown past the inline pieces
    const GRAPH_DRAW_PIECE& first = pieces[0];
    EXPECT_EQ(first.DestX, 0);
    // The destination counts from the child's corner and the texture position from the piece's own
    // corner, so the first piece starts at texel 3 of its texture.
    EXPECT_EQ(first.TexX, 3);
    EXPECT_EQ(first.Width, 1);
    const GRAPH_DRAW_PIECE& middle = pieces[4];
    EXPECT_EQ(middle.DestX, 1);
    EXPECT_EQ(middle.TexX, 0);
    EXPECT_EQ(middle.Width, 4);
    const GRAPH_DRAW_PIECE& last = pieces[8];
    EXPECT_EQ(last.DestY, 5);
    EXPECT_EQ(last.Height, 1);
    int area = 0;
    for (int i = 0; i < graph->DrawPieceCount; ++i)
        area += graph->DrawPieces[i].Width * graph->DrawPieces[i].Height;
    // The areas add up to the child's 6 x 6 pixels, so no part is missing or counted twice.
    EXPECT_EQ(area, 36);
    // Back ends that need squares get 256 x 128 pieces as two 128 x 128 squares.
    GRAPH_TEXTURE_SET squares{};
    squares.Width = 256;
    squares.Height = 128;
    ASSERT_EQ(GraphTextureSetCut(&squares, 256, 1, 0, 1), 0);
    ASSERT_EQ(squares.PieceCount, 2);
    EXPECT_EQ(squares.Pieces[1].X, 128);
    EXPECT_EQ(squares.Pieces[1].TextureWidth, 128);
    VU_FREE(squares.Pieces);
    GraphDelete(child);
    GraphDelete(parent);
}

TEST_F(Graph, DibsAreCapturedAsRawImagesAndTheTransparentColourIsTheCurrentOne)
{
    // This has to come before GraphInitLoadParams, which copies the current transparent colour
    // into the load parameters.
    StateSetTransColor(255, 0, 255);
    // With BI_BITFIELDS the three colour masks directly follow the header, so the struct has the
    // memory layout of a BITMAPINFO with room for them.
    struct
    {
        BITMAPINFOHEADER Header;
        DWORD Masks[3];
    } info{};
    info.Header.biSize = sizeof(BITMAPINFOHEADER);
    info.Header.biWidth = 2;
    // A negative height means the rows run from top to bottom, so bits[0] is the top left pixel
    // and bits[3] the bottom right.
    info.Header.biHeight = -2;
    info.Header.biPlanes = 1;
    info.Header.biBitCount = 32;
    info.Header.biCompression = BI_BITFIELDS;
    info.Masks[0] = 0xFF0000;
    info.Masks[1] = 0xFF00;
    info.Masks[2] = 0xFF;
    const uint32_t bits[4] = {0x00FF00FFu, 0x00102030u, 0x00405060u, 0x00708090u};
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    params.Dib = reinterpret_cast<const BITMAPINFO*>(&info);
    params.DibSize = sizeof(info);
    params.DibBits = bits;
    params.DibBitsSize = sizeof(bits);
    const int handle = GraphLoad(&params, 0);
    ASSERT_GE(handle, 0);
    ASSERT_NE(GraphGetReady(handle)->Source, nullptr);
    // The DIB is kept as a raw image, so the restore below needs no file.
    EXPECT_EQ(GraphGetReady(handle)->Source->Kind, GRAPH_SOURCE_RAW);
    GraphFill(handle, 0, 0, 0, 255);
    ASSERT_EQ(GraphRestoreAll(), 0);
    // A blue screen shows where the magenta pixel is left out; the other pixels arrive with the
    // filler byte set, though it is 0 in the bits.
    MemImgFillRect(&g_Screen.MainImage, nullptr, 0xFF0000FFu);
    ASSERT_EQ(GraphDraw(0, 0, handle, 1), 0);
    EXPECT_EQ(At(0, 0), 0xFF0000FFu); // magenta is the key now
    EXPECT_EQ(At(1, 0), 0xFF102030u);
    EXPECT_EQ(At(1, 1), 0xFF708090u);
}
