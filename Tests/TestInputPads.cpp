// The library's pads through the platform's stand-ins, with SDL virtual devices and the library
// started headless: how many pads are counted (a controller once, never a 17th), what a pad
// pulled out mid-deflection reads, the thumb, trigger, hat and button tables at their edges for
// controllers and plain joysticks, vibration from power to motor values and its stop when the
// window goes inactive, and the key map with no pad at all.
//
// Two ways in: with DirectInput as the platform supplies it, and with its class gone (the
// library falls back to the multimedia joysticks). The tables run on the path that reads each
// kind of device: XInput for controllers, the joystick calls for plain joysticks.

#include "TestPadsLibrary.h"
#include "Win32Ole.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

// Feeds virtual devices into the started library and checks what its pad calls answer. Each test
// adds its devices before Start, sets raw axes, hats and buttons on the virtual device, and reads
// them back through GetPadInput, GetJoypadState or, for rumble, the motor values the device last
// received. The parameterised suite repeats its tests with DirectInput present and hidden, while
// the plain fixture holds the value tables and vibration tests. Table rows run on one started
// library and one device, so whatever a table leaves pressed or deflected has to be put back
// before the next block.
int GetJoypadState(int pad, JOYPAD_STATE* state);

namespace
{
// {25E609E4-B259-11CF-BFC7-444553540000}
const CLSID DIRECT_INPUT_CLASS = {
    0x25E609E4, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// A raw 0 would not do for a released trigger: it works out as 16,384 of 32,767, a half pull.
const int16_t TRIGGER_RELEASED = -32768; // SDL's controller layout: raw -32,768 is a trigger at rest

class InputPads : public PadsLibraryFixture
{
protected:
    InputPads() : PadsLibraryFixture("inputpads", "VuTestInputPads") {}
    void SetUp() override
    {
        PadsLibraryFixture::SetUp();
        ScriptKeyboard();
    }
    // Registering a null entry takes the class away. Both users do this ahead of Start, so the
    // library comes up without it.
    void HideDirectInput() { PlatformRegisterComClass(DIRECT_INPUT_CLASS, nullptr); }
    // A failed ASSERT returns from this helper only; the test body carries on, which is why tests
    // assert again on the pad count or on the first call they depend on.
    void Start()
    {
        ASSERT_EQ(StartLibrary(), 0);
        Window = WindowGetHandle();
        ASSERT_NE(Window, nullptr);
    }
    // Reads one pad that must exist. It uses EXPECT because gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    static JOYPAD_STATE State(int pad)
    {
        JOYPAD_STATE state;
        // The fill makes a field the call leaves unwritten read as 0x55 bytes, so it cannot pass
        // for a centred 0.
        std::memset(&state, 0x55, sizeof(state));
        EXPECT_EQ(GetJoypadState(pad, &state), 0) << pad;
        return state;
    }
    static void ExpectCentred(const JOYPAD_STATE& s, const char* where)
    {
        EXPECT_EQ(s.X, 0) << where;
        EXPECT_EQ(s.Y, 0) << where;
        EXPECT_EQ(s.Z, 0) << where;
        EXPECT_EQ(s.Rx, 0) << where;
        EXPECT_EQ(s.Ry, 0) << where;
        // A centred hat is -1, because 0 already means up.
        EXPECT_EQ(s.Pov[0], -1) << where;
        for (int i = 0; i < INPUT_PAD_BUTTONS; i++)
            EXPECT_EQ(s.Buttons[i], 0) << where << " button " << i;
    }
};

class InputPadsBothPaths : public InputPads, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        // The class is hidden here so that it is already gone when the test body calls Start.
        InputPads::SetUp();
        if (GetParam())
            HideDirectInput();
    }
};

// The suffix must be letters, digits or underscores to be a valid gtest name. True means hidden,
// the same sense as in SetUp.
std::string PathName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "WithoutDirectInput" : "WithDirectInput";
}

// Packs the numbers of all pads that report button 0 into one value, two decimal digits each. Pad
// 2 alone gives 2, pads 1 and 2 together give 102, and none gives 0, so comparing with a single
// pad number also proves that no other pad answered.
int PadWithButton0()
{
    int found = 0;
    for (int pad = 1; pad <= GetJoypadNum(); pad++)
        if (GetPadInput(pad) & (1 << PAD_INPUT_BUTTON_SHIFT))
            found = found * 100 + pad;
    return found;
}
} // namespace

TEST_P(InputPadsBothPaths, ControllerIsCountedOnce)
{
    VIRTUAL_PAD* controller = Add(VIRTUAL_PAD::Controller("Some Gamepad"));
    VIRTUAL_PAD* stick = Add(VIRTUAL_PAD::Joystick("Flight Stick", 3, 8, 1));
    Start();
    // Two devices, two pads: a controller listed once as a controller and again as a joystick
    // would make this 3.
    ASSERT_EQ(GetJoypadNum(), 2);
    if (GetParam()) // the joystick path reports its count
    {
        EXPECT_NE(Log().find("パッドの数は 2 個です"), std::string::npos) << Log();
    }
    // The controller was added as "Some Gamepad" but is listed under the library's fixed
    // controller name. Exactly one match means the flight stick did not get that name as well.
    int xboxNamed = 0;
    for (int i = 0; i < 2; i++)
        xboxNamed +=
            std::u16string(g_Input.Pads[i].InstanceName).find(u"XBOX 360 For Window") != std::u16string::npos;
    EXPECT_EQ(xboxNamed, 1);
    // Each device answers through exactly one pad.
    controller->Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(PadWithButton0(), 1);
    // The controller's button has to be up again before the stick is tried, or the result would be
    // 102.
    controller->Button(SDL_CONTROLLER_BUTTON_A, false);
    stick->Button(0, true);
    EXPECT_EQ(PadWithButton0(), 2);
}

TEST_P(InputPadsBothPaths, PadPulledOutMidDeflectionReadsCentred)
{
    VIRTUAL_PAD* controller = Add(VIRTUAL_PAD::Controller());
    VIRTUAL_PAD* stick = Add(VIRTUAL_PAD::Joystick("Stick", 2, 4, 1));
    Start();
    ASSERT_EQ(GetJoypadNum(), 2);
    controller->Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    controller->Axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    controller->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    controller->Button(SDL_CONTROLLER_BUTTON_A, true);
    controller->Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    stick->Axis(0, 32767);
    stick->Axis(1, -32768);
    stick->Hat(0, SDL_HAT_LEFT);
    stick->Button(3, true);
    // These checks prove that both pads were really deflected, so the zeros after the detach mean
    // something.
    EXPECT_NE(GetPadInput(1), 0);
    EXPECT_NE(GetPadInput(2), 0);
    // The argument 2 leaves the keyboard out: the test without pads holds two mapped keys and
    // still gets 0 from the same call.
    EXPECT_EQ(IsAnyInputDown(2), -1);

    // Nothing pumps messages between the detach and the reads, so the reads themselves have to
    // give the centred values instead of the last ones seen.
    controller->Detach();
    stick->Detach();
    EXPECT_EQ(GetPadInput(1), 0);
    EXPECT_EQ(GetPadInput(2), 0);
    // A pulled-out pad keeps its number: State also expects the call to return 0, whereas a pad
    // that was never there returns -1.
    ExpectCentred(State(1), "controller");
    ExpectCentred(State(2), "joystick");
    EXPECT_EQ(IsAnyInputDown(2), 0);
    // Starting from 5 shows that the call writes the zeros itself rather than leaving the
    // variables alone.
    int x = 5, y = 5;
    EXPECT_EQ(GetJoypadAnalogInput(&x, &y, 1), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_P(InputPadsBothPaths, NoPadReadsZeroWhileMappedKeysStillCount)
{
    Start();
    EXPECT_EQ(GetJoypadNum(), 0);
    EXPECT_EQ(GetPadInput(1), 0);
    // 0x1000 adds the mapped keys to the pad number in the low bits. With no key down yet the
    // answer is still 0.
    EXPECT_EQ(GetPadInput(0x1001), 0);
    SetKey(VK_DOWN, true);
    SetKey('Z', true);
    // Without the 0x1000 flag the held keys must not leak into the pad's word.
    EXPECT_EQ(GetPadInput(1), 0);
    // Z is mapped to button 0, whose bit is 1 << 4; the down arrow gives the same direction bit as
    // a stick or hat.
    EXPECT_EQ(GetPadInput(0x1001), PAD_INPUT_DOWN | (1 << 4));
    // The flag without a pad number reads the keys alone.
    EXPECT_EQ(GetPadInput(0x1000), PAD_INPUT_DOWN | (1 << 4));
    EXPECT_EQ(IsAnyInputDown(2), 0);
    JOYPAD_STATE state;
    // With no pad connected, the calls that need a device fail with -1, while GetPadInput just
    // reads 0.
    EXPECT_EQ(GetJoypadState(1, &state), -1);
    EXPECT_EQ(StartJoypadVibration(1, 1000, -1, 0), -1);
}

TEST_P(InputPadsBothPaths, SeventeenthJoystickIsNotAdded)
{
    // The names count from 1 and the arrays from 0: "Stick 16" is index 15 and pad number 16, and
    // the surplus "Stick 17" is index 16.
    for (int i = 1; i <= 17; i++)
    {
        const std::string name = "Stick " + std::to_string(i);
        Add(VIRTUAL_PAD::Joystick(name.c_str(), 2, 2, 0));
    }
    Start();
    ASSERT_EQ(GetJoypadNum(), 16);
    if (GetParam())
    {
        EXPECT_NE(Log().find("パッドの数は 16 個です"), std::string::npos) << Log();
    }
    EXPECT_EQ(std::u16string(g_Input.Pads[15].InstanceName), u"Stick 16");
    // The surplus device is pressed to show that its input does not turn up under any of the
    // sixteen pads, nor under number 17.
    Pads[16]->Button(0, true);
    for (int pad = 1; pad <= 16; pad++)
        EXPECT_EQ(GetPadInput(pad), 0) << pad;
    EXPECT_EQ(GetPadInput(17), 0);
    // The last accepted pad still works. Button 1 sits one above button 0's bit 4, hence 1 << 5.
    Pads[15]->Button(1, true);
    EXPECT_EQ(GetPadInput(16), 1 << 5);
}

INSTANTIATE_TEST_SUITE_P(Input, InputPadsBothPaths, ::testing::Bool(), PathName);

TEST_F(InputPads, ControllerThumbsTriggersHatAndButtonsAtTheirEdges)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller());
    Start();
    ASSERT_EQ(GetJoypadNum(), 1);
    // Both triggers are put at rest first, so that the first trigger rows start from a known
    // position.
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, TRIGGER_RELEASED);
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, TRIGGER_RELEASED);
    struct THUMB
    {
        int16_t Sdl;
        int X;    // the same value on the X axes
        int Y;    // on the Y axes: SDL's down is the library's positive Y too
        // The direction bits follow the dead zone: as soon as the axis value is not 0 the bit is
        // set, even at 24 of 1000.
        int Word; // pad word from the left stick on both axes
    };
    // Dead zone 35 %: d = 11,468, range 21,299.
    const THUMB thumbs[] = {
        {-32768, -1000, -1000, PAD_INPUT_LEFT | PAD_INPUT_UP},
        {32767, 1000, 1000, PAD_INPUT_RIGHT | PAD_INPUT_DOWN},
        {0, 0, 0, 0},
        {11468, 0, 0, 0},
        {-11468, 0, 0, 0},
        {12000, 24, 24, PAD_INPUT_RIGHT | PAD_INPUT_DOWN},
        {-12000, -24, -24, PAD_INPUT_LEFT | PAD_INPUT_UP},
        {-32767, -1000, -1000, PAD_INPUT_LEFT | PAD_INPUT_UP},
    };
    // Worked row: 12,000 - 11,468 = 532, and 532 x 1000 / 21,299 = 24.97, cut to 24. The value
    // 11,468 itself still gives 0. At -32,768 the distance is 21,300, one more than the range, and
    // the result must still be -1000.
    for (const THUMB& t : thumbs)
    {
        for (int axis : {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTX,
                         SDL_CONTROLLER_AXIS_RIGHTY})
            pad->Axis(axis, t.Sdl);
        const JOYPAD_STATE s = State(1);
        EXPECT_EQ(s.X, t.X) << t.Sdl;
        EXPECT_EQ(s.Y, t.Y) << t.Sdl;
        EXPECT_EQ(s.Rx, t.X) << t.Sdl;
        EXPECT_EQ(s.Ry, t.Y) << t.Sdl;
        EXPECT_EQ(GetPadInput(1), t.Word) << t.Sdl;
    }
    // The sticks go back to the centre because the trigger and hat rows below compare the whole
    // pad word.
    for (int axis : {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTX,
                     SDL_CONTROLLER_AXIS_RIGHTY})
        pad->Axis(axis, 0);

    struct TRIGGER
    {
        int16_t Left, Right; // raw; SDL's trigger is (raw + 32,768) / 2 of 32,767, then a byte
        // Both triggers share one axis, left positive and right negative, so two full pulls cancel
        // to 0.
        int Z;
    };
    // d8 = 89 of 255.
    const TRIGGER triggers[] = {
        {32767, TRIGGER_RELEASED, 1000},
        {TRIGGER_RELEASED, 32767, -1000},
        {32767, 32767, 0},
        {TRIGGER_RELEASED, TRIGGER_RELEASED, 0},
        {11532, TRIGGER_RELEASED, 500},  // byte 172
        {-10024, TRIGGER_RELEASED, 0},   // byte 88, inside the dead zone
        {-9728, TRIGGER_RELEASED, 0},    // byte 89, its edge
        {TRIGGER_RELEASED, 11532, -500}, // byte 172
    };
    // Worked row: raw 11,532 gives (11,532 + 32,768) / 2 = 22,150, then 22,150 x 255 / 32,767 =
    // 172 as a byte. Past the dead zone that is (172 - 89) x 1000 / (255 - 89) = 500. Raw -9,728
    // gives byte 89, which is the edge and still counts as 0.
    for (const TRIGGER& t : triggers)
    {
        pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, t.Left);
        pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, t.Right);
        EXPECT_EQ(State(1).Z, t.Z) << t.Left << " " << t.Right;
        EXPECT_EQ(GetPadInput(1), 0) << "triggers are no direction";
    }
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, TRIGGER_RELEASED);
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, TRIGGER_RELEASED);

    struct HAT
    {
        bool Up, Down, Left, Right;
        // Pov is the angle in hundredths of a degree, clockwise from up, so up and right together
        // are 4500.
        int Pov, Word;
    };
    const HAT hats[] = {
        {false, false, false, false, -1, 0},
        {true, false, false, false, 0, PAD_INPUT_UP},
        {true, false, false, true, 4500, PAD_INPUT_UP | PAD_INPUT_RIGHT},
        {false, false, false, true, 9000, PAD_INPUT_RIGHT},
        {false, true, false, true, 13500, PAD_INPUT_RIGHT | PAD_INPUT_DOWN},
        {false, true, false, false, 18000, PAD_INPUT_DOWN},
        {false, true, true, false, 22500, PAD_INPUT_LEFT | PAD_INPUT_DOWN},
        {false, false, true, false, 27000, PAD_INPUT_LEFT},
        {true, false, true, false, 31500, PAD_INPUT_UP | PAD_INPUT_LEFT},
        {true, true, false, false, -1, 0},
    };
    // All four buttons are set for every row, so no direction carries over. In the last row up and
    // down cancel, which must read as centred and not as either direction.
    for (const HAT& h : hats)
    {
        pad->Button(SDL_CONTROLLER_BUTTON_DPAD_UP, h.Up);
        pad->Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, h.Down);
        pad->Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, h.Left);
        pad->Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, h.Right);
        EXPECT_EQ(State(1).Pov[0], h.Pov) << h.Pov;
        EXPECT_EQ(GetPadInput(1), h.Word) << h.Pov;
    }
    // The last row leaves only up and down pressed; left and right are already released.
    pad->Button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    pad->Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);

    // XBOX_BUTTON_ORDER gives the library's numbering: entry i must appear as button i in the
    // state and as bit 4 + i in the pad word. The equality also shows that no second bit is set.
    for (int i = 0; i < XBOX_BUTTONS; i++)
    {
        pad->Button(XBOX_BUTTON_ORDER[i], true);
        EXPECT_EQ(GetPadInput(1), 1 << (PAD_INPUT_BUTTON_SHIFT + i)) << i;
        EXPECT_EQ(State(1).Buttons[i], 0x80) << i;
        pad->Button(XBOX_BUTTON_ORDER[i], false);
    }
}

TEST_F(InputPads, JoystickAxesHatAndButtonsAtTheirEdges)
{
    // Without the class the library reads this stick through the joystick calls, whose axis values
    // run from 0 to 65,535.
    HideDirectInput();
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Joystick("Stick", 6, 32, 1));
    Start();
    ASSERT_EQ(GetJoypadNum(), 1);
    struct AXIS
    {
        int16_t Sdl;
        int Value;
        int Word; // both stick axes at the value
    };
    // h = 11,468: 0x7FFF +- h is the dead zone, the span 21,300.
    const AXIS axes[] = {
        {-32768, -1000, PAD_INPUT_LEFT | PAD_INPUT_UP},
        {32767, 1000, PAD_INPUT_RIGHT | PAD_INPUT_DOWN},
        {0, 0, 0},
        {16384, 230, PAD_INPUT_RIGHT | PAD_INPUT_DOWN}, // 0xBFFF
        {-16384, -230, PAD_INPUT_LEFT | PAD_INPUT_UP},  // 0x3FFF
        {11000, 0, 0},
        {-11000, 0, 0},
    };
    // Worked row: raw 16,384 arrives as 0xBFFF, which is 49,151. Less the centre 32,767 and the
    // dead zone 11,468 that leaves 4,916, and 4,916 x 1000 / 21,300 = 230.8, cut to 230.
    for (const AXIS& a : axes)
    {
        for (int axis = 0; axis < 6; axis++)
            pad->Axis(axis, a.Sdl);
        // The six axes come out as X, Y, Z, Rz and the two sliders; Rx and Ry are not among them
        // on this path.
        const JOYPAD_STATE s = State(1);
        EXPECT_EQ(s.X, a.Value) << a.Sdl;
        EXPECT_EQ(s.Y, a.Value) << a.Sdl;
        EXPECT_EQ(s.Z, a.Value) << a.Sdl;
        EXPECT_EQ(s.Rz, a.Value) << a.Sdl;
        EXPECT_EQ(s.Slider[0], a.Value) << a.Sdl;
        EXPECT_EQ(s.Slider[1], a.Value) << a.Sdl;
        EXPECT_EQ(GetPadInput(1), a.Word) << a.Sdl;
    }
    for (int axis = 0; axis < 6; axis++)
        pad->Axis(axis, 0);

    const std::pair<uint8_t, int> hats[] = {
        {SDL_HAT_CENTERED, -1},     {SDL_HAT_UP, 0},       {SDL_HAT_RIGHTUP, 4500},   {SDL_HAT_RIGHT, 9000},
        {SDL_HAT_RIGHTDOWN, 13500}, {SDL_HAT_DOWN, 18000}, {SDL_HAT_LEFTDOWN, 22500}, {SDL_HAT_LEFT, 27000},
        {SDL_HAT_LEFTUP, 31500},
    };
    // Runs parallel to hats by index, so a row added to or moved in one table needs the same
    // change in the other.
    const int hatWords[] = {0,
                            PAD_INPUT_UP,
                            PAD_INPUT_UP | PAD_INPUT_RIGHT,
                            PAD_INPUT_RIGHT,
                            PAD_INPUT_RIGHT | PAD_INPUT_DOWN,
                            PAD_INPUT_DOWN,
                            PAD_INPUT_LEFT | PAD_INPUT_DOWN,
                            PAD_INPUT_LEFT,
                            PAD_INPUT_UP | PAD_INPUT_LEFT};
    for (size_t i = 0; i < sizeof(hats) / sizeof(hats[0]); i++)
    {
        pad->Hat(0, hats[i].first);
        EXPECT_EQ(State(1).Pov[0], hats[i].second) << i;
        EXPECT_EQ(GetPadInput(1), hatWords[i]) << i;
    }
    // Centred again, so that the button checks below see no direction bits in the word.
    pad->Hat(0, SDL_HAT_CENTERED);

    // The picks are the first two buttons, the last with a bit in the word (23, bit 27), the first
    // without one (24) and the last of the device (31).
    for (int button : {0, 1, 23, 24, 31})
    {
        pad->Button(button, true);
        const JOYPAD_STATE s = State(1);
        // The whole array is compared, so a press that also shows up under another number fails.
        for (int i = 0; i < INPUT_PAD_BUTTONS; i++)
            EXPECT_EQ(s.Buttons[i], i == button ? 0x80 : 0) << button << " " << i;
        // Only buttons 0 to 23 have a bit in the pad word.
        EXPECT_EQ(GetPadInput(1), button < 24 ? 1 << (PAD_INPUT_BUTTON_SHIFT + button) : 0) << button;
        pad->Button(button, false);
    }
}

TEST_F(InputPads, VibrationPowerReachesTheMotors)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller());
    Start();
    ASSERT_EQ(GetJoypadNum(), 1);
    // An inactive window stops vibration, so the motor values below depend on this one being
    // active.
    ASSERT_EQ(GetWindowActive(), 1);
    struct STEP
    {
        // Because -1 is taken as the stop marker, the negative power is tried with -5.
        int Slot, Power; // -1 power: stop the slot
        // Slot 0 drives the first motor value and slot 1 the second. Each row expects both, and
        // the slot not touched keeps its value from earlier rows, so the rows cannot be reordered.
        MOTORS Expected;
    };
    // Power per mille x 10 x 65,535 / 10,000.
    const STEP steps[] = {
        {0, 500, {32767, 0}}, {1, 1000, {32767, 65535}}, {0, 1, {65, 65535}},  {1, 5000, {65, 65535}},
        {1, -5, {65, 0}},     {0, -1, {0, 0}},           {1, 250, {0, 16383}}, {1, -1, {0, 0}},
    };
    // Worked rows: 500 gives 5,000 x 65,535 / 10,000 = 32,767.5, cut to 32,767, and 1 gives 65.
    // Power is limited at both ends: 5000 acts as 1000 and -5 as 0.
    for (const STEP& step : steps)
    {
        if (step.Power == -1)
            EXPECT_EQ(StopJoypadVibration(1, step.Slot), 0);
        else
            EXPECT_EQ(StartJoypadVibration(1, step.Power, -1, step.Slot), 0);
        EXPECT_EQ(pad->LastRumble(), step.Expected) << step.Slot << " " << step.Power;
    }
    // A pad that is not there and a slot beyond 1 are both refused with -1.
    EXPECT_EQ(StartJoypadVibration(2, 1000, -1, 0), -1);
    EXPECT_EQ(StartJoypadVibration(1, 1000, -1, 2), -1);

    // Both slots at once, stopped together.
    StartJoypadVibration(1, 1000, -1, 0);
    StartJoypadVibration(1, 1000, -1, 1);
    EXPECT_EQ(pad->LastRumble(), MOTORS(65535, 65535));
    // Slot -1 stands for both slots.
    StopJoypadVibration(1, -1);
    EXPECT_EQ(pad->LastRumble(), MOTORS(0, 0));
}

TEST_F(InputPads, VibrationEndsAfterItsTime)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller());
    Start();
    // The third argument is the duration in milliseconds; the other tests pass -1 for a vibration
    // without an end.
    ASSERT_EQ(StartJoypadVibration(1, 1000, 40, 0), 0);
    EXPECT_EQ(pad->LastRumble(), MOTORS(65535, 0));
    // Each frame's timing pass looks at the clock; the fast clock moves at least 1 ms a frame.
    const DWORD started = GetTickCount();
    // The frame limit keeps the test from hanging if the motors never stop; the check after the
    // loop then fails.
    for (int frame = 0; frame < 2000 && pad->LastRumble() != MOTORS(0, 0); frame++)
        ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(pad->LastRumble(), MOTORS(0, 0));
    // Guards against stopping too early. The unsigned difference stays right even if the tick
    // count wraps.
    EXPECT_GE(GetTickCount() - started, 40u);
}

TEST_F(InputPads, VibrationStopsWhileTheWindowIsInactive)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller());
    Start();
    ASSERT_EQ(StartJoypadVibration(1, 700, -1, 1), 0);
    EXPECT_EQ(pad->LastRumble(), MOTORS(0, 45874));
    // SendMessageW returns after the window has handled the message, so the inactive state can be
    // checked on the next line.
    SendMessageW(Window, WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_EQ(GetWindowActive(), 0);
    // The pump waits for activation and serves the frame in the meantime.
    std::atomic<bool> stoppedWhileInactive{false};
    // PumpMessages below holds this thread until the window is active again, so another thread has
    // to watch the motors and reactivate it.
    std::thread activator(
        [&]
        {
            // Waits at most about 1.5 s (300 x 5 ms). The activation is posted either way, so a
            // vibration that keeps running fails the test instead of blocking it.
            for (int i = 0; i < 300 && pad->LastRumble() != MOTORS(0, 0); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Recorded before the activation is posted, so a stop that came only after
            // reactivation does not count.
            stoppedWhileInactive = pad->LastRumble() == MOTORS(0, 0);
            PostMessageW(Window, WM_ACTIVATE, WA_ACTIVE, 0);
        });
    EXPECT_EQ(PumpMessages(), 0);
    // The join must come before the flag is read; until then the thread may still be using the
    // local variables it captured.
    activator.join();
    EXPECT_TRUE(stoppedWhileInactive);
    EXPECT_EQ(GetWindowActive(), 1);
    // Back in front, the stopped vibration stays stopped until started again.
    PumpMessages();
    EXPECT_EQ(pad->LastRumble(), MOTORS(0, 0));
    // 700 gives 7,000 x 65,535 / 10,000 = 45,874.5, cut to 45,874, the same value as before the
    // stop.
    ASSERT_EQ(StartJoypadVibration(1, 700, -1, 1), 0);
    EXPECT_EQ(pad->LastRumble(), MOTORS(0, 45874));
}
