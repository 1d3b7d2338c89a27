// Keyboard state from the Win32 key table, the key questions and the pad formulas.
#include "PlatformTest.h"
#include "VuInput.h"
#include "VuLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace
{
// Indexed by Win32 virtual key: 0x80 means held and 0x01 means toggled on. The fixture clears it
// before each test, and Press writes single entries.
BYTE g_ScriptedKeys[256];

BOOL WINAPI ScriptedKeyboardState(BYTE* keys)
{
    std::memcpy(keys, g_ScriptedKeys, 256);
    return TRUE;
}

// Runs the started library on a scripted key table. Pressed keys stay held until the next SetUp,
// so presses within one test add up.
class InputKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTestResetAll();
        std::memset(g_ScriptedKeys, 0, sizeof(g_ScriptedKeys));
        // This assignment wipes the whole state, so the keyboard hook and the settings have to
        // follow it, and InputStart has to follow them.
        g_Input = INPUT_STATE{};
        g_Input.Platform.GetKeyboardState = ScriptedKeyboardState;
        g_Input.Settings.NoXInput = 1;
        ASSERT_EQ(InputStart(), 0);
    }
    void TearDown() override
    {
        // The library ends while g_Input still holds what the start put there; clearing the state
        // first would lose it.
        InputEnd();
        g_Input = INPUT_STATE{};
        PlatformTestResetAll();
    }
    void Press(int virtualKey, BYTE value = 0x80)
    {
        g_ScriptedKeys[virtualKey] = value;
        g_Input.KeyboardRefreshed = 0; // read again within the same millisecond
    }
};
} // namespace

TEST(InputKeyTable, EveryVirtualKeyMapsToItsKeyCode)
{
    const std::vector<std::pair<int, int>> pairs = {
        {0x41, 0x1e}, {0x42, 0x30}, {0x43, 0x2e}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22},
        {0x48, 0x23}, {0x49, 0x17}, {0x4a, 0x24}, {0x4b, 0x25}, {0x4c, 0x26}, {0x4d, 0x32}, {0x4e, 0x31},
        {0x4f, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1f}, {0x54, 0x14}, {0x55, 0x16},
        {0x56, 0x2f}, {0x57, 0x11}, {0x58, 0x2d}, {0x59, 0x15}, {0x5a, 0x2c}, {0x30, 0x0b}, {0x31, 0x02},
        {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09},
        {0x39, 0x0a}, {0x25, 0xcb}, {0x26, 0xc8}, {0x27, 0xcd}, {0x28, 0xd0}, {0xbb, 0x27}, {0xba, 0x92},
        {0xdb, 0x1a}, {0xdd, 0x1b}, {0xc0, 0x91}, {0xe2, 0x2b}, {0xbc, 0x33}, {0xde, 0x90}, {0xbd, 0x0c},
        {0xdc, 0x7d}, {0xbe, 0x34}, {0xbf, 0x35}, {0x2e, 0xd3}, {0x1b, 0x01}, {0x20, 0x39}, {0x08, 0x0e},
        {0x09, 0x0f}, {0x0d, 0x1c}, {0x90, 0x45}, {0x60, 0x52}, {0x61, 0x4f}, {0x62, 0x50}, {0x63, 0x51},
        {0x64, 0x4b}, {0x65, 0x4c}, {0x66, 0x4d}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6a, 0x37},
        {0x6b, 0x4e}, {0x6d, 0x4a}, {0x6e, 0x53}, {0x6f, 0xb5}, {0x0d, 0x9c}, {0xa0, 0x2a}, {0xa1, 0x36},
        {0xa2, 0x1d}, {0xa3, 0x9d}, {0x21, 0xc9}, {0x22, 0xd1}, {0x23, 0xcf}, {0x24, 0xc7}, {0x2d, 0xd2},
        {0xa4, 0x38}, {0xa5, 0xb8}, {0x91, 0x46}, {0x5d, 0xdd}, {0x14, 0x3a}, {0x2c, 0xb7}, {0x13, 0xc5},
        {0x5b, 0xdb}, {0x5c, 0xdc}, {0xf4, 0x94}, {0x1c, 0x79}, {0x1d, 0x7b}, {0xf2, 0x70}, {0x70, 0x3b},
        {0x71, 0x3c}, {0x72, 0x3d}, {0x73, 0x3e}, {0x74, 0x3f}, {0x75, 0x40}, {0x76, 0x41}, {0x77, 0x42},
        {0x78, 0x43}, {0x79, 0x44}, {0x7a, 0x57}, {0x7b, 0x58},
    };
    // Guards the table itself: a row lost in an edit would otherwise go unnoticed, since the loop
    // checks just the rows it finds.
    ASSERT_EQ(pairs.size(), 109u);
    for (const auto& [vk, code] : pairs)
    {
        // A new zeroed table for each row, so the count of set codes below belongs to this one
        // key.
        BYTE win32[256] = {};
        uint8_t state[256], mouse[5];
        win32[vk] = 0x80;
        InputKeyStateFromWin32(win32, state, mouse);
        EXPECT_EQ(state[code], 0x80) << std::hex << vk;
        int set = 0;
        for (int i = 0; i < 256; i++)
            set += state[i] != 0;
        // 0x0d has two rows, for 0x1c and 0x9c. Either row finds both codes set, which is why the
        // count is 2 there.
        EXPECT_EQ(set, vk == 0x0d ? 2 : 1) << std::hex << vk; // Enter sets both Enter codes
    }
}

TEST(InputKeyTable, ToggleBitAndMouseButtonsStayOutOfTheKeyState)
{
    BYTE win32[256] = {};
    win32[VK_CAPITAL] = 0x01; // caps lock toggled on, not held
    win32[VK_NUMLOCK] = 0x01;
    win32[VK_LBUTTON] = 0x80;
    // Held and toggled together: the result is 0x80, so the toggle bit is dropped for mouse
    // buttons as well.
    win32[VK_XBUTTON2] = 0x81;
    uint8_t state[256], mouse[5];
    InputKeyStateFromWin32(win32, state, mouse);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(state[i], 0) << i;
    EXPECT_EQ(mouse[0], 0x80);
    EXPECT_EQ(mouse[1], 0);
    EXPECT_EQ(mouse[4], 0x80);
}

TEST_F(InputKeys, IsKeyDownReadsTheWin32TableAndRefusesBadCodes)
{
    EXPECT_EQ(IsKeyDown(0x1e), 0);
    Press('A');
    EXPECT_EQ(IsKeyDown(0x1e), 1);
    // A is still held here, so these zeros come from refusing the code and not from an empty
    // table. 256 is the first code past the end.
    for (int code : {-1, 256, 0x7FFFFFFF, -0x7FFFFFFF})
        EXPECT_EQ(IsKeyDown(code), 0) << code;
}

TEST_F(InputKeys, PadInputMergesTheDefaultKeyMap)
{
    // No pad exists: a pad number alone reads 0, the key map still answers.
    EXPECT_EQ(GetPadInput(1), 0);
    // 0x1001 is pad number 1 plus the key flag 0x1000.
    EXPECT_EQ(GetPadInput(0x1001), 0);
    Press(VK_DOWN);
    EXPECT_EQ(GetPadInput(0x1001), PAD_INPUT_DOWN);
    // Pad number 0 with the key flag answers from the same map as pad 1.
    EXPECT_EQ(GetPadInput(0x1000), PAD_INPUT_DOWN);
    Press('Z');
    EXPECT_EQ(GetPadInput(0x1001), PAD_INPUT_DOWN | (1 << 4));
    Press(VK_SPACE);
    EXPECT_EQ(GetPadInput(0x1001), PAD_INPUT_DOWN | (1 << 4) | (1 << 13));
    // The three keys are still held; without the key flag they do not count.
    EXPECT_EQ(GetPadInput(1), 0);
    // Out-of-range pad numbers with the key flag neither crash nor read beyond the map.
    for (int type : {0x1000 + 17, 0x1000 + 0xFFF, 0x1000 | 0x7FFF0000, -1})
        EXPECT_EQ(GetPadInput(type), 0) << type;
}

TEST_F(InputKeys, KeyMapSettersTakeOnlyRealKeyCodes)
{
    // Pad 2, input 0, slot 0, key code 0x1e (A). Input 0 is bit 0 of the pad word, PAD_INPUT_DOWN.
    EXPECT_EQ(SetPadKeyMap(2, 0, 0, 0x1e), 0);
    Press('A');
    EXPECT_EQ(GetPadInput(0x1002), PAD_INPUT_DOWN);
    // Each of these four calls has one argument just past its range: key code 256, pad 17, input
    // 32, slot 4.
    EXPECT_EQ(SetPadKeyMap(2, 0, 0, 256), -1);
    EXPECT_EQ(SetPadKeyMap(17, 0, 0, 1), -1);
    EXPECT_EQ(SetPadKeyMap(1, 32, 0, 1), -1);
    EXPECT_EQ(SetPadKeyMap(1, 0, 4, 1), -1);
}

TEST(InputPadFormulas, ThumbEdgesAndDeadZone)
{
    const int dz = INPUT_DEFAULT_DEAD_ZONE; // d = 11,468
    struct CASE
    {
        int Value, Expected;
    };
    // The rows fit (|value| - 11468) * 1000 / 21299, rounded toward 0, with 21299 = 32767 - 11468.
    // 22117 gives 10649000 / 21299 = 499, and 32766 gives 999. -32768 comes to just over 1000 and
    // still reads -1000.
    const CASE cases[] = {{-32768, -1000}, {32767, 1000}, {0, 0},          {11468, 0},   {-11468, 0},
                          {11469, 0},      {32766, 999},  {-32767, -1000}, {22117, 499}, {-22118, -500}};
    for (const CASE& c : cases)
        EXPECT_EQ(InputScaleThumb(c.Value, dz), c.Expected) << c.Value;
    // A dead zone at or past full deflection never divides by 0.
    EXPECT_EQ(InputScaleThumb(30000, 65536), InputScaleThumb(30000, INPUT_DEAD_ZONE_MAX));
    EXPECT_EQ(InputScaleThumb(30000, 0x7FFFFFFF), InputScaleThumb(30000, INPUT_DEAD_ZONE_MAX));
}

TEST(InputPadFormulas, TriggersAndHat)
{
    // Past the dead zone 166 steps remain (255 - 89). 172 is 83 of them, so it gives 83 * 1000 /
    // 166 = 500. The two triggers share one axis and cancel each other out.
    const int dz = INPUT_DEFAULT_DEAD_ZONE; // d8 = 89
    EXPECT_EQ(InputScaleTrigger(0, 0, dz), 0);
    EXPECT_EQ(InputScaleTrigger(89, 89, dz), 0);
    EXPECT_EQ(InputScaleTrigger(255, 0, dz), 1000);
    EXPECT_EQ(InputScaleTrigger(0, 255, dz), -1000);
    EXPECT_EQ(InputScaleTrigger(255, 255, dz), 0);
    EXPECT_EQ(InputScaleTrigger(172, 0, dz), 500);
    EXPECT_EQ(InputScaleTrigger(255, 0, 0x7FFFFFFF), InputScaleTrigger(255, 0, INPUT_DEAD_ZONE_MAX));
    // The bits are 1 up, 2 down, 4 left, 8 right; angles are hundredths of a degree clockwise from
    // up. Up and right (0x9) give 4500. Opposite directions together, such as 0x3, give -1, the
    // same as nothing pressed.
    const std::pair<WORD, int> hats[] = {{0x0, -1},    {0x1, 0},     {0x9, 4500},  {0x8, 9000},
                                         {0xA, 13500}, {0x2, 18000}, {0x6, 22500}, {0x4, 27000},
                                         {0x5, 31500}, {0x3, -1},    {0xC, -1},    {0xF, -1}};
    for (const auto& [buttons, pov] : hats)
        EXPECT_EQ(InputXInputPov(buttons), pov) << buttons;
}

TEST(InputPadFormulas, XInputStateAndPadWord)
{
    XINPUT_GAMEPAD pad = {};
    pad.sThumbLX = -32768;
    // The sign turns over: a positive XInput Y is up, while up in JOYPAD_STATE is negative.
    pad.sThumbLY = 32767; // up
    pad.wButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_RIGHT_THUMB | XINPUT_GAMEPAD_DPAD_RIGHT;
    JOYPAD_STATE state;
    InputXInputToState(&pad, INPUT_DEFAULT_DEAD_ZONE, &state);
    EXPECT_EQ(state.X, -1000);
    EXPECT_EQ(state.Y, -1000);
    EXPECT_EQ(state.Buttons[0], 0x80);
    EXPECT_EQ(state.Buttons[9], 0x80);
    EXPECT_EQ(state.Buttons[1], 0);
    EXPECT_EQ(state.Pov[0], 9000);
    EXPECT_EQ(state.Pov[1], -1);
    // The stick gives left and up and the hat gives right, so left and right are both set. Button
    // 0 lands on bit 4 and button 9 on bit 13.
    EXPECT_EQ(InputPadWordFromState(&state),
              PAD_INPUT_LEFT | PAD_INPUT_UP | PAD_INPUT_RIGHT | (1 << 4) | (1 << 13));
    const int povWords[][2] = {{0, 8},     {4500, 12}, {9000, 4},   {13500, 5}, {18000, 1},
                               {22500, 3}, {27000, 2}, {31500, 10}, {-1, 0}};
    for (const auto& entry : povWords)
    {
        // The other hats stay 0 here, which as an angle would mean up. The expected words lack
        // that bit, so the word depends on the first hat alone.
        JOYPAD_STATE s = {};
        s.Pov[0] = entry[0];
        EXPECT_EQ(InputPadWordFromState(&s), entry[1]) << entry[0];
    }
}

TEST(InputPadFormulas, MultimediaJoystickAxis)
{
    const int dz = INPUT_DEFAULT_DEAD_ZONE; // h = 11,468
    EXPECT_EQ(InputScaleJoystickAxis(0, dz), -1000);
    EXPECT_EQ(InputScaleJoystickAxis(0x7FFF, dz), 0);
    // The top raw value counts as full deflection; the formula used for 0xC000 below would give
    // 21299000 / 21300 = 999.
    EXPECT_EQ(InputScaleJoystickAxis(0xFFFF, dz), 1000);
    EXPECT_EQ(InputScaleJoystickAxis(0x8000, dz), 0);
    EXPECT_EQ(InputScaleJoystickAxis(0x8000 - 11468, dz), 0);
    // One step from the end: 21299 * 1000 / 21300 = 999, so -999.
    EXPECT_EQ(InputScaleJoystickAxis(1, dz), -((0x8000 - 11468 - 1) * 1000 / (0x8000 - 11468)));
    // In numbers: (37684000 - 32768000) / 21300 = 230.
    EXPECT_EQ(InputScaleJoystickAxis(0xC000, dz),
              static_cast<int>(((0xC000 - 11468) * 1000LL - 32768000) / (0x8000 - 11468)));
    EXPECT_EQ(InputScaleJoystickAxis(0xFFFE, 0x7FFFFFFF),
              InputScaleJoystickAxis(0xFFFE, INPUT_DEAD_ZONE_MAX));
}
