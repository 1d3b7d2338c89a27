// PlatformDirectInput.cpp - the DirectInput 8 object CoCreateInstance makes: Initialize, the
// device list (system keyboard, system mouse, SDL's joysticks) and CreateDevice; the shared state
// and the key-message listener that feeds the keyboard and mouse devices.

#include "PlatformComClasses.h"
#include "PlatformDirectInputInternal.h"
#include "PlatformSdlControllerLayout.h"
#include "PlatformSdlKeys.h"
#include "PlatformSdlPads.h"
#include "PlatformTest.h"
#include "PlatformUnicode.h"
#include "Win32Kernel.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace
{
// Gone pads stay in the list (as the platform keeps installed devices) up to this many.
constexpr size_t MAX_KNOWN_PADS = 64;

// Instance GUIDs of pads: SDL's instance id in the first field, a fixed tail. SDL never reuses an
// id within a process, so a pad keeps its GUID while attached and a new connection gets a new one.
GUID PadInstanceGuid(int32_t id)
{
    return GUID{static_cast<uint32_t>(id), 0x5675, 0x11E0, {0x80, 0x00, 'V', 'u', 'P', 'a', 'd', 0x01}};
}

// Product GUIDs as the platform makes them for HID devices: product and vendor, then "PIDVID".
GUID PadProductGuid(uint16_t vendor, uint16_t product)
{
    // The cast comes before the shift because a uint16_t would otherwise be promoted to a signed
    // int, which a product of 0x8000 or more would overflow. Product 0x1234 with vendor 0xABCD
    // gives 0x1234ABCD.
    return GUID{(static_cast<uint32_t>(product) << 16) | vendor, 0, 0, {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'}};
}

// SDL's count calls return a negative number on failure, and that becomes 0 here.
int Capped(int value, int cap)
{
    return value < 0 ? 0 : (value > cap ? cap : value);
}

// Runs for each key message while at least one device is listed. The state lock is held over the
// whole loop, and DI_DEVICE::Release takes the same lock before it deletes, so no listed device
// can vanish during the walk.
void MessageTaken(const tagMSG& message)
{
    DI_STATE& state = DirectInputState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    for (DI_DEVICE* device : state.Devices)
        device->NoteMessageLocked(message);
}

bool IsGameControlType(DWORD type)
{
    return type == DI8DEVTYPE_JOYSTICK || type == DI8DEVTYPE_GAMEPAD || type == DI8DEVTYPE_DRIVING ||
           type == DI8DEVTYPE_FLIGHT || type == DI8DEVTYPE_1STPERSON;
}

// Whether a device of `devType` belongs to what EnumDevices was asked for (a class or a type).
bool Selected(DWORD filter, DWORD devType)
{
    // Only the type byte is compared. The subtype and the HID flag that DirectInputRefreshPads
    // puts into DevType don't disturb the match.
    const DWORD type = GET_DIDEVICE_TYPE(devType);
    switch (filter)
    {
        case DI8DEVCLASS_ALL:
            return true;
        case DI8DEVCLASS_DEVICE:
            return type == DI8DEVTYPE_DEVICE;
        case DI8DEVCLASS_POINTER:
            return type == DI8DEVTYPE_MOUSE || type == DI8DEVTYPE_SCREENPOINTER;
        case DI8DEVCLASS_KEYBOARD:
            return type == DI8DEVTYPE_KEYBOARD;
        case DI8DEVCLASS_GAMECTRL:
            return IsGameControlType(type);
        default:
            return type == filter;
    }
}

// Starts with one reference and uninitialised. CreateDevice, EnumDevices and GetDeviceStatus
// refuse until Initialize has succeeded. The devices it makes are not handed a pointer to it.
class DI_OBJECT_8 final : public IDirectInput8W
{
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return DirectInputQueryInterface<IDirectInput8W>(this, IID_IDirectInput8W, iid, object);
    }
    ULONG AddRef() override { return ++m_References; }
    // The count is kept in a local because the member is gone once the object is deleted.
    ULONG Release() override
    {
        const ULONG left = --m_References;
        if (left == 0)
            delete this;
        return left;
    }

    // The output is nulled before the other checks, so every failure after the pointer test leaves
    // the caller with null and not an old pointer.
    HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICE8W* created, IUnknown* outer) override
    {
        if (created == nullptr)
            return E_POINTER;
        *created = nullptr;
        if (outer != nullptr)
            return DIERR_NOAGGREGATION;
        if (!m_Initialized)
            return DIERR_NOTINITIALIZED;
        if (PlatformTestShouldFail("IDirectInput8W::CreateDevice"))
            return DIERR_GENERIC;
        if (device == GUID_SysKeyboard)
            *created = DirectInputCreateKeyboard();
        else if (device == GUID_SysMouse)
            *created = DirectInputCreateMouse();
        else
        {
            // The refreshed list holds gone pads too, so a GUID enumerated before the pad was
            // unplugged is still recognised here.
            std::vector<DI_PAD_INFO> pads;
            DirectInputRefreshPads(&pads);
            for (const DI_PAD_INFO& pad : pads)
                if (pad.Instance == device)
                    *created = DirectInputCreateJoystick(pad);
        }
        if (*created == nullptr)
            return DIERR_DEVICENOTREG;
        // Registered only once the factory has returned a finished device, because the message
        // listener may reach it as soon as it is listed. The downcast relies on each factory
        // returning an object derived from DI_DEVICE.
        static_cast<DI_DEVICE*>(*created)->Register();
        return DI_OK;
    }

    HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKW callback, LPVOID context,
                        DWORD flags) override
    {
        constexpr DWORD known = DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK | DIEDFL_INCLUDEALIASES |
                                DIEDFL_INCLUDEPHANTOMS | DIEDFL_INCLUDEHIDDEN;
        // A filter is either a class, up to DI8DEVCLASS_GAMECTRL, or a device type from
        // DI8DEVTYPE_DEVICE to DI8DEVTYPE_SUPPLEMENTAL. A value in the gap between them, such as
        // 5, is refused.
        if (callback == nullptr || (flags & ~known) != 0 ||
            (deviceClass > DI8DEVCLASS_GAMECTRL &&
             (deviceClass < DI8DEVTYPE_DEVICE || deviceClass > DI8DEVTYPE_SUPPLEMENTAL)))
            return DIERR_INVALIDPARAM;
        if (!m_Initialized)
            return DIERR_NOTINITIALIZED;

        // The list is taken first: the callback may create devices, or release this object.
        std::vector<DIDEVICEINSTANCEW> list;
        // The flag tests come first because they need no record. The class test must wait for
        // `fill`, which supplies dwDevType. The alias, phantom and hidden flags are accepted but
        // change nothing in the list.
        auto add = [&](auto fill, bool attached, bool forceFeedback)
        {
            if ((flags & DIEDFL_ATTACHEDONLY) && !attached)
                return;
            if ((flags & DIEDFL_FORCEFEEDBACK) && !forceFeedback)
                return;
            DIDEVICEINSTANCEW instance{};
            instance.dwSize = sizeof(instance);
            fill(instance);
            if (Selected(deviceClass, instance.dwDevType))
                list.push_back(instance);
        };
        // The mouse and keyboard count as attached and without force feedback, so
        // DIEDFL_FORCEFEEDBACK leaves only pads that can rumble.
        add(DirectInputFillMouseInstance, true, false);
        add(DirectInputFillKeyboardInstance, true, false);
        std::vector<DI_PAD_INFO> pads;
        DirectInputRefreshPads(&pads);
        for (const DI_PAD_INFO& pad : pads)
            add([&](DIDEVICEINSTANCEW& instance) { DirectInputFillPadInstance(pad, instance); }, pad.Attached,
                pad.Rumble);

        return DirectInputCallEach(this, list, callback, context);
    }

    // A pad that was seen and then unplugged answers DI_NOTATTACHED, while a GUID that isn't in
    // the known list answers DIERR_DEVICENOTREG. An old pad can move from the first answer to the
    // second when the list is trimmed.
    HRESULT GetDeviceStatus(REFGUID instance) override
    {
        if (!m_Initialized)
            return DIERR_NOTINITIALIZED;
        if (instance == GUID_SysKeyboard || instance == GUID_SysMouse)
            return DI_OK;
        std::vector<DI_PAD_INFO> pads;
        DirectInputRefreshPads(&pads);
        for (const DI_PAD_INFO& pad : pads)
            if (pad.Instance == instance)
                return pad.Attached ? DI_OK : DI_NOTATTACHED;
        return DIERR_DEVICENOTREG;
    }

    // Opens no panel; it only checks the flags and then the initialised state.
    HRESULT RunControlPanel(HWND, DWORD flags) override
    {
        if (flags != 0)
            return DIERR_INVALIDPARAM;
        return m_Initialized ? DI_OK : DIERR_NOTINITIALIZED;
    }

    // Only an exact version match passes. With DIRECTINPUT_VERSION at 0x0800, a caller built for
    // 0x0900 gets DIERR_OLDDIRECTINPUTVERSION and one built for 0x0700 gets
    // DIERR_BETADIRECTINPUTVERSION. Calling it again after a success is harmless, since the flag
    // is just set once more.
    HRESULT Initialize(HINSTANCE instance, DWORD version) override
    {
        if (instance == nullptr)
            return DIERR_INVALIDPARAM;
        if (version > DIRECTINPUT_VERSION)
            return DIERR_OLDDIRECTINPUTVERSION;
        if (version < DIRECTINPUT_VERSION)
            return DIERR_BETADIRECTINPUTVERSION;
        if (PlatformTestShouldFail("IDirectInput8W::Initialize"))
            return DIERR_GENERIC;
        m_Initialized = true;
        return DI_OK;
    }

    HRESULT FindDevice(REFGUID, LPCWSTR name, GUID* instance) override
    {
        if (name == nullptr || instance == nullptr)
            return DIERR_INVALIDPARAM;
        return DIERR_DEVICENOTREG; // no HID paths here
    }

    HRESULT EnumDevicesBySemantics(LPCWSTR, LPDIACTIONFORMATW, LPDIENUMDEVICESBYSEMANTICSCBW, LPVOID,
                                   DWORD) override
    {
        return DIERR_UNSUPPORTED;
    }

    HRESULT ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK, LPDICONFIGUREDEVICESPARAMSW, DWORD,
                             LPVOID) override
    {
        return DIERR_UNSUPPORTED;
    }

private:
    // The first reference belongs to the creator, and CreateDirectInput8 gives it up after its
    // QueryInterface.
    std::atomic<ULONG> m_References{1};
    std::atomic<bool> m_Initialized{false};
};

HRESULT CreateDirectInput8(IUnknown* outer, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
        return DIERR_NOAGGREGATION;
    // The object is born with one reference and a successful QueryInterface adds the caller's. The
    // Release then drops the first one: the count goes from 2 to 1 on success, or from 1 to 0 on a
    // refused interface, which deletes the object.
    DI_OBJECT_8* created = new DI_OBJECT_8;
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}
} // namespace

PLATFORM_REGISTER_COM_CLASS(DirectInput8, CLSID_DirectInput8, CreateDirectInput8);

// The state is built on the first call, and C++ makes that construction happen once even if
// several threads arrive together. Its recursive lock lets a method that already holds it call
// another that takes it.
DI_STATE& DirectInputState()
{
    static DI_STATE state;
    return state;
}

// A snapshot of what a device needs to know about the desktop. The device methods take it before
// they lock the state, so the window and cursor calls don't run under that lock.
DI_CONTEXT DirectInputContext()
{
    DI_CONTEXT context{};
    context.Foreground = GetForegroundWindow();
    GetCursorPos(&context.Cursor);
    context.Time = GetTickCount();
    return context;
}

// `capacity` counts characters including the terminator. With a capacity of 260, a text of 300
// units is cut to 259 and the zero goes to index 259; if unit 258 is the first half of a pair,
// only 258 are copied. What follows the terminator is left as it was.
void DirectInputCopyName(WCHAR* field, size_t capacity, const std::u16string& text)
{
    if (capacity == 0)
        return;
    size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    // Never leave the first half of a surrogate pair at the end.
    if (length > 0 && length < text.size() && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF)
        length--;
    std::memcpy(field, text.data(), length * sizeof(WCHAR));
    field[length] = 0;
}

// There is one system keyboard and one system mouse, so a single GUID serves as both instance and
// product.
void DirectInputFillSystemInstance(DIDEVICEINSTANCEW& instance, const GUID& guid, DWORD devType,
                                   const char16_t* name)
{
    instance.guidInstance = guid;
    instance.guidProduct = guid;
    instance.dwDevType = devType;
    DirectInputCopyName(instance.tszInstanceName, MAX_PATH, name);
    DirectInputCopyName(instance.tszProductName, MAX_PATH, name);
}

// Must run under the state lock after each change of the device list. The first device installs
// the listener and the last one to leave removes it.
void DirectInputUpdateListenerLocked()
{
    PlatformSdlKeysSetListener(DirectInputState().Devices.empty() ? nullptr : &MessageTaken);
}

// Works in two phases: SDL is scanned under the pads lock into a local list, then that list is
// merged into the known pads under the state lock. The block ends the first lock before the second
// is taken, so this function never holds both. `known` may be null when only the merge is wanted.
void DirectInputRefreshPads(std::vector<DI_PAD_INFO>* known)
{
    std::vector<DI_PAD_INFO> attached;
    {
        PLATFORM_SDL_PADS_LOCK padsLock;
        PlatformSdlPadsPump();
        const int count = PlatformSdlPadCount();
        for (int i = 0; i < count; i++)
        {
            SDL_Joystick* joystick = PlatformSdlPadJoystick(i);
            if (joystick == nullptr || !SDL_JoystickGetAttached(joystick))
                continue;
            DI_PAD_INFO pad{};
            pad.Id = SDL_JoystickInstanceID(joystick);
            pad.Controller = PlatformSdlPadController(i) != nullptr;
            pad.Rumble = SDL_JoystickHasRumble(joystick) == SDL_TRUE;
            pad.Instance = PadInstanceGuid(pad.Id);
            pad.Product = PadProductGuid(SDL_JoystickGetVendor(joystick), SDL_JoystickGetProduct(joystick));
            // The type sits in the low byte, the subtype in the next and the HID flag above them.
            // A standard gamepad gives 0x15 | 0x0200 | 0x10000 = 0x10215.
            pad.DevType =
                DIDEVTYPE_HID | (pad.Controller ? DI8DEVTYPE_GAMEPAD | (DI8DEVTYPEGAMEPAD_STANDARD << 8)
                                                : DI8DEVTYPE_JOYSTICK | (DI8DEVTYPEJOYSTICK_STANDARD << 8));
            if (pad.Controller)
            {
                // All pads SDL maps as controllers carry one fixed name, whatever the model; only
                // the others show SDL's own name.
                pad.InstanceName = pad.ProductName = PLATFORM_SDL_CONTROLLER_NAME;
            }
            else
            {
                const char* name = SDL_JoystickName(joystick);
                if (name == nullptr || *name == 0)
                    name = "Joystick";
                PlatformUtf8ToUtf16(name, std::strlen(name), pad.InstanceName);
                pad.ProductName = pad.InstanceName;
            }
            // The caps match what a DIJOYSTATE can hold: 8 axes counting the sliders, 32 buttons
            // and 4 hats. A pad with 40 buttons is listed with 32.
            pad.Axes = Capped(SDL_JoystickNumAxes(joystick), 8);
            pad.Buttons = Capped(SDL_JoystickNumButtons(joystick), 32);
            pad.Hats = Capped(SDL_JoystickNumHats(joystick), 4);
            pad.Attached = true;
            attached.push_back(pad);
        }
    }

    DI_STATE& state = DirectInputState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    std::vector<DI_PAD_INFO>& list = state.KnownPads;
    // Every entry is first marked gone and then marked attached again if the scan saw its id, so
    // an unplugged pad needs no removal event.
    for (DI_PAD_INFO& pad : list)
        pad.Attached = false;
    for (DI_PAD_INFO& pad : attached)
    {
        bool found = false;
        for (DI_PAD_INFO& entry : list)
            if (entry.Id == pad.Id)
            {
                // Only the flag is renewed; names, counts and GUIDs stay as they were when the pad
                // was first seen.
                entry.Attached = true;
                found = true;
            }
        // New pads go to the end, which keeps the list in the order of first sight, and the
        // trimming below relies on that. Attached pads are never trimmed, so the list can exceed
        // the limit if that many are plugged in.
        if (!found)
            list.push_back(pad);
    }
    // The oldest gone pads leave first.
    for (size_t i = 0; i < list.size() && list.size() > MAX_KNOWN_PADS;)
        if (!list[i].Attached)
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        else
            i++;
    if (known != nullptr)
    {
        // Attached pads in the order of their slots, then the gone ones.
        known->clear();
        // Each attached id is sure to be in the list, since it was just merged and trimming
        // removes only gone pads. The copy handed out is the stored entry, not the fresh scan.
        for (const DI_PAD_INFO& pad : attached)
            for (const DI_PAD_INFO& entry : list)
                if (entry.Id == pad.Id)
                    known->push_back(entry);
        for (const DI_PAD_INFO& entry : list)
            if (!entry.Attached)
                known->push_back(entry);
    }
}

// Takes no lock itself. The slot holds only while the pad list stays the same, so the lookup and
// the use of its result belong under one hold of the pads lock.
int DirectInputPadSlot(int32_t id)
{
    const int count = PlatformSdlPadCount();
    for (int i = 0; i < count; i++)
    {
        SDL_Joystick* joystick = PlatformSdlPadJoystick(i);
        // SDL ids are unique, so a match ends the search: a detached pad gives -1 at once.
        if (joystick != nullptr && SDL_JoystickInstanceID(joystick) == id)
            return SDL_JoystickGetAttached(joystick) ? i : -1;
    }
    return -1;
}
