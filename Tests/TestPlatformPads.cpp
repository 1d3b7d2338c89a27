// The pad stand-ins against SDL virtual devices: XInput on game controllers (thumbs with Y turned
// over, triggers, buttons, packet numbers, ports that keep their number, rumble and its
// renewal), the multimedia joystick calls on every device (axes, hats, buttons, capabilities,
// names cut like the platform's), unplugging, and reads racing devices that come and go.

#include "PlatformModules.h"
#include "PlatformSdlPads.h"
#include "PlatformTest.h"
#include "TestVirtualPads.h"
#include "Win32.h"
#include "Win32Input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using PAD = std::unique_ptr<VIRTUAL_PAD>;

class PlatformPads : public ::testing::Test
{
protected:
    // The pump comes before the count, so that removals still waiting from an earlier test are
    // taken in first. A leftover device would hold id 0 or port 0 and shift the numbers the tests
    // expect.
    void SetUp() override
    {
        PlatformTestResetAll();
        ASSERT_TRUE(PlatformSdlPadsStarted());
        PlatformSdlPadsPumpNow();
        ASSERT_EQ(PlatformSdlPadCount(), 0) << "a device is left from an earlier test";
    }
    void TearDown() override
    {
        // The devices go before the pump, so that it sees them leave and frees their slots. The
        // rumble span is set again here because a test may have shortened it, and a failed ASSERT
        // would skip a reset placed in the test body.
        Pads.clear();
        PlatformSdlPadsSetRumbleSpan(0);
        PlatformSdlPadsPumpNow();
        PlatformTestResetAll();
    }
    // Pads keeps the device; the pointer returned is only for driving it and must not be used
    // after Pads is cleared.
    VIRTUAL_PAD* Add(VIRTUAL_PAD* pad) { return KeepPad(Pads, pad); }
    // Pumps, then reads a controller port. A wrong result is recorded with EXPECT, so the test
    // goes on with whatever the call left in the zeroed record.
    static XINPUT_STATE Read(DWORD user, DWORD expectedResult = ERROR_SUCCESS)
    {
        PlatformSdlPadsPumpNow();
        XINPUT_STATE state = {};
        EXPECT_EQ(XInputGetState(user, &state), expectedResult) << user;
        return state;
    }
    // Same pattern as Read for a joystick id, asking for all fields. dwSize has to be set first,
    // because a record of the wrong size is refused as a bad argument.
    static JOYINFOEX Position(UINT id, UINT expectedResult = JOYERR_NOERROR)
    {
        PlatformSdlPadsPumpNow();
        JOYINFOEX info = {};
        info.dwSize = sizeof(info);
        info.dwFlags = JOY_RETURNALL;
        EXPECT_EQ(joyGetPosEx(id, &info), expectedResult) << id;
        return info;
    }
    // Does not pump, so a caller that has just added or removed a device must pump first. The
    // record starts zeroed, which lets a test check that a refused call filled nothing in.
    static JOYCAPSW Caps(UINT id, UINT expectedResult = JOYERR_NOERROR)
    {
        JOYCAPSW caps = {};
        EXPECT_EQ(joyGetDevCapsW(id, &caps, sizeof(caps)), expectedResult) << id;
        return caps;
    }
    VIRTUAL_PADS Pads;
};

// SDL's controller layout maps a trigger's raw axis -32,768..32,767 onto 0..32,767.
const int16_t TRIGGER_RELEASED = -32768;
} // namespace

TEST_F(PlatformPads, ModulesExportTheCallsByName)
{
    struct EXPORT_CASE
    {
        const char16_t* Module;
        const char* Name;
        void* Function;
    };
    const EXPORT_CASE cases[] = {
        {u"xinput1_4.dll", "XInputGetState", reinterpret_cast<void*>(&XInputGetState)},
        {u"xinput1_4.dll", "XInputSetState", reinterpret_cast<void*>(&XInputSetState)},
        {u"winmm.dll", "joyGetPosEx", reinterpret_cast<void*>(&joyGetPosEx)},
        {u"winmm.dll", "joyGetDevCapsW", reinterpret_cast<void*>(&joyGetDevCapsW)},
    };
    for (const EXPORT_CASE& c : cases)
    {
        HMODULE module = LoadLibraryW(c.Module);
        ASSERT_NE(module, nullptr) << c.Name;
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, c.Name)), c.Function) << c.Name;
        FreeLibrary(module);
    }
}

TEST_F(PlatformPads, NothingAttachedAndBadArguments)
{
    XINPUT_STATE state;
    XINPUT_VIBRATION vibration = {1, 1};
    // With no device attached, valid ports answer "not connected" for reading and for rumble
    // alike; state is left uninitialised because only the result code is looked at.
    for (DWORD user = 0; user < XUSER_MAX_COUNT; user++)
    {
        EXPECT_EQ(XInputGetState(user, &state), ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(XInputSetState(user, &vibration), ERROR_DEVICE_NOT_CONNECTED);
    }
    // A device now sits at port 0 and id 0, so the errors that follow come from the arguments and
    // not from an empty slot.
    Add(VIRTUAL_PAD::Controller());
    PlatformSdlPadsPumpNow();
    // A bad index or a missing record is an argument error, not "not connected".
    for (DWORD user : {4u, 0xFFFFFFFFu})
    {
        EXPECT_EQ(XInputGetState(user, &state), 160u);
        EXPECT_EQ(XInputSetState(user, &vibration), 160u);
    }
    EXPECT_EQ(XInputGetState(0, nullptr), 160u);
    EXPECT_EQ(XInputSetState(0, nullptr), 160u);

    JOYINFOEX info = {};
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNALL;
    // Id 1 is in range but empty, while 16 is past the last id, so the two give different errors.
    // joyGetDevCapsW below makes no such difference: it answers JOYERR_PARMS for both.
    EXPECT_EQ(joyGetPosEx(1, &info), JOYERR_UNPLUGGED);
    EXPECT_EQ(joyGetPosEx(16, &info), JOYERR_PARMS);
    EXPECT_EQ(joyGetPosEx(0, nullptr), JOYERR_PARMS);
    // Four bytes short of the full record: id 0 has a device, so the size alone causes the
    // refusal.
    info.dwSize = sizeof(info) - 4;
    EXPECT_EQ(joyGetPosEx(0, &info), JOYERR_PARMS);
    JOYCAPSW caps;
    EXPECT_EQ(joyGetDevCapsW(1, &caps, sizeof(caps)), JOYERR_PARMS);
    EXPECT_EQ(joyGetDevCapsW(16, &caps, sizeof(caps)), JOYERR_PARMS);
    EXPECT_EQ(joyGetDevCapsW(0, nullptr, sizeof(caps)), JOYERR_PARMS);
    EXPECT_EQ(joyGetDevCapsW(0, &caps, 0), JOYERR_PARMS);
    EXPECT_EQ(joyGetDevCapsW(0, &caps, sizeof(caps)), JOYERR_NOERROR);
}

// Y is negated, and one value needs care: -(-32768) is 32768, which does not fit in 16 bits, so it
// must be held at 32767. As a result -32768 and -32767 both read 32767. A bitwise complement would
// avoid the overflow but turn a centred 0 into -1, which the {0, 0, 0} case rules out.
TEST_F(PlatformPads, XInputThumbsAtTheirEdgesWithYTurnedOver)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller());
    struct CASE
    {
        int16_t Sdl;
        int16_t X;
        int16_t Y; // SDL's down is XInput's negative
    };
    const CASE cases[] = {
        {-32768, -32768, 32767}, {32767, 32767, -32767}, {0, 0, 0}, {-1, -1, 1}, {1, 1, -1},
        {-32767, -32767, 32767},
    };
    for (const CASE& c : cases)
    {
        pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, c.Sdl);
        pad->Axis(SDL_CONTROLLER_AXIS_LEFTY, c.Sdl);
        pad->Axis(SDL_CONTROLLER_AXIS_RIGHTX, c.Sdl);
        pad->Axis(SDL_CONTROLLER_AXIS_RIGHTY, c.Sdl);
        const XINPUT_GAMEPAD g = Read(0).Gamepad;
        EXPECT_EQ(g.sThumbLX, c.X) << c.Sdl;
        EXPECT_EQ(g.sThumbLY, c.Y) << c.Sdl;
        EXPECT_EQ(g.sThumbRX, c.X) << c.Sdl;
        EXPECT_EQ(g.sThumbRY, c.Y) << c.Sdl;
    }
    // The axes are told apart.
    pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, 100);
    // Four different values, so that a swap of sticks or of X and Y cannot pass; the loop above
    // moved the axes together and would not notice one.
    pad->Axis(SDL_CONTROLLER_AXIS_LEFTY, 200);
    pad->Axis(SDL_CONTROLLER_AXIS_RIGHTX, 300);
    pad->Axis(SDL_CONTROLLER_AXIS_RIGHTY, 400);
    const XINPUT_GAMEPAD g = Read(0).Gamepad;
    EXPECT_EQ(g.sThumbLX, 100);
    EXPECT_EQ(g.sThumbLY, -200);
    EXPECT_EQ(g.sThumbRX, 300);
    EXPECT_EQ(g.sThumbRY, -400);
}

TEST_F(PlatformPads, XInputTriggersScaleToAByte)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller());
    // A raw 0 would read as 127, half pressed, as the table below shows. An untouched trigger must
    // therefore rest at the released end and not at the middle of its raw range.
    EXPECT_EQ(Read(0).Gamepad.bLeftTrigger, 0); // never moved
    struct CASE
    {
        int16_t Raw; // what the device reports; SDL's trigger reads (raw + 32,768) / 2
        BYTE Expected;
    };
    // Traced for raw 0: SDL gives about 16,384 of 32,767, and 255 times that half is about 127.5,
    // which is cut to 127. Rounding down also means that 255 is reached only at full travel, since
    // 32766 already gives 254.
    const CASE cases[] = {{-32768, 0}, {32767, 255}, {0, 127}, {32766, 254}, {-32767, 0}};
    for (const CASE& c : cases)
    {
        pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, c.Raw);
        // The other trigger is held released while one moves, so a value that leaks across shows
        // up as something other than 0.
        pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, TRIGGER_RELEASED);
        XINPUT_GAMEPAD g = Read(0).Gamepad;
        EXPECT_EQ(g.bLeftTrigger, c.Expected) << c.Raw;
        EXPECT_EQ(g.bRightTrigger, 0) << c.Raw;
        pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, TRIGGER_RELEASED);
        pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, c.Raw);
        g = Read(0).Gamepad;
        EXPECT_EQ(g.bLeftTrigger, 0) << c.Raw;
        EXPECT_EQ(g.bRightTrigger, c.Expected) << c.Raw;
    }
}

TEST_F(PlatformPads, XInputButtonsAndDpadTakeTheirMasks)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller());
    struct CASE
    {
        SDL_GameControllerButton Button;
        WORD Mask;
    };
    const CASE cases[] = {
        {SDL_CONTROLLER_BUTTON_A, 0x1000},
        {SDL_CONTROLLER_BUTTON_B, 0x2000},
        {SDL_CONTROLLER_BUTTON_X, 0x4000},
        {SDL_CONTROLLER_BUTTON_Y, 0x8000},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
        {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
        {SDL_CONTROLLER_BUTTON_START, 0x0010},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0x0000}, // not part of the state
        {SDL_CONTROLLER_BUTTON_MISC1, 0x0000},
    };
    for (const CASE& c : cases)
    {
        pad->Button(c.Button, true);
        EXPECT_EQ(Read(0).Gamepad.wButtons, c.Mask) << c.Button;
        // Let go before the next case, or its mask would be joined with this one.
        pad->Button(c.Button, false);
    }
    // Holds the buttons down together to show that the masks combine. The two with mask 0 are held
    // as well and must add nothing; the sum 0xF000 + 0x0300 + 0x00F0 + 0x000F gives 0xF3FF.
    WORD all = 0;
    for (const CASE& c : cases)
    {
        pad->Button(c.Button, true);
        all = static_cast<WORD>(all | c.Mask);
    }
    EXPECT_EQ(Read(0).Gamepad.wButtons, all);
    EXPECT_EQ(all, 0xF3FF);
}

TEST_F(PlatformPads, PacketNumberMovesOnlyWithTheState)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller());
    // The starting value is not assumed, only compared. Each Read pumps, so the equal pairs show
    // that a pump without a change leaves the number alone.
    const DWORD first = Read(0).dwPacketNumber;
    EXPECT_EQ(Read(0).dwPacketNumber, first);
    pad->Button(SDL_CONTROLLER_BUTTON_A, true);
    const DWORD pressed = Read(0).dwPacketNumber;
    EXPECT_NE(pressed, first);
    EXPECT_EQ(Read(0).dwPacketNumber, pressed);
    // A small stick movement counts as a change too: 5 on this axis reads as -5, and no dead zone
    // swallows it.
    pad->Axis(SDL_CONTROLLER_AXIS_RIGHTY, 5);
    EXPECT_NE(Read(0).dwPacketNumber, pressed);
}

// Two numberings run side by side. Joystick ids count every device, so First, Stick and Second are
// 0, 1 and 2; controller ports skip the stick, so First and Second are 0 and 1. Removing First
// must leave a hole in both, not move Second down.
TEST_F(PlatformPads, UnpluggedPortsKeepTheirNumbers)
{
    VIRTUAL_PAD* first = Add(VIRTUAL_PAD::Controller("First"));
    Add(VIRTUAL_PAD::Joystick("Stick", 2, 2, 0)); // joysticks take no controller port
    VIRTUAL_PAD* second = Add(VIRTUAL_PAD::Controller("Second"));
    first->Button(SDL_CONTROLLER_BUTTON_A, true);
    second->Button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(Read(0).Gamepad.wButtons, XINPUT_GAMEPAD_A);
    EXPECT_EQ(Read(1).Gamepad.wButtons, XINPUT_GAMEPAD_B);
    Read(2, ERROR_DEVICE_NOT_CONNECTED);
    // The same presses seen by id: A is bit 0 and B is bit 1, which differs from the XInput masks.
    EXPECT_EQ(Position(0).dwButtons, 1u);
    EXPECT_EQ(Position(2).dwButtons, 2u);

    first->Detach();
    Read(0, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Read(1).Gamepad.wButtons, XINPUT_GAMEPAD_B);
    Position(0, JOYERR_UNPLUGGED);
    EXPECT_EQ(Caps(0, JOYERR_PARMS).wNumButtons, 0u);
    EXPECT_EQ(Position(2).dwButtons, 2u);
    XINPUT_VIBRATION vibration = {100, 100};
    EXPECT_EQ(XInputSetState(0, &vibration), ERROR_DEVICE_NOT_CONNECTED);

    // The next device takes the free numbers.
    VIRTUAL_PAD* third = Add(VIRTUAL_PAD::Controller("Third"));
    third->Button(SDL_CONTROLLER_BUTTON_X, true);
    EXPECT_EQ(Read(0).Gamepad.wButtons, XINPUT_GAMEPAD_X);
    EXPECT_EQ(Position(0).dwButtons, 4u);
    EXPECT_EQ(PlatformSdlPadCount(), 3);
    EXPECT_EQ(PlatformSdlControllerCount(), 2);
}

TEST_F(PlatformPads, OnlyTheFirstFourControllersAreUsers)
{
    // Each controller holds a different button, A, B, X, Y and BACK in SDL's order, so the mask
    // read back tells which device answers for a port.
    for (int i = 0; i < 5; i++)
        Add(VIRTUAL_PAD::Controller())->Button(SDL_CONTROLLER_BUTTON_A + i, true);
    const WORD masks[] = {XINPUT_GAMEPAD_A, XINPUT_GAMEPAD_B, XINPUT_GAMEPAD_X, XINPUT_GAMEPAD_Y};
    for (DWORD user = 0; user < XUSER_MAX_COUNT; user++)
        EXPECT_EQ(Read(user).Gamepad.wButtons, masks[user]);
    // The fifth is still a joystick; its button (BACK) is the seventh of the ten.
    EXPECT_EQ(Position(4).dwButtons, 1u << 6);
    EXPECT_EQ(Caps(4).wNumButtons, 10u);
}

TEST_F(PlatformPads, RumbleReachesTheDeviceAndStopsAtZero)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller());
    Read(0);
    XINPUT_VIBRATION vibration = {0xFFFF, 0x1234};
    EXPECT_EQ(XInputSetState(0, &vibration), ERROR_SUCCESS);
    EXPECT_EQ(pad->LastRumble(), MOTORS(0xFFFF, 0x1234));
    vibration = {1, 0};
    EXPECT_EQ(XInputSetState(0, &vibration), ERROR_SUCCESS);
    EXPECT_EQ(pad->LastRumble(), MOTORS(1, 0));
    vibration = {0, 0};
    EXPECT_EQ(XInputSetState(0, &vibration), ERROR_SUCCESS);
    EXPECT_EQ(pad->LastRumble(), MOTORS(0, 0));
    // One entry for each XInputSetState call. The count is compared again after more pumps, where
    // a renewal of stopped motors would show as extra entries.
    EXPECT_EQ(pad->Rumbles().size(), 3u);
    // A stopped motor stays stopped through later pumps.
    for (int i = 0; i < 5; i++)
        Read(0);
    EXPECT_EQ(pad->Rumbles().size(), 3u);
}

TEST_F(PlatformPads, RumbleIsRenewedBeforeSdlEndsIt)
{
    // SDL stops a rumble after the time asked for; shortened here so the test sees the renewal.
    const uint32_t span = 120;
    PlatformSdlPadsSetRumbleSpan(span);
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller());
    Read(0);
    XINPUT_VIBRATION vibration = {4000, 5000};
    ASSERT_EQ(XInputSetState(0, &vibration), ERROR_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    // Runs for 480 ms, four times the span, so the rumble would run out several times if nothing
    // renewed it.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(span * 4))
    {
        XINPUT_STATE state;
        XInputGetState(0, &state); // pumps once per tick, as a game's frame loop would
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    std::vector<VIRTUAL_PAD::RUMBLE> rumbles = pad->Rumbles();
    // Had SDL ended the rumble, the device would have recorded a stop of (0, 0), and a later
    // renewal would have added a further entry. A single entry therefore means the motors ran
    // without a gap.
    ASSERT_EQ(rumbles.size(), 1u) << "the motors stopped in between";
    EXPECT_EQ(rumbles[0].Low, 4000);
    EXPECT_EQ(rumbles[0].High, 5000);

    // Without the stand-in's pump SDL ends it: the renewal above is what kept it going.
    std::this_thread::sleep_for(std::chrono::milliseconds(span + 30));
    SDL_JoystickUpdate();
    EXPECT_EQ(pad->LastRumble(), MOTORS(0, 0));
}

// The two halves of an axis scale apart so that 0 lands on 0x7FFF and both ends are reached. Below
// centre, (v + 32768) * 0x7FFF / 32768 turns -16384 into 0x3FFF. Above it, 0x7FFF + v * 0x8000 /
// 32767 turns 1 into 0x8000 and 32767 into 0xFFFF. One factor for both halves would miss an end or
// the centre.
TEST_F(PlatformPads, JoystickAxesHatAndButtons)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Joystick("Stick", 6, 40, 2));
    struct AXIS_CASE
    {
        int16_t Sdl;
        DWORD Expected;
    };
    const AXIS_CASE axes[] = {{-32768, 0}, {32767, 0xFFFF}, {0, 0x7FFF},     {-1, 0x7FFE},
                              {1, 0x8000}, {16384, 0xBFFF}, {-16384, 0x3FFF}};
    for (const AXIS_CASE& c : axes)
    {
        for (int a = 0; a < 6; a++)
            pad->Axis(a, c.Sdl);
        const JOYINFOEX info = Position(0);
        for (DWORD value : {info.dwXpos, info.dwYpos, info.dwZpos, info.dwRpos, info.dwUpos, info.dwVpos})
            EXPECT_EQ(value, c.Expected) << c.Sdl;
    }
    // Gives each axis its own raw value, to check which field it lands in. Axis 5 is 5 steps from
    // the end, and 5 * 0x7FFF / 32768 rounds down to 4 in dwVpos.
    for (int a = 0; a < 6; a++)
        pad->Axis(a, static_cast<int16_t>(-32768 + a));
    const JOYINFOEX order = Position(0);
    EXPECT_EQ(order.dwXpos, 0u);
    EXPECT_EQ(order.dwYpos, 0u); // 1 * 0x7FFF / 32768 rounds down
    EXPECT_EQ(order.dwVpos, 4u);

    // Angles are hundredths of a degree, clockwise from up. Up is 0, so a centred hat needs a
    // value of its own and cannot be reported as zero.
    const std::pair<uint8_t, DWORD> hats[] = {
        {SDL_HAT_CENTERED, JOY_POVCENTERED},
        {SDL_HAT_UP, 0},
        {SDL_HAT_RIGHTUP, 4500},
        {SDL_HAT_RIGHT, 9000},
        {SDL_HAT_RIGHTDOWN, 13500},
        {SDL_HAT_DOWN, 18000},
        {SDL_HAT_LEFTDOWN, 22500},
        {SDL_HAT_LEFT, 27000},
        {SDL_HAT_LEFTUP, 31500},
    };
    for (const auto& [hat, pov] : hats)
    {
        pad->Hat(0, hat);
        pad->Hat(1, SDL_HAT_DOWN); // only the first hat counts
        EXPECT_EQ(Position(0).dwPOV, pov) << int(hat);
    }

    // 31 and 32 lie on either side of the last bit of dwButtons. Buttons from 32 on are dropped,
    // not wrapped round onto low bits. The test in the expected value also keeps the shift below
    // 32, past which it would be undefined.
    for (int button : {0, 1, 17, 31, 32, 39})
    {
        pad->Button(button, true);
        const JOYINFOEX info = Position(0);
        EXPECT_EQ(info.dwButtons, button < 32 ? 1u << button : 0u) << button;
        EXPECT_EQ(info.dwButtonNumber, button < 32 ? 1u : 0u) << button;
        pad->Button(button, false);
    }
    pad->Button(3, true);
    pad->Button(30, true);
    EXPECT_EQ(Position(0).dwButtons, (1u << 3) | (1u << 30));
    // dwButtonNumber is how many buttons are down, not which one: buttons 3 and 30 give 2.
    EXPECT_EQ(Position(0).dwButtonNumber, 2u);
}

TEST_F(PlatformPads, JoystickFillsOnlyTheFieldsAskedFor)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Joystick("Stick", 2, 2, 1));
    pad->Axis(0, 32767);
    pad->Button(0, true);
    PlatformSdlPadsPumpNow();
    JOYINFOEX info = {};
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNX;
    // 77 marks fields that were not asked for. The button is really pressed and would read 1, so a
    // field filled in regardless would be noticed.
    info.dwYpos = 77;
    info.dwButtons = 77;
    info.dwPOV = 77;
    ASSERT_EQ(joyGetPosEx(0, &info), JOYERR_NOERROR);
    EXPECT_EQ(info.dwXpos, 0xFFFFu);
    EXPECT_EQ(info.dwYpos, 77u);
    EXPECT_EQ(info.dwButtons, 77u);
    EXPECT_EQ(info.dwPOV, 77u);
    // Axes the device lacks read centred, not full left.
    const JOYINFOEX all = Position(0);
    EXPECT_EQ(all.dwZpos, 0x7FFFu);
    EXPECT_EQ(all.dwVpos, 0x7FFFu);
}

TEST_F(PlatformPads, JoystickCapabilitiesFollowTheDevice)
{
    struct CASE
    {
        int Axes, Buttons, Hats;
        UINT Caps, NumAxes, NumButtons;
    };
    // X and Y have no flag, so two axes give 0. Further axes add Z, R, U and V in that order.
    // Counts are cut to what the position record can carry: nine axes become 6, and 33 or 64
    // buttons become 32.
    const CASE cases[] = {
        {2, 4, 0, 0, 2, 4},
        {3, 0, 1, JOYCAPS_HASZ | JOYCAPS_HASPOV, 3, 0},
        {4, 12, 0, JOYCAPS_HASZ | JOYCAPS_HASR, 4, 12},
        {5, 32, 0, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU, 5, 32},
        {6, 33, 2, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASV | JOYCAPS_HASPOV, 6, 32},
        {9, 64, 0, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASV, 6, 32},
    };
    for (const CASE& c : cases)
    {
        Add(VIRTUAL_PAD::Joystick("Stick", c.Axes, c.Buttons, c.Hats));
        PlatformSdlPadsPumpNow();
        const JOYCAPSW caps = Caps(0);
        EXPECT_EQ(caps.wCaps, c.Caps) << c.Axes;
        EXPECT_EQ(caps.wNumAxes, c.NumAxes) << c.Axes;
        EXPECT_EQ(caps.wNumButtons, c.NumButtons) << c.Axes;
        EXPECT_EQ(caps.wMaxAxes, 6u);
        EXPECT_EQ(caps.wMaxButtons, 32u);
        EXPECT_EQ(caps.wXmin, 0u);
        EXPECT_EQ(caps.wXmax, 0xFFFFu);
        EXPECT_EQ(caps.wVmax, 0xFFFFu);
        // Removing the device and pumping frees id 0 for the next case, which again reads Caps(0).
        Pads.clear();
        PlatformSdlPadsPumpNow();
    }
}

TEST_F(PlatformPads, JoystickNamesAreCutLikeThePlatformsField)
{
    struct CASE
    {
        const char* Utf8;
        std::u16string Expected;
    };
    // The field's last unit is the terminator, leaving 31. Thirty digits plus a surrogate pair
    // need 32, so the pair goes; 29 digits plus the pair need exactly 31 and stay. A byte that is
    // not valid UTF-8 becomes U+FFFD, and the rest of the name is kept.
    const CASE cases[] = {
        {"Plain Stick", u"Plain Stick"},
        {"Jöy ジョイスティック", u"Jöy ジョイスティック"},
        // 31 units fit the 32-unit field.
        {"0123456789012345678901234567890123", u"0123456789012345678901234567890"},
        // The 31st unit would be the first half of a pair: the pair is left out whole.
        {"012345678901234567890123456789\xF0\x9F\x98\x80", u"012345678901234567890123456789"},
        {"01234567890123456789012345678\xF0\x9F\x98\x80", u"01234567890123456789012345678\U0001F600"},
        {"bad \xFF byte", u"bad \uFFFD byte"},
    };
    for (const CASE& c : cases)
    {
        Add(VIRTUAL_PAD::Joystick(c.Utf8, 2, 2, 0));
        PlatformSdlPadsPumpNow();
        const JOYCAPSW caps = Caps(0);
        EXPECT_EQ(std::u16string(caps.szPname), c.Expected) << c.Utf8;
        Pads.clear();
        PlatformSdlPadsPumpNow();
    }
}

TEST_F(PlatformPads, ControllerAsAJoystickLooksLikeTheXboxDriversOwn)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Controller("Some Gamepad"));
    PlatformSdlPadsPumpNow();
    const JOYCAPSW caps = Caps(0);
    // The device's own name is replaced by a fixed one, itself cut to 31 units, which is why the
    // final word ends early.
    EXPECT_EQ(std::u16string(caps.szPname), u"Controller (XBOX 360 For Window");
    EXPECT_EQ(caps.wCaps, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASPOV);
    EXPECT_EQ(caps.wNumAxes, 5u);
    EXPECT_EQ(caps.wNumButtons, 10u);

    // Here Y is not turned over as it is for XInput. The right stick goes to U and R, and both
    // triggers share Z, pulling it opposite ways: left alone gives 0xFFFF, right alone gives 0. V
    // is not reported as present and stays at the centre.
    pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    pad->Axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    pad->Axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    pad->Axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, TRIGGER_RELEASED);
    // The D-pad is read as a hat, so two presses combine into one angle: down and left make 22500.
    pad->Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    pad->Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    JOYINFOEX info = Position(0);
    EXPECT_EQ(info.dwXpos, 0u);
    EXPECT_EQ(info.dwYpos, 0xFFFFu); // down, as the platform's Y runs
    EXPECT_EQ(info.dwUpos, 0xFFFFu);
    EXPECT_EQ(info.dwRpos, 0u);
    EXPECT_EQ(info.dwZpos, 0xFFFFu); // left trigger above the centre
    EXPECT_EQ(info.dwVpos, 0x7FFFu);
    EXPECT_EQ(info.dwPOV, 22500u);
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, TRIGGER_RELEASED);
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    pad->Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    pad->Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    info = Position(0);
    EXPECT_EQ(info.dwZpos, 0u);
    EXPECT_EQ(info.dwPOV, JOY_POVCENTERED);

    // The position in XBOX_BUTTON_ORDER is the expected bit, so reordering that table changes what
    // this loop demands.
    for (int i = 0; i < XBOX_BUTTONS; i++)
    {
        pad->Button(XBOX_BUTTON_ORDER[i], true);
        EXPECT_EQ(Position(0).dwButtons, 1u << i) << i;
        pad->Button(XBOX_BUTTON_ORDER[i], false);
    }
}

TEST_F(PlatformPads, PlainJoystickRumblesThroughTheSlot)
{
    VIRTUAL_PAD* pad = Add(VIRTUAL_PAD::Joystick("Stick", 2, 2, 0));
    PlatformSdlPadsPumpNow();
    // The slot is the joystick id, so a device without a controller port can still rumble. An
    // empty slot gives -1, and after the unplugging even a request to stop does.
    EXPECT_EQ(PlatformSdlPadRumble(0, 300, 400), 0);
    EXPECT_EQ(pad->LastRumble(), MOTORS(300, 400));
    EXPECT_EQ(PlatformSdlPadRumble(1, 300, 400), -1);
    pad->Detach();
    PlatformSdlPadsPumpNow();
    EXPECT_EQ(PlatformSdlPadRumble(0, 0, 0), -1);
}

TEST_F(PlatformPads, ReadsRaceDevicesThatComeAndGo)
{
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // Both threads run this against the same ids and pump as well, so the device table is changed
    // and read from several threads. Results are ignored because a device may be there or gone at
    // any moment.
    auto reader = [&]
    {
        while (!stop)
        {
            XINPUT_STATE state;
            XInputGetState(0, &state);
            JOYINFOEX info = {};
            info.dwSize = sizeof(info);
            info.dwFlags = JOY_RETURNALL;
            joyGetPosEx(0, &info);
            JOYCAPSW caps;
            joyGetDevCapsW(1, &caps, sizeof(caps));
            XINPUT_VIBRATION vibration = {10, 10};
            XInputSetState(0, &vibration);
            PlatformSdlPadsPumpNow();
            reads++;
        }
        // SDL keeps per-thread data (its error text) that only its own threads give back.
        SDL_TLSCleanup();
    };
    std::thread a(reader), b(reader);
    for (int i = 0; i < 60; i++)
    {
        // Both devices leave at the end of each pass, while the readers may be in the middle of a
        // call on them.
        PAD controller(VIRTUAL_PAD::Controller());
        PAD stick(VIRTUAL_PAD::Joystick("Stick", 2, 2, 1));
        controller->Button(SDL_CONTROLLER_BUTTON_A, true);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    stop = true;
    // The readers refer to stop and reads on this stack frame, so they must finish before it ends.
    // Joining also makes the pump below the last one, so a removal lost in the race would show as
    // a count above 0.
    a.join();
    b.join();
    EXPECT_GT(reads.load(), 0);
    PlatformSdlPadsPumpNow();
    EXPECT_EQ(PlatformSdlPadCount(), 0);
    XINPUT_STATE state;
    EXPECT_EQ(XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
}
