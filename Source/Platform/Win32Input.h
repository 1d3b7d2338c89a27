// Win32Input.h - the input subset of the platform interface: XInput (PlatformXInput.cpp, on SDL
// game controllers), the multimedia joystick calls of winmm (PlatformJoystick.cpp, on SDL
// joysticks) and the input-method context calls of Imm32 (PlatformImm.cpp, a scriptable context).
// The library reaches all of them by name through its platform function table.
//
// Behaviour worth knowing when coding against the stand-ins:
// - Pads are read from the state SDL pumped last; XInputGetState and joyGetPosEx pump SDL's
//   joystick events once per millisecond tick, and background joystick events are on, so an
//   unfocused window still reads pads.
// - XInput user indices are the first four SDL game controllers in the order SDL lists them.
// - XInputSetState renews the SDL rumble before SDL's per-call cap runs out, so a motor keeps
//   running until it is set to 0.
#pragma once

#include "Win32Types.h"

// ---- XInput ------------------------------------------------------------------------------------
#define XUSER_MAX_COUNT 4
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define XINPUT_GAMEPAD_DPAD_UP 0x0001
#define XINPUT_GAMEPAD_DPAD_DOWN 0x0002
#define XINPUT_GAMEPAD_DPAD_LEFT 0x0004
#define XINPUT_GAMEPAD_DPAD_RIGHT 0x0008
#define XINPUT_GAMEPAD_START 0x0010
#define XINPUT_GAMEPAD_BACK 0x0020
#define XINPUT_GAMEPAD_LEFT_THUMB 0x0040
#define XINPUT_GAMEPAD_RIGHT_THUMB 0x0080
#define XINPUT_GAMEPAD_LEFT_SHOULDER 0x0100
#define XINPUT_GAMEPAD_RIGHT_SHOULDER 0x0200
#define XINPUT_GAMEPAD_A 0x1000
#define XINPUT_GAMEPAD_B 0x2000
#define XINPUT_GAMEPAD_X 0x4000
#define XINPUT_GAMEPAD_Y 0x8000

typedef struct _XINPUT_GAMEPAD
{
    WORD wButtons;
    BYTE bLeftTrigger;
    BYTE bRightTrigger;
    int16_t sThumbLX;
    int16_t sThumbLY;
    int16_t sThumbRX;
    int16_t sThumbRY;
} XINPUT_GAMEPAD;

typedef struct _XINPUT_STATE
{
    DWORD dwPacketNumber;
    XINPUT_GAMEPAD Gamepad;
} XINPUT_STATE;

typedef struct _XINPUT_VIBRATION
{
    WORD wLeftMotorSpeed;
    WORD wRightMotorSpeed;
} XINPUT_VIBRATION;

typedef DWORD(WINAPI* XINPUT_GET_STATE_FUNCTION)(DWORD userIndex, XINPUT_STATE* state);
typedef DWORD(WINAPI* XINPUT_SET_STATE_FUNCTION)(DWORD userIndex, XINPUT_VIBRATION* vibration);
DWORD WINAPI XInputGetState(DWORD userIndex, XINPUT_STATE* state);
DWORD WINAPI XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration);

// ---- Multimedia joysticks (winmm) ----------------------------------------------------------------
#define JOYERR_NOERROR 0u
#define JOYERR_PARMS 165u
#define JOYERR_UNPLUGGED 167u
#define JOY_RETURNX 0x001u
#define JOY_RETURNY 0x002u
#define JOY_RETURNZ 0x004u
#define JOY_RETURNR 0x008u
#define JOY_RETURNU 0x010u
#define JOY_RETURNV 0x020u
#define JOY_RETURNPOV 0x040u
#define JOY_RETURNBUTTONS 0x080u
#define JOY_RETURNALL 0x0FFu
#define JOYCAPS_HASZ 0x0001u
#define JOYCAPS_HASR 0x0002u
#define JOYCAPS_HASU 0x0004u
#define JOYCAPS_HASV 0x0008u
#define JOYCAPS_HASPOV 0x0010u
#define JOY_POVCENTERED 0xFFFFu
#define MAXPNAMELEN 32
#define MAX_JOYSTICKOEMVXDNAME 260

typedef struct joyinfoex_tag
{
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwXpos;
    DWORD dwYpos;
    DWORD dwZpos;
    DWORD dwRpos;
    DWORD dwUpos;
    DWORD dwVpos;
    DWORD dwButtons;
    DWORD dwButtonNumber;
    DWORD dwPOV;
    DWORD dwReserved1;
    DWORD dwReserved2;
} JOYINFOEX, *LPJOYINFOEX;

typedef struct tagJOYCAPSW
{
    WORD wMid;
    WORD wPid;
    WCHAR szPname[MAXPNAMELEN];
    UINT wXmin, wXmax, wYmin, wYmax, wZmin, wZmax;
    UINT wNumButtons;
    UINT wPeriodMin, wPeriodMax;
    UINT wRmin, wRmax, wUmin, wUmax, wVmin, wVmax;
    UINT wCaps;
    UINT wMaxAxes, wNumAxes, wMaxButtons;
    WCHAR szRegKey[MAXPNAMELEN];
    WCHAR szOEMVxD[MAX_JOYSTICKOEMVXDNAME];
} JOYCAPSW, *LPJOYCAPSW;

typedef UINT(WINAPI* JOY_GET_POS_EX_FUNCTION)(UINT id, LPJOYINFOEX info);
typedef UINT(WINAPI* JOY_GET_DEV_CAPS_FUNCTION)(UINT_PTR id, LPJOYCAPSW caps, UINT size);
UINT WINAPI joyGetPosEx(UINT id, LPJOYINFOEX info);
UINT WINAPI joyGetDevCapsW(UINT_PTR id, LPJOYCAPSW caps, UINT size);
