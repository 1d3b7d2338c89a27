// Win32DirectInput.h - DirectInput 8 as the library reaches it: the object comes from
// CoCreateInstance(CLSID_DirectInput8, CLSCTX_INPROC_SERVER, IID_IDirectInput8W) and everything else
// through its interfaces. The stand-in (PlatformDirectInput*.cpp) drives the keyboard and mouse
// from the stand-in's key table and cursor, and game controllers from SDL's joysticks.
//
// Behaviour worth knowing when coding against the stand-in:
// - The device list is the system keyboard, the system mouse and every attached SDL joystick.
//   SDL game controllers are listed with both names "Controller (XBOX 360 For Windows)" (the same
//   devices XInput reports); other joysticks under their own names.
// - SetDataFormat takes the three standard formats below (c_dfDIKeyboard, c_dfDIMouse2,
//   c_dfDIJoystick, or a copy of one with the same objects); any other is DIERR_INVALIDPARAM.
// - Property identifiers (DIPROP_*) are GUID objects here, so they bind to the REFGUID parameter
//   of GetProperty / SetProperty without casts; only the names are meant to be used.
// - Keyboard and mouse follow the stand-in's key table and cursor as messages leave the queue:
//   key codes are scan codes (+0x80 when extended; NumLock 0x45, Pause 0xC5). The mouse reports
//   movement since the last read, the wheel in WHEEL_DELTA units and five of its eight buttons.
//   Buffered data (DIPROP_BUFFERSIZE) holds key changes, and the mouse's buttons and wheel.
// - Joysticks are polled devices: SetEventNotification answers DI_POLLEDDEVICE, and buffered data
//   and the event come from Poll / GetDeviceState. A pad that went away answers DIERR_INPUTLOST
//   once (then DIERR_NOTACQUIRED, and Acquire DIERR_UNPLUGGED).
// - A foreground level loses the device when its window leaves the foreground: the next read
//   answers DIERR_INPUTLOST and the device must be acquired again.
// - Force feedback on a device that has SDL rumble: a sine effect drives the low-frequency (left)
//   motor, a constant force the high-frequency (right) one, at magnitude x gains. Effects play
//   only while the device is acquired exclusively (else DIERR_NOTEXCLUSIVEACQUIRED); SetParameters
//   on a device not held so stores the values and answers DI_DOWNLOADSKIPPED. Other devices
//   refuse CreateEffect with DIERR_UNSUPPORTED.
// - Tests make DirectInput absent with PlatformRegisterComClass(CLSID_DirectInput8, nullptr);
//   PlatformComReset (and PlatformTestResetAll) brings it back. Failure points (PlatformTest.h):
//   "IDirectInput8W::Initialize", "IDirectInput8W::CreateDevice", and for devices
//   "IDirectInputDevice8W::" + SetDataFormat, SetCooperativeLevel, SetProperty,
//   SetEventNotification, Acquire, GetDeviceState (answers DIERR_INPUTLOST), CreateEffect.
#pragma once

#include "Win32Ole.h"

struct IDirectInput8W;
struct IDirectInputDevice8W;
struct IDirectInputEffect;

// ---- Class, interfaces, devices ------------------------------------------------------------------
inline constexpr CLSID CLSID_DirectInput8 = {
    0x25E609E4, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr CLSID CLSID_DirectInputDevice8 = {
    0x25E609E5, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID IID_IDirectInput8W = {
    0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
inline constexpr IID IID_IDirectInputDevice8W = {
    0x54D41081, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};
inline constexpr IID IID_IDirectInputEffect = {
    0xE7E1F7C0, 0x88D2, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};

inline constexpr GUID GUID_SysMouse = {
    0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_SysKeyboard = {
    0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Object types.
inline constexpr GUID GUID_XAxis = {
    0xA36D02E0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_YAxis = {
    0xA36D02E1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_ZAxis = {
    0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_RxAxis = {
    0xA36D02F4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_RyAxis = {
    0xA36D02F5, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_RzAxis = {
    0xA36D02E3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_Slider = {
    0xA36D02E4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_Button = {
    0xA36D02F0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_Key = {
    0x55728220, 0xD33C, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_POV = {
    0xA36D02F2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_Unknown = {
    0xA36D02F3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Effect types.
inline constexpr GUID GUID_ConstantForce = {
    0x13541C20, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_RampForce = {
    0x13541C21, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_Square = {
    0x13541C22, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_Sine = {
    0x13541C23, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_Triangle = {
    0x13541C24, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_SawtoothUp = {
    0x13541C25, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_SawtoothDown = {
    0x13541C26, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_Spring = {
    0x13541C27, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_Damper = {
    0x13541C28, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_Inertia = {
    0x13541C29, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_Friction = {
    0x13541C2A, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_CustomForce = {
    0x13541C2B, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};

// Properties: Data1 is the property's number on the platform, the rest is zero.
inline constexpr GUID DIPROP_BUFFERSIZE = {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_AXISMODE = {2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_GRANULARITY = {3, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_RANGE = {4, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_DEADZONE = {5, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_SATURATION = {6, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_FFGAIN = {7, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_FFLOAD = {8, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_AUTOCENTER = {9, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_INSTANCENAME = {13, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_PRODUCTNAME = {14, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DIPROP_JOYSTICKID = {15, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// ---- Result codes ----------------------------------------------------------------------------------
#define DI_OK S_OK
#define DI_NOTATTACHED S_FALSE
#define DI_BUFFEROVERFLOW S_FALSE
#define DI_PROPNOEFFECT S_FALSE
#define DI_NOEFFECT S_FALSE
#define DI_POLLEDDEVICE static_cast<HRESULT>(0x00000002)
#define DI_DOWNLOADSKIPPED static_cast<HRESULT>(0x00000003)
#define DI_EFFECTRESTARTED static_cast<HRESULT>(0x00000004)
#define DI_TRUNCATED static_cast<HRESULT>(0x00000008)
#define DI_SETTINGSNOTSAVED static_cast<HRESULT>(0x0000000B)
#define DI_TRUNCATEDANDRESTARTED static_cast<HRESULT>(0x0000000C)
#define DI_WRITEPROTECT static_cast<HRESULT>(0x00000013)

#define DIERR_OLDDIRECTINPUTVERSION static_cast<HRESULT>(0x8007047Eu)
#define DIERR_BETADIRECTINPUTVERSION static_cast<HRESULT>(0x80070481u)
#define DIERR_BADDRIVERVER static_cast<HRESULT>(0x80070077u)
#define DIERR_DEVICENOTREG REGDB_E_CLASSNOTREG
#define DIERR_NOTFOUND static_cast<HRESULT>(0x80070002u)
#define DIERR_OBJECTNOTFOUND static_cast<HRESULT>(0x80070002u)
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_GENERIC E_FAIL
#define DIERR_OUTOFMEMORY E_OUTOFMEMORY
#define DIERR_UNSUPPORTED E_NOTIMPL
#define DIERR_NOTINITIALIZED static_cast<HRESULT>(0x80070015u)
#define DIERR_ALREADYINITIALIZED static_cast<HRESULT>(0x800704DFu)
#define DIERR_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define DIERR_OTHERAPPHASPRIO static_cast<HRESULT>(0x80070005u)
#define DIERR_INPUTLOST static_cast<HRESULT>(0x8007001Eu)
#define DIERR_ACQUIRED static_cast<HRESULT>(0x800700AAu)
#define DIERR_NOTACQUIRED static_cast<HRESULT>(0x8007000Cu)
#define DIERR_READONLY static_cast<HRESULT>(0x80070005u)
#define DIERR_HANDLEEXISTS static_cast<HRESULT>(0x80070005u)
#define DIERR_INSUFFICIENTPRIVS static_cast<HRESULT>(0x80040200u)
#define DIERR_DEVICEFULL static_cast<HRESULT>(0x80040201u)
#define DIERR_MOREDATA static_cast<HRESULT>(0x80040202u)
#define DIERR_NOTDOWNLOADED static_cast<HRESULT>(0x80040203u)
#define DIERR_HASEFFECTS static_cast<HRESULT>(0x80040204u)
#define DIERR_NOTEXCLUSIVEACQUIRED static_cast<HRESULT>(0x80040205u)
#define DIERR_INCOMPLETEEFFECT static_cast<HRESULT>(0x80040206u)
#define DIERR_NOTBUFFERED static_cast<HRESULT>(0x80040207u)
#define DIERR_EFFECTPLAYING static_cast<HRESULT>(0x80040208u)
#define DIERR_UNPLUGGED static_cast<HRESULT>(0x80040209u)
#define DIERR_REPORTFULL static_cast<HRESULT>(0x8004020Au)
#define DIERR_MAPFILEFAIL static_cast<HRESULT>(0x8004020Bu)

// ---- Flags and codes -------------------------------------------------------------------------------
#define DIRECTINPUT_VERSION 0x0800

// EnumDevices: device classes and flags; callbacks return DIENUM_STOP or DIENUM_CONTINUE.
#define DI8DEVCLASS_ALL 0u
#define DI8DEVCLASS_DEVICE 1u
#define DI8DEVCLASS_POINTER 2u
#define DI8DEVCLASS_KEYBOARD 3u
#define DI8DEVCLASS_GAMECTRL 4u
#define DIEDFL_ALLDEVICES 0x00000000u
#define DIEDFL_ATTACHEDONLY 0x00000001u
#define DIEDFL_FORCEFEEDBACK 0x00000100u
#define DIEDFL_INCLUDEALIASES 0x00010000u
#define DIEDFL_INCLUDEPHANTOMS 0x00020000u
#define DIEDFL_INCLUDEHIDDEN 0x00040000u
#define DIENUM_STOP 0
#define DIENUM_CONTINUE 1

// Device types: the low byte is the type, the next byte the subtype.
#define DI8DEVTYPE_DEVICE 0x11u
#define DI8DEVTYPE_MOUSE 0x12u
#define DI8DEVTYPE_KEYBOARD 0x13u
#define DI8DEVTYPE_JOYSTICK 0x14u
#define DI8DEVTYPE_GAMEPAD 0x15u
#define DI8DEVTYPE_DRIVING 0x16u
#define DI8DEVTYPE_FLIGHT 0x17u
#define DI8DEVTYPE_1STPERSON 0x18u
#define DI8DEVTYPE_DEVICECTRL 0x19u
#define DI8DEVTYPE_SCREENPOINTER 0x1Au
#define DI8DEVTYPE_REMOTE 0x1Bu
#define DI8DEVTYPE_SUPPLEMENTAL 0x1Cu
#define DI8DEVTYPEMOUSE_UNKNOWN 1u
#define DI8DEVTYPEMOUSE_TRADITIONAL 2u
#define DI8DEVTYPEKEYBOARD_PCENH 4u
#define DI8DEVTYPEJOYSTICK_STANDARD 2u
#define DI8DEVTYPEGAMEPAD_STANDARD 2u
#define DIDEVTYPE_HID 0x00010000u
#define GET_DIDEVICE_TYPE(type) static_cast<BYTE>((type)&0xFFu)
#define GET_DIDEVICE_SUBTYPE(type) static_cast<BYTE>(((type) >> 8) & 0xFFu)

// SetCooperativeLevel.
#define DISCL_EXCLUSIVE 0x00000001u
#define DISCL_NONEXCLUSIVE 0x00000002u
#define DISCL_FOREGROUND 0x00000004u
#define DISCL_BACKGROUND 0x00000008u
#define DISCL_NOWINKEY 0x00000010u

// Property headers: how dwObj names the object.
#define DIPH_DEVICE 0u
#define DIPH_BYOFFSET 1u
#define DIPH_BYID 2u
#define DIPH_BYUSAGE 3u
#define DIPROPRANGE_NOMIN static_cast<LONG>(0x80000000u)
#define DIPROPRANGE_NOMAX static_cast<LONG>(0x7FFFFFFF)
#define DIPROPAXISMODE_ABS 0u
#define DIPROPAXISMODE_REL 1u
#define DIPROPAUTOCENTER_OFF 0u
#define DIPROPAUTOCENTER_ON 1u

// Object types (dwType of formats and object instances) and EnumObjects filters.
#define DIDFT_ALL 0x00000000u
#define DIDFT_RELAXIS 0x00000001u
#define DIDFT_ABSAXIS 0x00000002u
#define DIDFT_AXIS 0x00000003u
#define DIDFT_PSHBUTTON 0x00000004u
#define DIDFT_TGLBUTTON 0x00000008u
#define DIDFT_BUTTON 0x0000000Cu
#define DIDFT_POV 0x00000010u
#define DIDFT_COLLECTION 0x00000040u
#define DIDFT_NODATA 0x00000080u
#define DIDFT_ANYINSTANCE 0x00FFFF00u
#define DIDFT_INSTANCEMASK DIDFT_ANYINSTANCE
#define DIDFT_FFACTUATOR 0x01000000u
#define DIDFT_FFEFFECTTRIGGER 0x02000000u
#define DIDFT_OUTPUT 0x10000000u
#define DIDFT_VENDORDEFINED 0x04000000u
#define DIDFT_ALIAS 0x08000000u
#define DIDFT_OPTIONAL 0x80000000u
#define DIDFT_NOCOLLECTION 0x00FFFF00u
#define DIDFT_MAKEINSTANCE(n) (static_cast<DWORD>(static_cast<WORD>(n)) << 8)
#define DIDFT_GETTYPE(n) static_cast<BYTE>((n)&0xFFu)
#define DIDFT_GETINSTANCE(n) static_cast<WORD>(((n) >> 8) & 0xFFFFu)

// Data formats.
#define DIDF_ABSAXIS 0x00000001u
#define DIDF_RELAXIS 0x00000002u

// Object instance flags.
#define DIDOI_FFACTUATOR 0x00000001u
#define DIDOI_FFEFFECTTRIGGER 0x00000002u
#define DIDOI_POLLED 0x00008000u
#define DIDOI_ASPECTPOSITION 0x00000100u
#define DIDOI_ASPECTVELOCITY 0x00000200u
#define DIDOI_ASPECTACCEL 0x00000300u
#define DIDOI_ASPECTFORCE 0x00000400u
#define DIDOI_ASPECTMASK 0x00000F00u
#define DIDOI_GUIDISUSAGE 0x00010000u

// Device capabilities.
#define DIDC_ATTACHED 0x00000001u
#define DIDC_POLLEDDEVICE 0x00000002u
#define DIDC_EMULATED 0x00000004u
#define DIDC_POLLEDDATAFORMAT 0x00000008u
#define DIDC_FORCEFEEDBACK 0x00000100u
#define DIDC_FFATTACK 0x00000200u
#define DIDC_FFFADE 0x00000400u
#define DIDC_SATURATION 0x00000800u
#define DIDC_POSNEGCOEFFICIENTS 0x00001000u
#define DIDC_POSNEGSATURATION 0x00002000u
#define DIDC_DEADBAND 0x00004000u
#define DIDC_STARTDELAY 0x00008000u
#define DIDC_ALIAS 0x00010000u
#define DIDC_PHANTOM 0x00020000u
#define DIDC_HIDDEN 0x00040000u

// GetDeviceData.
#define DIGDD_PEEK 0x00000001u

// Force feedback: effect types, parameters, flags, states and commands.
#define DI_FFNOMINALMAX 10000
#define DI_SECONDS 1000000u
#define DI_DEGREES 100
#define DIEFT_ALL 0x00000000u
#define DIEFT_CONSTANTFORCE 0x00000001u
#define DIEFT_RAMPFORCE 0x00000002u
#define DIEFT_PERIODIC 0x00000003u
#define DIEFT_CONDITION 0x00000004u
#define DIEFT_CUSTOMFORCE 0x00000005u
#define DIEFT_HARDWARE 0x000000FFu
#define DIEFT_GETTYPE(n) static_cast<BYTE>((n)&0xFFu)
#define DIEFF_OBJECTIDS 0x00000001u
#define DIEFF_OBJECTOFFSETS 0x00000002u
#define DIEFF_CARTESIAN 0x00000010u
#define DIEFF_POLAR 0x00000020u
#define DIEFF_SPHERICAL 0x00000040u
#define DIEP_DURATION 0x00000001u
#define DIEP_SAMPLEPERIOD 0x00000002u
#define DIEP_GAIN 0x00000004u
#define DIEP_TRIGGERBUTTON 0x00000008u
#define DIEP_TRIGGERREPEATINTERVAL 0x00000010u
#define DIEP_AXES 0x00000020u
#define DIEP_DIRECTION 0x00000040u
#define DIEP_ENVELOPE 0x00000080u
#define DIEP_TYPESPECIFICPARAMS 0x00000100u
#define DIEP_STARTDELAY 0x00000200u
#define DIEP_ALLPARAMS_DX5 0x000001FFu
#define DIEP_ALLPARAMS 0x000003FFu
#define DIEP_START 0x20000000u
#define DIEP_NORESTART 0x40000000u
#define DIEP_NODOWNLOAD 0x80000000u
#define DIEB_NOTRIGGER 0xFFFFFFFFu
#define DIES_SOLO 0x00000001u
#define DIES_NODOWNLOAD 0x80000000u
#define DIEGES_PLAYING 0x00000001u
#define DIEGES_EMULATED 0x00000002u
#define DIGFFS_EMPTY 0x00000001u
#define DIGFFS_STOPPED 0x00000002u
#define DIGFFS_PAUSED 0x00000004u
#define DIGFFS_ACTUATORSON 0x00000010u
#define DIGFFS_ACTUATORSOFF 0x00000020u
#define DIGFFS_POWERON 0x00000040u
#define DIGFFS_POWEROFF 0x00000080u
#define DIGFFS_SAFETYSWITCHON 0x00000100u
#define DIGFFS_SAFETYSWITCHOFF 0x00000200u
#define DIGFFS_USERFFSWITCHON 0x00000400u
#define DIGFFS_USERFFSWITCHOFF 0x00000800u
#define DIGFFS_DEVICELOST 0x80000000u
#define DISFFC_RESET 0x00000001u
#define DISFFC_STOPALL 0x00000002u
#define DISFFC_PAUSE 0x00000004u
#define DISFFC_CONTINUE 0x00000008u
#define DISFFC_SETACTUATORSON 0x00000010u
#define DISFFC_SETACTUATORSOFF 0x00000020u

// ---- Device states ---------------------------------------------------------------------------------
typedef struct DIMOUSESTATE
{
    LONG lX;
    LONG lY;
    LONG lZ;
    BYTE rgbButtons[4];
} DIMOUSESTATE, *LPDIMOUSESTATE;

typedef struct DIMOUSESTATE2
{
    LONG lX; // movement since the last read (relative axes)
    LONG lY;
    LONG lZ; // wheel
    BYTE rgbButtons[8];
} DIMOUSESTATE2, *LPDIMOUSESTATE2;

typedef struct DIJOYSTATE
{
    LONG lX;
    LONG lY;
    LONG lZ;
    LONG lRx;
    LONG lRy;
    LONG lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4]; // hundredths of degrees clockwise from up; 0xFFFFFFFF centred
    BYTE rgbButtons[32];
} DIJOYSTATE, *LPDIJOYSTATE;

// Offsets of the objects within the states (dwOfs of formats, properties and buffered data).
#define DIMOFS_X 0u
#define DIMOFS_Y 4u
#define DIMOFS_Z 8u
#define DIMOFS_BUTTON0 12u
#define DIMOFS_BUTTON1 13u
#define DIMOFS_BUTTON2 14u
#define DIMOFS_BUTTON3 15u
#define DIMOFS_BUTTON4 16u
#define DIMOFS_BUTTON5 17u
#define DIMOFS_BUTTON6 18u
#define DIMOFS_BUTTON7 19u
#define DIJOFS_X 0u
#define DIJOFS_Y 4u
#define DIJOFS_Z 8u
#define DIJOFS_RX 12u
#define DIJOFS_RY 16u
#define DIJOFS_RZ 20u
#define DIJOFS_SLIDER(n) (24u + static_cast<DWORD>(n) * 4u)
#define DIJOFS_POV(n) (32u + static_cast<DWORD>(n) * 4u)
#define DIJOFS_BUTTON(n) (48u + static_cast<DWORD>(n))

// ---- Data formats ----------------------------------------------------------------------------------
typedef struct _DIOBJECTDATAFORMAT
{
    const GUID* pguid; // null: any type
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
} DIOBJECTDATAFORMAT, *LPDIOBJECTDATAFORMAT;
typedef const DIOBJECTDATAFORMAT* LPCDIOBJECTDATAFORMAT;

typedef struct _DIDATAFORMAT
{
    DWORD dwSize;    // sizeof(DIDATAFORMAT)
    DWORD dwObjSize; // sizeof(DIOBJECTDATAFORMAT)
    DWORD dwFlags;   // DIDF_ABSAXIS or DIDF_RELAXIS
    DWORD dwDataSize;
    DWORD dwNumObjs;
    LPDIOBJECTDATAFORMAT rgodf;
} DIDATAFORMAT, *LPDIDATAFORMAT;
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;

// The standard formats: 256 key bytes, DIMOUSESTATE (4 buttons), DIMOUSESTATE2 (8 buttons),
// DIJOYSTATE.
extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIMouse;
extern const DIDATAFORMAT c_dfDIMouse2;
extern const DIDATAFORMAT c_dfDIJoystick;

// ---- Records ---------------------------------------------------------------------------------------
typedef struct DIDEVICEINSTANCEW
{
    DWORD dwSize;
    GUID guidInstance; // stable while the device stays attached
    GUID guidProduct;
    DWORD dwDevType;
    WCHAR tszInstanceName[MAX_PATH];
    WCHAR tszProductName[MAX_PATH];
    GUID guidFFDriver;
    WORD wUsagePage;
    WORD wUsage;
} DIDEVICEINSTANCEW, *LPDIDEVICEINSTANCEW;
typedef const DIDEVICEINSTANCEW* LPCDIDEVICEINSTANCEW;

typedef struct DIDEVICEOBJECTINSTANCEW
{
    DWORD dwSize;
    GUID guidType;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
    WCHAR tszName[MAX_PATH];
    DWORD dwFFMaxForce;
    DWORD dwFFForceResolution;
    WORD wCollectionNumber;
    WORD wDesignatorIndex;
    WORD wUsagePage;
    WORD wUsage;
    DWORD dwDimension;
    WORD wExponent;
    WORD wReportId;
} DIDEVICEOBJECTINSTANCEW, *LPDIDEVICEOBJECTINSTANCEW;
typedef const DIDEVICEOBJECTINSTANCEW* LPCDIDEVICEOBJECTINSTANCEW;

typedef struct DIDEVICEOBJECTDATA
{
    DWORD dwOfs;       // offset of the object in the device's data format
    DWORD dwData;      // key and button items: 0x80 pressed, 0 released
    DWORD dwTimeStamp; // milliseconds (timeGetTime)
    DWORD dwSequence;
    UINT_PTR uAppData;
} DIDEVICEOBJECTDATA, *LPDIDEVICEOBJECTDATA;
typedef const DIDEVICEOBJECTDATA* LPCDIDEVICEOBJECTDATA;

typedef struct DIDEVCAPS
{
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDevType;
    DWORD dwAxes;
    DWORD dwButtons;
    DWORD dwPOVs;
    DWORD dwFFSamplePeriod;
    DWORD dwFFMinTimeResolution;
    DWORD dwFirmwareRevision;
    DWORD dwHardwareRevision;
    DWORD dwFFDriverVersion;
} DIDEVCAPS, *LPDIDEVCAPS;

typedef struct DIPROPHEADER
{
    DWORD dwSize;       // of the whole property record
    DWORD dwHeaderSize; // sizeof(DIPROPHEADER)
    DWORD dwObj;        // 0 with DIPH_DEVICE, an offset with DIPH_BYOFFSET, a type id with DIPH_BYID
    DWORD dwHow;
} DIPROPHEADER, *LPDIPROPHEADER;
typedef const DIPROPHEADER* LPCDIPROPHEADER;

typedef struct DIPROPDWORD
{
    DIPROPHEADER diph;
    DWORD dwData;
} DIPROPDWORD, *LPDIPROPDWORD;
typedef const DIPROPDWORD* LPCDIPROPDWORD;

typedef struct DIPROPRANGE
{
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
} DIPROPRANGE, *LPDIPROPRANGE;
typedef const DIPROPRANGE* LPCDIPROPRANGE;

typedef struct DIPROPSTRING
{
    DIPROPHEADER diph;
    WCHAR wsz[MAX_PATH];
} DIPROPSTRING, *LPDIPROPSTRING;
typedef const DIPROPSTRING* LPCDIPROPSTRING;

// ---- Effects ---------------------------------------------------------------------------------------
typedef struct DIENVELOPE
{
    DWORD dwSize;
    DWORD dwAttackLevel;
    DWORD dwAttackTime; // microseconds
    DWORD dwFadeLevel;
    DWORD dwFadeTime;
} DIENVELOPE, *LPDIENVELOPE;
typedef const DIENVELOPE* LPCDIENVELOPE;

typedef struct DICONSTANTFORCE
{
    LONG lMagnitude; // -10,000 to 10,000
} DICONSTANTFORCE, *LPDICONSTANTFORCE;
typedef const DICONSTANTFORCE* LPCDICONSTANTFORCE;

typedef struct DIRAMPFORCE
{
    LONG lStart;
    LONG lEnd;
} DIRAMPFORCE, *LPDIRAMPFORCE;
typedef const DIRAMPFORCE* LPCDIRAMPFORCE;

typedef struct DIPERIODIC
{
    DWORD dwMagnitude; // 0 to 10,000
    LONG lOffset;
    DWORD dwPhase;
    DWORD dwPeriod; // microseconds
} DIPERIODIC, *LPDIPERIODIC;
typedef const DIPERIODIC* LPCDIPERIODIC;

typedef struct DIEFFECT
{
    DWORD dwSize;
    DWORD dwFlags;    // DIEFF_*
    DWORD dwDuration; // microseconds; INFINITE runs until stopped
    DWORD dwSamplePeriod;
    DWORD dwGain; // 0 to 10,000
    DWORD dwTriggerButton;
    DWORD dwTriggerRepeatInterval;
    DWORD cAxes;
    LPDWORD rgdwAxes;
    LONG* rglDirection;
    LPDIENVELOPE lpEnvelope;
    DWORD cbTypeSpecificParams;
    LPVOID lpvTypeSpecificParams;
    DWORD dwStartDelay;
} DIEFFECT, *LPDIEFFECT;
typedef const DIEFFECT* LPCDIEFFECT;

typedef struct DIEFFECTINFOW
{
    DWORD dwSize;
    GUID guid;
    DWORD dwEffType;
    DWORD dwStaticParams;
    DWORD dwDynamicParams;
    WCHAR tszName[MAX_PATH];
} DIEFFECTINFOW, *LPDIEFFECTINFOW;
typedef const DIEFFECTINFOW* LPCDIEFFECTINFOW;

typedef struct DIEFFESCAPE
{
    DWORD dwSize;
    DWORD dwCommand;
    LPVOID lpvInBuffer;
    DWORD cbInBuffer;
    LPVOID lpvOutBuffer;
    DWORD cbOutBuffer;
} DIEFFESCAPE, *LPDIEFFESCAPE;

typedef struct DIFILEEFFECT
{
    DWORD dwSize;
    GUID GuidEffect;
    LPCDIEFFECT lpDiEffect;
    CHAR szFriendlyName[MAX_PATH];
} DIFILEEFFECT, *LPDIFILEEFFECT;
typedef const DIFILEEFFECT* LPCDIFILEEFFECT;

// Action mapping and device images are not offered; their records stay opaque.
struct DIACTIONFORMATW;
struct DICONFIGUREDEVICESPARAMSW;
struct DIDEVICEIMAGEINFOHEADERW;
typedef DIACTIONFORMATW* LPDIACTIONFORMATW;
typedef DICONFIGUREDEVICESPARAMSW* LPDICONFIGUREDEVICESPARAMSW;
typedef DIDEVICEIMAGEINFOHEADERW* LPDIDEVICEIMAGEINFOHEADERW;

// ---- Callbacks -------------------------------------------------------------------------------------
typedef BOOL(CALLBACK* LPDIENUMDEVICESCALLBACKW)(LPCDIDEVICEINSTANCEW instance, LPVOID context);
typedef BOOL(CALLBACK* LPDIENUMDEVICESBYSEMANTICSCBW)(LPCDIDEVICEINSTANCEW instance,
                                                      IDirectInputDevice8W* device, DWORD flags,
                                                      DWORD remaining, LPVOID context);
typedef BOOL(CALLBACK* LPDICONFIGUREDEVICESCALLBACK)(IUnknown* target, LPVOID context);
typedef BOOL(CALLBACK* LPDIENUMDEVICEOBJECTSCALLBACKW)(LPCDIDEVICEOBJECTINSTANCEW object, LPVOID context);
typedef BOOL(CALLBACK* LPDIENUMEFFECTSCALLBACKW)(LPCDIEFFECTINFOW effect, LPVOID context);
typedef BOOL(CALLBACK* LPDIENUMCREATEDEFFECTOBJECTSCALLBACK)(IDirectInputEffect* effect, LPVOID context);
typedef BOOL(CALLBACK* LPDIENUMEFFECTSINFILECALLBACK)(LPCDIFILEEFFECT effect, LPVOID context);

// ---- Interfaces ------------------------------------------------------------------------------------
struct IDirectInputEffect : IUnknown
{
    virtual HRESULT Initialize(HINSTANCE instance, DWORD version, REFGUID effect) = 0;
    virtual HRESULT GetEffectGuid(GUID* effect) = 0;
    virtual HRESULT GetParameters(LPDIEFFECT parameters, DWORD flags) = 0;
    virtual HRESULT SetParameters(LPCDIEFFECT parameters, DWORD flags) = 0;
    virtual HRESULT Start(DWORD iterations, DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetEffectStatus(LPDWORD status) = 0;
    virtual HRESULT Download() = 0;
    virtual HRESULT Unload() = 0;
    virtual HRESULT Escape(LPDIEFFESCAPE escape) = 0;
};
typedef IDirectInputEffect* LPDIRECTINPUTEFFECT;

struct IDirectInputDevice8W : IUnknown
{
    virtual HRESULT GetCapabilities(LPDIDEVCAPS caps) = 0;
    virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID context, DWORD flags) = 0;
    virtual HRESULT GetProperty(REFGUID property, LPDIPROPHEADER header) = 0;
    virtual HRESULT SetProperty(REFGUID property, LPCDIPROPHEADER header) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    virtual HRESULT GetDeviceState(DWORD size, LPVOID data) = 0;
    virtual HRESULT GetDeviceData(DWORD objectDataSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut,
                                  DWORD flags) = 0;
    virtual HRESULT SetDataFormat(LPCDIDATAFORMAT format) = 0;
    virtual HRESULT SetEventNotification(HANDLE event) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT GetObjectInfo(LPDIDEVICEOBJECTINSTANCEW object, DWORD obj, DWORD how) = 0;
    virtual HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEW instance) = 0;
    virtual HRESULT RunControlPanel(HWND owner, DWORD flags) = 0;
    virtual HRESULT Initialize(HINSTANCE instance, DWORD version, REFGUID device) = 0;
    virtual HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* created,
                                 IUnknown* outer) = 0;
    virtual HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKW callback, LPVOID context, DWORD effectType) = 0;
    virtual HRESULT GetEffectInfo(LPDIEFFECTINFOW info, REFGUID effect) = 0;
    virtual HRESULT GetForceFeedbackState(LPDWORD state) = 0;
    virtual HRESULT SendForceFeedbackCommand(DWORD command) = 0;
    virtual HRESULT EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK callback, LPVOID context,
                                             DWORD flags) = 0;
    virtual HRESULT Escape(LPDIEFFESCAPE escape) = 0;
    virtual HRESULT Poll() = 0;
    virtual HRESULT SendDeviceData(DWORD objectDataSize, LPCDIDEVICEOBJECTDATA data, LPDWORD inOut,
                                   DWORD flags) = 0;
    virtual HRESULT EnumEffectsInFile(LPCWSTR fileName, LPDIENUMEFFECTSINFILECALLBACK callback,
                                      LPVOID context, DWORD flags) = 0;
    virtual HRESULT WriteEffectToFile(LPCWSTR fileName, DWORD count, LPDIFILEEFFECT effects, DWORD flags) = 0;
    virtual HRESULT BuildActionMap(LPDIACTIONFORMATW format, LPCWSTR userName, DWORD flags) = 0;
    virtual HRESULT SetActionMap(LPDIACTIONFORMATW format, LPCWSTR userName, DWORD flags) = 0;
    virtual HRESULT GetImageInfo(LPDIDEVICEIMAGEINFOHEADERW header) = 0;
};
typedef IDirectInputDevice8W* LPDIRECTINPUTDEVICE8W;

struct IDirectInput8W : IUnknown
{
    virtual HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICE8W* created, IUnknown* outer) = 0;
    virtual HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKW callback, LPVOID context,
                                DWORD flags) = 0;
    virtual HRESULT GetDeviceStatus(REFGUID instance) = 0;
    virtual HRESULT RunControlPanel(HWND owner, DWORD flags) = 0;
    virtual HRESULT Initialize(HINSTANCE instance, DWORD version) = 0;
    virtual HRESULT FindDevice(REFGUID deviceClass, LPCWSTR name, GUID* instance) = 0;
    virtual HRESULT EnumDevicesBySemantics(LPCWSTR userName, LPDIACTIONFORMATW format,
                                           LPDIENUMDEVICESBYSEMANTICSCBW callback, LPVOID context,
                                           DWORD flags) = 0;
    virtual HRESULT ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK callback,
                                     LPDICONFIGUREDEVICESPARAMSW params, DWORD flags, LPVOID context) = 0;
};
typedef IDirectInput8W* LPDIRECTINPUT8W;
