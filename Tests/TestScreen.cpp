// The screen on the software renderer, at the level of the platform calls: the GDI calls of
// each present with their rectangles in every mode, the BITMAPINFO handed over, the front-screen
// timer on the fake clock, the full-screen display mode, mode changes with their fall-backs, and
// the back-end choice and device reset as recorded sequences.

#include "VuApiText.h"
#include "PlatformModules.h"
#include "PlatformUserTest.h"
#include "TestGraphHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// One list takes both the library's trace steps and the application callbacks' own entries, so a
// test can check how the two interleave. SetUp empties it, and a test that looks at one phase
// clears it again just before that phase.
std::vector<std::string> g_Steps;

// Start installs this through GraphicsSetTrace. The text is copied into a std::string, so the list
// does not depend on how long the caller's pointer lives.
void RecordStep(const char* step)
{
    g_Steps.push_back(step);
}

// Window procedure of the test window. A front-screen tick reaches ScreenOnFrontTimer only when a
// test dispatches messages with Pump, so the moment of each timed present is under the test's
// control.
LRESULT CALLBACK ScreenTestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // What the window layer does with the front-screen timer.
    if (message == WM_TIMER && wParam == SCREEN_FRONT_TIMER_ID)
    {
        ScreenOnFrontTimer();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

const char16_t kClassName[] = u"VuScreenTestClass";

// The comparable part of a recorded call: its kind, destination rectangle and source rectangle.
// Colour, masks and bit depth are not held here; tests that need them read the full record through
// CallsOfKind.
struct Call
{
    int Kind;
    int X, Y, W, H, SrcX, SrcY, SrcW, SrcH;
    // All nine fields count, so comparing two vectors of Call checks the number, order, kind and
    // rectangles of the drawing calls at once.
    bool operator==(const Call& o) const
    {
        return Kind == o.Kind && X == o.X && Y == o.Y && W == o.W && H == o.H && SrcX == o.SrcX &&
               SrcY == o.SrcY && SrcW == o.SrcW && SrcH == o.SrcH;
    }
};

// GoogleTest prints a failed comparison through this operator. It has to stay in the namespace of
// Call to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Call& c)
{
    return out << "{" << c.Kind << ": " << c.X << "," << c.Y << " " << c.W << "x" << c.H << " from " << c.SrcX
               << "," << c.SrcY << " " << c.SrcW << "x" << c.SrcH << "}";
}

constexpr int SET_BITS = PLATFORM_CALL_SET_DIBITS_TO_DEVICE;
constexpr int STRETCH = PLATFORM_CALL_STRETCH_DIBITS;
constexpr int RECTANGLE = PLATFORM_CALL_RECTANGLE;

// The drawing calls recorded since the last clear (device-context bookkeeping left out).
std::vector<Call> DrawCalls()
{
    std::vector<Call> out;
    PLATFORM_RECORDED_CALL c;
    // The index runs until the recorder reports that there is no such call, so an empty record
    // gives an empty vector.
    for (int i = 0; PlatformUserTestRecordedCall(i, &c); ++i)
    {
        if (c.Kind != SET_BITS && c.Kind != STRETCH && c.Kind != RECTANGLE &&
            c.Kind != PLATFORM_CALL_FILL_RECT)
            continue;
        // Fills have no source image. Their source fields are set to zero whatever the record
        // holds, which is why the expected lists end such calls with four zeros.
        if (c.Kind == RECTANGLE || c.Kind == PLATFORM_CALL_FILL_RECT)
            out.push_back({c.Kind, c.X, c.Y, c.Width, c.Height, 0, 0, 0, 0});
        else
            out.push_back({c.Kind, c.X, c.Y, c.Width, c.Height, c.SrcX, c.SrcY, c.SrcWidth, c.SrcHeight});
    }
    return out;
}

// Returns the whole records of one kind in the order they were made. This is the way to see what
// DrawCalls leaves out, such as timers and display mode changes.
std::vector<PLATFORM_RECORDED_CALL> CallsOfKind(int kind)
{
    std::vector<PLATFORM_RECORDED_CALL> out;
    PLATFORM_RECORDED_CALL c;
    for (int i = 0; PlatformUserTestRecordedCall(i, &c); ++i)
        if (c.Kind == kind)
            out.push_back(c);
    return out;
}

// Handles what is queued for this thread's windows and returns when nothing is left. PeekMessageW
// does not block, so calling this with no timer due is harmless to the test and simply dispatches
// nothing.
void Pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

// SetUp prepares the platform and window class but does not start graphics. Each test calls Start
// itself, so it can choose the mode and, where needed, describe the monitors beforehand.
class Screen : public GraphicsTest
{
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        PlatformUserTestReset();
        // With the fake clock, time moves by PlatformUserTestAdvanceClock, so the timer tests can
        // stop one millisecond short of a tick without depending on the machine's speed.
        PlatformUserTestUseFakeClock(true);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = ScreenTestProc;
        wc.lpszClassName = kClassName;
        ASSERT_NE(RegisterClassExW(&wc), 0);
        LogPath = UseFreshLog("screen");
        g_Steps.clear();
    }
    void TearDown() override
    {
        // The base class goes first, so its clean-up still runs against the platform state the
        // test has set up. The two resets after it keep that state from reaching the next test.
        GraphicsTest::TearDown();
        PlatformModulesReset();
        PlatformUserTestReset();
    }
    // Graphics in window mode (or full screen) with a window of the client size.
    void Start(int width, int height, int bits, bool windowMode, int displayWidth = 0, int displayHeight = 0)
    {
        InitImageTables();
        // Both states are rebuilt because a test may call Start more than once; otherwise a
        // present mode or scale from the previous round would carry over.
        g_Screen = SCREEN_STATE{};
        g_TestWindow = TEST_WINDOW_STATE{};
        g_TestWindow.WindowMode = windowMode ? 1 : 0;
        // A display size of 0 means the client area is as large as the screen. Passing 400 x 300
        // with a 320 x 240 screen gives a client that reaches past the picture.
        const int cw = displayWidth > 0 ? displayWidth : width,
                  ch = displayHeight > 0 ? displayHeight : height;
        // A WS_POPUP window without a border has no frame or caption, so the client area is
        // exactly cw x ch and the expected rectangles need no correction.
        g_TestWindow.Window = CreateWindowExW(0, kClassName, u"screen", windowMode ? WS_POPUP : WS_POPUP, 0,
                                              0, cw, ch, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(g_TestWindow.Window, nullptr);
        ShowWindow(g_TestWindow.Window, SW_SHOW);
        UseTestWindowLink();
        ScreenSetRequestedMode(width, height, bits, 0);
        ScreenSetDisplaySize(displayWidth, displayHeight);
        // The trace and the recorder are both switched on before GraphicsStart, because tests
        // check what happens inside it: the order in which back ends are tried and the display
        // mode change of full screen.
        GraphicsSetTrace(RecordStep);
        PlatformUserTestRecord(true);
        ASSERT_EQ(GraphicsStart(), 0);
    }
};
} // namespace

// The width in the header is the row pitch in pixels, with rows padded to 16 bytes. 100 pixels of
// 16 bits are 200 bytes, padded to 208, which is 104 pixels; 101 pixels of 32 bits are 404 bytes,
// padded to 416, again 104.
TEST(ScreenBitmapInfo, RowLengthIsThePaddedPitch)
{
    InitImageTables();
    struct Case
    {
        int Width, Kind, Bits, Expected;
    } cases[] = {{100, MEMIMG_KIND_565, 16, 104},
                 {104, MEMIMG_KIND_565, 16, 104},
                 {101, MEMIMG_KIND_32, 32, 104},
                 {100, MEMIMG_KIND_32, 32, 100},
                 {1, MEMIMG_KIND_565, 16, 8}};
    for (const Case& c : cases)
    {
        MEMIMG image{};
        ASSERT_EQ(MemImgCreateScreen(&image, c.Width, 3, c.Kind), 0);
        SCREEN_BITMAPINFO info;
        ASSERT_EQ(ScreenDescribeImage(&image, &info), 0);
        EXPECT_EQ(info.Header.biWidth, c.Expected) << c.Width;
        // A negative height marks a top-down bitmap in GDI. With a positive one the rows would be
        // taken from the bottom up and the picture would appear upside down.
        EXPECT_EQ(info.Header.biHeight, -3);
        EXPECT_EQ(info.Header.biPlanes, 1);
        EXPECT_EQ(info.Header.biBitCount, c.Bits);
        EXPECT_EQ(info.Header.biCompression, BI_BITFIELDS);
        // BI_BITFIELDS leaves the channel layout to these masks: 5, 6 and 5 bits for a 16-bit
        // screen, 8 bits each for a 32-bit one.
        EXPECT_EQ(info.Masks[0], c.Bits == 16 ? 0xF800u : 0xFF0000u);
        EXPECT_EQ(info.Masks[1], c.Bits == 16 ? 0x07E0u : 0xFF00u);
        EXPECT_EQ(info.Masks[2], c.Bits == 16 ? 0x001Fu : 0xFFu);
        MemImgRelease(&image);
    }
}

// Mode 0 fills the display, mode 2 keeps the aspect ratio and mode 1 keeps the pixel size, the
// last two centred. For 640 x 480 on 1920 x 1080, mode 2 scales by 1080 / 480 = 2.25 to 1440 x
// 1080 and leaves (1920 - 1440) / 2 = 240 at the left; mode 1 starts at (1920 - 640) / 2 = 640 and
// (1080 - 480) / 2 = 300.
TEST(ScreenPresentRect, FullScreenRectanglesOfEachMode)
{
    struct Case
    {
        int DW, DH, SW, SH, Mode;
        RECT Expected;
    } cases[] = {
        {640, 480, 640, 480, 0, {0, 0, 640, 480}},       {640, 480, 640, 480, 2, {0, 0, 640, 480}},
        {640, 480, 640, 480, 1, {0, 0, 640, 480}},       {1920, 1080, 640, 480, 0, {0, 0, 1920, 1080}},
        {1920, 1080, 640, 480, 2, {240, 0, 1680, 1080}}, {1920, 1080, 640, 480, 1, {640, 300, 1280, 780}},
        {800, 1000, 800, 600, 2, {0, 200, 800, 800}},
    };
    for (const Case& c : cases)
    {
        const RECT r = ScreenComputePresentRect(c.DW, c.DH, c.SW, c.SH, c.Mode);
        EXPECT_EQ(r.left, c.Expected.left) << c.DW << "x" << c.DH << " mode " << c.Mode;
        EXPECT_EQ(r.top, c.Expected.top);
        EXPECT_EQ(r.right, c.Expected.right);
        EXPECT_EQ(r.bottom, c.Expected.bottom);
    }
}

// The scale decides the GDI call. SetDIBitsToDevice cannot scale, so it serves the one-to-one
// case; rates of 2.0 and 1.5 turn 320 x 240 into 640 x 360 and need StretchDIBits.
TEST_F(Screen, WindowModePresentsOneToOneOrStretchedToTheScale)
{
    Start(320, 240, 32, true);
    PlatformUserTestClearRecord();
    ASSERT_EQ(ScreenPresent(), 0);
    EXPECT_EQ(DrawCalls(), (std::vector<Call>{{SET_BITS, 0, 0, 320, 240, 0, 0, 320, 240}}));
    const auto bits = CallsOfKind(SET_BITS);
    ASSERT_EQ(bits.size(), 1u);
    EXPECT_EQ(bits[0].BitmapWidth, 320);
    EXPECT_EQ(bits[0].BitmapHeight, -240);
    EXPECT_EQ(bits[0].BitCount, 32);
    EXPECT_EQ(bits[0].Compression, BI_BITFIELDS);
    EXPECT_EQ(bits[0].RedMask, 0xFF0000u);

    g_TestWindow.RateX = 2.0;
    g_TestWindow.RateY = 1.5;
    PlatformUserTestClearRecord();
    ASSERT_EQ(ScreenPresent(), 0);
    EXPECT_EQ(DrawCalls(), (std::vector<Call>{{STRETCH, 0, 0, 640, 360, 0, 0, 320, 240}}));
}

TEST_F(Screen, WindowModeShowsTheScreensPixels)
{
    Start(100, 50, 16, true);
    ShapeDrawBox(0, 0, 10, 10, PackScreenColor(255, 0, 0), 1);
    // The right and bottom edges of a box are exclusive, so this colours the single pixel (99,
    // 49), the last one of the picture. It would be lost or shifted if the padded width were
    // mistaken for the visible one.
    ShapeDrawBox(99, 49, 100, 50, PackScreenColor(0, 0, 255), 1);
    ASSERT_EQ(ScreenPresent(), 0);
    const auto bits = CallsOfKind(SET_BITS);
    ASSERT_FALSE(bits.empty());
    // The bitmap is described with its padded width of 104, although the screen is 100 pixels
    // wide.
    EXPECT_EQ(bits.back().BitmapWidth, 104);
    EXPECT_EQ(bits.back().BitCount, 16);
    EXPECT_EQ(bits.back().RedMask, 0xF800u);
    EXPECT_EQ(PlatformUserTestWindowPixel(g_TestWindow.Window, 5, 5), 0xFF0000);
    EXPECT_EQ(PlatformUserTestWindowPixel(g_TestWindow.Window, 99, 49), 0x0000FF);
    EXPECT_EQ(PlatformUserTestWindowPixel(g_TestWindow.Window, 50, 20), 0);
}

TEST_F(Screen, FullScreenChangesTheDisplayAndClearsItForTenFrames)
{
    Start(320, 240, 32, false);
    const auto changes = CallsOfKind(PLATFORM_CALL_CHANGE_DISPLAY_SETTINGS);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].X, 320);
    EXPECT_EQ(changes[0].Y, 240);
    EXPECT_EQ(changes[0].Bits, 32u);
    EXPECT_EQ(changes[0].Flags, static_cast<DWORD>(CDS_FULLSCREEN));
    const std::string log = Log();
    EXPECT_NE(
        log.find(
            "画面モードの変更処理を開始します 320 x 240  32 bit 画面解像度を変更します... 成功しました\r\n"),
        std::string::npos)
        << log;
    // The loop goes one frame past the ten clearing frames, so its last round expects the picture
    // without a black rectangle before it. The rectangle has to come first, or it would cover the
    // picture.
    for (int frame = 0; frame < 11; ++frame)
    {
        PlatformUserTestClearRecord();
        ASSERT_EQ(ScreenPresent(), 0);
        std::vector<Call> expected;
        if (frame < SCREEN_CLEAR_FRAMES)
            expected.push_back({RECTANGLE, 0, 0, 320, 240, 0, 0, 0, 0});
        expected.push_back({STRETCH, 0, 0, 320, 240, 0, 0, 320, 240});
        EXPECT_EQ(DrawCalls(), expected) << "frame " << frame;
        if (frame == 0)
        {
            const auto rect = CallsOfKind(RECTANGLE);
            ASSERT_EQ(rect.size(), 1u);
            EXPECT_EQ(rect[0].Color, 0);
        }
    }
    // The end of graphics gives the desktop its mode back.
    PlatformUserTestClearRecord();
    GraphicsEnd();
    const auto reset = CallsOfKind(PLATFORM_CALL_CHANGE_DISPLAY_SETTINGS);
    ASSERT_EQ(reset.size(), 1u);
    // No mode fields are given, which is how ChangeDisplaySettings is asked to return to the
    // desktop's registered mode.
    EXPECT_EQ(reset[0].Fields, 0u);
}

// On 1280 x 720 the aspect mode scales by 720 / 240 = 3 to 960 x 720 with 160 left at each side.
// Dot by dot places the 320 x 240 picture at (480, 240) and, needing no scaling, uses the other
// GDI call.
TEST_F(Screen, FullScreenOnALargerDisplayUsesThePresentationRectangleOfTheMode)
{
    struct Case
    {
        int Mode;
        Call Expected;
    } cases[] = {{SCREEN_PRESENT_STRETCH, {STRETCH, 0, 0, 1280, 720, 0, 0, 320, 240}},
                 {SCREEN_PRESENT_ASPECT, {STRETCH, 160, 0, 960, 720, 0, 0, 320, 240}},
                 {SCREEN_PRESENT_DOT_BY_DOT, {SET_BITS, 480, 240, 320, 240, 0, 0, 320, 240}}};
    for (const Case& c : cases)
    {
        Start(320, 240, 32, false, 1280, 720);
        ScreenSetFullScreenPresentMode(c.Mode);
        // Ends the clearing of the first frames at once, so the record holds the picture's call
        // alone.
        g_Screen.ClearCountdown = 0;
        RECT present;
        ASSERT_EQ(ScreenGetPresentRect(&present), 0);
        PlatformUserTestClearRecord();
        ASSERT_EQ(ScreenPresent(), 0);
        EXPECT_EQ(DrawCalls(), std::vector<Call>{c.Expected}) << "mode " << c.Mode;
        EXPECT_EQ(present.left, c.Expected.X);
        RECT display;
        ASSERT_EQ(ScreenGetDisplayRect(&display), 0);
        EXPECT_EQ(display.right, 1280);
        EXPECT_EQ(display.bottom, 720);
        GraphicsEnd();
        // The window has to go before the next round, because Start overwrites g_TestWindow and
        // with it the only handle kept here.
        DestroyWindow(g_TestWindow.Window);
    }
}

TEST_F(Screen, PresentRectangleIsStretchedOverTheWholeWindow)
{
    Start(64, 32, 32, true);
    ShapeDrawBox(0, 0, 64, 32, PackScreenColor(0, 0, 0), 1);
    ShapeDrawBox(8, 8, 10, 10, PackScreenColor(255, 255, 255), 1);
    RECT part = {8, 8, 16, 12};
    ScreenSetPresentRect(&part);
    ASSERT_EQ(ScreenPresent(), 0);
    // 8 x 4 shown over 64 x 32: the 2 x 2 white square becomes 16 x 16.
    EXPECT_EQ(PlatformUserTestWindowPixel(g_TestWindow.Window, 15, 15), 0xFFFFFF);
    // Scaled by 8, the white square ends at pixel 15 in both directions, so these two probes sit
    // on either side of its corner.
    EXPECT_EQ(PlatformUserTestWindowPixel(g_TestWindow.Window, 16, 16), 0);
    // The range from 70 to 80 lies wholly to the right of the 64-pixel screen. Nothing of it is
    // left to show, and the present reports failure.
    RECT empty = {70, 0, 80, 10};
    ScreenSetPresentRect(&empty);
    EXPECT_EQ(ScreenPresent(), -1);
}

TEST_F(Screen, FrontScreenTimerPresentsEvery32MillisecondsWhileTheTargetIsTheFront)
{
    Start(320, 240, 32, true);
    PlatformUserTestClearRecord();
    ASSERT_EQ(ScreenSetDrawTarget(SCREEN_FRONT), 0);
    auto timers = CallsOfKind(PLATFORM_CALL_SET_TIMER);
    ASSERT_EQ(timers.size(), 1u);
    // For a timer the recorder puts the identifier in Fields and the interval in Bits.
    EXPECT_EQ(timers[0].Fields, static_cast<DWORD>(SCREEN_FRONT_TIMER_ID));
    EXPECT_EQ(timers[0].Bits, static_cast<DWORD>(SCREEN_FRONT_TIMER_MS));

    ShapeDrawBox(0, 0, 4, 4, PackScreenColor(0, 255, 0), 1);
    PlatformUserTestClearRecord();
    // 31 of the 32 milliseconds must show nothing; the one added below completes the interval and
    // gives exactly one present.
    PlatformUserTestAdvanceClock(31);
    Pump();
    EXPECT_TRUE(DrawCalls().empty());
    PlatformUserTestAdvanceClock(1);
    Pump();
    EXPECT_EQ(DrawCalls().size(), 1u);
    EXPECT_EQ(PlatformUserTestWindowPixel(g_TestWindow.Window, 1, 1), 0x00FF00);
    EXPECT_EQ(CallsOfKind(PLATFORM_CALL_SET_TIMER).size(), 1u); // started again

    // Inactive: the tick shows nothing but the timer goes on, so the picture comes back.
    g_TestWindow.Active = 0;
    PlatformUserTestClearRecord();
    PlatformUserTestAdvanceClock(32);
    Pump();
    EXPECT_TRUE(DrawCalls().empty());
    EXPECT_EQ(CallsOfKind(PLATFORM_CALL_SET_TIMER).size(), 1u);
    g_TestWindow.Active = 1;
    PlatformUserTestAdvanceClock(32);
    Pump();
    EXPECT_EQ(DrawCalls().size(), 1u);

    // Leaving the front screen shows what was drawn on it; then the ticks stop presenting.
    PlatformUserTestClearRecord();
    // Changing the target presents at once rather than waiting for a tick, so drawing done since
    // the last tick is not lost.
    ASSERT_EQ(ScreenSetDrawTarget(SCREEN_BACK), 0);
    EXPECT_EQ(DrawCalls().size(), 1u);
    PlatformUserTestClearRecord();
    // Four full intervals pass without a present or a new timer, which shows that the chain of
    // ticks has ended and not merely skipped one.
    for (int i = 0; i < 4; ++i)
    {
        PlatformUserTestAdvanceClock(32);
        Pump();
    }
    EXPECT_TRUE(DrawCalls().empty());
    EXPECT_TRUE(CallsOfKind(PLATFORM_CALL_SET_TIMER).empty());
}

TEST_F(Screen, GraphicsEndKillsTheFrontTimerAndTheHandlerThenDoesNothing)
{
    Start(320, 240, 32, true);
    ASSERT_EQ(ScreenSetDrawTarget(SCREEN_FRONT), 0);
    PlatformUserTestClearRecord();
    GraphicsEnd();
    const auto kills = CallsOfKind(PLATFORM_CALL_KILL_TIMER);
    ASSERT_FALSE(kills.empty());
    EXPECT_EQ(kills[0].Fields, static_cast<DWORD>(SCREEN_FRONT_TIMER_ID));
    PlatformUserTestClearRecord();
    // A tick may still arrive after graphics has ended. Called directly in that state, the handler
    // returns 0 and neither draws nor sets a timer again.
    EXPECT_EQ(ScreenOnFrontTimer(), 0);
    PlatformUserTestAdvanceClock(100);
    Pump();
    EXPECT_TRUE(DrawCalls().empty());
    EXPECT_TRUE(CallsOfKind(PLATFORM_CALL_SET_TIMER).empty());
}

namespace
{
// Shows that the replaced entry point was really called; the step list alone looks the same
// whether the module is absent or fails.
int g_D3D11Calls = 0;
HRESULT WINAPI FailingD3D11(void*, int, HMODULE, UINT, const void*, UINT, UINT, void**, void*, void**)
{
    ++g_D3D11Calls;
    return E_FAIL;
}
// Direct3DCreate9 reports failure with a null pointer, not with an HRESULT as D3D11CreateDevice
// does.
void* WINAPI FailingD3D9(UINT)
{
    return nullptr;
}
// The "app:" prefix tells the application's callbacks apart from the library's own steps in
// g_Steps.
void BeforeRelease(void*)
{
    g_Steps.push_back("app:before");
}
void AfterRestore(void*)
{
    g_Steps.push_back("app:after");
}
} // namespace

TEST_F(Screen, BackEndsAreTriedInOrderAndFallToTheSoftwareRenderer)
{
    Start(320, 240, 32, true);
    EXPECT_EQ(g_Steps, (std::vector<std::string>{"Direct3D11", "Direct3D9", "Software"}));
    EXPECT_EQ(g_Screen.BackendNumber, GRAPHICS_BACKEND_SOFTWARE);
    GraphicsEnd();

    // Modules that exist but cannot make a device are passed over the same way.
    PlatformOverrideEntry(u"d3d11.dll", "D3D11CreateDevice", reinterpret_cast<void*>(&FailingD3D11));
    PlatformOverrideEntry(u"d3d9.dll", "Direct3DCreate9", reinterpret_cast<void*>(&FailingD3D9));
    g_Steps.clear();
    ASSERT_EQ(GraphicsStart(), 0);
    EXPECT_EQ(g_D3D11Calls, 1);
    EXPECT_EQ(g_Steps, (std::vector<std::string>{"Direct3D11", "Direct3D9", "Software"}));
    GraphicsEnd();

    // The choice of back end is made inside GraphicsStart, so the request has to come before it.
    // The hardware back ends are then not even tried.
    ScreenSetSoftwareRenderer(1);
    g_Steps.clear();
    ASSERT_EQ(GraphicsStart(), 0);
    EXPECT_EQ(g_Steps, (std::vector<std::string>{"Software"}));
}

TEST_F(Screen, DeviceResetRunsItsStepsInOrderAndGraphsDrawTheSamePixels)
{
    Start(64, 64, 16, true);
    TestFileTree tree("screen", u'S');
    tree.Write("reset.bmp", MakeBmp24(16, 16, [](int x, int y) { return PatternColour(x, y, 5); }));
    const int handle = GraphLoadFileW(VuToApi(tree.Path("reset.bmp").c_str()));
    ASSERT_GE(handle, 0);
    ASSERT_EQ(GraphDraw(3, 3, handle, 0), 0);
    // The picture is saved after the first draw and compared after the same draw is repeated on
    // the reset device. The whole screen is compared, so both the reloaded graph and the pixels
    // around it have to match.
    const std::vector<uint32_t> before = TestPixels(g_Screen.MainImage);
    SetDeviceCallbacks(BeforeRelease, nullptr, AfterRestore, nullptr);
    g_Steps.clear();
    ASSERT_EQ(DeviceReset(0, 0, 0, 0, 0), 0);
    // The application's first callback runs before the device is released and its second after
    // everything has been restored, so it can let go of its own resources in time and rebuild them
    // on a working device.
    EXPECT_EQ(g_Steps,
              (std::vector<std::string>{"BeforeRelease", "app:before", "ReleaseDevice", "CreateDevice",
                                        "MaskRestore", "Restore", "AfterRestore", "app:after"}));
    ASSERT_EQ(GraphDraw(3, 3, handle, 0), 0);
    EXPECT_EQ(TestPixels(g_Screen.MainImage), before);
    EXPECT_NE(Log().find("グラフィックを復帰します"), std::string::npos);
}

int g_RestoreCalls = 0;
int CountingRestore()
{
    g_RestoreCalls++;
    return 0;
}

// An application's restore function replaces the reload of every graph; null puts it back.
TEST_F(Screen, DeviceResetRunsTheRestoreFunctionThatIsSet)
{
    Start(64, 64, 16, true);
    TestFileTree tree("screen", u'S');
    tree.Write("kept.bmp", MakeBmp24(8, 8, [](int x, int y) { return PatternColour(x, y, 2); }));
    ASSERT_GE(GraphLoadFileW(tree.Path("kept.bmp").c_str()), 0);
    ASSERT_EQ(SetRestoreFunction(CountingRestore), 0);
    g_RestoreCalls = 0;
    // The log only grows, so searching from this offset leaves out the lines written before the
    // first reset.
    const size_t logBefore = Log().size();
    ASSERT_EQ(DeviceReset(0, 0, 0, 0, 0), 0);
    EXPECT_EQ(g_RestoreCalls, 1);
    EXPECT_EQ(Log().find("グラフィックを復帰します", logBefore), std::string::npos)
        << "the graphs were reloaded";
    ASSERT_EQ(SetRestoreFunction(nullptr), 0);
    ASSERT_EQ(DeviceReset(0, 0, 0, 0, 0), 0);
    // The count stays at 1 through the second reset, while the log now shows the library's own
    // reload.
    EXPECT_EQ(g_RestoreCalls, 1);
    EXPECT_NE(Log().find("グラフィックを復帰します", logBefore), std::string::npos);
}

// Slot 0, surface 0, level 0 is the draw target; the other slots need a hardware back end.
TEST_F(Screen, RenderTargetSlotZeroIsTheDrawTarget)
{
    Start(64, 64, 16, true);
    ASSERT_EQ(ScreenSetRenderTarget(0, SCREEN_FRONT, 0, 0), 0);
    EXPECT_EQ(g_Screen.DrawTarget, SCREEN_FRONT);
    ASSERT_EQ(ScreenSetRenderTarget(0, SCREEN_BACK, 0, 0), 0);
    EXPECT_EQ(g_Screen.DrawTarget, SCREEN_BACK);
    // The refused calls ask for the front screen while the back screen is the target. A call that
    // failed but still switched the target would show in the last check.
    EXPECT_EQ(ScreenSetRenderTarget(1, SCREEN_FRONT, 0, 0), -1);
    EXPECT_EQ(ScreenSetRenderTarget(0, SCREEN_FRONT, 1, 0), -1);
    EXPECT_EQ(ScreenSetRenderTarget(0, SCREEN_FRONT, 0, 1), -1);
    EXPECT_EQ(g_Screen.DrawTarget, SCREEN_BACK);
}

TEST_F(Screen, UnchangedModeDoesNothingAndLogsNothing)
{
    Start(320, 240, 32, true);
    const size_t logSize = Log().size();
    PlatformUserTestClearRecord();
    // -1 keeps the current value. The record is checked for calls of any kind, not just drawing,
    // so even fetching a device context would fail the test.
    EXPECT_EQ(ScreenSetMode(-1, -1, -1, 0, -1), 0);
    EXPECT_EQ(Log().size(), logSize);
    EXPECT_EQ(PlatformUserTestRecordedCount(), 0);
}

TEST_F(Screen, FullRestartKeepsMarkedGraphsAndEndsOnTheFrontScreen)
{
    Start(320, 240, 32, true);
    // The setting is taken when a graph is made, not when the mode changes: it is back at 0 before
    // ScreenSetMode runs, yet the first graph survives and the second does not.
    g_GraphicsSettings.NotDeleteOnModeChange = 1;
    const int kept = GraphMake(4, 4, 0, 0);
    g_GraphicsSettings.NotDeleteOnModeChange = 0;
    const int dropped = GraphMake(4, 4, 0, 0);
    GraphFill(kept, 9, 8, 7, 255);
    ASSERT_EQ(ScreenSetMode(160, 120, 32, 0, 0), 0);
    EXPECT_EQ(g_Screen.Width, 160);
    EXPECT_EQ(g_Screen.MainImage.width, 160);
    EXPECT_EQ(ScreenGetTarget(), SCREEN_FRONT);
    EXPECT_EQ(GraphGetReady(dropped), nullptr);
    ASSERT_EQ(GraphDraw(0, 0, kept, 0), 0);
    EXPECT_EQ(ScreenGetPixel(0, 0), PackScreenColor(9, 8, 7));
    const std::string log = Log();
    EXPECT_NE(log.find("画面モード変更処理を開始します\r\n"), std::string::npos);
    EXPECT_NE(log.find("画面モード変更処理は正常に終了しました\r\n"), std::string::npos);
}

TEST_F(Screen, RefusedQuarterModeFallsToTheEmulationAndShowsThePictureDoubled)
{
    Start(640, 480, 32, false);
    PlatformUserTestScriptDisplayChange(DISP_CHANGE_BADMODE, 2); // 320 x 240 with and without CDS_FULLSCREEN
    ASSERT_EQ(ScreenSetMode(320, 240, 32, 0, 0), 0);
    EXPECT_EQ(g_Screen.Emulation320, 1);
    EXPECT_EQ(g_Screen.Width, 320);
    const auto changes = CallsOfKind(PLATFORM_CALL_CHANGE_DISPLAY_SETTINGS);
    // The record has not been cleared since Start, so the list also holds the change made there.
    // The last entry is the one that matters: the display ends at 640 x 480 while the screen stays
    // 320 x 240.
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes.back().X, 640);
    EXPECT_EQ(changes.back().Y, 480);
    ShapeDrawBox(0, 0, 320, 240, PackScreenColor(0, 0, 0), 1);
    // The single pixel (10, 10) must cover window pixels 20 and 21 in both directions, with black
    // again from 22.
    ShapeDrawBox(10, 10, 11, 11, PackScreenColor(255, 255, 0), 1);
    PlatformUserTestClearRecord();
    ASSERT_EQ(ScreenPresent(), 0);
    const auto calls = DrawCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (Call{STRETCH, 0, 0, 640, 480, 0, 0, 320, 240}));
    for (int y : {20, 21})
        for (int x : {20, 21})
            EXPECT_EQ(PlatformUserTestWindowPixel(g_TestWindow.Window, x, y), 0xFFFF00);
    EXPECT_EQ(PlatformUserTestWindowPixel(g_TestWindow.Window, 22, 22), 0);
}

TEST_F(Screen, EveryFallBackFailingReportsTheLastMessage)
{
    Start(640, 480, 32, false);
    // A count of -1 makes the refusal last, so each mode the fall-backs try is turned down as
    // well. The script is set back to success at the end so that clean-up can change the display.
    PlatformUserTestScriptDisplayChange(DISP_CHANGE_FAILED, -1);
    EXPECT_EQ(ScreenSetMode(800, 600, 32, 0, 0), -1);
    EXPECT_NE(Log().find("予期せぬ画面モード変更不能現象が起きました2\r\n"), std::string::npos);
    // After the last fall-back has failed, graphics is left ended, not running in the old mode.
    EXPECT_EQ(GraphicsIsStarted(), 0);
    PlatformUserTestScriptDisplayChange(DISP_CHANGE_SUCCESSFUL, 0);
}

TEST_F(Screen, FastModeChangeRefusesASizeLargerThanTheMonitor)
{
    PLATFORM_TEST_MONITOR monitor{};
    monitor.Rect = {0, 0, 800, 600};
    monitor.Bits = 32;
    monitor.Refresh = 60;
    // The monitor has to be described before Start, so that graphics starts with the 800 x 600
    // limit already in place.
    PlatformUserTestSetMonitors(&monitor, 1);
    Start(320, 240, 32, true);
    ScreenSetModeChangeKind(SCREEN_MODE_CHANGE_FAST);
    EXPECT_EQ(ScreenSetMode(1024, 768, 32, 0, 0), -1);
    // Unlike a failed full restart, a refusal here leaves the old screen in use, and the next,
    // smaller request succeeds from it.
    EXPECT_EQ(g_Screen.Width, 320);
    ASSERT_EQ(ScreenSetMode(400, 300, 32, 0, 0), 0);
    EXPECT_EQ(g_Screen.Width, 400);
    EXPECT_EQ(g_Screen.MainImage.width, 400);
}

TEST_F(Screen, DeactivationReleasesTheDisplayAndReactivationRestoresIt)
{
    Start(320, 240, 32, false);
    PlatformUserTestClearRecord();
    ASSERT_EQ(ScreenReleaseDisplay(), 0);
    auto changes = CallsOfKind(PLATFORM_CALL_CHANGE_DISPLAY_SETTINGS);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].Fields, 0u);
    EXPECT_EQ(ScreenPresent(), -1); // nothing is shown on the desktop's mode
    PlatformUserTestClearRecord();
    ASSERT_EQ(ScreenRestoreDisplay(), 0);
    changes = CallsOfKind(PLATFORM_CALL_CHANGE_DISPLAY_SETTINGS);
    ASSERT_EQ(changes.size(), 1u);
    // Restoring sets the screen's own mode again, not the desktop's.
    EXPECT_EQ(changes[0].X, 320);
    const auto calls = DrawCalls();
    ASSERT_EQ(calls.size(), 2u); // cleared, then shown
    EXPECT_EQ(calls[0].Kind, RECTANGLE);
}

TEST_F(Screen, InPlaceModeChangeDeletesGraphsAndResetsTheState)
{
    Start(320, 240, 32, true);
    const int graph = GraphMake(4, 4, 0, 0);
    // Blend, brightness and clip area are first moved away from their defaults, so the values
    // checked below can only come from the reset. The clip area must also follow the new size, 400
    // x 300, and not return to 320 x 240.
    StateSetBlend(2, 100);
    StateSetBright(10, 20, 30);
    StateSetClipArea(5, 5, 50, 50);
    ScreenSetModeChangeKind(SCREEN_MODE_CHANGE_IN_PLACE);
    ASSERT_EQ(ScreenSetMode(400, 300, 32, 0, 0), 0);
    EXPECT_EQ(GraphGetReady(graph), nullptr);
    EXPECT_EQ(ScreenGetTarget(), SCREEN_FRONT);
    EXPECT_EQ(g_RenderState.BlendMode, 0);
    EXPECT_EQ(g_RenderState.BlendParam, 255);
    EXPECT_EQ(g_RenderState.BrightColor, 0xFFFFFFu);
    EXPECT_EQ(g_RenderState.ClipRight, 400);
    EXPECT_EQ(g_RenderState.ClipBottom, 300);
    EXPECT_EQ(g_Screen.MainImage.width, 400);
}

TEST_F(Screen, WindowModeFillsTheClientOutsideThePictureWithTheBackgroundColour)
{
    Start(320, 240, 32, true, 400, 300); // a client larger than the screen
    ScreenSetBackgroundColor(10, 20, 30, 1);
    PlatformUserTestClearRecord();
    ASSERT_EQ(ScreenPresent(), 0);
    // The client outside the picture is filled as two strips that do not overlap: the right one is
    // 400 - 320 = 80 wide over the full height of 300, the lower one 300 - 240 = 60 high and only
    // as wide as the picture.
    EXPECT_EQ(DrawCalls(), (std::vector<Call>{{SET_BITS, 0, 0, 320, 240, 0, 0, 320, 240},
                                              {PLATFORM_CALL_FILL_RECT, 320, 0, 80, 300, 0, 0, 0, 0},
                                              {PLATFORM_CALL_FILL_RECT, 0, 240, 320, 60, 0, 0, 0, 0}}));
    const auto fills = CallsOfKind(PLATFORM_CALL_FILL_RECT);
    ASSERT_EQ(fills.size(), 2u);
    // The recorded colour has red in the highest byte: 10, 20 and 30 become 0A, 14 and 1E.
    EXPECT_EQ(fills[0].Color, 0x0A141E);
    EXPECT_EQ(PlatformUserTestWindowPixel(g_TestWindow.Window, 350, 10), 0x0A141E);
}
