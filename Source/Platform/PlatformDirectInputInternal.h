// PlatformDirectInputInternal.h - what the DirectInput stand-in's files share: the state record,
// the device base class (data format, cooperative level, acquisition, event, buffered data,
// properties and objects common to every device) and the pad records of the device list.
//
// Locking. One recursive lock (DI_STATE::Lock) guards every device and effect. The key-message
// listener runs with the window layer's lock held and then takes this one, so nothing here may
// call into the window layer (GetForegroundWindow, IsWindow, GetCursorPos) with this lock held:
// those answers are gathered first, into a DI_CONTEXT. SDL is reached under the pads lock, which
// never calls back here.
#pragma once

#include "Win32DirectInput.h"
#include "Win32User.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct tagMSG;

#define DI_E_HANDLE static_cast<HRESULT>(0x80070006u)
// What a kind's property hook answers for a property it leaves to the common code (a value no
// call ever returns: DIERR_UNSUPPORTED is E_NOTIMPL).
#define DI_NOT_HANDLED static_cast<HRESULT>(0x7FFF0001)

// The standard formats, as SetDataFormat recognises them.
enum DI_FORMAT
{
    DI_FORMAT_NONE = 0,
    DI_FORMAT_KEYBOARD,
    DI_FORMAT_MOUSE,
    DI_FORMAT_MOUSE2,
    DI_FORMAT_JOYSTICK,
};
// The standard format a data format is (the object itself or an exact copy), else NONE.
DI_FORMAT DirectInputFormatOf(const DIDATAFORMAT* format);

enum DI_KIND
{
    DI_KIND_KEYBOARD,
    DI_KIND_MOUSE,
    DI_KIND_JOYSTICK,
};

// A pad as the device list knows it. Known pads stay listed (as not attached) after they go.
struct DI_PAD_INFO
{
    int32_t Id; // SDL's joystick instance id, never reused in a process
    GUID Instance;
    GUID Product;
    DWORD DevType;
    std::u16string InstanceName;
    std::u16string ProductName;
    bool Controller; // an SDL game controller (laid out as the platform's Xbox 360 driver does)
    bool Rumble;
    int Axes; // plain joysticks: SDL's counts, capped at what DIJOYSTATE holds
    int Buttons;
    int Hats;
    bool Attached;
};

// Every pad SDL lists now, added to the known list; `known` gets the known list after that.
void DirectInputRefreshPads(std::vector<DI_PAD_INFO>* known);
// The pad slot (PlatformSdlPads.h) of an attached pad, -1 when it is gone. Call under the pads lock.
int DirectInputPadSlot(int32_t id);

// The window layer's answers a call needs, gathered before the lock is taken.
struct DI_CONTEXT
{
    HWND Foreground;
    POINT Cursor;
    DWORD Time;
};
DI_CONTEXT DirectInputContext();

// One object of a device: what EnumObjects reports, plus the settings of an axis.
struct DI_OBJECT
{
    GUID Type;
    DWORD Offset; // in the device's standard format
    DWORD TypeId; // DIDFT_* | DIDFT_MAKEINSTANCE(n)
    DWORD Flags;  // DIDOI_*
    std::u16string Name;
    int Source; // kind-specific: SDL axis, button or hat, or key code
    // Axes.
    LONG Min = 0;
    LONG Max = 65535;
    DWORD DeadZone = 0;
    DWORD Saturation = 10000;
};

class DI_DEVICE;
class DI_EFFECT;

struct DI_STATE
{
    std::recursive_mutex Lock;
    std::vector<DI_DEVICE*> Devices; // live devices, for the key-message listener
    DWORD Sequence = 0;              // buffered data is numbered across devices
    std::vector<DI_PAD_INFO> KnownPads;
};
DI_STATE& DirectInputState();

class DI_DEVICE : public IDirectInputDevice8W
{
public:
    DI_DEVICE(DI_KIND kind, const GUID& instance);
    virtual ~DI_DEVICE();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetCapabilities(LPDIDEVCAPS caps) override;
    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID context, DWORD flags) override;
    HRESULT GetProperty(REFGUID property, LPDIPROPHEADER header) override;
    HRESULT SetProperty(REFGUID property, LPCDIPROPHEADER header) override;
    HRESULT Acquire() override;
    HRESULT Unacquire() override;
    HRESULT GetDeviceState(DWORD size, LPVOID data) override;
    HRESULT GetDeviceData(DWORD objectDataSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut,
                          DWORD flags) override;
    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override;
    HRESULT SetEventNotification(HANDLE event) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
    HRESULT GetObjectInfo(LPDIDEVICEOBJECTINSTANCEW object, DWORD obj, DWORD how) override;
    HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEW instance) override;
    HRESULT RunControlPanel(HWND owner, DWORD flags) override;
    HRESULT Initialize(HINSTANCE instance, DWORD version, REFGUID device) override;
    HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* created,
                         IUnknown* outer) override;
    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKW callback, LPVOID context, DWORD effectType) override;
    HRESULT GetEffectInfo(LPDIEFFECTINFOW info, REFGUID effect) override;
    HRESULT GetForceFeedbackState(LPDWORD state) override;
    HRESULT SendForceFeedbackCommand(DWORD command) override;
    HRESULT EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK callback, LPVOID context,
                                     DWORD flags) override;
    HRESULT Escape(LPDIEFFESCAPE escape) override;
    HRESULT Poll() override;
    HRESULT SendDeviceData(DWORD objectDataSize, LPCDIDEVICEOBJECTDATA data, LPDWORD inOut,
                           DWORD flags) override;
    HRESULT EnumEffectsInFile(LPCWSTR fileName, LPDIENUMEFFECTSINFILECALLBACK callback, LPVOID context,
                              DWORD flags) override;
    HRESULT WriteEffectToFile(LPCWSTR fileName, DWORD count, LPDIFILEEFFECT effects, DWORD flags) override;
    HRESULT BuildActionMap(LPDIACTIONFORMATW format, LPCWSTR userName, DWORD flags) override;
    HRESULT SetActionMap(LPDIACTIONFORMATW format, LPCWSTR userName, DWORD flags) override;
    HRESULT GetImageInfo(LPDIDEVICEIMAGEINFOHEADERW header) override;

    // Joins the list the listener and the exclusive-access check walk; called once the object is
    // whole (CreateDevice), so the listener never meets one half made.
    void Register();

    // A message leaving the queue (the lock is held).
    virtual void NoteMessageLocked(const tagMSG&) {}

    // For the effects (the lock is held).
    bool ExclusivelyAcquiredLocked() const { return m_Acquired && (m_CoopFlags & DISCL_EXCLUSIVE); }
    DI_KIND Kind() const { return m_Kind; }
    const DI_OBJECT* FindObjectLocked(DWORD obj, DWORD how) const;

protected:
    // Kind-specific parts; every one runs with the lock held.
    virtual bool AcceptsFormat(DI_FORMAT format) const = 0;
    virtual void FillInstance(DIDEVICEINSTANCEW& instance) const = 0;
    virtual void FillCaps(DIDEVCAPS& caps) = 0;
    // The state in the current format; `size` is the format's data size.
    virtual HRESULT ReadStateLocked(const DI_CONTEXT& context, void* data, DWORD size) = 0;
    virtual void OnAcquiredLocked(const DI_CONTEXT&) {}
    virtual void OnUnacquiredLocked() {}
    // True when the device went away (pads): reads answer DIERR_INPUTLOST.
    virtual bool GoneLocked() { return false; }
    virtual HRESULT PollLocked(const DI_CONTEXT&) { return DI_NOEFFECT; }
    virtual bool IsPolled() const { return false; }
    // Properties the kind adds; DI_NOT_HANDLED falls back to the common ones.
    virtual HRESULT GetKindPropertyLocked(REFGUID, LPDIPROPHEADER) { return DI_NOT_HANDLED; }
    virtual HRESULT SetKindPropertyLocked(REFGUID, LPCDIPROPHEADER) { return DI_NOT_HANDLED; }

    // Buffered data: appended while acquired and buffered; the newest is dropped when full.
    void QueueLocked(DWORD offset, DWORD data, DWORD time);
    void SignalLocked(); // sets the notification event while acquired
    // Checks the acquisition for a read: DI_OK, DIERR_NOTACQUIRED, or DIERR_INPUTLOST (the
    // window left the foreground or the device went away; the device is then unacquired).
    HRESULT CheckReadableLocked(const DI_CONTEXT& context);
    void LoseLocked();
    void ForgetLocked(DI_STATE& state); // leaves the listener's list

    const DI_KIND m_Kind;
    const GUID m_Instance;
    std::atomic<ULONG> m_References{1};
    DI_FORMAT m_Format = DI_FORMAT_NONE;
    DWORD m_DataSize = 0;
    HWND m_CoopWindow = nullptr;
    DWORD m_CoopFlags = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    bool m_Acquired = false;
    HANDLE m_Event = nullptr;
    DWORD m_BufferSize = 0;
    std::deque<DIDEVICEOBJECTDATA> m_Buffer;
    bool m_Overflow = false;
    std::vector<DI_OBJECT> m_Objects;

    friend class DI_EFFECT;
};

// The kinds (PlatformDirectInputKeyboard.cpp, ...Mouse.cpp, ...Joystick.cpp), and how the device
// list names each.
DI_DEVICE* DirectInputCreateKeyboard();
DI_DEVICE* DirectInputCreateMouse();
DI_DEVICE* DirectInputCreateJoystick(const DI_PAD_INFO& pad);
void DirectInputFillKeyboardInstance(DIDEVICEINSTANCEW& instance);
void DirectInputFillMouseInstance(DIDEVICEINSTANCEW& instance);
void DirectInputFillPadInstance(const DI_PAD_INFO& pad, DIDEVICEINSTANCEW& instance);
// The system keyboard and mouse: one device each, whose instance is its product.
void DirectInputFillSystemInstance(DIDEVICEINSTANCEW& instance, const GUID& guid, DWORD devType,
                                   const char16_t* name);

// Force feedback of a joystick (PlatformDirectInputEffects.cpp). A joystick owns the list of its
// effects (each effect holds a reference on its joystick).
struct DI_FORCE_FEEDBACK
{
    std::vector<DI_EFFECT*> Effects;
    DWORD Gain = 10000;
    bool AutoCenter = true;
    bool Paused = false;
    bool ActuatorsOn = true;
    uint16_t AppliedLow = 0;
    uint16_t AppliedHigh = 0;
};
HRESULT DirectInputCreateEffect(DI_DEVICE* device, DI_FORCE_FEEDBACK* feedback, int32_t padId, REFGUID type,
                                LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* created);
// Stops every effect and forgets their downloads (unacquired or lost).
void DirectInputStopEffectsLocked(DI_FORCE_FEEDBACK* feedback);
// The motors from the effects playing now; sends a change to the pad slot (-1: gone).
void DirectInputApplyRumbleLocked(DI_FORCE_FEEDBACK* feedback, int32_t padId);
HRESULT DirectInputEnumEffects(LPDIENUMEFFECTSCALLBACKW callback, LPVOID context, DWORD effectType);
HRESULT DirectInputGetEffectInfo(LPDIEFFECTINFOW info, REFGUID effect);
HRESULT DirectInputForceFeedbackStateLocked(DI_FORCE_FEEDBACK* feedback, LPDWORD state);
HRESULT DirectInputForceFeedbackCommandLocked(DI_FORCE_FEEDBACK* feedback, int32_t padId, DWORD command);
// Copies of the effects with a reference each, for EnumCreatedEffectObjects.
std::vector<IDirectInputEffect*> DirectInputEffectsLocked(DI_FORCE_FEEDBACK* feedback);

// QueryInterface of a stand-in object that has one interface besides IUnknown (`own`).
template <typename INTERFACE>
HRESULT DirectInputQueryInterface(INTERFACE* self, REFIID own, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == own)
    {
        self->AddRef();
        *object = self;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// An enumeration's callbacks, one per item until one answers DIENUM_STOP. They run without the
// lock and may release the object enumerating (`self`), which holds a reference meanwhile.
template <typename ITEM, typename FUNCTION>
HRESULT DirectInputCallEach(IUnknown* self, const std::vector<ITEM>& items, FUNCTION callback, LPVOID context)
{
    self->AddRef();
    for (const ITEM& item : items)
        if (callback(&item, context) == DIENUM_STOP)
            break;
    self->Release();
    return DI_OK;
}

// A property record of a DWORD addressed to the whole device (the header size is checked
// before any kind sees the record).
inline bool DirectInputIsDeviceDword(LPCDIPROPHEADER header)
{
    return header->dwSize == sizeof(DIPROPDWORD) && header->dwHow == DIPH_DEVICE;
}

// Copies UTF-16 text into a fixed field, cut whole (no half surrogate pair) and terminated.
void DirectInputCopyName(WCHAR* field, size_t capacity, const std::u16string& text);
// Installs or removes the key-message listener as devices come and go (the lock is held).
void DirectInputUpdateListenerLocked();
