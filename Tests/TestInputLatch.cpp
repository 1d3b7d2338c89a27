// Presses shorter than a frame: a key or button pressed and released between two reads (one
// pump takes both messages) is seen once by each kind of read, on the Win32 key-state path and
// on DirectInput's keyboard and mouse. Only presses on the client area of the active window
// count, and a held key's repeats are no new press.
#include "TestPadsLibrary.h"

#include <SDL2/SDL.h>

namespace
{
struct PATH_CASE
{
    const char* Name;
    bool DirectInput; // the keyboard and mouse devices rather than the Win32 key state
};

const PATH_CASE g_Paths[] = {{"Win32KeyState", false}, {"DirectInputDevices", true}};

class InputLatch : public PadsLibraryFixture, public ::testing::WithParamInterface<PATH_CASE>
{
protected:
    InputLatch() : PadsLibraryFixture("inputlatch", "VuTestInputLatch") {}
    void Start()
    {
        SetDirectInputOnNewWindows(GetParam().DirectInput ? 1 : 0);
        ASSERT_EQ(StartLibrary(), 0);
        Window = WindowGetHandle();
        ASSERT_NE(Window, nullptr);
        ASSERT_TRUE(WindowIsActive());
        ASSERT_EQ(InputUsesWin32Keyboard(), !GetParam().DirectInput);
        if (GetParam().DirectInput)
        {
            ASSERT_NE(g_Input.MouseDevice, nullptr) << Log();
        }
    }
    // Down and up arrive before the next read, as from a quick tap: one pump takes both.
    void TapKey(int scancode)
    {
        PlatformUserTestKey(Window, scancode, true, 0);
        PlatformUserTestKey(Window, scancode, false, 0);
        ASSERT_EQ(PumpMessages(), 0);
    }
    void Click(int sdlButton, int x, int y)
    {
        PlatformUserTestMouseButton(Window, sdlButton, true, x, y);
        PlatformUserTestMouseButton(Window, sdlButton, false, x, y);
        ASSERT_EQ(PumpMessages(), 0);
    }
    // Button messages as the platform sends them to a window that holds the capture, wherever
    // the pointer is.
    void CapturedClick(int x, int y)
    {
        const LPARAM at =
            MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y)));
        PostMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(Window, WM_LBUTTONUP, 0, at);
        ASSERT_EQ(PumpMessages(), 0);
    }
    static bool KeyStateShows(int code)
    {
        uint8_t keys[256];
        return GetKeyStateAll(keys) == 0 && (keys[code] & 0x80) != 0;
    }
};

void PrintTo(const PATH_CASE& path, std::ostream* out)
{
    *out << path.Name;
}

std::string PathName(const ::testing::TestParamInfo<PATH_CASE>& info)
{
    return info.param.Name;
}
} // namespace

TEST_P(InputLatch, KeyTappedWithinOnePumpIsSeenOnceByEachKindOfRead)
{
    Start();
    struct KEY_CASE
    {
        int Scancode;
        int Code;
    };
    // Plain, extended, sided and system (WM_SYSKEYDOWN) keys.
    const KEY_CASE keys[] = {{SDL_SCANCODE_A, 0x1E},     {SDL_SCANCODE_SPACE, 0x39},
                             {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_RSHIFT, 0x36},
                             {SDL_SCANCODE_RCTRL, 0x9D}, {SDL_SCANCODE_F10, 0x44}};
    for (const KEY_CASE& key : keys)
    {
        SCOPED_TRACE(key.Code);
        TapKey(key.Scancode);
        // The device states have lost the press already.
        ASSERT_EQ(g_Input.KeyState[key.Code], 0);
        EXPECT_EQ(IsAnyInputDown(1), key.Code);
        EXPECT_EQ(IsAnyInputDown(1), 0);
        EXPECT_EQ(IsKeyDown(key.Code), 1);
        EXPECT_EQ(IsKeyDown(key.Code), 0);
        EXPECT_TRUE(KeyStateShows(key.Code));
        EXPECT_FALSE(KeyStateShows(key.Code));
    }

    // The pad word through the key map has not asked yet: it still has every mapped key tapped
    // above (A is button 3, bit 7; right is bit 2; space bit 13), once.
    EXPECT_EQ(GetPadInput(0x1001), PAD_INPUT_RIGHT | (1 << 7) | (1 << 13));
    EXPECT_EQ(GetPadInput(0x1001), 0);
    // One read of the map takes a key for every bit it is mapped to.
    ASSERT_EQ(SetPadKeyMap(1, 20, 0, 0x39), 0);
    TapKey(SDL_SCANCODE_SPACE);
    EXPECT_EQ(GetPadInput(0x1001), (1 << 13) | (1 << 20));
    EXPECT_EQ(GetPadInput(0x1001), 0);
    EXPECT_EQ(IsAnyInputDown(1), 0x39); // the other kinds still have it
}

TEST_P(InputLatch, HeldKeyReadsDownUntilReleasedAndItsRepeatsAreNoNewPress)
{
    Start();
    PlatformUserTestKey(Window, SDL_SCANCODE_SPACE, true, 0);
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(IsKeyDown(0x39), 1);
    EXPECT_EQ(IsKeyDown(0x39), 1);
    // The platform's auto-repeat: WM_KEYDOWN again, with the key already down (bit 30).
    PostMessageW(Window, WM_KEYDOWN, VK_SPACE, 1 | (0x39 << 16) | (LPARAM{1} << 30));
    PlatformUserTestKey(Window, SDL_SCANCODE_SPACE, false, 0);
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(IsKeyDown(0x39), 0);
    EXPECT_EQ(IsAnyInputDown(1), 0x39); // its first read since the press
    EXPECT_EQ(IsAnyInputDown(1), 0);
}

TEST_P(InputLatch, ClickWithinOnePumpIsSeenOnceByEachKindOfRead)
{
    Start();
    struct BUTTON_CASE
    {
        int SdlButton;
        int Bit;
    };
    for (const BUTTON_CASE& button : {BUTTON_CASE{SDL_BUTTON_LEFT, 1}, BUTTON_CASE{SDL_BUTTON_RIGHT, 2},
                                      BUTTON_CASE{SDL_BUTTON_MIDDLE, 4}})
    {
        SCOPED_TRACE(button.Bit);
        Click(button.SdlButton, 10, 10);
        EXPECT_EQ(GetMouseButtons(), button.Bit);
        EXPECT_EQ(GetMouseButtons(), 0);
        EXPECT_EQ(IsAnyInputDown(4), -1);
        EXPECT_EQ(IsAnyInputDown(4), 0);
    }
    // The press counts where it happened, wherever the pointer went afterwards.
    Click(SDL_BUTTON_LEFT, 0, 0);
    PlatformUserTestMouseMove(Window, 5000, 5000);
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(IsAnyInputDown(7), -1);
    EXPECT_EQ(IsAnyInputDown(7), 0);
}

TEST_P(InputLatch, ClickOutsideTheClientAreaOrWhileInactiveDoesNotCount)
{
    Start();
    RECT client = {};
    ASSERT_EQ(WindowGetClientRect(&client), 0);
    const int width = client.right - client.left, height = client.bottom - client.top;
    for (const POINT& outside : {POINT{-1, 10}, POINT{10, -1}, POINT{width, 10}, POINT{10, height}})
    {
        SCOPED_TRACE(testing::Message() << outside.x << "," << outside.y);
        CapturedClick(outside.x, outside.y);
        EXPECT_EQ(g_Input.ClickLog.Count, 2); // the window did hear it
        ClearMouseClickLog();
        EXPECT_EQ(IsAnyInputDown(4), 0);
        EXPECT_EQ(GetMouseButtons(), 0);
    }
    CapturedClick(width - 1, height - 1);
    EXPECT_EQ(IsAnyInputDown(4), -1);

    // While another window has the focus (running on, so that the reads do not wait for it).
    SetAlwaysRun(1);
    PlatformUserTestFocus(Window, false);
    ASSERT_EQ(PumpMessages(), 0);
    ASSERT_FALSE(WindowIsActive());
    Click(SDL_BUTTON_LEFT, 10, 10);
    EXPECT_EQ(GetMouseButtons(), 0);
    EXPECT_EQ(IsAnyInputDown(4), 0);
    SetAlwaysRun(0);
}

TEST_P(InputLatch, ActivationChangeDropsPressesNotYetRead)
{
    Start();
    TapKey(SDL_SCANCODE_A);
    Click(SDL_BUTTON_LEFT, 10, 10);
    PlatformUserTestFocus(Window, false);
    PlatformUserTestFocus(Window, true);
    ASSERT_EQ(PumpMessages(), 0);
    ASSERT_TRUE(WindowIsActive());
    EXPECT_EQ(IsAnyInputDown(7), 0);
    EXPECT_EQ(IsKeyDown(0x1E), 0);
    EXPECT_EQ(GetMouseButtons(), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, InputLatch, ::testing::ValuesIn(g_Paths), PathName);
