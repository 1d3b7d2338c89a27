// VuInputDirectWin.cpp - DirectInput 8: the object and its start-up, the game controllers it lists
// (past those XInput counts already), the keyboard and mouse devices, their reads, the force
// feedback effects behind pad vibration, re-acquiring on activation and the release at the end.
//
// Reads. A device read that fails is retried once after Acquire; when the retry fails too the
// state is cleared (hat centred) instead of keeping what the buffer held: a pulled controller or
// a lost keyboard reads as nothing pressed, never as its last deflection. Every read goes into a
// local record first, so a device that writes part of a record before failing leaves no trace.
//
// Shut-down. Input ends before the window layer's last pump; every entry reached from the pump or
// the window procedure checks that input is still started and its device still exists.
#include "VuInput.h"

#include "VuLibrary.h"
#include "VuLog.h"
#include "VuSystemInfo.h"
#include "VuWindow.h"

#include <cstring>

namespace
{
#define DIRECT_EFFECT_AXES 2
#define DIRECT_SINE_PERIOD_US 50000u // a 20 Hz rumble

void CloseEvent(HANDLE& event)
{
    if (event != nullptr)
        CloseHandle(event);
    event = nullptr;
}

// What SetEventNotification answers for a device that will signal (or is polled and need not).
bool NotificationTaken(HRESULT result)
{
    return result == DI_OK || result == DI_POLLEDDEVICE;
}

bool EventSignalled(HANDLE event)
{
    return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

HINSTANCE ModuleInstance()
{
    return g_Window.Instance != nullptr ? g_Window.Instance : GetModuleHandleW(nullptr);
}

HRESULT SetAxisRange(IDirectInputDevice8W* device, DWORD offset)
{
    DIPROPRANGE range = {};
    range.diph.dwSize = sizeof(range);
    range.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    range.diph.dwObj = offset;
    range.diph.dwHow = DIPH_BYOFFSET;
    range.lMin = -INPUT_AXIS_MAX;
    range.lMax = INPUT_AXIS_MAX;
    return device->SetProperty(DIPROP_RANGE, &range.diph);
}

HRESULT SetDwordProperty(IDirectInputDevice8W* device, REFGUID property, DWORD object, DWORD how, DWORD value)
{
    DIPROPDWORD data = {};
    data.diph.dwSize = sizeof(data);
    data.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    data.diph.dwObj = object;
    data.diph.dwHow = how;
    data.dwData = value;
    return device->SetProperty(property, &data.diph);
}

// The parameters of a slot's effect at `power` (0 to 10,000); the records live in the caller's
// `storage` so that the pointers in the DIEFFECT stay valid for the call.
struct EFFECT_PARAMETERS
{
    DWORD Axes[DIRECT_EFFECT_AXES];
    LONG Direction[DIRECT_EFFECT_AXES];
    DIPERIODIC Periodic;
    DICONSTANTFORCE Constant;
    DIEFFECT Effect;
};

void FillEffect(EFFECT_PARAMETERS* p, int slot, int power)
{
    std::memset(p, 0, sizeof(*p));
    p->Axes[0] = DIJOFS_X;
    p->Axes[1] = DIJOFS_Y;
    p->Direction[0] = 1; // along X; a rumble has no direction, but a cartesian one must not be 0
    p->Periodic.dwMagnitude = static_cast<DWORD>(power);
    p->Periodic.dwPeriod = DIRECT_SINE_PERIOD_US;
    p->Constant.lMagnitude = power;
    DIEFFECT& e = p->Effect;
    e.dwSize = sizeof(DIEFFECT);
    e.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    e.dwDuration = INFINITE; // the library's own timing stops it
    e.dwGain = DI_FFNOMINALMAX;
    e.dwTriggerButton = DIEB_NOTRIGGER;
    e.cAxes = DIRECT_EFFECT_AXES;
    e.rgdwAxes = p->Axes;
    e.rglDirection = p->Direction;
    if (slot == 0)
    {
        e.cbTypeSpecificParams = sizeof(DIPERIODIC);
        e.lpvTypeSpecificParams = &p->Periodic;
    }
    else
    {
        e.cbTypeSpecificParams = sizeof(DICONSTANTFORCE);
        e.lpvTypeSpecificParams = &p->Constant;
    }
}

void CreateEffects(JOYPAD* pad)
{
    static const GUID* const types[INPUT_VIBRATION_SLOTS] = {&GUID_Sine, &GUID_ConstantForce};
    for (int slot = 0; slot < INPUT_VIBRATION_SLOTS; slot++)
    {
        EFFECT_PARAMETERS parameters;
        FillEffect(&parameters, slot, 0);
        IDirectInputEffect* effect = nullptr;
        if (FAILED(pad->Device->CreateEffect(*types[slot], &parameters.Effect, &effect, nullptr)) ||
            effect == nullptr)
        {
            LogWrite(u"周期的エフェクトの作成に失敗しました。\n");
            continue;
        }
        pad->Vibration[slot].Effect = effect;
        pad->Vibration[slot].LastApplied = -1;
    }
}

void ReleaseEffects(JOYPAD* pad)
{
    for (JOYPAD_VIBRATION& slot : pad->Vibration)
    {
        if (slot.Effect != nullptr && slot.LastApplied > 0)
            slot.Effect->Stop();
        ComRelease(slot.Effect);
        slot.LastApplied = -1;
    }
}

// GetDeviceState into `data`, once more after Acquire when that fails (pumping messages first
// when asked: a device lost to another application comes back once we have handled the switch).
bool ReadDeviceState(IDirectInputDevice8W* device, DWORD size, void* data, bool poll, bool pumpBeforeRetry)
{
    if (poll)
        device->Poll();
    if (SUCCEEDED(device->GetDeviceState(size, data)))
        return true;
    if (pumpBeforeRetry)
        InputPumpMessages();
    // The pump may have ended input (the window closed): the caller checks before touching it.
    if (!g_Input.Started && !g_Input.Starting)
        return false;
    device->Acquire();
    if (poll)
        device->Poll();
    return SUCCEEDED(device->GetDeviceState(size, data));
}

bool HasXInputPad()
{
    for (int i = 0; i < g_Input.PadCount; i++)
        if (g_Input.Pads[i].Kind == JOYPAD_KIND_XINPUT)
            return true;
    return false;
}

bool NameContains(const char16_t* name, int capacity, const char16_t* needle)
{
    int needleLength = 0;
    while (needle[needleLength] != 0)
        needleLength++;
    for (int i = 0; i < capacity && name[i] != 0; i++)
    {
        int j = 0;
        while (j < needleLength && i + j < capacity && name[i + j] == needle[j])
            j++;
        if (j == needleLength)
            return true;
    }
    return false;
}

// Step 3 of the pad set-up, once per listed game controller.
BOOL CALLBACK AddDirectPad(LPCDIDEVICEINSTANCEW listed, LPVOID)
{
    if (g_Input.PadCount >= INPUT_PAD_MAX)
        return DIENUM_STOP;
    if (listed == nullptr)
        return DIENUM_CONTINUE;
    IDirectInputDevice8W* device = nullptr;
    if (FAILED(g_Input.DirectInput->CreateDevice(listed->guidInstance, &device, nullptr)) ||
        device == nullptr)
    {
        LogWrite(u"入力装置の取得に失敗しました\n");
        return DIENUM_CONTINUE;
    }

    // The device's own answer, else what the list said; either is cut to its field.
    DIDEVICEINSTANCEW info = {};
    info.dwSize = sizeof(info);
    if (FAILED(device->GetDeviceInfo(&info)))
        info = *listed;
    info.tszInstanceName[MAX_PATH - 1] = 0;
    info.tszProductName[MAX_PATH - 1] = 0;
    if (NameContains(info.tszInstanceName, MAX_PATH, u"XBOX 360 For Windows") && HasXInputPad())
    {
        // Already counted through XInput.
        device->Release();
        return DIENUM_CONTINUE;
    }

    JOYPAD* pad = InputNewPad(JOYPAD_KIND_DIRECTINPUT);
    LogWrite(u"入力装置を見つけました\n");
    InputCopyPadName(pad->InstanceName, info.tszInstanceName, INPUT_PAD_NAME_UNITS);
    InputCopyPadName(pad->ProductName, info.tszProductName, INPUT_PAD_NAME_UNITS);
    LogIndent();
    LogWriteFormat(u"Device Instance Name : %s", pad->InstanceName);
    LogWriteFormat(u"Device Product Name  : %s", pad->ProductName);
    LogUnindent();

    if (FAILED(device->SetDataFormat(&c_dfDIJoystick)))
    {
        device->Release();
        LogWrite(u"ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    if (FAILED(device->SetCooperativeLevel(WindowGetHandle(), DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
        LogWrite(u"ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    if (FAILED(SetAxisRange(device, DIJOFS_X)))
        LogWrite(u"ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n");
    if (FAILED(SetAxisRange(device, DIJOFS_Y)))
        LogWrite(u"ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
    SetAxisRange(device, DIJOFS_Z);
    if (FAILED(
            SetDwordProperty(device, DIPROP_DEADZONE, DIJOFS_X, DIPH_BYOFFSET, INPUT_DIRECT_AXIS_DEAD_ZONE)))
        LogWrite(u"ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n");
    if (FAILED(
            SetDwordProperty(device, DIPROP_DEADZONE, DIJOFS_Y, DIPH_BYOFFSET, INPUT_DIRECT_AXIS_DEAD_ZONE)))
        LogWrite(u"ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
    SetDwordProperty(device, DIPROP_DEADZONE, DIJOFS_Z, DIPH_BYOFFSET, INPUT_DIRECT_AXIS_DEAD_ZONE);

    pad->Device = device;
    if (!g_Input.Settings.NoForceFeedback)
        CreateEffects(pad);

    pad->Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (pad->Event == nullptr || !NotificationTaken(device->SetEventNotification(pad->Event)))
    {
        LogWrite(u"ジョイパッドイベントのセットアップが失敗しました\n");
        ReleaseEffects(pad);
        device->Release();
        pad->Device = nullptr;
        CloseEvent(pad->Event);
        return DIENUM_CONTINUE;
    }
    device->Acquire();
    g_Input.PadCount++;
    LogWrite(u"ジョイパッドの追加は正常に終了しました\n");
    return g_Input.PadCount >= INPUT_PAD_MAX ? DIENUM_STOP : DIENUM_CONTINUE;
}

LONG ClampAxis(LONG value)
{
    return value < -INPUT_AXIS_MAX ? -INPUT_AXIS_MAX : value > INPUT_AXIS_MAX ? INPUT_AXIS_MAX : value;
}
} // namespace

// ==== Start =====================================================================================
void InputPumpMessages()
{
    // While inactive the pump waits inside itself for activation; a start with a minimised or
    // hidden window, or a read of a user window's pads in the background, must not stall there.
    if (g_Window.Window != nullptr && !g_Library.NoWindow && !g_Window.Settings.AlwaysRun &&
        !WindowIsActive())
        return;
    ProcessMessages();
}

int InputDirectCreate()
{
    LogWrite(u"DirectInput7 の取得中... ");
    LogWrite(u"DirectInput8 の取得を試みます...");
    void* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W,
                                &object)) ||
        object == nullptr)
    {
        LogWrite(u"取得に失敗。");
        return -1;
    }
    LogWrite(u"成功\n");
    IDirectInput8W* directInput = static_cast<IDirectInput8W*>(object);
    LogIndent();
    LogWrite(u"引き続き初期化処理... ");
    if (FAILED(directInput->Initialize(ModuleInstance(), DIRECTINPUT_VERSION)))
    {
        LogWrite(u"初期化に失敗。");
        directInput->Release();
        LogUnindent();
        return -1;
    }
    LogWrite(u"初期化成功\n");
    LogUnindent();
    g_Input.DirectInput = directInput;
    return 0;
}

void InputDirectSetupPads()
{
    LogWrite(u"ジョイパッドの初期化... \n");
    g_Input.PadCount = 0;
    InputSetupXInputPads();
    if (g_Input.DirectInput != nullptr && g_Input.PadCount < INPUT_PAD_MAX)
        g_Input.DirectInput->EnumDevices(DI8DEVCLASS_GAMECTRL, AddDirectPad, nullptr, DIEDFL_ATTACHEDONLY);
}

void InputDirectSetupMouse()
{
    LogWrite(u"マウスデバイスの初期化... ");
    IDirectInputDevice8W* device = nullptr;
    if (FAILED(g_Input.DirectInput->CreateDevice(GUID_SysMouse, &device, nullptr)) || device == nullptr ||
        FAILED(device->SetDataFormat(&c_dfDIMouse2)) ||
        FAILED(device->SetCooperativeLevel(WindowGetHandle(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
    {
        ComRelease(device);
        LogWrite(u"マウスデバイスの取得に失敗しました\n");
        return;
    }
    g_Input.MouseDevice = device;
    LogWrite(u"初期化成功\n");
}

void InputDirectSetupKeyboard()
{
    LogWrite(u"キーボードデバイスの初期化... ");
    const DWORD level = g_Input.Settings.ExclusiveKeyboard ? DISCL_EXCLUSIVE | DISCL_FOREGROUND
                                                           : DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    IDirectInputDevice8W* device = nullptr;
    if (FAILED(g_Input.DirectInput->CreateDevice(GUID_SysKeyboard, &device, nullptr)) || device == nullptr ||
        FAILED(device->SetDataFormat(&c_dfDIKeyboard)) ||
        FAILED(device->SetCooperativeLevel(WindowGetHandle(), level)))
    {
        ComRelease(device);
        LogWrite(u"キーボードデバイスの取得に失敗しました\n");
        return;
    }
    if (FAILED(SetDwordProperty(device, DIPROP_BUFFERSIZE, 0, DIPH_DEVICE, INPUT_KEYBOARD_BUFFER_SIZE)))
        LogWrite(u"キーボードのプロパティ設定に失敗しました\n");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr || !NotificationTaken(device->SetEventNotification(event)))
    {
        LogWrite(u"キーボードイベントのセットアップが失敗しました\n");
        CloseEvent(event);
        device->Release();
        LogWrite(u"キーボードデバイスの取得に失敗しました\n");
        return;
    }
    if (FAILED(device->Acquire()))
        device->Acquire();
    g_Input.KeyboardDevice = device;
    g_Input.KeyboardEvent = event;
    g_Input.LastKeyboardRefresh = CurrentMilliseconds();
    LogWrite(u"初期化成功\n");
}

// ==== Reading ===================================================================================
int InputDirectRefreshKeyboard(int pump)
{
    if (!g_Input.Started || g_Input.RefreshingKeyboard || g_Input.KeyboardDevice == nullptr)
        return 0;
    const int now = CurrentMilliseconds();
    const bool signalled = EventSignalled(g_Input.KeyboardEvent);
    if (!signalled && g_Input.KeyboardRefreshed && now == g_Input.LastKeyboardRefresh)
        return 0;
    g_Input.RefreshingKeyboard = 1;
    if (pump)
    {
        InputPumpMessages();
        if (g_Window.Closed || !g_Input.Started || g_Input.KeyboardDevice == nullptr)
        {
            g_Input.RefreshingKeyboard = 0;
            return 0;
        }
    }
    // Reset before the read: news arriving during it signal again for the next refresh.
    if (signalled)
        ResetEvent(g_Input.KeyboardEvent);
    uint8_t keys[INPUT_KEY_COUNT];
    if (ReadDeviceState(g_Input.KeyboardDevice, sizeof(keys), keys, false, false))
        std::memcpy(g_Input.KeyState, keys, sizeof(keys));
    else
        std::memset(g_Input.KeyState, 0, sizeof(g_Input.KeyState));
    g_Input.KeyStateFromWin32 = 0;
    g_Input.LastKeyboardRefresh = now;
    g_Input.KeyboardRefreshed = 1;
    g_Input.RefreshingKeyboard = 0;
    return 1;
}

void InputDirectToState(const DIJOYSTATE* device, JOYPAD_STATE* state)
{
    InputClearPadState(state);
    state->X = ClampAxis(device->lX);
    state->Y = ClampAxis(device->lY);
    state->Z = ClampAxis(device->lZ);
    state->Rx = ClampAxis(device->lRx);
    state->Ry = ClampAxis(device->lRy);
    state->Rz = ClampAxis(device->lRz);
    for (int i = 0; i < 2; i++)
        state->Slider[i] = ClampAxis(device->rglSlider[i]);
    for (int i = 0; i < INPUT_PAD_POVS; i++)
    {
        const DWORD pov = device->rgdwPOV[i];
        state->Pov[i] = (pov & 0xFFFFu) == 0xFFFFu || pov >= 36000u ? -1 : static_cast<int>(pov);
    }
    for (int i = 0; i < INPUT_PAD_BUTTONS; i++)
        state->Buttons[i] = device->rgbButtons[i] & 0x80;
}

int InputDirectRefreshPad(JOYPAD* pad)
{
    if (pad->Device == nullptr)
    {
        InputClearPadState(&pad->State);
        return -1;
    }
    const bool signalled = EventSignalled(pad->Event);
    if (signalled)
        ResetEvent(pad->Event);
    DIJOYSTATE read = {};
    IDirectInputDevice8W* device = pad->Device;
    const bool ok = ReadDeviceState(device, sizeof(read), &read, true, true);
    if (!g_Input.Started && !g_Input.Starting)
        return -1; // input ended inside the pump: the record is gone
    if (!ok)
    {
        InputClearPadState(&pad->State);
        return -1;
    }
    InputDirectToState(&read, &pad->State);
    return 0;
}

int InputDirectReadMouse(uint8_t* buttons)
{
    if (!g_Input.Started || g_Input.MouseDevice == nullptr)
    {
        std::memset(buttons, 0, INPUT_MOUSE_BUTTONS);
        return -1;
    }
    const int now = CurrentMilliseconds();
    if (!g_Input.MouseReadOnce || now != g_Input.LastMouseRead)
    {
        g_Input.LastMouseRead = now;
        g_Input.MouseReadOnce = 1;
        DIMOUSESTATE2 read = {};
        if (ReadDeviceState(g_Input.MouseDevice, sizeof(read), &read, false, false))
        {
            g_Input.WheelTotal += read.lZ;
            for (int i = 0; i < INPUT_MOUSE_BUTTONS; i++)
                g_Input.DirectMouseButtons[i] = read.rgbButtons[i] & 0x80;
        }
        else
        {
            std::memset(g_Input.DirectMouseButtons, 0, sizeof(g_Input.DirectMouseButtons));
        }
    }
    std::memcpy(buttons, g_Input.DirectMouseButtons, INPUT_MOUSE_BUTTONS);
    return 0;
}

// ==== Vibration =================================================================================
void InputDirectApplyVibration(JOYPAD* pad)
{
    if (!g_Input.Started || pad->Device == nullptr)
        return;
    for (int s = 0; s < INPUT_VIBRATION_SLOTS; s++)
    {
        JOYPAD_VIBRATION& slot = pad->Vibration[s];
        if (slot.Effect == nullptr)
            continue;
        int power = slot.Playing ? slot.Power : 0;
        power = power < 0 ? 0 : power > INPUT_VIBRATION_POWER_MAX ? INPUT_VIBRATION_POWER_MAX : power;
        if (power == 0)
        {
            if (slot.LastApplied > 0)
                slot.Effect->Stop();
            slot.LastApplied = -1;
            continue;
        }
        if (power == slot.LastApplied)
            continue;
        EFFECT_PARAMETERS parameters;
        FillEffect(&parameters, s, power);
        if (FAILED(slot.Effect->SetParameters(&parameters.Effect, DIEP_TYPESPECIFICPARAMS)))
            continue; // tried again next frame
        if (slot.LastApplied <= 0 && FAILED(slot.Effect->Start(1, 0)))
            continue;
        slot.LastApplied = power;
    }
}

// ==== Release and re-acquire ====================================================================
void InputDirectReleasePad(JOYPAD* pad)
{
    ReleaseEffects(pad);
    if (pad->Device != nullptr)
    {
        pad->Device->Unacquire();
        pad->Device->SetEventNotification(nullptr);
        pad->Device->Release();
        pad->Device = nullptr;
    }
    CloseEvent(pad->Event);
}

void InputDirectRelease()
{
    if (g_Input.KeyboardDevice != nullptr)
    {
        g_Input.KeyboardDevice->Unacquire();
        g_Input.KeyboardDevice->SetEventNotification(nullptr);
        ComRelease(g_Input.KeyboardDevice);
    }
    CloseEvent(g_Input.KeyboardEvent);
    if (g_Input.MouseDevice != nullptr)
    {
        g_Input.MouseDevice->Unacquire();
        ComRelease(g_Input.MouseDevice);
    }
    ComRelease(g_Input.DirectInput);
}

void InputDirectReacquire()
{
    if (!g_Input.Started || g_Input.DirectInput == nullptr)
        return;
    // Exclusive access is only granted to the foreground window; in the background the pads
    // are shared so that reading them keeps working.
    const DWORD level =
        g_Window.Active ? DISCL_EXCLUSIVE | DISCL_FOREGROUND : DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    for (int i = 0; i < g_Input.PadCount; i++)
    {
        JOYPAD* pad = &g_Input.Pads[i];
        if (pad->Kind != JOYPAD_KIND_DIRECTINPUT || pad->Device == nullptr)
            continue;
        pad->Device->Unacquire();
        pad->Device->SetCooperativeLevel(WindowGetHandle(), level);
        pad->Device->Acquire();
        // Unacquiring stops the device's effects: the next vibration pass starts them again.
        for (JOYPAD_VIBRATION& slot : pad->Vibration)
            slot.LastApplied = -1;
    }
    if (g_Input.KeyboardDevice != nullptr)
    {
        g_Input.KeyboardDevice->Unacquire();
        g_Input.KeyboardDevice->Acquire();
    }
}
