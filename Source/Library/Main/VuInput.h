// VuInput.h - keyboard, mouse and joypads in one device-independent form: a 256-entry key state
// indexed by DirectInput key codes (bit 7 = down), joypads with axes scaled to +-1,000, a hat in
// hundredths of degrees (-1 centred) and 32 button bytes, and the 32-bit pad input word that
// merges a pad with mapped keys.
//
// Paths. DirectInput 8 (VuInputDirectWin.cpp) gives the keyboard, the mouse buttons and the game
// controllers XInput does not count; on Windows Vista and later the keyboard and the mouse
// buttons come from the Win32 key state (GetKeyboardState) unless DirectInputOnNewWindows. Without
// DirectInput the Win32 key state and the multimedia joystick calls take over. Every read runs on
// the window thread.
//
// Shut-down. Input ends before the window layer's last pump: the per-frame services (keyboard
// refresh, vibration, re-acquiring) check `Started` and do nothing afterwards.
#pragma once

#include "VuLib.h"
#include "Win32.h"
#include "Win32DirectInput.h"
#include "Win32Input.h"
#include "VuWindow.h"

#include <cstdint>

// ==== Limits and fixed values ===================================================================
#define INPUT_KEY_COUNT 256
#define INPUT_PAD_MAX 16
#define INPUT_PAD_BITS 32
#define INPUT_PAD_MAP_KEYS 4
#define INPUT_PAD_BUTTONS 32
#define INPUT_PAD_POVS 4
#define INPUT_PAD_NAME_UNITS 260 // 520 bytes
#define INPUT_CLICK_LOG_SIZE 64
#define INPUT_TOUCH_MAX 16
#define INPUT_DEFAULT_DEAD_ZONE 22937 // 35 % of full deflection, x 65,536
#define INPUT_DEAD_ZONE_MAX 65535     // keeps every divisor of the scaling above 0
#define INPUT_AXIS_MAX 1000
#define INPUT_PAD_KEY_TYPE 0x1000 // GetPadInput: merge the keyboard through the key map
#define INPUT_XBOX_PAD_NAME u"Controller (XBOX 360 For Windows)"
#define INPUT_VIBRATION_SLOTS 2
#define INPUT_VIBRATION_POWER_MAX 10000
#define INPUT_DIRECT_AXIS_DEAD_ZONE 3499 // of 10,000: what DirectInput itself cuts off
#define INPUT_KEYBOARD_BUFFER_SIZE 100
#define INPUT_MOUSE_BUTTONS 8

// Pad input word bits.
#define PAD_INPUT_DOWN 0x00000001
#define PAD_INPUT_LEFT 0x00000002
#define PAD_INPUT_RIGHT 0x00000004
#define PAD_INPUT_UP 0x00000008
#define PAD_INPUT_BUTTON_SHIFT 4
#define PAD_INPUT_BUTTONS 24

// Key codes (DirectInput's) the pressed-key scan ignores: caps lock, kana, kanji.
#define KEY_CAPITAL 0x3A
#define KEY_KANA 0x70
#define KEY_KANJI 0x94
#define KEY_F10 0x44

// The reads a latched press is kept for. Each kind of read sees a press once, whatever the other
// kinds have read: a game polling IsKeyDown does not take a press from the sample's wait.
#define INPUT_READER_ANY 0x01       // IsAnyInputDown
#define INPUT_READER_KEY 0x02       // IsKeyDown
#define INPUT_READER_KEY_STATE 0x04 // GetKeyStateAll
#define INPUT_READER_PAD 0x08       // the key map of GetPadInput
#define INPUT_READER_BUTTONS 0x10   // GetMouseButtons
#define INPUT_KEY_READERS 0x0F
#define INPUT_BUTTON_READERS (INPUT_READER_ANY | INPUT_READER_BUTTONS)

// ==== Records ===================================================================================
enum JOYPAD_KIND
{
    JOYPAD_KIND_NONE = 0,
    JOYPAD_KIND_XINPUT = 1,
    JOYPAD_KIND_JOYSTICK = 2, // the multimedia joystick calls
    JOYPAD_KIND_DIRECTINPUT = 3,
};

struct JOYPAD_STATE
{
    int X, Y, Z;
    int Rx, Ry, Rz;
    int Slider[2];
    int Pov[INPUT_PAD_POVS];            // hundredths of degrees clockwise from up, -1 centred
    uint8_t Buttons[INPUT_PAD_BUTTONS]; // bit 7 = pressed
};

struct JOYPAD_VIBRATION
{
    int Playing;
    int Power;    // 0 to 10,000
    int Duration; // ms, -1 until stopped
    int StartTime;
    int LastApplied;            // -1: nothing applied yet (DirectInput: the effect is not running)
    IDirectInputEffect* Effect; // DirectInput pads: sine for slot 0, constant force for slot 1
};

struct JOYPAD
{
    int Kind; // JOYPAD_KIND_*
    int LastReadTime;
    int ReadOnce;                 // LastReadTime is valid
    int XInputUser;               // -1 for other pads
    UINT JoystickId;              // multimedia joystick id
    IDirectInputDevice8W* Device; // DirectInput pads
    HANDLE Event;                 // DirectInput pads: signalled when the device has news
    int HasZAndR;                 // the joystick reports both Z and R
    int DeadZone;                 // fraction of full deflection x 65,536
    char16_t InstanceName[INPUT_PAD_NAME_UNITS];
    char16_t ProductName[INPUT_PAD_NAME_UNITS];
    JOYPAD_STATE State;
    XINPUT_GAMEPAD RawXInput;
    JOYPAD_VIBRATION Vibration[INPUT_VIBRATION_SLOTS];
    WORD AppliedMotor[2]; // last values given to XInputSetState
    int MotorApplied;
};

struct INPUT_CLICK
{
    int Released; // 0 in the press log
    int Button;   // 1 left, 2 right, 4 middle
    int X, Y;
};

struct INPUT_CLICK_LOG
{
    INPUT_CLICK Entries[INPUT_CLICK_LOG_SIZE];
    int Count;
};

struct INPUT_TOUCH_FRAME
{
    uint64_t Microseconds;
    int Count;
    WINDOW_TOUCH_POINT Points[INPUT_TOUCH_MAX];
};

// The platform calls the keyboard and mouse paths read; tests replace them with scripts.
struct INPUT_PLATFORM
{
    BOOL(WINAPI* GetKeyboardState)(BYTE* keys);
    BOOL(WINAPI* GetCursorPos)(LPPOINT point);
};

// What the application sets before start-up (start-up keeps these and clears the rest).
struct INPUT_SETTINGS
{
    int NoXInput;
    int NoDirectInputKeyboard;
    int ExclusiveKeyboard;
    int DirectInputOnNewWindows;
    int NoForceFeedback;
    int KeyMapSet;
    int KeyMap[INPUT_PAD_MAX][INPUT_PAD_BITS][INPUT_PAD_MAP_KEYS]; // 0 or negative: unused
};

struct INPUT_STATE
{
    INPUT_SETTINGS Settings;
    INPUT_PLATFORM Platform = {GetKeyboardState, GetCursorPos};

    int Started;
    int Starting;
    int Attempted;
    int UseDirectInput8;
    int DirectInputMissing; // started without DirectInput

    // DirectInput (null without it).
    IDirectInput8W* DirectInput;
    IDirectInputDevice8W* MouseDevice;
    IDirectInputDevice8W* KeyboardDevice;
    HANDLE KeyboardEvent;

    // XInput.
    HMODULE XInputLibrary;
    XINPUT_GET_STATE_FUNCTION XInputGetState;
    XINPUT_SET_STATE_FUNCTION XInputSetState;

    // Keyboard.
    uint8_t KeyState[INPUT_KEY_COUNT];
    int KeyStateFromWin32;
    uint8_t Win32MouseButtons[5]; // VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2
    int LastKeyboardRefresh;
    int KeyboardRefreshed; // LastKeyboardRefresh is valid
    int RefreshingKeyboard;
    int F10Held;
    int SecondKeyHeld;
    // Presses the window procedure saw, kept until read: a key or button pressed and released
    // between two reads is gone from every state the devices report. INPUT_READER_* bits of
    // the reads that have not seen the press yet.
    uint8_t KeyLatch[INPUT_KEY_COUNT];
    uint8_t ButtonLatch[INPUT_MOUSE_BUTTONS];

    // Pads.
    int PadCount;
    JOYPAD Pads[INPUT_PAD_MAX];

    // Mouse and touch.
    INPUT_CLICK_LOG PressLog;
    INPUT_CLICK_LOG ClickLog;
    int WheelTotal; // from the DirectInput mouse
    uint8_t DirectMouseButtons[INPUT_MOUSE_BUTTONS];
    int LastMouseRead;
    int MouseReadOnce; // LastMouseRead is valid
    INPUT_TOUCH_FRAME Touch;
};
extern INPUT_STATE g_Input;

// ==== Lifecycle =================================================================================
int InputStart(); // 0; device failures are logged, not reported
int InputEnd();

// ==== Keyboard (VuInput.cpp) ====================================================================
// 1 when the state was read again, 0 when it was fresh or could not be read here.
int RefreshKeyboard(int pump);
// Builds the key state from a Win32 key table; the mouse-button bytes go to `mouseButtons` (5).
void InputKeyStateFromWin32(const BYTE* win32, uint8_t* keyState, uint8_t* mouseButtons);
void ResetInputState();
void ReacquireDevices();
// A key message of the window (WM_KEYDOWN, WM_SYSKEYDOWN): latches the key codes it presses on
// the keyboard path in use. Repeats of a held key are no new press.
void InputOnKeyMessage(WPARAM virtualKey, LPARAM lParam);
// True when the keyboard is read from the Win32 key state rather than the DirectInput device.
bool InputUsesWin32Keyboard();

// ==== Pads (VuInputPad.cpp) =====================================================================
int InputSetupJoysticks();  // the multimedia joysticks, up to 16
int InputSetupXInputPads(); // XInput user indices 0 to 3 that answer
void InputReleasePads();
// A cleared record at the end of the list (not yet counted), null when 16 pads exist.
JOYPAD* InputNewPad(int kind);
void InputClearPadState(JOYPAD_STATE* state);
void InputCopyPadName(char16_t* to, const char16_t* from, int capacity);
int InputRefreshPad(int padIndex); // 0-based
void UpdateVibration();
// The pad state formulas (pure).
int InputScaleThumb(int value, int deadZone);
int InputScaleTrigger(int left, int right, int deadZone);
int InputScaleJoystickAxis(DWORD value, int deadZone);
int InputXInputPov(WORD buttons);
void InputXInputToState(const XINPUT_GAMEPAD* pad, int deadZone, JOYPAD_STATE* state);
int InputPadWordFromState(const JOYPAD_STATE* state);

// ==== XInput (Windows/VuInputXInputWin.cpp) =====================================================
void InputWinLoadXInput(); // logs the outcome; without the module both entry points stay null
void InputWinFreeXInput();

// ==== DirectInput (VuInputDirectWin.cpp) ========================================================
// One pass of the message pump, skipped where the pump would wait for activation.
void InputPumpMessages();
// CoCreateInstance and Initialize, with their log lines: 0, or -1 without DirectInput.
int InputDirectCreate();
// The game controllers, then the mouse and (unless NoDirectInputKeyboard) the keyboard device.
void InputDirectSetupPads();
void InputDirectSetupMouse();
void InputDirectSetupKeyboard();
// The keyboard state from the device (the caller decided on this path): 1 when read again.
int InputDirectRefreshKeyboard(int pump);
int InputDirectRefreshPad(JOYPAD* pad); // 0, or -1 with the state cleared
// The 8 buttons of the mouse device into `buttons` (bit 7 = down), the wheel into WheelTotal;
// 0, or -1 with the buttons cleared.
int InputDirectReadMouse(uint8_t* buttons);
void InputDirectApplyVibration(JOYPAD* pad); // starts, updates or stops the slots' effects
void InputDirectReleasePad(JOYPAD* pad);
void InputDirectRelease(); // keyboard, mouse and the DirectInput object
void InputDirectReacquire();
// The pad's state from a device record: axes held to +-1,000, hats outside a turn read centred.
void InputDirectToState(const DIJOYSTATE* device, JOYPAD_STATE* state);

// ==== Press latches (VuInputLatch.cpp) ===========================================================
void InputLatchKey(int code);
void InputLatchButton(int index); // 0 left, 1 right, 2 middle
// True when a press of the key is waiting for `reader`; the press is then taken from it.
bool InputTakeKeyLatch(int code, int reader);
int InputTakeButtonLatches(int reader); // the buttons waiting for `reader` as bits, taken
void InputClearLatches();

// ==== Mouse (VuInputMouse.cpp) ==================================================================
// The position in screen pixels of the library (client area in window mode, the presented
// picture in full screen); 0, or -1 without a window.
int InputMousePosition(int* x, int* y);
// Bit 0 left, 1 right, 2 middle, 3 and 4 the extra buttons: those held, and those pressed since
// `reader` last asked.
int InputMouseButtons(int reader);
// 1 when the window is active and a button is down with the mouse inside the client area, or
// was pressed there since the last call.
int InputMousePressedInClient();
void InputOnMouseButton(int button, int released, int x, int y);
void InputOnTouchFrame(const WINDOW_TOUCH_POINT* points, int count, uint64_t microseconds);
