// VuInputPad.cpp - joypads: set-up from XInput and the multimedia joysticks, the per-tick state
// read with its scaling to +-1,000, the pad input word and the vibration timing (XInput motors
// here, DirectInput effects in VuInputDirectWin.cpp).
//
// A pad that stops answering reads as centred with nothing pressed (hat -1): a controller pulled
// out mid-deflection must not keep its direction.
#include "VuInput.h"

#include "VuLibrary.h"
#include "VuLog.h"
#include "VuSystemInfo.h"
#include "VuPlatformFunctions.h"
#include "VuWindow.h"

#include <cstring>

namespace
{
// Entry i is the wButtons mask behind Buttons[i], and so behind bit 4 + i of the pad input word;
// reordering the table renumbers the buttons for callers. The four direction bits are absent
// because they go into the hat.
const WORD g_XInputButtonOrder[10] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0100,
                                      0x0200, 0x0020, 0x0010, 0x0040, 0x0080};

// Keeps the scaling divisors at 1 or more: at 65,535 the thumb range, the trigger range and the
// joystick span each come out as exactly 1.
int ClampDeadZone(int deadZone)
{
    return deadZone < 0 ? 0 : deadZone > INPUT_DEAD_ZONE_MAX ? INPUT_DEAD_ZONE_MAX : deadZone;
}

// Fill with the state of a multimedia joystick.
void JoystickToState(const JOYINFOEX& info, int deadZone, JOYPAD_STATE* state)
{
    // Rx, Ry and hats 1 to 3 have no source here, so they keep the cleared values: 0 and -1.
    InputClearPadState(state);
    state->X = InputScaleJoystickAxis(info.dwXpos, deadZone);
    state->Y = InputScaleJoystickAxis(info.dwYpos, deadZone);
    state->Z = InputScaleJoystickAxis(info.dwZpos, deadZone);
    state->Rz = InputScaleJoystickAxis(info.dwRpos, deadZone);
    state->Slider[0] = InputScaleJoystickAxis(info.dwUpos, deadZone);
    state->Slider[1] = InputScaleJoystickAxis(info.dwVpos, deadZone);
    // Tested as unsigned before the cast, so a value that is no direction becomes -1 rather than a
    // large angle.
    state->Pov[0] = info.dwPOV == JOY_POVCENTERED || info.dwPOV >= 36000 ? -1 : static_cast<int>(info.dwPOV);
    for (int i = 0; i < INPUT_PAD_BUTTONS; i++)
        state->Buttons[i] = (info.dwButtons >> i) & 1 ? 0x80 : 0;
}

// Used on release and on each update while the window is inactive. Clearing Playing drops the
// vibration for good: it does not resume when the window is active again.
void StopPadVibration(JOYPAD* pad)
{
    for (JOYPAD_VIBRATION& slot : pad->Vibration)
        slot.Playing = 0;
    // Zero goes out once, then the record shows both motors at 0 and repeated calls send nothing.
    // Without MotorApplied the motors' state is unknown, so the stop is sent even though
    // AppliedMotor reads 0.
    if (pad->Kind == JOYPAD_KIND_XINPUT && g_Input.XInputSetState != nullptr &&
        (!pad->MotorApplied || pad->AppliedMotor[0] != 0 || pad->AppliedMotor[1] != 0))
    {
        XINPUT_VIBRATION off = {0, 0};
        g_Input.XInputSetState(static_cast<DWORD>(pad->XInputUser), &off);
        pad->AppliedMotor[0] = pad->AppliedMotor[1] = 0;
        pad->MotorApplied = 1;
    }
    // With both slots no longer playing, this call stops their effects.
    if (pad->Kind == JOYPAD_KIND_DIRECTINPUT)
        InputDirectApplyVibration(pad);
}
} // namespace

// ==== Pad records ===============================================================================
void InputClearPadState(JOYPAD_STATE* state)
{
    std::memset(state, 0, sizeof(*state));
    // Zero would mean a hat held up, so clearing the bytes is not enough.
    for (int& pov : state->Pov)
        pov = -1;
}

// The caller fills the record and then raises PadCount; until it does, the next call hands out and
// wipes the same record.
JOYPAD* InputNewPad(int kind)
{
    if (g_Input.PadCount >= INPUT_PAD_MAX)
        return nullptr;
    JOYPAD* pad = &g_Input.Pads[g_Input.PadCount];
    std::memset(pad, 0, sizeof(*pad));
    pad->Kind = kind;
    // 0 is a valid XInput user, so "none" needs -1. LastApplied below likewise starts at -1
    // because the cleared 0 would look like an applied value.
    pad->XInputUser = -1;
    pad->DeadZone = INPUT_DEFAULT_DEAD_ZONE;
    for (JOYPAD_VIBRATION& slot : pad->Vibration)
        slot.LastApplied = -1;
    InputClearPadState(&pad->State);
    return pad;
}

// `capacity` counts units including the terminator and must be at least 1. Longer names are cut:
// 260 leaves room for 259 units.
void InputCopyPadName(char16_t* to, const char16_t* from, int capacity)
{
    int i = 0;
    for (; i < capacity - 1 && from[i] != 0; i++)
        to[i] = from[i];
    to[i] = 0;
}

// ==== Scaling formulas ==========================================================================
int InputScaleThumb(int value, int deadZone)
{
    // The ends are fixed before scaling because the negative side is one step longer: at the
    // largest dead zone (d = 32,766, range 1) -32,768 would come out as -2,000.
    if (value <= -32768)
        return -INPUT_AXIS_MAX;
    if (value >= 32767)
        return INPUT_AXIS_MAX;
    // The default 22,937 gives d = 11,468 and a range of 21,299. A value of 22,000 becomes 10,532
    // * 1,000 / 21,299 = 494, so deflection grows from 0 at the dead zone's edge instead of
    // jumping.
    const int d = static_cast<int>(static_cast<int64_t>(ClampDeadZone(deadZone)) * 32767 / 65536);
    if (value >= -d && value <= d)
        return 0;
    const int64_t range = 32767 - d; // above 0: the dead zone is clamped below 65,536
    if (value > 0)
        return static_cast<int>(static_cast<int64_t>(value - d) * INPUT_AXIS_MAX / range);
    return static_cast<int>(static_cast<int64_t>(value + d) * INPUT_AXIS_MAX / range);
}

// Both triggers share one axis, left positive and right negative, so both fully pressed give 0.
// With the default dead zone d8 is 89, and left alone at 172 gives 83 * 1,000 / 166 = 500.
// RawXInput still holds the two values apart.
int InputScaleTrigger(int left, int right, int deadZone)
{
    const int d8 = static_cast<int>(static_cast<int64_t>(ClampDeadZone(deadZone)) * 255 / 65536);
    int z = 0;
    if (left - d8 > 0)
        z += (left - d8) * INPUT_AXIS_MAX / (255 - d8);
    if (right - d8 > 0)
        z -= (right - d8) * INPUT_AXIS_MAX / (255 - d8);
    return z;
}

int InputScaleJoystickAxis(DWORD value, int deadZone)
{
    if (value == 0)
        return -INPUT_AXIS_MAX;
    if (value == 0x7FFF)
        return 0;
    // The formula below would stop at 999 for 0xFFFF, as the upper half is one step short of the
    // span.
    if (value >= 0xFFFF)
        return INPUT_AXIS_MAX;
    // The default dead zone gives h = 11,468 and span = 21,300. The axis is 0 from 21,300 to
    // 44,236; 10,650 reads -500 and 54,886 reads 500.
    const int64_t h = static_cast<int64_t>(ClampDeadZone(deadZone)) * 32768 / 65536;
    const int64_t c = value;
    const int64_t span = 0x8000 - h; // at least 1: the dead zone is clamped
    if (c < 0x8000 - h)
        return static_cast<int>(-((0x8000 - h - c) * INPUT_AXIS_MAX / span));
    if (c > 0x8000 + h)
    {
        // 32,768,000 is the centre 0x8000 times INPUT_AXIS_MAX, so it has to change together with
        // that limit.
        const int64_t scaled = ((c - h) * INPUT_AXIS_MAX - 32768000) / span;
        return static_cast<int>(scaled > INPUT_AXIS_MAX ? INPUT_AXIS_MAX : scaled);
    }
    return 0;
}

// Only a single direction or two neighbouring ones make an angle. Opposite directions, or three at
// once, match no case and read as centred.
int InputXInputPov(WORD buttons)
{
    const bool up = buttons & XINPUT_GAMEPAD_DPAD_UP, down = buttons & XINPUT_GAMEPAD_DPAD_DOWN;
    const bool left = buttons & XINPUT_GAMEPAD_DPAD_LEFT, right = buttons & XINPUT_GAMEPAD_DPAD_RIGHT;
    if (up && !down && !left && !right)
        return 0;
    if (up && right && !down && !left)
        return 4500;
    if (right && !up && !down && !left)
        return 9000;
    if (down && right && !up && !left)
        return 13500;
    if (down && !up && !left && !right)
        return 18000;
    if (down && left && !up && !right)
        return 22500;
    if (left && !up && !down && !right)
        return 27000;
    if (up && left && !down && !right)
        return 31500;
    return -1;
}

void InputXInputToState(const XINPUT_GAMEPAD* pad, int deadZone, JOYPAD_STATE* state)
{
    InputClearPadState(state);
    state->X = InputScaleThumb(pad->sThumbLX, deadZone);
    // XInput counts up as positive while the state counts it as negative, as InputPadWordFromState
    // expects. Negating after the scaling stays within +-1,000.
    state->Y = -InputScaleThumb(pad->sThumbLY, deadZone);
    state->Rx = InputScaleThumb(pad->sThumbRX, deadZone);
    state->Ry = -InputScaleThumb(pad->sThumbRY, deadZone);
    state->Z = InputScaleTrigger(pad->bLeftTrigger, pad->bRightTrigger, deadZone);
    for (int i = 0; i < 10; i++)
        state->Buttons[i] = (pad->wButtons & g_XInputButtonOrder[i]) ? 0x80 : 0;
    state->Pov[0] = InputXInputPov(pad->wButtons);
}

// The dead zone has already turned small deflections into 0, so any non-zero axis counts as a
// direction. Stick and hat are merged with OR: stick left with hat right sets both bits.
int InputPadWordFromState(const JOYPAD_STATE* state)
{
    int word = 0;
    if (state->X < 0)
        word |= PAD_INPUT_LEFT;
    if (state->X > 0)
        word |= PAD_INPUT_RIGHT;
    if (state->Y < 0)
        word |= PAD_INPUT_UP;
    if (state->Y > 0)
        word |= PAD_INPUT_DOWN;
    // Only the first hat counts, and only at the eight exact angles; a value between them, such as
    // 2,250, adds no direction.
    switch (state->Pov[0])
    {
        case 0:
            word |= PAD_INPUT_UP;
            break;
        case 4500:
            word |= PAD_INPUT_UP | PAD_INPUT_RIGHT;
            break;
        case 9000:
            word |= PAD_INPUT_RIGHT;
            break;
        case 13500:
            word |= PAD_INPUT_RIGHT | PAD_INPUT_DOWN;
            break;
        case 18000:
            word |= PAD_INPUT_DOWN;
            break;
        case 22500:
            word |= PAD_INPUT_LEFT | PAD_INPUT_DOWN;
            break;
        case 27000:
            word |= PAD_INPUT_LEFT;
            break;
        case 31500:
            word |= PAD_INPUT_UP | PAD_INPUT_LEFT;
            break;
        default:
            break;
    }
    // Buttons 0 to 23 land in bits 4 to 27; buttons 24 to 31 are reachable only through the full
    // state.
    for (int i = 0; i < PAD_INPUT_BUTTONS; i++)
        if (state->Buttons[i] & 0x80)
            word |= 1 << (PAD_INPUT_BUTTON_SHIFT + i);
    return word;
}

// ==== Set-up ====================================================================================
int InputSetupXInputPads()
{
    if (g_Input.XInputGetState == nullptr)
        return 0;
    int added = 0;
    for (DWORD user = 0; user < XUSER_MAX_COUNT; user++)
    {
        XINPUT_STATE state = {};
        // A user that does not answer leaves no gap in the list: if only users 0 and 2 answer,
        // they take neighbouring records. Later calls must therefore use XInputUser, not the list
        // index.
        if (g_Input.XInputGetState(user, &state) != 0)
            continue;
        JOYPAD* pad = InputNewPad(JOYPAD_KIND_XINPUT);
        if (pad == nullptr)
            break;
        LogWriteFormat(u"ジョイパッドナンバー %d は Xbox360 Controller です", g_Input.PadCount + 1);
        pad->XInputUser = static_cast<int>(user);
        InputCopyPadName(pad->InstanceName, INPUT_XBOX_PAD_NAME, INPUT_PAD_NAME_UNITS);
        InputCopyPadName(pad->ProductName, INPUT_XBOX_PAD_NAME, INPUT_PAD_NAME_UNITS);
        // Counted last, once the record is complete; the log line above adds 1 because pad numbers
        // start at 1.
        g_Input.PadCount++;
        added++;
    }
    return added;
}

// Returns the total pad count, unlike InputSetupXInputPads, which returns only what it added.
int InputSetupJoysticks()
{
    // Without DirectInput the joystick list is the only source: XInput stays loaded but unused,
    // and an Xbox controller shows here once, under its joystick name.
    auto caps = reinterpret_cast<JOY_GET_DEV_CAPS_FUNCTION>(g_PlatformFunctions.joyGetDevCapsW);
    if (caps == nullptr)
        return 0;
    // The loop bound also guarantees that InputNewPad finds a free record below. The first id that
    // fails ends the scan.
    for (UINT id = 0; g_Input.PadCount < INPUT_PAD_MAX; id++)
    {
        JOYCAPSW info = {};
        if (caps(id, &info, sizeof(info)) != JOYERR_NOERROR)
            break;
        // The copy below allows 260 units, more than szPname holds, so it relies on this
        // terminator to stop inside the array.
        info.szPname[MAXPNAMELEN - 1] = 0;
        JOYPAD* pad = InputNewPad(JOYPAD_KIND_JOYSTICK);
        pad->JoystickId = id;
        pad->HasZAndR = (info.wCaps & JOYCAPS_HASZ) && (info.wCaps & JOYCAPS_HASR) ? 1 : 0;
        InputCopyPadName(pad->InstanceName, info.szPname, INPUT_PAD_NAME_UNITS);
        InputCopyPadName(pad->ProductName, info.szPname, INPUT_PAD_NAME_UNITS);
        g_Input.PadCount++;
    }
    return g_Input.PadCount;
}

// Vibration is stopped first, while the device and its effects still exist, and XInputSetState
// must still be set or the motors get no stop. The count drops last, since the loop runs on it.
void InputReleasePads()
{
    for (int i = 0; i < g_Input.PadCount; i++)
    {
        StopPadVibration(&g_Input.Pads[i]);
        if (g_Input.Pads[i].Kind == JOYPAD_KIND_DIRECTINPUT)
            InputDirectReleasePad(&g_Input.Pads[i]);
    }
    g_Input.PadCount = 0;
}

// ==== Reading ===================================================================================
int InputRefreshPad(int padIndex)
{
    if (padIndex < 0 || padIndex >= g_Input.PadCount)
        return -1;
    JOYPAD* pad = &g_Input.Pads[padIndex];
    const int now = CurrentMilliseconds();
    // Several calls within one millisecond share one device read. ReadOnce is needed because a new
    // record's LastReadTime of 0 could equal the clock.
    if (pad->ReadOnce && pad->LastReadTime == now)
        return 0;
    // Stamped before the read, so a pad that fails is not asked again within the same millisecond.
    pad->LastReadTime = now;
    pad->ReadOnce = 1;
    if (pad->Kind == JOYPAD_KIND_DIRECTINPUT)
        return InputDirectRefreshPad(pad);
    if (pad->Kind == JOYPAD_KIND_XINPUT)
    {
        XINPUT_STATE state = {};
        if (g_Input.XInputGetState == nullptr ||
            g_Input.XInputGetState(static_cast<DWORD>(pad->XInputUser), &state) != 0)
        {
            // The raw record is cleared along with the scaled one, so both show a pad at rest.
            std::memset(&pad->RawXInput, 0, sizeof(pad->RawXInput));
            InputClearPadState(&pad->State);
            return -1;
        }
        pad->RawXInput = state.Gamepad;
        InputXInputToState(&state.Gamepad, pad->DeadZone, &pad->State);
        return 0;
    }
    if (pad->Kind == JOYPAD_KIND_JOYSTICK)
    {
        auto position = reinterpret_cast<JOY_GET_POS_EX_FUNCTION>(g_PlatformFunctions.joyGetPosEx);
        JOYINFOEX info = {};
        // joyGetPosEx needs the size and the wanted fields set before the call.
        info.dwSize = sizeof(info);
        info.dwFlags = JOY_RETURNALL;
        if (position == nullptr || position(pad->JoystickId, &info) != JOYERR_NOERROR)
        {
            InputClearPadState(&pad->State);
            return -1;
        }
        JoystickToState(info, pad->DeadZone, &pad->State);
        return 0;
    }
    return -1;
}

// ==== Vibration =================================================================================
void UpdateVibration()
{
    if (!g_Input.Started)
        return;
    const bool active = WindowIsActive();
    const int now = CurrentMilliseconds();
    for (int i = 0; i < g_Input.PadCount; i++)
    {
        JOYPAD* pad = &g_Input.Pads[i];
        // Because of this, a vibration started while the window is inactive is dropped at once,
        // although StartJoypadVibration returns 0.
        if (!active)
        {
            StopPadVibration(pad);
            continue;
        }
        // Expiry comes before the output below, so a slot that has run out is silenced in this
        // same pass. One started at 5,000 for 300 ms ends at the first update from 5,300 on; a
        // duration of -1 is skipped.
        for (JOYPAD_VIBRATION& slot : pad->Vibration)
            if (slot.Playing && slot.Duration >= 0 && MillisecondsSince(slot.StartTime, now) >= slot.Duration)
                slot.Playing = 0;
        if (pad->Kind == JOYPAD_KIND_DIRECTINPUT)
        {
            InputDirectApplyVibration(pad);
            continue;
        }
        if (pad->Kind != JOYPAD_KIND_XINPUT || g_Input.XInputSetState == nullptr)
            continue;
        WORD motor[2];
        for (int m = 0; m < 2; m++)
        {
            // Slot m drives motor m. Power 5,000 becomes 5,000 * 65,535 / 10,000 = 32,767.
            const JOYPAD_VIBRATION& slot = pad->Vibration[m];
            const int power = slot.Playing ? slot.Power : 0;
            motor[m] = static_cast<WORD>(static_cast<int64_t>(power) * 65535 / INPUT_VIBRATION_POWER_MAX);
        }
        // The driver is called only when a value changes, as this runs every frame. MotorApplied
        // forces the first call, when AppliedMotor is merely cleared.
        if (!pad->MotorApplied || motor[0] != pad->AppliedMotor[0] || motor[1] != pad->AppliedMotor[1])
        {
            XINPUT_VIBRATION vibration = {motor[0], motor[1]};
            g_Input.XInputSetState(static_cast<DWORD>(pad->XInputUser), &vibration);
            pad->AppliedMotor[0] = motor[0];
            pad->AppliedMotor[1] = motor[1];
            pad->MotorApplied = 1;
        }
    }
}

// ==== Public functions ==========================================================================
// slot 0 the left (strong) motor, 1 the right; power 0-1,000 per mille, time in ms or -1.
int StartJoypadVibration(int pad, int power, int time, int slot)
{
    if (!g_Input.Started || pad < 1 || pad > g_Input.PadCount || slot < 0 || slot >= INPUT_VIBRATION_SLOTS)
        return -1;
    // Starting a slot that already plays replaces its power and restarts its time; nothing is
    // queued.
    JOYPAD_VIBRATION& v = g_Input.Pads[pad - 1].Vibration[slot];
    power = power < 0 ? 0 : power > 1000 ? 1000 : power;
    v.Playing = 1;
    // From per mille to the 0 to 10,000 scale of the slot: 500 becomes 5,000.
    v.Power = power * 10;
    v.Duration = time < 0 ? -1 : time;
    v.StartTime = CurrentMilliseconds();
    UpdateVibration();
    return 0;
}

// A negative slot stops both; a slot above 1 matches neither and still returns 0.
int StopJoypadVibration(int pad, int slot)
{
    if (!g_Input.Started || pad < 1 || pad > g_Input.PadCount)
        return -1;
    for (int s = 0; s < INPUT_VIBRATION_SLOTS; s++)
        if (slot < 0 || slot == s)
            g_Input.Pads[pad - 1].Vibration[s].Playing = 0;
    UpdateVibration();
    return 0;
}

int GetJoypadAnalogInput(int* x, int* y, int type)
{
    // Zeroed before the checks, so a caller that ignores -1 still gets a centred stick.
    if (x)
        *x = 0;
    if (y)
        *y = 0;
    // The keyboard flag is only removed here, so 0x1001 reads pad 1 and mapped keys do not affect
    // the axes.
    const int pad = type & ~INPUT_PAD_KEY_TYPE;
    if (!g_Input.Started || pad < 1 || pad > g_Input.PadCount)
        return -1;
    // The result is not needed: a failed read has already centred the state, so a pad that stopped
    // answering gives 0, 0 and a return of 0.
    InputRefreshPad(pad - 1);
    if (x)
        *x = g_Input.Pads[pad - 1].State.X;
    if (y)
        *y = g_Input.Pads[pad - 1].State.Y;
    return 0;
}

// On -1 the caller's record is left untouched, unlike the outputs of GetJoypadAnalogInput.
int GetJoypadState(int pad, JOYPAD_STATE* state)
{
    if (state == nullptr || !g_Input.Started || pad < 1 || pad > g_Input.PadCount)
        return -1;
    InputRefreshPad(pad - 1);
    *state = g_Input.Pads[pad - 1].State;
    return 0;
}
