// The DirectInput side of the input layer against a scripted DirectInput registered for its
// class: what start-up asks of each device and writes to the log, which game controllers it
// keeps, how reads, failed reads, effects and re-acquiring reach the devices, and that every
// object is given back at the end. A few cases run the started library against the platform's
// own DirectInput with SDL virtual devices and window input.
#include "PlatformModules.h"
#include "PlatformTest.h"
#include "PlatformUserTest.h"
#include "TestLogFile.h"
#include "TestPadsLibrary.h"
#include "VuLib.h"
#include "VuInput.h"
#include "VuLibrary.h"
#include "VuLog.h"
#include "VuSystemInfo.h"
#include "Win32DirectInput.h"
#include "VuPlatformFunctions.h"
#include "VuWindow.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// ==== The scripted DirectInput ==================================================================
std::vector<std::string> g_Calls;
// Counts the DirectInput objects that exist now: each of the three fake classes adds one in its
// constructor and takes one off in its last Release. EndInput expects 0, so a reference the
// library keeps too long shows up here.
int g_LiveObjects = 0;
// How many pads EnumDevices has offered to the library's callback, the one that answered
// DIENUM_STOP included. ResetScript sets it back to 0.
int g_EnumCallbacks = 0;

// Writes a value as upper-case hexadecimal without a prefix, the form the expected call lists use:
// flags of 10 become "A" and version 0x0800 becomes "800".
std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%X", static_cast<unsigned>(value));
    return text;
}

// What one device answers and what it was last given. Each result starts as success, so a test
// sets just the step it wants to fail. FakeDevice reads the script at the moment of the call, so a
// test can change it while the device is in use.
struct DEVICE_SCRIPT
{
    std::string Name; // in the call log
    GUID Guid = {};
    std::u16string InstanceName, ProductName;
    HRESULT Create = DI_OK, Info = DI_OK, Format = DI_OK, Level = DI_OK, Notification = DI_OK, Effect = DI_OK,
            Acquire = DI_OK;
    std::map<std::string, HRESULT> Property; // "range X", "deadzone Y", "buffer"
    std::deque<HRESULT> StateResults;        // one per GetDeviceState, DI_OK once empty
    std::vector<uint8_t> State;              // what a successful read gives
    // Tests signal this handle themselves to play the device reporting news. It is stored even
    // when Notification holds a failure, and goes back to null when the library takes the event
    // away.
    HANDLE Event = nullptr;                  // the last SetEventNotification
};

// Everything the scripted DirectInput answers from. The two system devices are found by their
// fixed GUIDs, the pads by the GUID that AddPad gives them.
struct SCRIPT
{
    HRESULT Initialize = DI_OK;
    DEVICE_SCRIPT Keyboard, Mouse;
    std::deque<DEVICE_SCRIPT> Pads; // a deque: devices keep pointers to their scripts
};
// Global because the objects are made through the COM class function and because the case tables
// use lambdas without captures. Devices hold pointers into it, so input has to be ended before the
// script is replaced.
SCRIPT g_Script;

// Copies the raw bytes of a record, padding included, to serve as DEVICE_SCRIPT::State. It suits
// plain structures such as DIJOYSTATE and DIMOUSESTATE2, which a device read hands over byte for
// byte.
template <typename RECORD> std::vector<uint8_t> Bytes(const RECORD& record)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(bytes, bytes + sizeof(record));
}

// Names the three axes the library sets up. Another offset gives "?", which then appears in the
// call log and makes a comparison with the expected list fail.
const char* OffsetName(DWORD offset)
{
    return offset == DIJOFS_X ? "X" : offset == DIJOFS_Y ? "Y" : offset == DIJOFS_Z ? "Z" : "?";
}

// An effect that plays nothing and notes what it is told under its own name, such as
// "pad0.effect0". It starts with one reference, which belongs to whoever called CreateEffect.
class FakeEffect final : public IDirectInputEffect
{
public:
    explicit FakeEffect(std::string name) : Name(std::move(name)) { g_LiveObjects++; }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++References; }
    // The call is logged only when the last reference goes, so one ".Release" entry means the
    // object is really gone. Nothing may touch a member after the delete.
    ULONG Release() override
    {
        if (--References > 0)
            return References;
        g_Calls.push_back(Name + ".Release");
        g_LiveObjects--;
        delete this;
        return 0;
    }
    HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return DI_OK; }
    HRESULT GetEffectGuid(GUID*) override { return E_NOTIMPL; }
    HRESULT GetParameters(LPDIEFFECT, DWORD) override { return E_NOTIMPL; }
    // Logs the strength found in the type-specific part. The size tells the two layouts apart:
    // DIPERIODIC has four fields and DICONSTANTFORCE one. If the flag is missing or the size fits
    // neither, the entry reads -1, which no test expects.
    HRESULT SetParameters(LPCDIEFFECT effect, DWORD flags) override
    {
        long magnitude = -1;
        if ((flags & DIEP_TYPESPECIFICPARAMS) && effect->cbTypeSpecificParams == sizeof(DIPERIODIC))
            magnitude =
                static_cast<long>(static_cast<const DIPERIODIC*>(effect->lpvTypeSpecificParams)->dwMagnitude);
        else if ((flags & DIEP_TYPESPECIFICPARAMS) && effect->cbTypeSpecificParams == sizeof(DICONSTANTFORCE))
            magnitude = static_cast<const DICONSTANTFORCE*>(effect->lpvTypeSpecificParams)->lMagnitude;
        g_Calls.push_back(Name + ".SetParameters " + std::to_string(magnitude));
        return DI_OK;
    }
    // The iteration count goes into the log because the tests expect the effect to be started for
    // exactly one iteration; how long it plays is then up to the library's own clock.
    HRESULT Start(DWORD iterations, DWORD) override
    {
        g_Calls.push_back(Name + ".Start " + std::to_string(iterations));
        return DI_OK;
    }
    HRESULT Stop() override
    {
        g_Calls.push_back(Name + ".Stop");
        return DI_OK;
    }
    HRESULT GetEffectStatus(LPDWORD) override { return E_NOTIMPL; }
    HRESULT Download() override { return DI_OK; }
    HRESULT Unload() override { return DI_OK; }
    HRESULT Escape(LPDIEFFESCAPE) override { return E_NOTIMPL; }

private:
    std::string Name;
    ULONG References = 1;
};

// One opened keyboard, mouse or pad. The calls the library is expected to make are logged with the
// device's name in front and answered from its script; the others return E_NOTIMPL without an
// entry.
class FakeDevice final : public IDirectInputDevice8W
{
public:
    // The script is borrowed, not owned, and must outlive the device. A test can therefore still
    // look at g_Script after the library has released the device.
    explicit FakeDevice(DEVICE_SCRIPT* script) : Script(script) { g_LiveObjects++; }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++References; }
    ULONG Release() override
    {
        if (--References > 0)
            return References;
        Call("Release");
        g_LiveObjects--;
        delete this;
        return 0;
    }
    HRESULT GetCapabilities(LPDIDEVCAPS) override { return E_NOTIMPL; }
    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW, LPVOID, DWORD) override { return E_NOTIMPL; }
    HRESULT GetProperty(REFGUID, LPDIPROPHEADER) override { return E_NOTIMPL; }
    // Accepts a property only if its header has the right size and addressing: by offset for range
    // and dead zone, for the whole device for the buffer size. The key leaves the values out, so a
    // script names "range X" while the log reads "SetProperty range X -1000 1000".
    HRESULT SetProperty(REFGUID property, LPCDIPROPHEADER header) override
    {
        std::string key;
        if (property == DIPROP_RANGE && header->dwSize == sizeof(DIPROPRANGE) &&
            header->dwHow == DIPH_BYOFFSET)
        {
            const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
            key = std::string("range ") + OffsetName(header->dwObj);
            Call("SetProperty " + key + " " + std::to_string(range->lMin) + " " +
                 std::to_string(range->lMax));
        }
        else if (property == DIPROP_DEADZONE && header->dwSize == sizeof(DIPROPDWORD) &&
                 header->dwHow == DIPH_BYOFFSET)
        {
            key = std::string("deadzone ") + OffsetName(header->dwObj);
            Call("SetProperty " + key + " " +
                 std::to_string(reinterpret_cast<const DIPROPDWORD*>(header)->dwData));
        }
        else if (property == DIPROP_BUFFERSIZE && header->dwSize == sizeof(DIPROPDWORD) &&
                 header->dwHow == DIPH_DEVICE && header->dwObj == 0)
        {
            key = "buffer";
            Call("SetProperty buffer " +
                 std::to_string(reinterpret_cast<const DIPROPDWORD*>(header)->dwData));
        }
        else
        {
            // A property or header the script does not know is refused, and the "?" entry makes it
            // visible in an exact comparison of calls.
            Call("SetProperty ?");
            return DIERR_INVALIDPARAM;
        }
        // A property without an entry succeeds. Using find instead of the index operator keeps the
        // lookup from adding entries to the script.
        auto result = Script->Property.find(key);
        return result == Script->Property.end() ? DI_OK : result->second;
    }
    HRESULT Acquire() override
    {
        Call("Acquire");
        return Script->Acquire;
    }
    HRESULT Unacquire() override
    {
        Call("Unacquire");
        return DI_OK;
    }
    // Each read uses up one scripted result. With {DIERR_INPUTLOST} queued, the first read fails
    // and the second, after the library's Acquire, finds the queue empty and succeeds.
    HRESULT GetDeviceState(DWORD size, LPVOID data) override
    {
        Call("GetDeviceState");
        HRESULT result = DI_OK;
        if (!Script->StateResults.empty())
        {
            result = Script->StateResults.front();
            Script->StateResults.pop_front();
        }
        if (FAILED(result))
        {
            // A device that fails after writing part of the record: nothing of it may be used.
            std::memset(data, 0x5A, size);
            return result;
        }
        // Clearing first covers a State shorter than the record asked for, whose missing bytes
        // then read as 0. The smaller of the two sizes is copied, so a longer State cannot run
        // past the caller's buffer.
        std::memset(data, 0, size);
        std::memcpy(data, Script->State.data(), std::min<size_t>(size, Script->State.size()));
        return result;
    }
    HRESULT GetDeviceData(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return E_NOTIMPL; }
    // Formats are told apart by address, so the library has to pass DirectInput's own predefined
    // tables; a copy with equal contents would be logged as "other".
    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override
    {
        Call(std::string("SetDataFormat ") + (format == &c_dfDIKeyboard   ? "keyboard"
                                              : format == &c_dfDIMouse2   ? "mouse2"
                                              : format == &c_dfDIJoystick ? "joystick"
                                                                          : "other"));
        return Script->Format;
    }
    // Notification may also be DI_POLLEDDEVICE, which is a success code: the device accepts the
    // call but has to be polled. The tests expect such a pad to be kept.
    HRESULT SetEventNotification(HANDLE event) override
    {
        Call(std::string("SetEventNotification ") + (event ? "event" : "null"));
        Script->Event = event;
        return Script->Notification;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD flags) override
    {
        Call("SetCooperativeLevel " + Hex(flags));
        return Script->Level;
    }
    HRESULT GetObjectInfo(LPDIDEVICEOBJECTINSTANCEW, DWORD, DWORD) override { return E_NOTIMPL; }
    // On failure the caller's record is left untouched, so the library has to fall back on the
    // names it got from the listing.
    HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEW instance) override
    {
        Call("GetDeviceInfo");
        if (FAILED(Script->Info))
            return Script->Info;
        FillInstance(*Script, instance);
        return DI_OK;
    }
    HRESULT RunControlPanel(HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return DI_OK; }
    // Logs the kind of effect asked for and names the object after it: sine becomes effect0 and
    // anything else effect1. These numbers match the slot passed last to StartJoypadVibration. The
    // parameters given at creation are ignored, so the log shows strengths only from
    // SetParameters.
    HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT, LPDIRECTINPUTEFFECT* created, IUnknown*) override
    {
        const bool sine = effect == GUID_Sine;
        Call(std::string("CreateEffect ") + (sine                           ? "sine"
                                             : effect == GUID_ConstantForce ? "constant"
                                                                            : "?"));
        *created = nullptr;
        // The output pointer is already null here, so a caller that looks at it after a failure
        // finds no effect.
        if (FAILED(Script->Effect))
            return Script->Effect;
        *created = new FakeEffect(Script->Name + (sine ? ".effect0" : ".effect1"));
        return DI_OK;
    }
    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKW, LPVOID, DWORD) override { return E_NOTIMPL; }
    HRESULT GetEffectInfo(LPDIEFFECTINFOW, REFGUID) override { return E_NOTIMPL; }
    HRESULT GetForceFeedbackState(LPDWORD) override { return E_NOTIMPL; }
    HRESULT SendForceFeedbackCommand(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT Escape(LPDIEFFESCAPE) override { return E_NOTIMPL; }
    // Logged so that tests can check the order of Poll before GetDeviceState. The answer is
    // success even for a device whose next read is scripted to fail.
    HRESULT Poll() override
    {
        Call("Poll");
        return DI_OK;
    }
    HRESULT SendDeviceData(DWORD, LPCDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT EnumEffectsInFile(LPCWSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT WriteEffectToFile(LPCWSTR, DWORD, LPDIFILEEFFECT, DWORD) override { return E_NOTIMPL; }
    HRESULT BuildActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT SetActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT GetImageInfo(LPDIDEVICEIMAGEINFOHEADERW) override { return E_NOTIMPL; }

    // Static because EnumDevices describes pads that have not been opened, while GetDeviceInfo
    // uses it for an opened device. The extra character in each copy is the terminator. Names must
    // fit the fixed arrays of the record, since no length is checked.
    static void FillInstance(const DEVICE_SCRIPT& script, DIDEVICEINSTANCEW* instance)
    {
        std::memset(instance, 0, sizeof(*instance));
        instance->dwSize = sizeof(*instance);
        instance->guidInstance = script.Guid;
        instance->dwDevType = DI8DEVTYPE_GAMEPAD;
        std::memcpy(instance->tszInstanceName, script.InstanceName.c_str(),
                    (script.InstanceName.size() + 1) * sizeof(char16_t));
        std::memcpy(instance->tszProductName, script.ProductName.c_str(),
                    (script.ProductName.size() + 1) * sizeof(char16_t));
    }

private:
    // Prefixes the script's name, giving entries such as "pad0.Acquire". All objects write to one
    // list, so the order between different devices is kept too.
    void Call(const std::string& what) { g_Calls.push_back(Script->Name + "." + what); }
    DEVICE_SCRIPT* Script;
    ULONG References = 1;
};

// The root object the library gets from CoCreateInstance. It lists the scripted pads and opens
// devices by GUID, all from g_Script, so it holds nothing but its reference count.
class FakeDirectInput final : public IDirectInput8W
{
public:
    FakeDirectInput() { g_LiveObjects++; }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++References; }
    ULONG Release() override
    {
        if (--References > 0)
            return References;
        g_Calls.push_back("dinput.Release");
        g_LiveObjects--;
        delete this;
        return 0;
    }
    // The attempt is logged before the result is decided, so a device that fails to open still
    // leaves a "CreateDevice" entry. An unknown GUID is logged as "?" and refused.
    HRESULT CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8W* created, IUnknown*) override
    {
        *created = nullptr;
        DEVICE_SCRIPT* script = Find(guid);
        g_Calls.push_back("CreateDevice " + (script ? script->Name : std::string("?")));
        if (script == nullptr)
            return DIERR_DEVICENOTREG;
        if (FAILED(script->Create))
            return script->Create;
        *created = new FakeDevice(script);
        return DI_OK;
    }
    // Offers the scripted pads in the order they were added, whatever class and flags are asked
    // for; those are checked through the log entry. The record lives on the stack, so the callback
    // has to copy what it wants to keep.
    HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKW callback, LPVOID context,
                        DWORD flags) override
    {
        g_Calls.push_back("EnumDevices " + Hex(deviceClass) + " " + Hex(flags));
        for (const DEVICE_SCRIPT& pad : g_Script.Pads)
        {
            DIDEVICEINSTANCEW instance;
            FakeDevice::FillInstance(pad, &instance);
            // Counted before the callback runs, so the pad at which the library stops the listing
            // is included.
            g_EnumCallbacks++;
            if (callback(&instance, context) == DIENUM_STOP)
                break;
        }
        return DI_OK;
    }
    HRESULT GetDeviceStatus(REFGUID) override { return E_NOTIMPL; }
    HRESULT RunControlPanel(HWND, DWORD) override { return E_NOTIMPL; }
    // The requested version is logged in hexadecimal, so DirectInput 8 appears as "Initialize
    // 800". A scripted failure here leaves an object that exists and still has to be released.
    HRESULT Initialize(HINSTANCE, DWORD version) override
    {
        g_Calls.push_back("Initialize " + Hex(version));
        return g_Script.Initialize;
    }
    HRESULT FindDevice(REFGUID, LPCWSTR, GUID*) override { return E_NOTIMPL; }
    HRESULT EnumDevicesBySemantics(LPCWSTR, LPDIACTIONFORMATW, LPDIENUMDEVICESBYSEMANTICSCBW, LPVOID,
                                   DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK, LPDICONFIGUREDEVICESPARAMSW, DWORD,
                             LPVOID) override
    {
        return E_NOTIMPL;
    }

private:
    // Returns a pointer into g_Script, which FakeDevice keeps. Adding pads at the end of a deque
    // does not move the earlier ones, so such pointers stay good until the script is replaced.
    static DEVICE_SCRIPT* Find(REFGUID guid)
    {
        if (guid == GUID_SysKeyboard)
            return &g_Script.Keyboard;
        if (guid == GUID_SysMouse)
            return &g_Script.Mouse;
        for (DEVICE_SCRIPT& pad : g_Script.Pads)
            if (pad.Guid == guid)
                return &pad;
        return nullptr;
    }
    ULONG References = 1;
};

// The class function registered for CLSID_DirectInput8. It takes only the wide interface without
// aggregation, and passes the new object's first reference to the caller.
HRESULT CreateFakeDirectInput(IUnknown* outer, REFIID iid, void** object)
{
    if (outer != nullptr || !(iid == IID_IDirectInput8W))
        return E_NOINTERFACE;
    *object = static_cast<IDirectInput8W*>(new FakeDirectInput);
    return S_OK;
}

// Adds a controller to the listing and returns its script for further changes; the reference stays
// valid when more pads are added. The second pad, for example, is "pad1" with a GUID starting
// 0x1001. Pads must be added before Start, because that is when they are listed.
DEVICE_SCRIPT& AddPad(const std::u16string& name)
{
    DEVICE_SCRIPT& pad = g_Script.Pads.emplace_back();
    const int index = static_cast<int>(g_Script.Pads.size()) - 1;
    pad.Name = "pad" + std::to_string(index);
    pad.Guid = {0x1000u + static_cast<DWORD>(index), 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
    pad.InstanceName = name;
    pad.ProductName = name + u" Product";
    pad.State = Bytes(DIJOYSTATE{});
    return pad;
}

// ==== XInput and the Win32 key table, scripted =================================================
int g_XInputPads = 0; // user indices below this answer

// Users below g_XInputPads answer: with a count of 1, user 0 is connected and user 1 is not. The
// state is all zero in both cases, so a connected pad has nothing pressed.
DWORD WINAPI FakeXInputGetState(DWORD user, XINPUT_STATE* state)
{
    std::memset(state, 0, sizeof(*state));
    return static_cast<int>(user) < g_XInputPads ? 0 : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD WINAPI FakeXInputSetState(DWORD, XINPUT_VIBRATION*)
{
    return 0;
}

// The library finds these in place of the XInput DLL; `pads` users answer.
void UseFakeXInput(int pads)
{
    // Both entries are overridden under one DLL name. Call this after Restart, which sets
    // g_XInputPads back to 0, and clear NoXInput as well, since ResetScript turns XInput off.
    PlatformOverrideEntry(u"xinput1_4.dll", "XInputGetState", reinterpret_cast<void*>(&FakeXInputGetState));
    PlatformOverrideEntry(u"xinput1_4.dll", "XInputSetState", reinterpret_cast<void*>(&FakeXInputSetState));
    g_XInputPads = pads;
}

// Indexed by Win32 virtual key with 0x80 for a key that is down. The device keyboard's State is
// indexed by DirectInput key codes instead: A is 'A' here and 0x1E there.
BYTE g_Win32Keys[256];

BOOL WINAPI ScriptedKeyboardState(BYTE* keys)
{
    std::memcpy(keys, g_Win32Keys, 256);
    return TRUE;
}

// ==== The library's clock, held still ==========================================================
int g_Now = 5000;

// Replaces timeGetTime, so time moves only when a test changes g_Now. That makes "the same tick"
// and "100 ms later" exact, however slowly the test runs.
DWORD WINAPI HeldClock()
{
    return static_cast<DWORD>(g_Now);
}

// The log from the start up to the pad listing, for a run without XInput in which DirectInput 8 is
// created and initialised.
const std::string kStartHead = "DirectInput関係初期化処理\r\n"
                               "\tDirectInput7 の取得中... DirectInput8 の取得を試みます...成功\r\n"
                               "\t\t引き続き初期化処理... 初期化成功\r\n"
                               "\tジョイパッドの初期化... \r\n";

// Runs the input layer alone against the scripted DirectInput, with a held clock, a scripted key
// table and a log without time stamps. A test fills g_Script and g_Input.Settings, calls Start,
// and then compares TakeCalls and Log with what it expects. Restart makes room for another start
// within the same test.
class InputDirect : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTestResetAll();
        LoadPlatformFunctions();
        // The real clock has to be saved after LoadPlatformFunctions has filled the table and
        // before the held one goes in, because TearDown puts it back.
        SavedClock = g_PlatformFunctions.timeGetTime;
        g_PlatformFunctions.timeGetTime = HeldClock;
        HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // S_FALSE means that COM was already set up on this thread. It counts as success and needs
        // its own CoUninitialize just as S_OK does.
        ASSERT_TRUE(com == S_OK || com == S_FALSE);
        PlatformRegisterComClass(CLSID_DirectInput8, CreateFakeDirectInput);
        ResetScript();
        LogPath = UseFreshLog("inputdirect");
        // Time stamps would differ from run to run, and the tests compare the log text exactly.
        g_Log.NoTimeStamp = 1;
        g_Window = WINDOW_STATE{};
        g_Window.Active = 1;
        g_SystemInfo.OsVersionCode = OS_VERSION_10; // what the stand-in reports
    }
    // Input ends first, while COM and the held clock are still in place, since the library
    // releases its DirectInput objects at that point. The globals it reads are put back only
    // afterwards.
    void TearDown() override
    {
        EndInput();
        g_Window = WINDOW_STATE{};
        g_Log.NoTimeStamp = 0;
        CoUninitialize();
        g_PlatformFunctions.timeGetTime = SavedClock;
        g_SystemInfo.OsVersionCode = 0;
        PlatformTestResetAll();
    }

    // Sets script, counters, key table and input state to their defaults. It must not run while
    // input is started: replacing g_Input would lose the device pointers, and replacing g_Script
    // would pull the scripts from under the devices.
    static void ResetScript()
    {
        g_Script = SCRIPT{};
        g_Script.Keyboard.Name = "keyboard";
        g_Script.Keyboard.State.assign(INPUT_KEY_COUNT, 0);
        g_Script.Mouse.Name = "mouse";
        g_Script.Mouse.State = Bytes(DIMOUSESTATE2{});
        g_Calls.clear();
        g_EnumCallbacks = 0;
        g_XInputPads = 0;
        std::memset(g_Win32Keys, 0, sizeof(g_Win32Keys));
        g_Input = INPUT_STATE{};
        // Has to follow the line above, which clears the whole state. The key table function set
        // here is what lets g_Win32Keys decide which keys are down.
        g_Input.Platform.GetKeyboardState = ScriptedKeyboardState;
        // XInput is off unless a test asks for it, so controllers attached to the machine running
        // the tests cannot take places in the pad table.
        g_Input.Settings.NoXInput = 1;
    }
    // A failed ASSERT here leaves only this helper; the test itself goes on after it.
    void Start() { ASSERT_EQ(InputStart(), 0); }
    // Ends input, checks that every DirectInput object was given back, and starts a fresh script
    // and log (for tests that run several starts).
    void EndInput()
    {
        InputEnd();
        EXPECT_EQ(g_LiveObjects, 0) << "DirectInput objects still held";
        // Set to 0 after the check so that one leaked object is reported once and not again for
        // each later case.
        g_LiveObjects = 0;
    }
    // Ends the current input before touching the script, as ResetScript needs. The window state,
    // the system version, the clock and the registered COM class are not reset, so cases that
    // depend on those set them again.
    void Restart()
    {
        EndInput();
        ResetScript();
        LogPath = UseFreshLog("inputdirect");
    }
    // Hands over the calls made since the last take and leaves the list empty. Tests also call it
    // just to drop the start-up calls, so that the next comparison covers one step alone.
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> calls;
        calls.swap(g_Calls);
        return calls;
    }
    // Counts entries equal to the whole text, arguments included: "pad0.Acquire" does not match
    // "pad0.Acquire 1" or another pad's call.
    static int CountOf(const std::vector<std::string>& calls, const std::string& call)
    {
        int count = 0;
        for (const std::string& c : calls)
            count += c == call;
        return count;
    }
    // Asks with a timeout of 0, so it never waits. A null handle counts as not signalled.
    static bool Signalled(HANDLE event)
    {
        return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    }
    std::string Log() const { return ReadLogUtf8(LogPath); }

    std::string LogPath;
    DWORD(WINAPI* SavedClock)() = nullptr;
};
} // namespace

// ==== Start and end =============================================================================
TEST_F(InputDirect, StartSetsUpEveryDeviceInOrderAndEndGivesThemBack)
{
    AddPad(u"Pad A");
    Start();
    EXPECT_EQ(GetJoypadNum(), 1);
    // A reference into the pad table, so the checks below read the library's own entry: the names
    // from the device, the default dead zone, and -1 as the XInput user of a DirectInput pad.
    const JOYPAD& pad = g_Input.Pads[0];
    EXPECT_EQ(pad.Kind, JOYPAD_KIND_DIRECTINPUT);
    EXPECT_EQ(std::u16string(pad.InstanceName), u"Pad A");
    EXPECT_EQ(std::u16string(pad.ProductName), u"Pad A Product");
    EXPECT_EQ(pad.DeadZone, INPUT_DEFAULT_DEAD_ZONE);
    EXPECT_EQ(pad.XInputUser, -1);

    // The whole sequence is compared, so an extra, missing or moved call fails. DirectInput counts
    // dead zones in ten-thousandths, which makes 3499 just under 35 percent of the axis. The mouse
    // gets neither an event nor an Acquire here; it is acquired after its first failed read.
    const std::vector<std::string> expected = {
        "Initialize 800",
        "EnumDevices 4 1",
        "CreateDevice pad0",
        "pad0.GetDeviceInfo",
        "pad0.SetDataFormat joystick",
        "pad0.SetCooperativeLevel 5", // exclusive, foreground
        "pad0.SetProperty range X -1000 1000",
        "pad0.SetProperty range Y -1000 1000",
        "pad0.SetProperty range Z -1000 1000",
        "pad0.SetProperty deadzone X 3499",
        "pad0.SetProperty deadzone Y 3499",
        "pad0.SetProperty deadzone Z 3499",
        "pad0.CreateEffect sine",
        "pad0.CreateEffect constant",
        "pad0.SetEventNotification event",
        "pad0.Acquire",
        "CreateDevice mouse",
        "mouse.SetDataFormat mouse2",
        "mouse.SetCooperativeLevel A", // non-exclusive, background
        "CreateDevice keyboard",
        "keyboard.SetDataFormat keyboard",
        "keyboard.SetCooperativeLevel A",
        "keyboard.SetProperty buffer 100",
        "keyboard.SetEventNotification event",
        "keyboard.Acquire",
    };
    EXPECT_EQ(TakeCalls(), expected);
    EXPECT_EQ(Log(), kStartHead + "\t入力装置を見つけました\r\n"
                                  "\t\tDevice Instance Name : Pad A\r\n"
                                  "\t\tDevice Product Name  : Pad A Product\r\n"
                                  "\tジョイパッドの追加は正常に終了しました\r\n"
                                  "\tジョイパッドの初期化は正常に終了しました\r\n"
                                  "\tマウスデバイスの初期化... 初期化成功\r\n"
                                  "\tキーボードデバイスの初期化... 初期化成功\r\n"
                                  "DirectInput 関連の初期化は正常に終了しました\r\n");
    // A second start while started changes nothing.
    EXPECT_EQ(InputStart(), 0);
    // The list was emptied by the comparison above, so an empty list here means that the second
    // start reached no device.
    EXPECT_TRUE(TakeCalls().empty());

    // Read before the end, because the library then calls SetEventNotification with null and that
    // overwrites the stored handle.
    const HANDLE keyboardEvent = g_Script.Keyboard.Event;
    ASSERT_NE(keyboardEvent, nullptr);
    InputEnd();
    // Effects go before the pad they belong to, and each event is taken away from its device
    // before the device is released. The mouse has no event to take away. The DirectInput object
    // goes last.
    const std::vector<std::string> released = {
        "pad0.effect0.Release",
        "pad0.effect1.Release",
        "pad0.Unacquire",
        "pad0.SetEventNotification null",
        "pad0.Release",
        "keyboard.Unacquire",
        "keyboard.SetEventNotification null",
        "keyboard.Release",
        "mouse.Unacquire",
        "mouse.Release",
        "dinput.Release",
    };
    EXPECT_EQ(TakeCalls(), released);
    EXPECT_EQ(g_LiveObjects, 0);
    EXPECT_EQ(g_Input.DirectInput, nullptr);
    EXPECT_EQ(g_Input.KeyboardEvent, nullptr);
    // Compares just the tail of the log: the last characters, as many as the closing line has.
    const std::string log = Log();
    EXPECT_EQ(log.substr(log.size() - std::string("DirectInput 関連の終了処理... 完了\r\n").size()),
              "DirectInput 関連の終了処理... 完了\r\n");
}

// Three ways to end up without DirectInput: no class, a failed creation and a failed Initialize.
// Start still succeeds in each case, with the keyboard read from the Win32 key table.
TEST_F(InputDirect, WithoutDirectInputTheWin32KeyboardAndJoysticksTakeOver)
{
    struct CASE
    {
        const char* Name;
        void (*Arrange)();
        const char* Log;
        bool Released; // the object was made and given back
    };
    // Without a DirectInput8 object at all the log reads the same, whatever kept it away.
    const char* const noObject =
        "DirectInput関係初期化処理\r\n"
        "\tDirectInput7 の取得中... DirectInput8 の取得を試みます...取得に失敗。DirectInput "
        "を使用しません。\r\n"
        "\tパッドの数は 0 個です\r\n"
        "入力関連の初期化をしました\r\n";
    const CASE cases[] = {
        {"class missing", [] { PlatformRegisterComClass(CLSID_DirectInput8, nullptr); }, noObject, false},
        {"creation fails", [] { PlatformTestFailPoint("CoCreateInstance", 1); }, noObject, false},
        {"Initialize fails", [] { g_Script.Initialize = DIERR_OLDDIRECTINPUTVERSION; },
         "DirectInput関係初期化処理\r\n"
         "\tDirectInput7 の取得中... DirectInput8 の取得を試みます...成功\r\n"
         "\t\t引き続き初期化処理... 初期化に失敗。DirectInput を使用しません。\r\n"
         "\tパッドの数は 0 個です\r\n"
         "入力関連の初期化をしました\r\n",
         true},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Restart();
        // The first case removes the class and Restart does not bring it back, so it is registered
        // again before each case.
        PlatformRegisterComClass(CLSID_DirectInput8, CreateFakeDirectInput);
        AddPad(u"Pad A");
        // Runs after Restart and AddPad, because a reset would wipe a result set earlier, and
        // before Start, which is what should meet the failure.
        c.Arrange();
        Start();
        EXPECT_EQ(Log(), c.Log);
        EXPECT_EQ(g_Input.DirectInput, nullptr);
        // Only the failed Initialize had an object to give back. When creation itself fails there
        // is none, and a release in the log would be wrong.
        EXPECT_EQ(CountOf(g_Calls, "dinput.Release"), c.Released ? 1 : 0);
        EXPECT_EQ(CountOf(g_Calls, "EnumDevices 4 1"), 0);
        // The keyboard reads the Win32 key table.
        g_Win32Keys[int{'A'}] = 0x80;
        // 0x1E is the DirectInput code of A while the table was set at 'A', so this also shows
        // that the library translates key codes before it looks them up.
        EXPECT_EQ(IsKeyDown(0x1E), 1);
        EXPECT_EQ(g_Input.KeyStateFromWin32, 1);
        InputEnd();
        const std::string log = Log();
        // Without DirectInput the end writes a different closing line; the next check makes sure
        // that the DirectInput one is absent.
        EXPECT_NE(log.find("入力関連の終了処理... 完了\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("DirectInput 関連の終了処理"), std::string::npos) << log;
    }
}

// Fails one start-up step at a time and checks the log, which devices remain and how many objects
// are alive. Some failures cost the device, such as a refused format or event; others are only
// logged, such as a pad's cooperative level or axis settings.
TEST_F(InputDirect, DeviceFailuresAreLoggedAndTheDeviceLeftOut)
{
    struct CASE
    {
        const char* Name;
        void (*Arrange)(DEVICE_SCRIPT& pad);
        const char* Log; // exactly this run of lines appears
        int Pads;
        bool Mouse, Keyboard;
    };
    // Arrange receives the pad's script; the mouse and keyboard cases ignore it and change
    // g_Script directly. The log text of a case must appear as one unbroken run, so a surplus line
    // in the middle fails as well.
    const CASE cases[] = {
        {"pad not created", [](DEVICE_SCRIPT& p) { p.Create = DIERR_DEVICENOTREG; },
         "\tジョイパッドの初期化... "
         "\r\n\t入力装置の取得に失敗しました\r\n\tジョイパッドの初期化は正常に終了しました\r\n",
         0, true, true},
        {"pad refuses the joystick format", [](DEVICE_SCRIPT& p) { p.Format = DIERR_INVALIDPARAM; },
         "\t\tDevice Product Name  : Pad A Product\r\n"
         "\tジョイパッドデバイスではありませんでした、又は設定に失敗しました\r\n"
         "\tジョイパッドの初期化は正常に終了しました\r\n",
         0, true, true},
        {"pad info fails: the listed names serve", [](DEVICE_SCRIPT& p) { p.Info = E_FAIL; },
         "\t\tDevice Instance Name : Pad A\r\n\t\tDevice Product Name  : Pad A Product\r\n"
         "\tジョイパッドの追加は正常に終了しました\r\n",
         1, true, true},
        {"pad cooperative level", [](DEVICE_SCRIPT& p) { p.Level = E_FAIL; },
         "\tジョイパッドデバイスの協調レベルの設定に失敗しました\r\n\tジョイパッドの追加は正常に終了しました"
         "\r\n",
         1, true, true},
        {"pad axes",
         [](DEVICE_SCRIPT& p)
         {
             // All six axis settings fail, yet the expected run names only X and Y. A log line
             // about Z would break that run, so this also fixes that Z failures stay quiet and
             // that the pad is kept.
             for (const char* key :
                  {"range X", "range Y", "range Z", "deadzone X", "deadzone Y", "deadzone Z"})
                 p.Property[key] = DIERR_OBJECTNOTFOUND;
         },
         "\tジョイパッドデバイスのＸ軸関係の設定に失敗しました\r\n"
         "\tジョイパッドデバイスのＹ軸関係の設定に失敗しました\r\n"
         "\tジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\r\n"
         "\tジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\r\n"
         "\tジョイパッドの追加は正常に終了しました\r\n",
         1, true, true},
        {"pad without force feedback", [](DEVICE_SCRIPT& p) { p.Effect = DIERR_UNSUPPORTED; },
         "\t周期的エフェクトの作成に失敗しました。\r\n\t周期的エフェクトの作成に失敗しました。\r\n"
         "\tジョイパッドの追加は正常に終了しました\r\n",
         1, true, true},
        {"pad event refused", [](DEVICE_SCRIPT& p) { p.Notification = DIERR_ACQUIRED; },
         "\tジョイパッドイベントのセットアップが失敗しました\r\n\tジョイパッドの初期化は正常に終了しました\r"
         "\n",
         0, true, true},
        {"pad polled", [](DEVICE_SCRIPT& p) { p.Notification = DI_POLLEDDEVICE; },
         "\tジョイパッドの追加は正常に終了しました\r\n", 1, true, true},
        {"mouse not created", [](DEVICE_SCRIPT&) { g_Script.Mouse.Create = E_FAIL; },
         "\tマウスデバイスの初期化... マウスデバイスの取得に失敗しました\r\n\tキーボードデバイスの初期化... "
         "初期化成功\r\n",
         1, false, true},
        {"mouse format", [](DEVICE_SCRIPT&) { g_Script.Mouse.Format = DIERR_INVALIDPARAM; },
         "\tマウスデバイスの初期化... マウスデバイスの取得に失敗しました\r\n", 1, false, true},
        {"mouse cooperative level", [](DEVICE_SCRIPT&) { g_Script.Mouse.Level = E_FAIL; },
         "\tマウスデバイスの初期化... マウスデバイスの取得に失敗しました\r\n", 1, false, true},
        {"keyboard format", [](DEVICE_SCRIPT&) { g_Script.Keyboard.Format = DIERR_INVALIDPARAM; },
         "\tキーボードデバイスの初期化... キーボードデバイスの取得に失敗しました\r\n"
         "DirectInput 関連の初期化は正常に終了しました\r\n",
         1, true, false},
        {"keyboard cooperative level", [](DEVICE_SCRIPT&) { g_Script.Keyboard.Level = E_FAIL; },
         "\tキーボードデバイスの初期化... キーボードデバイスの取得に失敗しました\r\n", 1, true, false},
        {"keyboard buffer", [](DEVICE_SCRIPT&) { g_Script.Keyboard.Property["buffer"] = E_FAIL; },
         "\tキーボードデバイスの初期化... キーボードのプロパティ設定に失敗しました\r\n\t初期化成功\r\n", 1,
         true, true},
        {"keyboard event refused", [](DEVICE_SCRIPT&) { g_Script.Keyboard.Notification = E_FAIL; },
         "\tキーボードデバイスの初期化... キーボードイベントのセットアップが失敗しました\r\n"
         "\tキーボードデバイスの取得に失敗しました\r\n",
         1, true, false},
        {"keyboard not acquired", [](DEVICE_SCRIPT&) { g_Script.Keyboard.Acquire = DIERR_OTHERAPPHASPRIO; },
         "\tキーボードデバイスの初期化... 初期化成功\r\n", 1, true, true},
        {"no keyboard device asked for", [](DEVICE_SCRIPT&) { g_Input.Settings.NoDirectInputKeyboard = 1; },
         "\tマウスデバイスの初期化... 初期化成功\r\nDirectInput 関連の初期化は正常に終了しました\r\n", 1,
         true, false},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Restart();
        // The pad is added to the fresh script first and its reference passed on, so both the pad
        // and the global cases change the script that the following Start uses.
        c.Arrange(AddPad(u"Pad A"));
        Start();
        const std::string log = Log();
        EXPECT_NE(log.find(c.Log), std::string::npos) << log;
        // Holds for every case in the table: losing a pad, the mouse or the keyboard does not stop
        // the rest of the start-up.
        EXPECT_NE(log.find("DirectInput 関連の初期化は正常に終了しました\r\n"), std::string::npos) << log;
        EXPECT_EQ(GetJoypadNum(), c.Pads);
        EXPECT_EQ(g_Input.MouseDevice != nullptr, c.Mouse);
        EXPECT_EQ(g_Input.KeyboardDevice != nullptr, c.Keyboard);
        // The event has to go together with the device: a keyboard that was left out must not
        // leave a handle behind.
        EXPECT_EQ(g_Input.KeyboardEvent != nullptr, c.Keyboard);
        // A device left out was given back at once: only the kept ones remain (and the object).
        const int effects = c.Pads && g_Script.Pads[0].Effect == DI_OK ? 2 : 0;
        // With everything kept this is 1 + 1 + 2 + 1 + 1 = 6: the DirectInput object, the pad, its
        // two effects, the mouse and the keyboard. A pad without force feedback gives 4, and a pad
        // that could not be created gives 3.
        EXPECT_EQ(g_LiveObjects, 1 + c.Pads + effects + c.Mouse + c.Keyboard);
    }
    // An Acquire that fails is tried a second time.
    Restart();
    AddPad(u"Pad A");
    g_Script.Keyboard.Acquire = DIERR_OTHERAPPHASPRIO;
    Start();
    // The keyboard is kept although both attempts fail, as the table case above shows; a later
    // read can acquire it.
    EXPECT_EQ(CountOf(TakeCalls(), "keyboard.Acquire"), 2);
}

// ==== Which controllers are kept =================================================================
TEST_F(InputDirect, AnXboxControllerSeenThroughXInputIsCountedOnce)
{
    struct CASE
    {
        const char* Name;
        int NoXInput;
        int XInputPads;
        std::vector<int> Kinds;
        std::vector<std::u16string> Names;
    };
    // The name under which this test's DirectInput lists the controller that XInput may report as
    // well.
    const std::u16string xbox = u"Controller (XBOX 360 For Windows)";
    // Both pads are listed by DirectInput in each case. If XInput is used and one user answers,
    // that controller takes the first place and its DirectInput view is dropped. If XInput is off
    // or nobody answers, the DirectInput view has to stay, or the controller would be lost.
    const CASE cases[] = {
        {"with XInput", 0, 1, {JOYPAD_KIND_XINPUT, JOYPAD_KIND_DIRECTINPUT}, {xbox, u"Stick B"}},
        {"XInput turned off", 1, 1, {JOYPAD_KIND_DIRECTINPUT, JOYPAD_KIND_DIRECTINPUT}, {xbox, u"Stick B"}},
        {"no XInput pad answers",
         0,
         0,
         {JOYPAD_KIND_DIRECTINPUT, JOYPAD_KIND_DIRECTINPUT},
         {xbox, u"Stick B"}},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Restart();
        UseFakeXInput(c.XInputPads);
        // Set after Restart, which puts NoXInput back to 1, and before Start, which reads it.
        g_Input.Settings.NoXInput = c.NoXInput;
        AddPad(xbox);
        AddPad(u"Stick B");
        Start();
        // An ASSERT, so that the loop below does not compare table entries that were never filled.
        ASSERT_EQ(GetJoypadNum(), static_cast<int>(c.Kinds.size()));
        for (size_t i = 0; i < c.Kinds.size(); i++)
        {
            EXPECT_EQ(g_Input.Pads[i].Kind, c.Kinds[i]) << i;
            EXPECT_EQ(std::u16string(g_Input.Pads[i].InstanceName), c.Names[i]) << i;
        }
        const std::vector<std::string> calls = TakeCalls();
        const std::string log = Log();
        if (c.Kinds[0] == JOYPAD_KIND_XINPUT)
        {
            // The two log lines must follow each other directly, which shows that XInput is loaded
            // before DirectInput is asked for.
            EXPECT_NE(log.find("\tXInput DLL の読み込み中... 成功\r\n\tDirectInput7 の取得中"),
                      std::string::npos)
                << log;
            // The XInput pad is logged as the very first entry of the pad set-up, so it gets
            // number 1 ahead of the DirectInput pads.
            EXPECT_NE(
                log.find("\tジョイパッドの初期化... \r\n\tジョイパッドナンバー 1 は Xbox360 Controller です"),
                std::string::npos)
                << log;
            // The DirectInput view of the same controller was opened, looked at and given back.
            EXPECT_EQ(CountOf(calls, "pad0.GetDeviceInfo"), 1);
            EXPECT_EQ(CountOf(calls, "pad0.Release"), 1);
            EXPECT_EQ(CountOf(calls, "pad0.SetDataFormat joystick"), 0);
            EXPECT_EQ(log.find("Device Instance Name : Controller"), std::string::npos) << log;
        }
        else
        {
            // Here the same listed controller must be kept; a release during start-up would mean
            // that it was wrongly taken for a duplicate.
            EXPECT_EQ(CountOf(calls, "pad0.Release"), 0);
            EXPECT_NE(log.find("\t\tDevice Instance Name : Controller (XBOX 360 For Windows)\r\n"),
                      std::string::npos)
                << log;
        }
    }
}

// The table holds 16 pads, XInput and DirectInput together. The cases are more pads than places,
// places shared with XInput, and an exactly full table.
TEST_F(InputDirect, TheSeventeenthControllerIsNotAdded)
{
    struct CASE
    {
        int XInputPads, Listed, Created;
    };
    // With 18 listed, 16 are opened. With two XInput pads in the table, 14 of the 16 listed fit.
    // With 16 listed and no XInput, all fit and the table is just full.
    for (const CASE& c : {CASE{0, 18, 16}, CASE{2, 16, 14}, CASE{0, 16, 16}})
    {
        SCOPED_TRACE(c.XInputPads);
        Restart();
        UseFakeXInput(c.XInputPads);
        g_Input.Settings.NoXInput = 0;
        for (int i = 0; i < c.Listed; i++)
            AddPad(u"Stick " + Utf16(std::to_string(i)));
        Start();
        EXPECT_EQ(GetJoypadNum(), INPUT_PAD_MAX);
        int created = 0;
        // A search by rfind from position 0 matches only at the start of the text, so this counts
        // the CreateDevice calls for pads and skips those for mouse and keyboard.
        for (const std::string& call : TakeCalls())
            created += call.rfind("CreateDevice pad", 0) == 0;
        EXPECT_EQ(created, c.Created);
        // The listing stops once the table is full.
        EXPECT_EQ(g_EnumCallbacks, c.Created);
        // The last place went to a DirectInput pad, so the table was filled to its end by the
        // listing and not by XInput.
        EXPECT_EQ(g_Input.Pads[INPUT_PAD_MAX - 1].Kind, JOYPAD_KIND_DIRECTINPUT);
    }
}

// ==== Reading =====================================================================================
TEST_F(InputDirect, PadReadsTheDeviceAndAFailedRetryClearsTheState)
{
    DEVICE_SCRIPT& script = AddPad(u"Pad A");
    DIJOYSTATE state = {};
    // X at -1000 should read as left and Y at 500 as down. The first hat adds right, since 9000 is
    // 90 degrees in hundredths. The other three hats hold values outside 0 to 35999 and should
    // read as centred.
    state.lX = -1000;
    state.lY = 500;
    state.lZ = 70000; // past the range asked for: held to it
    state.lRx = -5000;
    state.rgdwPOV[0] = 9000;
    state.rgdwPOV[1] = 0xFFFFFFFF;
    state.rgdwPOV[2] = 36000;
    state.rgdwPOV[3] = 0xFFFF;
    state.rgbButtons[0] = 0x80;
    state.rgbButtons[5] = 0x80;
    state.rgbButtons[31] = 0x80;
    script.State = Bytes(state);
    Start();
    // Drops the start-up calls so that the comparisons below see the reads alone.
    TakeCalls();
    // Left comes from the axis and right from the hat; both stand together in one word. Button n
    // has bit 4 + n, so buttons 0 and 5 give bits 4 and 9. Button 31 would need bit 35, which a
    // 32-bit word lacks, so it shows only in the pad state.
    const int word = PAD_INPUT_LEFT | PAD_INPUT_DOWN | PAD_INPUT_RIGHT | (1 << 4) | (1 << 9);

    // Signals news by hand, so that the check after the read can tell that reading the pad also
    // resets its event.
    SetEvent(script.Event);
    EXPECT_EQ(GetPadInput(1), word);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pad0.Poll", "pad0.GetDeviceState"}));
    EXPECT_FALSE(Signalled(script.Event));
    // A reference, not a copy: the checks after the failed reads further down look at the updated
    // state through it.
    const JOYPAD_STATE& read = g_Input.Pads[0].State;
    EXPECT_EQ(read.X, -1000);
    EXPECT_EQ(read.Y, 500);
    EXPECT_EQ(read.Z, 1000);
    EXPECT_EQ(read.Rx, -1000);
    EXPECT_EQ(read.Pov[0], 9000);
    for (int i = 1; i < INPUT_PAD_POVS; i++)
        EXPECT_EQ(read.Pov[i], -1) << i;
    EXPECT_EQ(read.Buttons[31], 0x80);
    int x = 0, y = 0;
    EXPECT_EQ(GetJoypadAnalogInput(&x, &y, 1), 0);
    EXPECT_EQ(x, -1000);
    EXPECT_EQ(y, 500);

    // Within the same tick the pad is not read again.
    EXPECT_EQ(GetPadInput(1), word);
    EXPECT_TRUE(TakeCalls().empty());

    // Both reads fail (each after writing rubbish): nothing of them is kept.
    g_Now++;
    // Two queued failures cover the first read and the one after Acquire. Each fills the record
    // with 0x5A, so a library that used a failed read would show pressed buttons and non-zero
    // axes.
    script.StateResults = {DIERR_INPUTLOST, DIERR_NOTACQUIRED};
    EXPECT_EQ(GetPadInput(1), 0);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pad0.Poll", "pad0.GetDeviceState", "pad0.Acquire",
                                                     "pad0.Poll", "pad0.GetDeviceState"}));
    EXPECT_EQ(read.X, 0);
    EXPECT_EQ(read.Y, 0);
    EXPECT_EQ(read.Z, 0);
    // A centred hat is -1 and not 0, because 0 is a direction, straight up. Clearing the state
    // with zeros alone would leave every hat pushed.
    for (int i = 0; i < INPUT_PAD_POVS; i++)
        EXPECT_EQ(read.Pov[i], -1) << i;
    for (int i = 0; i < INPUT_PAD_BUTTONS; i++)
        EXPECT_EQ(read.Buttons[i], 0) << i;

    // One failure: the retry after Acquire reads the device.
    g_Now++;
    script.StateResults = {DIERR_INPUTLOST};
    EXPECT_EQ(GetPadInput(1), word);
    EXPECT_EQ(CountOf(TakeCalls(), "pad0.Acquire"), 1);
}

// Checks where the keys come from. Windows Vista and 10 use the Win32 key table unless the setting
// asks for DirectInput; Windows XP uses the device without the setting.
TEST_F(InputDirect, KeyboardPathFollowsTheSystemAndTheSetting)
{
    struct CASE
    {
        int Version;
        int DirectInputOnNewWindows;
        bool FromDevice;
    };
    for (const CASE& c : {CASE{OS_VERSION_10, 0, false}, CASE{OS_VERSION_VISTA, 0, false},
                          CASE{OS_VERSION_10, 1, true}, CASE{OS_VERSION_XP, 0, true}})
    {
        // Puts system version and setting into one number, so that a failure message tells the two
        // Windows 10 cases apart.
        SCOPED_TRACE(c.Version * 10 + c.DirectInputOnNewWindows);
        Restart();
        // Restart leaves the system version as the last case set it, so each case writes its own.
        // The setting on the next line has to come after Restart, which clears it.
        g_SystemInfo.OsVersionCode = c.Version;
        g_Input.Settings.DirectInputOnNewWindows = c.DirectInputOnNewWindows;
        // Device and key table name different keys, so the answer shows which of them was read:
        // 0x1E is A and 0x30 is B.
        g_Script.Keyboard.State[0x1E] = 0x80; // the device says A
        g_Win32Keys[int{'B'}] = 0x80;         // the key table says B
        Start();
        ASSERT_NE(g_Input.KeyboardDevice, nullptr); // made either way
        TakeCalls();
        EXPECT_EQ(IsKeyDown(0x1E), c.FromDevice ? 1 : 0);
        EXPECT_EQ(IsKeyDown(0x30), c.FromDevice ? 0 : 1);
        EXPECT_EQ(g_Input.KeyStateFromWin32, c.FromDevice ? 0 : 1);
        // Two questions were asked within one tick, yet the device is read once; the second is
        // answered from the state already held.
        EXPECT_EQ(CountOf(TakeCalls(), "keyboard.GetDeviceState"), c.FromDevice ? 1 : 0);
    }
}

TEST_F(InputDirect, DeviceKeyboardReadsAgainWhenSignalledAndClearsAfterTwoFailures)
{
    g_Input.Settings.DirectInputOnNewWindows = 1;
    // Changes the keyboard's cooperative level at start from the usual A, shared and in the
    // background, to 5.
    g_Input.Settings.ExclusiveKeyboard = 1;
    DEVICE_SCRIPT& keyboard = g_Script.Keyboard;
    keyboard.State[0x1E] = 0x80;
    Start();
    EXPECT_EQ(CountOf(TakeCalls(), "keyboard.SetCooperativeLevel 5"), 1); // exclusive, foreground
    EXPECT_EQ(IsKeyDown(0x1E), 1);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"keyboard.GetDeviceState"}));

    // Same tick, nothing signalled: the state read before stands.
    keyboard.State[0x1E] = 0;
    keyboard.State[0x30] = 0x80;
    EXPECT_EQ(IsKeyDown(0x30), 0);
    EXPECT_TRUE(TakeCalls().empty());

    // The device signals news: read at once, and the event is reset.
    ASSERT_NE(keyboard.Event, nullptr);
    SetEvent(keyboard.Event);
    EXPECT_EQ(IsKeyDown(0x30), 1);
    // Asked after B in the same tick with the event already reset, so it is answered from that one
    // read; the count below confirms it.
    EXPECT_EQ(IsKeyDown(0x1E), 0);
    EXPECT_FALSE(Signalled(keyboard.Event));
    EXPECT_EQ(CountOf(TakeCalls(), "keyboard.GetDeviceState"), 1);

    // A new tick reads again; two failures leave every key up, not the rubbish of the reads.
    g_Now++;
    // One failure for the first read and one for the retry. Unlike a pad, the keyboard is not
    // polled before either of them.
    keyboard.StateResults = {DIERR_INPUTLOST, DIERR_INPUTLOST};
    EXPECT_EQ(IsKeyDown(0x30), 0);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"keyboard.GetDeviceState", "keyboard.Acquire",
                                                     "keyboard.GetDeviceState"}));
    uint8_t keys[INPUT_KEY_COUNT];
    // Still the same tick, so this returns the cleared state without another read. Each byte is
    // checked because a failed read leaves 0x5A in all of them.
    EXPECT_EQ(GetKeyStateAll(keys), 0);
    for (int i = 0; i < INPUT_KEY_COUNT; i++)
        EXPECT_EQ(keys[i], 0) << i;

    // The key map of pad 1 reads the device keyboard as well.
    g_Now++;
    keyboard.State[0xD0] = 0x80;                    // down arrow
    EXPECT_EQ(GetPadInput(0x1001), PAD_INPUT_DOWN); // 0x30 (B) is not mapped
}

// Checks the button word and the wheel sum of the device mouse through a good read, a retry and a
// double failure, then the cases in which the Win32 key table answers instead.
TEST_F(InputDirect, MouseButtonsComeFromTheDeviceWhileActive)
{
    g_Input.Settings.DirectInputOnNewWindows = 1;
    DIMOUSESTATE2 mouse = {};
    // One notch of the wheel. Each successful read adds it to WheelTotal, so the total also shows
    // how many reads counted.
    mouse.lZ = 120;
    mouse.rgbButtons[0] = 0x80;
    mouse.rgbButtons[7] = 0x80;
    g_Script.Mouse.State = Bytes(mouse);
    // The key table holds the right button, which reads as 2, while the device holds buttons 0 and
    // 7, which read as 0x81. The result tells which source was used.
    g_Win32Keys[VK_RBUTTON] = 0x80;
    Start();
    TakeCalls();
    EXPECT_EQ(GetMouseButtons(), 0x81);
    EXPECT_EQ(g_Input.WheelTotal, 120);
    EXPECT_EQ(GetMouseButtons(), 0x81); // the same tick: not read again
    EXPECT_EQ(CountOf(TakeCalls(), "mouse.GetDeviceState"), 1);

    // The device was never acquired at start: the first failure acquires it.
    g_Now++;
    g_Script.Mouse.StateResults = {DIERR_NOTACQUIRED};
    EXPECT_EQ(GetMouseButtons(), 0x81);
    // The total rises by 120 and not 240: the failed first read adds nothing, the retry adds one
    // notch.
    EXPECT_EQ(g_Input.WheelTotal, 240);
    EXPECT_EQ(TakeCalls(),
              (std::vector<std::string>{"mouse.GetDeviceState", "mouse.Acquire", "mouse.GetDeviceState"}));

    g_Now++;
    g_Script.Mouse.StateResults = {E_FAIL, E_FAIL};
    EXPECT_EQ(GetMouseButtons(), 0);
    // Both reads failed, so the total must stay as it was; the rubbish in the record would
    // otherwise have moved it.
    EXPECT_EQ(g_Input.WheelTotal, 240);
    EXPECT_EQ(CountOf(TakeCalls(), "mouse.GetDeviceState"), 2);

    // Inactive: the Win32 key table answers, even though the keyboard itself is read from the
    // device.
    g_Now++;
    g_Window.Active = 0;
    EXPECT_EQ(GetMouseButtons(), 2);
    EXPECT_EQ(CountOf(TakeCalls(), "mouse.GetDeviceState"), 0);

    // Later systems without the setting use the Win32 table; Windows XP the device.
    for (const auto& [version, fromDevice] :
         {std::pair{OS_VERSION_10, false}, std::pair{OS_VERSION_XP, true}})
    {
        Restart();
        // Restart does not touch the window, which the step above left inactive; without this line
        // Windows XP would use the key table too.
        g_Window.Active = 1;
        g_SystemInfo.OsVersionCode = version;
        g_Script.Mouse.State = Bytes(mouse);
        g_Win32Keys[VK_RBUTTON] = 0x80;
        Start();
        EXPECT_EQ(GetMouseButtons(), fromDevice ? 0x81 : 2) << version;
    }
}

// ==== Effects and re-acquiring ==================================================================
TEST_F(InputDirect, VibrationStartsUpdatesAndStopsTheEffects)
{
    AddPad(u"Pad A");
    Start();
    TakeCalls();
    using CALLS = std::vector<std::string>;

    // The last argument picks the effect and the third is the time in milliseconds, where -1 sets
    // no end. Strength is multiplied by ten to reach DirectInput's scale of 10000, so 500 becomes
    // 5000.
    EXPECT_EQ(StartJoypadVibration(1, 500, -1, 0), 0);
    EXPECT_EQ(TakeCalls(), (CALLS{"pad0.effect0.SetParameters 5000", "pad0.effect0.Start 1"}));
    // The slot is already playing, so only its strength changes; a second Start in the log would
    // fail the check.
    EXPECT_EQ(StartJoypadVibration(1, 800, -1, 0), 0);
    EXPECT_EQ(TakeCalls(), (CALLS{"pad0.effect0.SetParameters 8000"}));
    UpdateVibration();
    EXPECT_TRUE(TakeCalls().empty());

    // Uses the second effect with a limit of 100 ms while the first plays on without one, to show
    // that the slots run independently.
    EXPECT_EQ(StartJoypadVibration(1, 300, 100, 1), 0);
    EXPECT_EQ(TakeCalls(), (CALLS{"pad0.effect1.SetParameters 3000", "pad0.effect1.Start 1"}));
    // Still 1 ms short of the limit, so the update must leave the effect playing; the next
    // millisecond ends it.
    g_Now += 99;
    UpdateVibration();
    EXPECT_TRUE(TakeCalls().empty());
    g_Now += 1; // its 100 ms are over
    UpdateVibration();
    EXPECT_EQ(TakeCalls(), (CALLS{"pad0.effect1.Stop"}));

    // Inactive: everything stops.
    g_Window.Active = 0;
    UpdateVibration();
    EXPECT_EQ(TakeCalls(), (CALLS{"pad0.effect0.Stop"}));
    UpdateVibration();
    EXPECT_TRUE(TakeCalls().empty());

    // Active again; ending input stops what plays before giving the effects back.
    g_Window.Active = 1;
    EXPECT_EQ(StartJoypadVibration(1, 1000, -1, 1), 0);
    EXPECT_EQ(TakeCalls(), (CALLS{"pad0.effect1.SetParameters 10000", "pad0.effect1.Start 1"}));
    InputEnd();
    const CALLS calls = TakeCalls();
    // An ASSERT, because the next line reads the first entry. Effect 1 was playing and must be
    // stopped before anything is released; effect 0 was already stopped when the window went
    // inactive and is not stopped again.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "pad0.effect1.Stop");
    EXPECT_EQ(CountOf(calls, "pad0.effect0.Stop"), 0);
    EXPECT_EQ(CountOf(calls, "pad0.effect0.Release"), 1);
    EXPECT_EQ(CountOf(calls, "pad0.effect1.Release"), 1);

    // Without force feedback no effect is made, and vibration asks nothing of the device.
    Restart();
    AddPad(u"Pad A");
    g_Input.Settings.NoForceFeedback = 1;
    Start();
    EXPECT_EQ(CountOf(TakeCalls(), "pad0.CreateEffect sine"), 0);
    // Vibration still reports success on a pad without effects, so a caller need not know whether
    // the pad can rumble.
    EXPECT_EQ(StartJoypadVibration(1, 500, -1, 0), 0);
    EXPECT_TRUE(TakeCalls().empty());
}

// Pads are taken exclusively while the window is active and shared while it is not, and each
// re-acquire has to apply the level for the state at that moment. The end of the test checks calls
// that arrive after input has ended.
TEST_F(InputDirect, ActivationReacquiresWithTheCooperativeLevelOfTheState)
{
    AddPad(u"Pad A");
    AddPad(u"Pad B");
    g_Window.Settings.WindowMode = 1;
    // Starting inactive makes the activation event below a real change of state.
    g_Window.Active = 0;
    Start();
    TakeCalls();

    WindowActivationEvent(1, 0, 1, 0);
    ASSERT_EQ(g_Window.Active, 1);
    // The level is set between Unacquire and Acquire, because DirectInput refuses to change it on
    // an acquired device. The keyboard keeps its level, and the mouse is left alone until a read
    // of it fails.
    const std::vector<std::string> reacquired = {
        "pad0.Unacquire",     "pad0.SetCooperativeLevel 5", "pad0.Acquire",
        "pad1.Unacquire",     "pad1.SetCooperativeLevel 5", "pad1.Acquire",
        "keyboard.Unacquire", "keyboard.Acquire",
    };
    EXPECT_EQ(TakeCalls(), reacquired);

    WindowActivationEvent(0, 0, 1, 0);
    ASSERT_EQ(g_Window.Active, 0);
    // Losing the activation does not by itself touch the devices; the shared level is applied by
    // the next re-acquire.
    EXPECT_TRUE(TakeCalls().empty());
    // A re-acquire while inactive (the display coming back) shares the pads in the background.
    ReacquireDevices();
    const std::vector<std::string> shared = {
        "pad0.Unacquire",     "pad0.SetCooperativeLevel A", "pad0.Acquire",
        "pad1.Unacquire",     "pad1.SetCooperativeLevel A", "pad1.Acquire",
        "keyboard.Unacquire", "keyboard.Acquire",
    };
    EXPECT_EQ(TakeCalls(), shared);

    // Re-acquiring drops the effects: a slot that plays is started again on the next pass.
    g_Window.Active = 1;
    // The window was made active by setting the field directly, so no activation calls come before
    // these two entries.
    EXPECT_EQ(StartJoypadVibration(1, 500, -1, 0), 0);
    EXPECT_EQ(TakeCalls(),
              (std::vector<std::string>{"pad0.effect0.SetParameters 5000", "pad0.effect0.Start 1"}));
    ReacquireDevices();
    // Drops the re-acquire calls, which were checked above, so that the restart of the effect
    // stands alone in the next comparison.
    TakeCalls();
    UpdateVibration();
    EXPECT_EQ(TakeCalls(),
              (std::vector<std::string>{"pad0.effect0.SetParameters 5000", "pad0.effect0.Start 1"}));

    // Input ends before the window layer's last pump: what the pump and the window procedure
    // call afterwards reaches no device.
    EndInput();
    // Drops the release calls of the end; whatever is logged from here on would be a call to a
    // device that no longer exists.
    TakeCalls();
    ReacquireDevices();
    EXPECT_EQ(RefreshKeyboard(1), 0);
    UpdateVibration();
    ResetInputState();
    WindowActivationEvent(0, 0, 1, 0);
    WindowActivationEvent(1, 0, 1, 0);
    EXPECT_TRUE(TakeCalls().empty());
}

// ==== Through the platform's DirectInput ==========================================================
namespace
{
// Runs the started library with its window against the platform's own DirectInput, fed by SDL
// virtual pads and by input sent to the window. There is no call log here, so the tests check what
// the library reports and what reaches the pad's motors.
class InputDirectStandIn : public PadsLibraryFixture
{
protected:
    InputDirectStandIn() : PadsLibraryFixture("inputdirect-standin", "VuTestInputDirect") {}
    void Start()
    {
        ASSERT_EQ(StartLibrary(), 0);
        Window = WindowGetHandle();
        ASSERT_NE(Window, nullptr);
        // The tests rely on device reads and vibration, both of which depend on an active window,
        // so an inactive one is caught here and not as a puzzling failure later.
        ASSERT_TRUE(WindowIsActive());
    }
    // Pumps until `done` holds (a message may take more than one pass to arrive).
    template <typename CONDITION> bool PumpUntil(CONDITION done)
    {
        for (int pass = 0; pass < 200; pass++)
        {
            if (PumpMessages() != 0)
                return false;
            if (done())
                return true;
        }
        return false;
    }
};
} // namespace

TEST_F(InputDirectStandIn, ControllerWithoutXInputIsReadAndRumbledThroughItsEffects)
{
    VIRTUAL_PAD* controller = Add(VIRTUAL_PAD::Controller("Some Gamepad"));
    ASSERT_TRUE(controller->Attached()) << SDL_GetError();
    // Must come before Start, which builds the pad table; with XInput in use the controller could
    // be taken as an XInput pad and its effects would go untested.
    SetUseXInput(0);
    Start();
    ASSERT_EQ(GetJoypadNum(), 1);
    const JOYPAD& pad = g_Input.Pads[0];
    EXPECT_EQ(pad.Kind, JOYPAD_KIND_DIRECTINPUT);
    // The platform's DirectInput reports this name and not "Some Gamepad", the one the virtual pad
    // was given.
    EXPECT_EQ(std::u16string(pad.InstanceName), u"Controller (XBOX 360 For Windows)");
    ASSERT_NE(pad.Vibration[0].Effect, nullptr) << Log();
    EXPECT_EQ(Log().find("周期的エフェクトの作成に失敗しました"), std::string::npos) << Log();

    // The stick's lowest SDL value has to arrive as -1000, the lower end of the range the library
    // asked for.
    controller->Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    controller->Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(GetPadInput(1), PAD_INPUT_LEFT | (1 << PAD_INPUT_BUTTON_SHIFT));
    EXPECT_EQ(pad.State.X, -1000);

    EXPECT_EQ(StartJoypadVibration(1, 1000, -1, 0), 0);
    // Only checks that some motor runs; the exact strengths are left open. After the stop both
    // have to be 0.
    EXPECT_NE(controller->LastRumble(), MOTORS(0, 0));
    EXPECT_EQ(StopJoypadVibration(1, -1), 0);
    EXPECT_EQ(controller->LastRumble(), MOTORS(0, 0));

    // Pulled out: the failed reads leave it centred with nothing pressed.
    controller->Detach();
    EXPECT_EQ(GetPadInput(1), 0);
    EXPECT_EQ(pad.State.X, 0);
    EXPECT_EQ(pad.State.Pov[0], -1);
}

TEST_F(InputDirectStandIn, DeviceKeyboardAndMouseFollowWindowInput)
{
    // Needed before the start so that the keyboard and mouse are read from their devices on newer
    // systems, where the Win32 key table would otherwise answer.
    SetDirectInputOnNewWindows(1);
    Start();
    ASSERT_NE(g_Input.KeyboardDevice, nullptr) << Log();
    ASSERT_NE(g_Input.MouseDevice, nullptr) << Log();

    PlatformUserTestKey(Window, SDL_SCANCODE_A, true, 0);
    EXPECT_TRUE(PumpUntil([] { return IsKeyDown(0x1E) == 1; }));
    // Shows that the key just seen came from the device. Without this check the test would also
    // pass through the Win32 table.
    EXPECT_EQ(g_Input.KeyStateFromWin32, 0);
    EXPECT_EQ(IsAnyInputDown(1), 0x1E);
    PlatformUserTestKey(Window, SDL_SCANCODE_A, false, 0);
    EXPECT_TRUE(PumpUntil([] { return IsKeyDown(0x1E) == 0; }));
    EXPECT_EQ(IsAnyInputDown(1), 0);

    // The right button reads as 2. The release is waited for as well, so a button that stuck in
    // the device state would fail the test.
    PlatformUserTestMouseButton(Window, SDL_BUTTON_RIGHT, true, 10, 10);
    EXPECT_TRUE(PumpUntil([] { return GetMouseButtons() == 2; }));
    PlatformUserTestMouseButton(Window, SDL_BUTTON_RIGHT, false, 10, 10);
    EXPECT_TRUE(PumpUntil([] { return GetMouseButtons() == 0; }));
}
