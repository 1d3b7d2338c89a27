// The sizing rule of WM_SIZING: the client keeps the screen's aspect ratio with the side that is
// dragged (or the relatively larger one at a corner) driving, within the monitor, the minimum
// and maximum sizes and the 16-pixel floor; with a kept or requested client size only the limits
// apply. The dragged edges move, the others stay.

#include "VuWindow.h"

#include <gtest/gtest.h>

namespace
{
constexpr int FRAME_W = 8, FRAME_H = 31;
constexpr RECT ORIGIN = {100, 100, 100 + 640 + FRAME_W, 100 + 480 + FRAME_H};

struct SizingCase
{
    const char* Name;
    int Edge;
    int ProposedClientWidth, ProposedClientHeight; // the dragged edges move by the difference
    int KeepSize;
    int MinWidth, MinHeight; // 0: not set
    int MaxWidth, MaxHeight;
    int WantWidth, WantHeight;
    double WantRate; // 0: the rates stay at 1
};

RECT Proposed(int edge, int clientWidth, int clientHeight)
{
    RECT r = ORIGIN;
    int w = clientWidth + FRAME_W, h = clientHeight + FRAME_H;
    bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
    bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
    if (left)
        r.left = r.right - w;
    else
        r.right = r.left + w;
    if (top)
        r.top = r.bottom - h;
    else
        r.bottom = r.top + h;
    return r;
}

WINDOW_SIZING_INPUT Input(const SizingCase& c)
{
    WINDOW_SIZING_INPUT in = {};
    in.Edge = c.Edge;
    in.Proposed = Proposed(c.Edge, c.ProposedClientWidth, c.ProposedClientHeight);
    in.FrameWidth = FRAME_W;
    in.FrameHeight = FRAME_H;
    in.MonitorWidth = 1920;
    in.MonitorHeight = 1080;
    in.ScreenWidth = 640;
    in.ScreenHeight = 480;
    in.ExtendRateX = 1.0;
    in.ExtendRateY = 1.0;
    in.KeepSize = c.KeepSize;
    in.MinSizeSet = c.MinWidth > 0;
    in.MinWidth = c.MinWidth;
    in.MinHeight = c.MinHeight;
    in.MaxSizeSet = c.MaxWidth > 0;
    in.MaxWidth = c.MaxWidth;
    in.MaxHeight = c.MaxHeight;
    return in;
}

class Sizing : public ::testing::TestWithParam<SizingCase>
{
};
} // namespace

TEST_P(Sizing, ClientSizeAndMovedEdges)
{
    const SizingCase& c = GetParam();
    WINDOW_SIZING_INPUT in = Input(c);
    WINDOW_SIZING_RESULT out;
    ASSERT_EQ(WindowComputeSizing(&in, &out), 0);
    EXPECT_EQ(out.ClientWidth, c.WantWidth);
    EXPECT_EQ(out.ClientHeight, c.WantHeight);
    // The result is the wanted client size plus the frame, anchored at the edges not dragged.
    RECT want = Proposed(c.Edge, c.WantWidth, c.WantHeight);
    EXPECT_EQ(out.Window.left, want.left);
    EXPECT_EQ(out.Window.top, want.top);
    EXPECT_EQ(out.Window.right, want.right);
    EXPECT_EQ(out.Window.bottom, want.bottom);
    if (c.WantRate > 0)
    {
        EXPECT_DOUBLE_EQ(out.ExtendRateX, c.WantRate);
        EXPECT_DOUBLE_EQ(out.ExtendRateY, c.WantRate);
    }
    else
    {
        EXPECT_DOUBLE_EQ(out.ExtendRateX, 1.0);
        EXPECT_DOUBLE_EQ(out.ExtendRateY, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Window, Sizing,
    ::testing::Values(
        // The dragged side drives and the other follows 640:480.
        SizingCase{"RightEdgeDerivesHeight", WMSZ_RIGHT, 800, 480, 0, 0, 0, 0, 0, 800, 600, 1.25},
        SizingCase{"LeftEdgeMovesLeft", WMSZ_LEFT, 320, 480, 0, 0, 0, 0, 0, 320, 240, 0.5},
        SizingCase{"BottomEdgeDerivesWidth", WMSZ_BOTTOM, 640, 240, 0, 0, 0, 0, 0, 320, 240, 0.5},
        SizingCase{"TopEdgeMovesTop", WMSZ_TOP, 640, 600, 0, 0, 0, 0, 0, 800, 600, 1.25},
        // At a corner the relatively larger side drives.
        SizingCase{"CornerWidthLarger", WMSZ_BOTTOMRIGHT, 1000, 500, 0, 0, 0, 0, 0, 1000, 750, 1000.0 / 640},
        SizingCase{"CornerHeightLarger", WMSZ_TOPLEFT, 700, 720, 0, 0, 0, 0, 0, 960, 720, 1.5},
        // The monitor bounds both sides; the ratio still holds.
        SizingCase{"MonitorLimits", WMSZ_RIGHT, 3000, 480, 0, 0, 0, 0, 0, 1398, 1049, 1398.0 / 640},
        // Limits: a derived side that breaks one is set to it and the other derived again.
        SizingCase{"MinimumSize", WMSZ_LEFT, 200, 480, 0, 320, 240, 0, 0, 320, 240, 0.5},
        SizingCase{"MaximumSize", WMSZ_BOTTOM, 640, 700, 0, 0, 0, 800, 800, 800, 600, 1.25},
        // Below 16 pixels the smaller side becomes 16.
        SizingCase{"SixteenPixelFloor", WMSZ_RIGHT, 4, 480, 0, 0, 0, 0, 0, 21, 16, 21.0 / 640},
        // Kept or requested size: only the limits (16 x 16 .. screen x rates), rates unchanged.
        SizingCase{"KeepSizeUpToScreen", WMSZ_RIGHT, 2000, 480, 1, 0, 0, 0, 0, 640, 480, 0},
        SizingCase{"KeepSizeFreeBelow", WMSZ_BOTTOMLEFT, 500, 300, 1, 0, 0, 0, 0, 500, 300, 0},
        SizingCase{"KeepSizeFloor", WMSZ_TOP, 640, 3, 1, 0, 0, 0, 0, 640, 16, 0},
        SizingCase{"KeepSizeMinimum", WMSZ_LEFT, 100, 480, 1, 200, 100, 0, 0, 200, 480, 0},
        SizingCase{"KeepSizeMaximum", WMSZ_BOTTOMRIGHT, 640, 480, 1, 0, 0, 600, 400, 600, 400, 0}),
    [](const ::testing::TestParamInfo<SizingCase>& info) { return std::string(info.param.Name); });

TEST(WindowSizing, ContradictoryLimitsEnd)
{
    // A maximum narrower than the minimum's aspect: the limits win and the computation ends.
    SizingCase c = {"", WMSZ_BOTTOMRIGHT, 900, 900, 0, 500, 500, 520, 2000, 0, 0, 0};
    WINDOW_SIZING_INPUT in = Input(c);
    WINDOW_SIZING_RESULT out;
    ASSERT_EQ(WindowComputeSizing(&in, &out), 0);
    EXPECT_GE(out.ClientWidth, 500);
    EXPECT_LE(out.ClientWidth, 520);
    EXPECT_GE(out.ClientHeight, 500);
}

TEST(WindowSizing, RefusesBadInput)
{
    SizingCase c = {"", WMSZ_RIGHT, 800, 480, 0, 0, 0, 0, 0, 0, 0, 0};
    WINDOW_SIZING_INPUT in = Input(c);
    WINDOW_SIZING_RESULT out;
    in.Edge = 0;
    EXPECT_EQ(WindowComputeSizing(&in, &out), -1);
    in.Edge = 9;
    EXPECT_EQ(WindowComputeSizing(&in, &out), -1);
    in = Input(c);
    in.ScreenWidth = 0;
    EXPECT_EQ(WindowComputeSizing(&in, &out), -1);
}
