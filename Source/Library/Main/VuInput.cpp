// VuInput.cpp - input start and end, the keyboard state and the questions asked of it
// (IsKeyDown, IsAnyInputDown, the keyboard half of GetPadInput), the settings and the key map.
//
// Start-up tries DirectInput 8 first (its devices live in VuInputDirectWin.cpp); its absence leaves
// the Win32 key state and the multimedia joysticks. Input ends before the window layer's last
// pump, so everything the pump or the window procedure can reach checks `Started`.
#include "VuInput.h"

#include "VuLibrary.h"
#include "VuLog.h"
#include "VuSystemInfo.h"
#include "VuPlatformFunctions.h"
#include "VuWindow.h"

#include <cstring>

// Holds keyboard, mouse, pad and settings state in one global record and answers questions from
// it. InputStart rebuilds that record, chooses DirectInput or the Win32 fallback, and hooks its
// callbacks into the window layer; InputEnd unhooks them before it releases the devices. Once
// input is started, the key queries refresh before they read: RefreshKeyboard picks the source,
// and the answers then come from KeyState, which is indexed by DirectInput key code with 0x80
// meaning down. Settings survive a restart, so they can be made before the first start.
INPUT_STATE g_Input;

namespace
{
struct VK_KEY_PAIR
{
    uint8_t VirtualKey;
    uint8_t KeyCode;
};

// Virtual key > DirectInput key code. The return key appears twice: it sets both Enter codes.
const VK_KEY_PAIR g_VirtualKeyTable[] = {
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

// The position here is the index into Win32MouseButtons: left 0, right 1, middle 2, then the two X
// buttons.
const uint8_t g_MouseVirtualKeys[5] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};

// Default map of pad 1: {bit, key, key}.
const int g_DefaultPadMap[][3] = {
    {0, 0x50, 0xD0}, {1, 0x4B, 0xCB}, {2, 0x4D, 0xCD}, {3, 0x48, 0xC8}, {4, 0x2C, -1},
    {5, 0x2D, -1},   {6, 0x2E, -1},   {7, 0x1E, -1},   {8, 0x1F, -1},   {9, 0x20, -1},
    {10, 0x10, -1},  {11, 0x11, -1},  {12, 0x01, -1},  {13, 0x39, -1},
};

// Tests the last reading without refreshing it, so callers refresh first. Requiring code > 0
// rejects both the -1 of an empty map slot and the 0 that InputVirtualKeyToKeyCode gives for an
// unknown key.
bool KeyDown(int code)
{
    return code > 0 && code < INPUT_KEY_COUNT && (g_Input.KeyState[code] & 0x80) != 0;
}

// Held now, or pressed since `reader` last asked about the key (which takes that press).
bool KeyPressedFor(int code, int reader)
{
    const bool latched = InputTakeKeyLatch(code, reader);
    return KeyDown(code) || latched;
}

// The side of a shift, control or alt key message: the key table names the sided keys only.
int SidedVirtualKey(int virtualKey, LPARAM lParam)
{
    const bool extended = ((lParam >> 24) & 1) != 0;
    switch (virtualKey)
    {
        case VK_SHIFT:
            return ((lParam >> 16) & 0xFF) == 0x36 ? VK_RSHIFT : VK_LSHIFT;
        case VK_CONTROL:
            return extended ? VK_RCONTROL : VK_LCONTROL;
        case VK_MENU:
            return extended ? VK_RMENU : VK_LMENU;
        default:
            return virtualKey;
    }
}

// What DirectInput names the key of a message: its scan code, 0x80 added for the extended keys.
// Pause and Num Lock share scan code 0x45 and are told apart the other way round.
int DeviceKeyCode(LPARAM lParam)
{
    const int scan = static_cast<int>((lParam >> 16) & 0xFF);
    const bool extended = ((lParam >> 24) & 1) != 0;
    if (scan == 0 || scan > 0x7F)
        return 0;
    if (scan == 0x45)
        return extended ? 0x45 : 0xC5;
    return scan | (extended ? 0x80 : 0);
}

// Wipes the maps of all pads before filling in pad 1, so it must run before any custom key is
// stored; KeyMapSet is what keeps it from running again over one.
void SetDefaultKeyMap()
{
    INPUT_SETTINGS& s = g_Input.Settings;
    for (auto& pad : s.KeyMap)
        for (auto& bit : pad)
            for (int& key : bit)
                key = -1;
    // Bit 0 gets 0x50 and 0xD0, either of which sets it; bit 4 gets 0x2C and an empty second slot.
    for (const auto& entry : g_DefaultPadMap)
    {
        s.KeyMap[0][entry[0]][0] = entry[1];
        s.KeyMap[0][entry[0]][1] = entry[2];
    }
    s.KeyMapSet = 1;
}

// These flags are kept apart from KeyState and do not show up in it. Any `which` other than 0
// lands in SecondKeyHeld.
void OnHookKeyFlag(int which, int held)
{
    if (which == 0)
        g_Input.F10Held = held ? 1 : 0;
    else
        g_Input.SecondKeyHeld = held ? 1 : 0;
}

// Passes 0 so that a refresh asked for by the window layer does not pump messages again from
// inside the Win32 path.
void RefreshKeyboardService()
{
    RefreshKeyboard(0);
}

void ExchangeWindowServices(bool install)
{
    const WINDOW_SERVICES& d = WindowServiceDefaults();
    WINDOW_SERVICES& s = g_WindowServices;
    ExchangeWindowService(s.MouseButton, d.MouseButton, InputOnMouseButton, install);
    ExchangeWindowService(s.TouchFrame, d.TouchFrame, InputOnTouchFrame, install);
    ExchangeWindowService(s.HookKeyFlag, d.HookKeyFlag, OnHookKeyFlag, install);
    ExchangeWindowService(s.KeyPressed, d.KeyPressed, InputOnKeyMessage, install);
    ExchangeWindowService(s.ResetInputState, d.ResetInputState, ResetInputState, install);
    ExchangeWindowService(s.ReacquireDevices, d.ReacquireDevices, ReacquireDevices, install);
    ExchangeWindowService(s.RefreshKeyboard, d.RefreshKeyboard, RefreshKeyboardService, install);
    ExchangeWindowService(s.UpdateVibration, d.UpdateVibration, UpdateVibration, install);
}

void AssignWindowServices()
{
    ExchangeWindowServices(true);
}

void RestoreWindowServices()
{
    ExchangeWindowServices(false);
}

// Step 4 of the start: the multimedia joysticks, when DirectInput is not there.
void StartWithoutDirectInput()
{
    LogIndent();
    InputSetupJoysticks();
    LogWriteFormat(u"パッドの数は %d 個です", g_Input.PadCount);
    LogUnindent();
    LogWrite(u"入力関連の初期化をしました\n");
}
} // namespace

// ==== Lifecycle =================================================================================
int InputStart()
{
    if (g_Input.Started || g_Input.Starting)
        return 0;
    const INPUT_SETTINGS settings = g_Input.Settings;
    const INPUT_PLATFORM platform = g_Input.Platform;
    const int attempted = g_Input.Attempted;
    g_Input = INPUT_STATE{};
    g_Input.Settings = settings;
    g_Input.Platform = platform;
    g_Input.Attempted = attempted;
    g_Input.UseDirectInput8 = 1;
    g_Input.Starting = 1;

    bool withDirectInput = false;
    if (!g_Input.Attempted)
    {
        LogWrite(u"DirectInput関係初期化処理\n");
        LogIndent();
        if (!g_Input.Settings.NoXInput)
            InputWinLoadXInput();
        if (InputDirectCreate() == 0)
        {
            withDirectInput = true;
            InputPumpMessages();
            InputDirectSetupPads();
            LogWrite(u"ジョイパッドの初期化は正常に終了しました\n");
            InputDirectSetupMouse();
            if (!g_Input.Settings.NoDirectInputKeyboard)
                InputDirectSetupKeyboard();
            LogUnindent();
            LogWrite(u"DirectInput 関連の初期化は正常に終了しました\n");
        }
        else
        {
            LogWrite(u"DirectInput を使用しません。\n");
            LogUnindent();
            g_Input.Attempted = 1;
        }
    }
    if (!withDirectInput)
    {
        g_Input.DirectInputMissing = 1;
        StartWithoutDirectInput();
    }

    if (!g_Input.Settings.KeyMapSet)
        SetDefaultKeyMap();
    for (JOYPAD& pad : g_Input.Pads)
        for (int& pov : pad.State.Pov)
            pov = -1;

    AssignWindowServices();
    g_Input.Starting = 0;
    g_Input.Started = 1;
    return 0;
}

int InputEnd()
{
    if (!g_Input.Started)
        return 0;
    RestoreWindowServices();
    if (g_Input.DirectInputMissing)
        LogWrite(u"入力関連の終了処理... 完了\n");
    else
        LogWrite(u"DirectInput 関連の終了処理... 完了\n");
    InputReleasePads();
    InputDirectRelease();
    InputWinFreeXInput();
    g_Input.Started = 0;
    // A new start tries the devices again.
    g_Input.Attempted = 0;
    return 0;
}

// ==== Keyboard ==================================================================================
bool InputUsesWin32Keyboard()
{
    // Even with a working DirectInput keyboard, Vista and later read the Win32 state unless
    // DirectInputOnNewWindows is set; older systems use the device.
    if (g_Input.DirectInput == nullptr || g_Input.KeyboardDevice == nullptr ||
        g_Input.Settings.NoDirectInputKeyboard)
        return true;
    return g_SystemInfo.OsVersionCode >= OS_VERSION_VISTA && !g_Input.Settings.DirectInputOnNewWindows;
}

// Clears everything first, so released keys and codes absent from the table read as up. A held
// return key sets both 0x1c and 0x9c.
void InputKeyStateFromWin32(const BYTE* win32, uint8_t* keyState, uint8_t* mouseButtons)
{
    std::memset(keyState, 0, INPUT_KEY_COUNT);
    // Only the down bit counts: a lock key's toggle bit is not a press.
    for (const VK_KEY_PAIR& pair : g_VirtualKeyTable)
        if (win32[pair.VirtualKey] & 0x80)
            keyState[pair.KeyCode] = 0x80;
    for (int i = 0; i < 5; i++)
        mouseButtons[i] = static_cast<uint8_t>(win32[g_MouseVirtualKeys[i]] & 0x80);
}

// Returns 1 on the Win32 path only after a fresh reading. A 0 there need not mean failure:
// KeyState simply keeps what it held.
int RefreshKeyboard(int pump)
{
    // Pumping below can lead back here through the window layer's refresh service; the flag makes
    // that inner call return at once.
    if (!g_Input.Started || g_Input.RefreshingKeyboard)
        return 0;
    if (!InputUsesWin32Keyboard())
        return InputDirectRefreshKeyboard(pump);
    // GetKeyboardState reports the state of the calling thread's own message queue, so another
    // thread would overwrite KeyState with the wrong keys.
    if (g_Window.Window != nullptr && !WindowOnWindowThread())
        return 0;
    const int now = CurrentMilliseconds();
    // Queries within one millisecond share a reading, so a run of IsKeyDown calls costs little.
    // KeyboardRefreshed is tested as well, so that clearing it forces a new reading whatever the
    // clock says.
    if (g_Input.KeyboardRefreshed && now == g_Input.LastKeyboardRefresh)
        return 0;
    g_Input.RefreshingKeyboard = 1;
    if (pump)
    {
        ProcessMessages();
        // The messages just handled may have closed the window or ended input. Each early exit
        // from here on must drop the guard, or no later Win32 refresh would run.
        if (g_Window.Closed || !g_Input.Started)
        {
            g_Input.RefreshingKeyboard = 0;
            return 0;
        }
    }
    BYTE win32[256] = {};
    if (!g_Input.Platform.GetKeyboardState(win32))
    {
        // The old state stays and the time is not stamped, so the next call tries again.
        g_Input.RefreshingKeyboard = 0;
        return 0;
    }
    InputKeyStateFromWin32(win32, g_Input.KeyState, g_Input.Win32MouseButtons);
    g_Input.KeyStateFromWin32 = 1;
    // `now` was taken before the pump: if handling messages took 3 ms, the next call already reads
    // afresh.
    g_Input.LastKeyboardRefresh = now;
    g_Input.KeyboardRefreshed = 1;
    g_Input.RefreshingKeyboard = 0;
    return 1;
}

void InputOnKeyMessage(WPARAM virtualKey, LPARAM lParam)
{
    if (!g_Input.Started || (lParam & (LPARAM{1} << 30)) != 0)
        return;
    if (!InputUsesWin32Keyboard())
    {
        InputLatchKey(DeviceKeyCode(lParam));
        return;
    }
    // The codes the Win32 key state would show for the key (Enter shows two).
    const int key = SidedVirtualKey(static_cast<int>(virtualKey & 0xFF), lParam);
    for (const VK_KEY_PAIR& pair : g_VirtualKeyTable)
        if (pair.VirtualKey == key)
            InputLatchKey(pair.KeyCode);
}

void ResetInputState()
{
    if (!g_Input.Started)
        return;
    // A press from before the change belongs to what the application was doing then.
    InputClearLatches();
    // Keys released while another window had the focus never reach us: read everything anew.
    g_Input.KeyboardRefreshed = 0;
    std::memset(g_Input.KeyState, 0, sizeof(g_Input.KeyState));
    std::memset(g_Input.Win32MouseButtons, 0, sizeof(g_Input.Win32MouseButtons));
    std::memset(g_Input.DirectMouseButtons, 0, sizeof(g_Input.DirectMouseButtons));
    g_Input.MouseReadOnce = 0;
    g_Input.F10Held = 0;
    g_Input.SecondKeyHeld = 0;
    for (int i = 0; i < g_Input.PadCount; i++)
        g_Input.Pads[i].ReadOnce = 0;
    // Going inactive stops the motors now: the pump's inactive wait runs no frame services.
    UpdateVibration();
}

void ReacquireDevices()
{
    if (!g_Input.Started)
        return;
    // Only the cached time is dropped; KeyState keeps its old keys until the next refresh.
    g_Input.KeyboardRefreshed = 0;
    InputDirectReacquire();
}

// ==== Public functions ==========================================================================
int IsKeyDown(int code)
{
    if (code < 0 || code >= INPUT_KEY_COUNT)
        return 0;
    if (!g_Input.Started)
        return 0;
    RefreshKeyboard(0);
    return KeyPressedFor(code, INPUT_READER_KEY) ? 1 : 0;
}

int GetKeyStateAll(uint8_t* keys)
{
    if (keys == nullptr)
        return -1;
    if (g_Input.Started)
        RefreshKeyboard(0);
    std::memcpy(keys, g_Input.KeyState, INPUT_KEY_COUNT);
    for (int code = 1; code < INPUT_KEY_COUNT; code++)
        if (InputTakeKeyLatch(code, INPUT_READER_KEY_STATE))
            keys[code] |= 0x80;
    return 0;
}

int IsAnyInputDown(int mask)
{
    if (g_Window.Window == nullptr)
        return -1;
    if (ActiveWaitNeeded())
        ActiveWait();
    if (!g_Input.Started)
    {
        if (!g_Window.Closed && g_Window.Ending == 0 && g_Library.Started && !g_Library.NoInput)
            InputStart();
        return 0;
    }
    if (mask & 1)
    {
        RefreshKeyboard(0);
        // The answer covers every press since the last call: all of them are taken.
        bool latched[INPUT_KEY_COUNT];
        for (int code = 0; code < INPUT_KEY_COUNT; code++)
            latched[code] = InputTakeKeyLatch(code, INPUT_READER_ANY);
        for (int code = 0; code < INPUT_KEY_COUNT; code++)
        {
            if (code == KEY_CAPITAL || code == KEY_KANA || code == KEY_KANJI)
                continue;
            if ((g_Input.KeyState[code] & 0x80) || latched[code])
                return code;
        }
        if (g_Input.F10Held)
            return KEY_F10;
    }
    if (mask & 2)
    {
        for (int pad = 1; pad <= g_Input.PadCount; pad++)
            if (GetPadInput(pad) != 0)
                return -1;
    }
    if ((mask & 4) && InputMousePressedInClient())
        return -1;
    return 0;
}

int GetPadInput(int type)
{
    if (ActiveWaitNeeded())
        ActiveWait();
    if (!g_Input.Started)
    {
        if (g_Window.Window == nullptr || g_Window.Closed || g_Library.NoInput || !g_Library.Started)
            return 0;
        InputStart();
    }
    const bool withKeys = (type & INPUT_PAD_KEY_TYPE) != 0;
    const int pad = type & ~INPUT_PAD_KEY_TYPE;
    int word = 0;
    if (pad >= 1 && pad <= INPUT_PAD_MAX && pad <= g_Input.PadCount)
    {
        InputRefreshPad(pad - 1);
        word = InputPadWordFromState(&g_Input.Pads[pad - 1].State);
    }
    else if (!withKeys)
    {
        return 0;
    }
    if (withKeys)
    {
        // The map of pad n (pad 1 for 0x1000 alone); numbers beyond the table read no keys.
        const int mapIndex = pad == 0 ? 0 : pad - 1;
        if (mapIndex < 0 || mapIndex >= INPUT_PAD_MAX)
            return word;
        RefreshKeyboard(0);
        // Each key of the map is asked once, so a press mapped to two bits sets both; keys of
        // other maps keep their presses for the reads of those.
        int8_t pressed[INPUT_KEY_COUNT];
        std::memset(pressed, -1, sizeof(pressed));
        const auto& map = g_Input.Settings.KeyMap[mapIndex];
        for (const auto& keys : map)
            for (int key : keys)
                if (key > 0 && key < INPUT_KEY_COUNT && pressed[key] < 0)
                    pressed[key] = KeyPressedFor(key, INPUT_READER_PAD) ? 1 : 0;
        for (int bit = 0; bit < INPUT_PAD_BITS; bit++)
            for (int key : map[bit])
                if (key > 0 && key < INPUT_KEY_COUNT && pressed[key] == 1)
                {
                    word |= static_cast<int>(1u << bit);
                    break;
                }
    }
    return word;
}

// ==== Settings ==================================================================================
int SetPadKeyMap(int pad, int bit, int slot, int keyCode)
{
    // keyCode has only an upper limit because a negative value is valid: it empties the slot.
    if (pad < 1 || pad > INPUT_PAD_MAX || bit < 0 || bit >= INPUT_PAD_BITS || slot < 0 ||
        slot >= INPUT_PAD_MAP_KEYS || keyCode >= INPUT_KEY_COUNT)
        return -1;
    // Loads the defaults before the first change. Otherwise the other bits would have no keys, or
    // InputStart would replace the caller's key with the defaults.
    if (!g_Input.Settings.KeyMapSet)
        SetDefaultKeyMap();
    g_Input.Settings.KeyMap[pad - 1][bit][slot] = keyCode < 0 ? -1 : keyCode;
    return 0;
}

// Works only for pads already found, and InputStart rebuilds the pads, so the zone has to be set
// after each start.
int SetPadDeadZone(int pad, double zone)
{
    if (pad < 1 || pad > g_Input.PadCount)
        return -1;
    // Written as a negated comparison so that NaN becomes 0 along with negative values.
    if (!(zone >= 0.0))
        zone = 0.0;
    // The fraction is stored in 1/65536 steps, rounded down: 0.35 becomes 22937, subject to the
    // upper limit on the next line.
    int value = static_cast<int>(zone * 65536.0);
    g_Input.Pads[pad - 1].DeadZone = value > INPUT_DEAD_ZONE_MAX ? INPUT_DEAD_ZONE_MAX : value;
    return 0;
}

int SetUseXInput(int flag)
{
    // Stored inverted, so zeroed settings mean XInput is used. The library is loaded only in
    // InputStart, so turning it on later waits for the next start.
    g_Input.Settings.NoXInput = flag ? 0 : 1;
    return 0;
}

int SetNoForceFeedback(int flag)
{
    g_Input.Settings.NoForceFeedback = flag ? 1 : 0;
    return 0;
}

int SetNoDirectInputKeyboard(int flag)
{
    // Setting it moves RefreshKeyboard to Win32 at once. Clearing it after a start made without
    // the keyboard device changes nothing until a restart, since InputStart skipped creating that
    // device.
    g_Input.Settings.NoDirectInputKeyboard = flag ? 1 : 0;
    return 0;
}

int SetExclusiveKeyboard(int flag)
{
    g_Input.Settings.ExclusiveKeyboard = flag ? 1 : 0;
    return 0;
}

int SetDirectInputOnNewWindows(int flag)
{
    g_Input.Settings.DirectInputOnNewWindows = flag ? 1 : 0;
    return 0;
}

int GetJoypadNum()
{
    // PadCount is not reset by the shown part of InputEnd, so `Started` decides whether it counts.
    return g_Input.Started ? g_Input.PadCount : 0;
}
