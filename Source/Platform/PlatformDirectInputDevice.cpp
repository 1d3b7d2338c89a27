// PlatformDirectInputDevice.cpp - what every DirectInput device does alike: the data format, the
// cooperative level and the acquisition rules, the notification event, buffered data, objects,
// the common properties, and the calls the stand-in does not offer.

#include "PlatformDirectInputInternal.h"
#include "PlatformTest.h"
#include "Win32Kernel.h"

#include <cstddef>
#include <cstring>

namespace
{
// However large a buffer is asked for, no more items than this are kept.
constexpr DWORD MAX_BUFFERED = 16384;
// The records' sizes of older versions (without the fields added later).
constexpr DWORD OBJECT_DATA_DX3_SIZE = offsetof(DIDEVICEOBJECTDATA, uAppData);
// The offset of the first later field equals the size of the older record, because the newer
// fields were added at the end. FillSized relies on this to copy just a prefix.
constexpr DWORD INSTANCE_DX3_SIZE = offsetof(DIDEVICEINSTANCEW, guidFFDriver);
constexpr DWORD OBJECT_INSTANCE_DX3_SIZE = offsetof(DIDEVICEOBJECTINSTANCEW, dwFFMaxForce);
constexpr DWORD CAPS_DX3_SIZE = offsetof(DIDEVCAPS, dwFFSamplePeriod);

// Range, dead zone and saturation exist only for these axes; relative axes are refused by the
// property calls.
bool IsAbsoluteAxis(const DI_OBJECT& object)
{
    return (object.TypeId & DIDFT_ABSAXIS) != 0;
}

// The type bits match if any is shared, but the attribute bits must all be present. DIDFT_AXIS |
// DIDFT_FFACTUATOR thus picks relative or absolute axes that are also actuators. Flags of 0 let
// every object through.
bool MatchesFilter(const DI_OBJECT& object, DWORD flags)
{
    const DWORD types = flags & 0xFFu;
    if (types != 0 && (object.TypeId & types) == 0)
        return false;
    const DWORD attributes =
        flags & (DIDFT_FFACTUATOR | DIDFT_FFEFFECTTRIGGER | DIDFT_OUTPUT | DIDFT_VENDORDEFINED | DIDFT_ALIAS);
    return (object.TypeId & attributes) == attributes;
}

void FillObjectInstance(const DI_OBJECT& object, DIDEVICEOBJECTINSTANCEW& instance)
{
    std::memset(&instance, 0, sizeof(instance));
    // The full size is right for EnumObjects, which hands out whole records. GetObjectInfo goes
    // through FillSized, which replaces it with the caller's size.
    instance.dwSize = sizeof(instance);
    instance.guidType = object.Type;
    instance.dwOfs = object.Offset;
    instance.dwType = object.TypeId;
    instance.dwFlags = object.Flags;
    DirectInputCopyName(instance.tszName, MAX_PATH, object.Name);
    if (object.TypeId & DIDFT_FFACTUATOR)
    {
        instance.dwFFMaxForce = DI_FFNOMINALMAX;
        instance.dwFFForceResolution = 1;
    }
}

// The calls that fill a caller's record: the record is taken in its current size or the older
// one, filled under the lock (by `fill`, which may refuse with an error), and given back in the
// size the caller named.
template <typename RECORD, typename FILL> HRESULT FillSized(RECORD* record, DWORD olderSize, FILL fill)
{
    if (record == nullptr)
        return E_POINTER;
    // Nothing past dwSize may be touched until the size is known, because an older caller's record
    // is shorter than RECORD.
    const DWORD size = record->dwSize;
    if (size != sizeof(RECORD) && size != olderSize)
        return DIERR_INVALIDPARAM;
    // Filling a local copy leaves the caller's record unchanged when `fill` refuses, and lets
    // `fill` write the newer fields even for an older caller.
    RECORD filled{};
    {
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        const HRESULT result = fill(filled);
        if (result != DI_OK)
            return result;
    }
    // The caller's own size goes back into the record, and only that many bytes are copied, so a
    // short record isn't overrun.
    filled.dwSize = size;
    std::memcpy(record, &filled, size);
    return DI_OK;
}

// A property header as every property call first takes it: its own size right, and an object
// named the way dwHow says (none for the whole device).
bool ValidAddress(LPCDIPROPHEADER header)
{
    // dwSize isn't checked here, because the right value depends on the property. A header with
    // DIPH_DEVICE and a dwObj of 4 is refused, since the whole device has no object number.
    if (header == nullptr || header->dwHeaderSize != sizeof(DIPROPHEADER))
        return false;
    return header->dwHow <= DIPH_BYUSAGE && !(header->dwHow == DIPH_DEVICE && header->dwObj != 0);
}

// Must pass before the header is cast to the property's full record; otherwise the read or write
// could run past the end of a shorter one.
bool ValidPropertyHeader(LPCDIPROPHEADER header, DWORD size)
{
    return header != nullptr && header->dwHeaderSize == sizeof(DIPROPHEADER) && header->dwSize == size;
}
} // namespace

DI_DEVICE::DI_DEVICE(DI_KIND kind, const GUID& instance) : m_Kind(kind), m_Instance(instance) {}

// The list holds plain pointers and no references, so being listed doesn't keep a device alive.
// Each device has to leave the list before it is destroyed.
void DI_DEVICE::Register()
{
    DI_STATE& state = DirectInputState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    state.Devices.push_back(this);
    DirectInputUpdateListenerLocked();
}

// After a normal Release the device has already left the list and this finds nothing. It still
// covers a device destroyed in another way, and one that was never registered.
DI_DEVICE::~DI_DEVICE()
{
    DI_STATE& state = DirectInputState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    ForgetLocked(state);
}

// Does nothing for a device that isn't listed, which is why both Release and the destructor may
// call it.
void DI_DEVICE::ForgetLocked(DI_STATE& state)
{
    for (size_t i = 0; i < state.Devices.size(); i++)
        if (state.Devices[i] == this)
        {
            state.Devices.erase(state.Devices.begin() + static_cast<std::ptrdiff_t>(i));
            // Comes after the erase, so that the update sees an empty list when the last device
            // has gone.
            DirectInputUpdateListenerLocked();
            return;
        }
}

HRESULT DI_DEVICE::QueryInterface(REFIID iid, void** object)
{
    return DirectInputQueryInterface<IDirectInputDevice8W>(this, IID_IDirectInputDevice8W, iid, object);
}

ULONG DI_DEVICE::AddRef()
{
    return ++m_References;
}

ULONG DI_DEVICE::Release()
{
    const ULONG left = --m_References;
    if (left == 0)
    {
        // Out of the listener's reach before any part of the object goes.
        {
            DI_STATE& state = DirectInputState();
            std::lock_guard<std::recursive_mutex> lock(state.Lock);
            // Ends the acquisition while the object is still whole, so OnUnacquiredLocked runs on
            // a complete device. The inner block then frees the lock before the delete, whose
            // destructor takes it again.
            LoseLocked();
            ForgetLocked(state);
        }
        delete this;
    }
    return left;
}

// ---- Capabilities, identity, objects ---------------------------------------------------------------

HRESULT DI_DEVICE::GetCapabilities(LPDIDEVCAPS caps)
{
    return FillSized(caps, CAPS_DX3_SIZE,
                     [this](DIDEVCAPS& filled)
                     {
                         FillCaps(filled);
                         return DI_OK;
                     });
}

HRESULT DI_DEVICE::GetDeviceInfo(LPDIDEVICEINSTANCEW instance)
{
    return FillSized(instance, INSTANCE_DX3_SIZE,
                     [this](DIDEVICEINSTANCEW& filled)
                     {
                         FillInstance(filled);
                         return DI_OK;
                     });
}

// The result points into m_Objects, so it may be used only while the state lock is held. The first
// match wins, and any `how` other than offset or id finds nothing.
const DI_OBJECT* DI_DEVICE::FindObjectLocked(DWORD obj, DWORD how) const
{
    for (const DI_OBJECT& object : m_Objects)
    {
        if (how == DIPH_BYOFFSET && object.Offset == obj)
            return &object;
        // The instance numbers must be equal but the types need only overlap. An id of 0x103, any
        // axis with instance 1, finds the absolute axis 0x102, because 3 & 2 is not zero.
        if (how == DIPH_BYID && DIDFT_GETINSTANCE(obj) == DIDFT_GETINSTANCE(object.TypeId) &&
            (DIDFT_GETTYPE(obj) & DIDFT_GETTYPE(object.TypeId)) != 0)
            return &object;
    }
    return nullptr;
}

HRESULT DI_DEVICE::EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID context, DWORD flags)
{
    if (callback == nullptr)
        return DIERR_INVALIDPARAM;
    // The records are copied under the lock and the callback runs after it is freed, so the
    // callback can call this device without holding up other threads.
    std::vector<DIDEVICEOBJECTINSTANCEW> list;
    {
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        for (const DI_OBJECT& object : m_Objects)
            if (MatchesFilter(object, flags))
            {
                list.emplace_back();
                FillObjectInstance(object, list.back());
            }
    }
    return DirectInputCallEach(this, list, callback, context);
}

HRESULT DI_DEVICE::GetObjectInfo(LPDIDEVICEOBJECTINSTANCEW object, DWORD obj, DWORD how)
{
    return FillSized(object, OBJECT_INSTANCE_DX3_SIZE,
                     [this, obj, how](DIDEVICEOBJECTINSTANCEW& filled)
                     {
                         // Lookup by usage is refused as unsupported, while DIPH_DEVICE is
                         // invalid, as it names no single object.
                         if (how == DIPH_BYUSAGE)
                             return DIERR_UNSUPPORTED;
                         if (how != DIPH_BYOFFSET && how != DIPH_BYID)
                             return DIERR_INVALIDPARAM;
                         const DI_OBJECT* found = FindObjectLocked(obj, how);
                         if (found == nullptr)
                             return DIERR_OBJECTNOTFOUND;
                         FillObjectInstance(*found, filled);
                         return DI_OK;
                     });
}

// ---- Properties ------------------------------------------------------------------------------------

HRESULT DI_DEVICE::GetProperty(REFGUID property, LPDIPROPHEADER header)
{
    if (!ValidAddress(header))
        return DIERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
    // The device kind answers first and can override a common property. Only DI_NOT_HANDLED lets
    // the shared code below go on; any other result, errors included, is final.
    const HRESULT kind = GetKindPropertyLocked(property, header);
    if (kind != DI_NOT_HANDLED)
        return kind;

    if (property == DIPROP_BUFFERSIZE)
    {
        if (!ValidPropertyHeader(header, sizeof(DIPROPDWORD)) || header->dwHow != DIPH_DEVICE)
            return DIERR_INVALIDPARAM;
        // Gives back the size that was asked for, not the number of items kept: after setting
        // 100000 it reads 100000, though QueueLocked stops at 16384.
        reinterpret_cast<DIPROPDWORD*>(header)->dwData = m_BufferSize;
        return DI_OK;
    }
    if (property == DIPROP_INSTANCENAME || property == DIPROP_PRODUCTNAME)
    {
        if (!ValidPropertyHeader(header, sizeof(DIPROPSTRING)) || header->dwHow != DIPH_DEVICE)
            return DIERR_INVALIDPARAM;
        // Built by the same FillInstance that GetDeviceInfo uses, so the names agree in both
        // calls.
        DIDEVICEINSTANCEW instance{};
        FillInstance(instance);
        const WCHAR* name =
            property == DIPROP_INSTANCENAME ? instance.tszInstanceName : instance.tszProductName;
        std::memcpy(reinterpret_cast<DIPROPSTRING*>(header)->wsz, name, sizeof(instance.tszInstanceName));
        return DI_OK;
    }
    const bool range = property == DIPROP_RANGE;
    if (range || property == DIPROP_DEADZONE || property == DIPROP_SATURATION ||
        property == DIPROP_GRANULARITY)
    {
        if (!ValidPropertyHeader(header, range ? sizeof(DIPROPRANGE) : sizeof(DIPROPDWORD)))
            return DIERR_INVALIDPARAM;
        if (header->dwHow == DIPH_DEVICE)
            return DIERR_INVALIDPARAM; // these belong to one object
        if (header->dwHow == DIPH_BYUSAGE)
            return DIERR_UNSUPPORTED;
        const DI_OBJECT* object = FindObjectLocked(header->dwObj, header->dwHow);
        if (object == nullptr)
            return DIERR_OBJECTNOTFOUND;
        if (property == DIPROP_GRANULARITY)
        {
            // Granularity holds for relative axes too, so this test is wider than the
            // absolute-axis test that guards the other three properties.
            if ((object->TypeId & DIDFT_AXIS) == 0)
                return DIERR_UNSUPPORTED;
            // A mouse wheel moves in steps of 120, the Windows WHEEL_DELTA; all other axes move in
            // steps of 1.
            reinterpret_cast<DIPROPDWORD*>(header)->dwData =
                object->Type == GUID_ZAxis && m_Kind == DI_KIND_MOUSE ? 120 : 1;
            return DI_OK;
        }
        if (!IsAbsoluteAxis(*object))
            return DIERR_UNSUPPORTED;
        if (range)
        {
            DIPROPRANGE* value = reinterpret_cast<DIPROPRANGE*>(header);
            value->lMin = object->Min;
            value->lMax = object->Max;
        }
        else
        {
            reinterpret_cast<DIPROPDWORD*>(header)->dwData =
                property == DIPROP_DEADZONE ? object->DeadZone : object->Saturation;
        }
        return DI_OK;
    }
    return DIERR_UNSUPPORTED;
}

HRESULT DI_DEVICE::SetProperty(REFGUID property, LPCDIPROPHEADER header)
{
    if (!ValidAddress(header))
        return DIERR_INVALIDPARAM;
    // The forced failure comes before any change, so a test that triggers it finds the device as
    // it was.
    if (PlatformTestShouldFail("IDirectInputDevice8W::SetProperty"))
        return DIERR_GENERIC;
    std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
    const HRESULT kind = SetKindPropertyLocked(property, header);
    if (kind != DI_NOT_HANDLED)
        return kind;

    if (property == DIPROP_BUFFERSIZE)
    {
        if (!ValidPropertyHeader(header, sizeof(DIPROPDWORD)) || header->dwHow != DIPH_DEVICE)
            return DIERR_INVALIDPARAM;
        if (m_Acquired)
            return DIERR_ACQUIRED;
        // The size is stored unlimited and capped only when items are queued. Zero turns buffering
        // off, after which GetDeviceData answers DIERR_NOTBUFFERED. Any change of size also drops
        // the items waiting.
        m_BufferSize = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
        m_Buffer.clear();
        m_Overflow = false;
        return DI_OK;
    }
    const bool range = property == DIPROP_RANGE;
    if (range || property == DIPROP_DEADZONE || property == DIPROP_SATURATION)
    {
        if (!ValidPropertyHeader(header, range ? sizeof(DIPROPRANGE) : sizeof(DIPROPDWORD)))
            return DIERR_INVALIDPARAM;
        if (header->dwHow == DIPH_BYUSAGE)
            return DIERR_UNSUPPORTED;
        LONG low = 0, high = 0;
        DWORD value = 0;
        if (range)
        {
            low = reinterpret_cast<const DIPROPRANGE*>(header)->lMin;
            high = reinterpret_cast<const DIPROPRANGE*>(header)->lMax;
            // Equal ends are refused too, so a stored range always has some width: -1000 to 1000
            // passes, 0 to 0 doesn't.
            if (low >= high)
                return DIERR_INVALIDPARAM;
        }
        else
        {
            value = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
            // DirectInput counts these in hundredths of a percent, so 2500 is a quarter and 10000
            // the whole range.
            if (value > 10000)
                return DIERR_INVALIDPARAM;
        }
        // The axes are gathered first and written only after all checks have passed, so a refused
        // call changes none of them.
        std::vector<DI_OBJECT*> axes;
        // Unlike GetProperty, setting accepts the whole device and applies the value to each
        // absolute axis.
        if (header->dwHow == DIPH_DEVICE)
        {
            for (DI_OBJECT& object : m_Objects)
                if (IsAbsoluteAxis(object))
                    axes.push_back(&object);
            if (axes.empty())
                return DIERR_UNSUPPORTED;
        }
        else
        {
            // FindObjectLocked is const and returns a const pointer, but the object belongs to
            // this device's own non-const list, so writing through it is allowed.
            DI_OBJECT* object = const_cast<DI_OBJECT*>(FindObjectLocked(header->dwObj, header->dwHow));
            if (object == nullptr)
                return DIERR_OBJECTNOTFOUND;
            if (!IsAbsoluteAxis(*object))
                return DIERR_UNSUPPORTED;
            axes.push_back(object);
        }
        for (DI_OBJECT* axis : axes)
        {
            if (range)
            {
                axis->Min = low;
                axis->Max = high;
            }
            else if (property == DIPROP_DEADZONE)
                axis->DeadZone = value;
            else
                axis->Saturation = value;
        }
        return DI_OK;
    }
    // These can be read through GetProperty, so they answer read-only and not unsupported.
    if (property == DIPROP_INSTANCENAME || property == DIPROP_PRODUCTNAME || property == DIPROP_GRANULARITY)
        return DIERR_READONLY;
    return DIERR_UNSUPPORTED;
}

// ---- Format, cooperation, acquisition --------------------------------------------------------------

HRESULT DI_DEVICE::SetDataFormat(LPCDIDATAFORMAT format)
{
    if (format == nullptr)
        return DIERR_INVALIDPARAM;
    const DI_FORMAT kind = DirectInputFormatOf(format);
    std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
    // The format can't change during an acquisition, so the record size that GetDeviceState
    // expects stays the same from Acquire to Unacquire.
    if (m_Acquired)
        return DIERR_ACQUIRED;
    if (!AcceptsFormat(kind))
        return DIERR_INVALIDPARAM;
    if (PlatformTestShouldFail("IDirectInputDevice8W::SetDataFormat"))
        return DIERR_GENERIC;
    m_Format = kind;
    // GetDeviceState later demands exactly this size from the caller.
    m_DataSize = format->dwDataSize;
    return DI_OK;
}

HRESULT DI_DEVICE::SetCooperativeLevel(HWND window, DWORD flags)
{
    constexpr DWORD known =
        DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND | DISCL_NOWINKEY;
    const bool exclusive = (flags & DISCL_EXCLUSIVE) != 0;
    const bool foreground = (flags & DISCL_FOREGROUND) != 0;
    // Each comparison is true when both flags of a pair are set or neither is, so exactly one of
    // each is required. DISCL_EXCLUSIVE | DISCL_FOREGROUND passes; DISCL_EXCLUSIVE alone fails for
    // want of the second pair.
    if ((flags & ~known) != 0 || exclusive == ((flags & DISCL_NONEXCLUSIVE) != 0) ||
        foreground == ((flags & DISCL_BACKGROUND) != 0))
        return DIERR_INVALIDPARAM;
    if ((flags & DISCL_NOWINKEY) && m_Kind != DI_KIND_KEYBOARD)
        return DIERR_INVALIDPARAM;
    // A window is needed to follow the foreground or to own the device; it must be a live one.
    const bool live = window != nullptr && IsWindow(window);
    // Only a non-exclusive background device may go without a window.
    if ((window != nullptr && !live) || ((exclusive || foreground) && window == nullptr))
        return DI_E_HANDLE;
    // The system keyboard and mouse cannot be held while another program is in front.
    if (exclusive && !foreground && m_Kind != DI_KIND_JOYSTICK)
        return DIERR_UNSUPPORTED;
    if (PlatformTestShouldFail("IDirectInputDevice8W::SetCooperativeLevel"))
        return DIERR_GENERIC;
    std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
    if (m_Acquired)
        return DIERR_ACQUIRED;
    m_CoopWindow = window;
    m_CoopFlags = flags;
    return DI_OK;
}

HRESULT DI_DEVICE::Acquire()
{
    const DI_CONTEXT context = DirectInputContext();
    DI_STATE& state = DirectInputState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    // A data format must be set before the first Acquire; no later check makes up for it.
    if (m_Format == DI_FORMAT_NONE)
        return DIERR_INVALIDPARAM;
    // Tested before the foreground, so a device whose window has lost the front still answers
    // DI_NOEFFECT here. The next read or Poll is what discovers the loss.
    if (m_Acquired)
        return DI_NOEFFECT;
    if (GoneLocked())
        return DIERR_UNPLUGGED;
    if ((m_CoopFlags & DISCL_FOREGROUND) && context.Foreground != m_CoopWindow)
        return DIERR_OTHERAPPHASPRIO;
    // Only two exclusive holders of the same instance clash. A non-exclusive device can be
    // acquired beside an exclusive one, and devices with other GUIDs don't matter.
    if (m_CoopFlags & DISCL_EXCLUSIVE)
        for (const DI_DEVICE* other : state.Devices)
            if (other != this && other->m_Instance == m_Instance && other->m_Acquired &&
                (other->m_CoopFlags & DISCL_EXCLUSIVE))
                return DIERR_OTHERAPPHASPRIO;
    if (PlatformTestShouldFail("IDirectInputDevice8W::Acquire"))
        return DIERR_OTHERAPPHASPRIO;
    // The flag is set and the old data cleared before the hook runs. QueueLocked and SignalLocked
    // ignore a device that isn't acquired, and clearing afterwards would discard what the hook had
    // queued.
    m_Acquired = true;
    m_Buffer.clear();
    m_Overflow = false;
    OnAcquiredLocked(context);
    return DI_OK;
}

HRESULT DI_DEVICE::Unacquire()
{
    std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
    if (!m_Acquired)
        return DI_NOEFFECT;
    LoseLocked();
    return DI_OK;
}

// The one way out of the acquired state, shared by Unacquire, failed reads and Release. The early
// return makes the hook run once for each acquisition. Buffered items stay until the next Acquire
// clears them.
void DI_DEVICE::LoseLocked()
{
    if (!m_Acquired)
        return;
    m_Acquired = false;
    OnUnacquiredLocked();
}

// Loss is noticed only when the caller reads or polls. The first such call after it gets
// DIERR_INPUTLOST and the following ones DIERR_NOTACQUIRED, until Acquire succeeds again.
HRESULT DI_DEVICE::CheckReadableLocked(const DI_CONTEXT& context)
{
    if (!m_Acquired)
        return DIERR_NOTACQUIRED;
    if (((m_CoopFlags & DISCL_FOREGROUND) && context.Foreground != m_CoopWindow) || GoneLocked())
    {
        LoseLocked();
        return DIERR_INPUTLOST;
    }
    return DI_OK;
}

HRESULT DI_DEVICE::SetEventNotification(HANDLE event)
{
    std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
    if (m_Acquired)
        return DIERR_ACQUIRED;
    // A different event can't replace the present one directly; the caller has to pass null first.
    // Passing the same handle again is accepted.
    if (event != nullptr && m_Event != nullptr && event != m_Event)
        return DIERR_HANDLEEXISTS;
    if (PlatformTestShouldFail("IDirectInputDevice8W::SetEventNotification"))
        return DIERR_GENERIC;
    m_Event = event;
    // DI_POLLEDDEVICE is a success code: the event is set, but the caller is told that the device
    // has to be polled.
    return event != nullptr && IsPolled() ? DI_POLLEDDEVICE : DI_OK;
}

void DI_DEVICE::SignalLocked()
{
    if (m_Acquired && m_Event != nullptr)
        SetEvent(m_Event);
}

// ---- Reading ---------------------------------------------------------------------------------------

HRESULT DI_DEVICE::GetDeviceState(DWORD size, LPVOID data)
{
    if (data == nullptr)
        return E_POINTER;
    const DI_CONTEXT context = DirectInputContext();
    std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
    // Comes before the size check, so a lost device reports the loss even to a caller with the
    // wrong size.
    const HRESULT readable = CheckReadableLocked(context);
    if (FAILED(readable))
        return readable;
    if (size != m_DataSize)
        return DIERR_INVALIDPARAM;
    if (PlatformTestShouldFail("IDirectInputDevice8W::GetDeviceState"))
    {
        // The simulated failure really ends the acquisition, so the caller must recover as from a
        // true loss.
        LoseLocked();
        return DIERR_INPUTLOST;
    }
    return ReadStateLocked(context, data, size);
}

HRESULT DI_DEVICE::GetDeviceData(DWORD objectDataSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut, DWORD flags)
{
    if (inOut == nullptr ||
        (objectDataSize != sizeof(DIDEVICEOBJECTDATA) && objectDataSize != OBJECT_DATA_DX3_SIZE) ||
        (flags & ~DIGDD_PEEK) != 0)
        return DIERR_INVALIDPARAM;
    const DI_CONTEXT context = DirectInputContext();
    std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
    // Checked before the acquisition, so an unbuffered device gives this answer whether or not it
    // is acquired.
    if (m_BufferSize == 0)
        return DIERR_NOTBUFFERED;
    const HRESULT readable = CheckReadableLocked(context);
    if (FAILED(readable))
        return readable;
    // With 5 items waiting and *inOut at 3, three are handed over, two remain and *inOut comes
    // back as 3. A very large *inOut simply means all of them.
    const size_t count = *inOut < m_Buffer.size() ? *inOut : m_Buffer.size();
    // Null data is allowed: the items are then only counted, and without DIGDD_PEEK also removed,
    // which lets a caller flush the buffer.
    if (data != nullptr)
    {
        // Items are laid out at the caller's record size.
        BYTE* out = reinterpret_cast<BYTE*>(data);
        for (size_t i = 0; i < count; i++)
            std::memcpy(out + i * objectDataSize, &m_Buffer[i], objectDataSize);
    }
    const bool peek = (flags & DIGDD_PEEK) != 0;
    // Read before the flag is cleared below. DI_BUFFEROVERFLOW is a success code, so the items
    // returned with it are valid. A peek leaves the flag set for the next real read.
    const HRESULT result = m_Overflow ? DI_BUFFEROVERFLOW : DI_OK;
    if (!peek)
    {
        m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(count));
        m_Overflow = false;
    }
    *inOut = static_cast<DWORD>(count);
    return result;
}

void DI_DEVICE::QueueLocked(DWORD offset, DWORD data, DWORD time)
{
    if (!m_Acquired || m_BufferSize == 0)
        return;
    // A buffer of 8 keeps 8 items and one of 100000 keeps 16384. When it is full the new item is
    // dropped and doesn't use up a sequence number.
    const DWORD capacity = m_BufferSize < MAX_BUFFERED ? m_BufferSize : MAX_BUFFERED;
    if (m_Buffer.size() >= capacity)
    {
        m_Overflow = true; // the oldest items are kept, as the platform keeps them
        return;
    }
    DIDEVICEOBJECTDATA item{};
    item.dwOfs = offset;
    item.dwData = data;
    item.dwTimeStamp = time;
    // The counter is shared by all devices, so a caller can merge keyboard and mouse data in the
    // order it was queued.
    item.dwSequence = ++DirectInputState().Sequence;
    m_Buffer.push_back(item);
}

// Makes the same check as the reads, so polling can also be the call that ends a lost acquisition.
HRESULT DI_DEVICE::Poll()
{
    const DI_CONTEXT context = DirectInputContext();
    std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
    const HRESULT readable = CheckReadableLocked(context);
    if (FAILED(readable))
        return readable;
    return PollLocked(context);
}

// ---- What only some devices have, or none here -----------------------------------------------------

HRESULT DI_DEVICE::RunControlPanel(HWND, DWORD flags)
{
    return flags == 0 ? DI_OK : DIERR_INVALIDPARAM;
}

// Success and error both mean that nothing was done; S_FALSE only says that the GUID was this
// device's own.
HRESULT DI_DEVICE::Initialize(HINSTANCE, DWORD, REFGUID device)
{
    // Devices come initialised from CreateDevice.
    return device == m_Instance ? S_FALSE : DIERR_ALREADYINITIALIZED;
}

// The output is nulled before the refusal, so a caller who ignores the result doesn't hold a stray
// pointer.
HRESULT DI_DEVICE::CreateEffect(REFGUID, LPCDIEFFECT, LPDIRECTINPUTEFFECT* created, IUnknown*)
{
    if (created == nullptr)
        return E_POINTER;
    *created = nullptr;
    return DIERR_UNSUPPORTED;
}

// No effects exist to list, so a valid call succeeds without invoking the callback.
HRESULT DI_DEVICE::EnumEffects(LPDIENUMEFFECTSCALLBACKW callback, LPVOID, DWORD)
{
    return callback != nullptr ? DI_OK : DIERR_INVALIDPARAM;
}

// An effect GUID is never known here, and the caller's record is left unfilled.
HRESULT DI_DEVICE::GetEffectInfo(LPDIEFFECTINFOW info, REFGUID)
{
    return info != nullptr ? DIERR_DEVICENOTREG : E_POINTER;
}

HRESULT DI_DEVICE::GetForceFeedbackState(LPDWORD state)
{
    return state != nullptr ? DIERR_UNSUPPORTED : E_POINTER;
}

HRESULT DI_DEVICE::SendForceFeedbackCommand(DWORD)
{
    return DIERR_UNSUPPORTED;
}

// CreateEffect never makes an effect, so this succeeds with nothing to report. Flags must be 0.
HRESULT DI_DEVICE::EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK callback, LPVOID,
                                            DWORD flags)
{
    return callback != nullptr && flags == 0 ? DI_OK : DIERR_INVALIDPARAM;
}

// This call and those after it refuse without looking at their arguments, so even null pointers
// get DIERR_UNSUPPORTED and no output is written.
HRESULT DI_DEVICE::Escape(LPDIEFFESCAPE)
{
    return DIERR_UNSUPPORTED;
}

HRESULT DI_DEVICE::SendDeviceData(DWORD, LPCDIDEVICEOBJECTDATA, LPDWORD, DWORD)
{
    return DIERR_UNSUPPORTED;
}

HRESULT DI_DEVICE::EnumEffectsInFile(LPCWSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD)
{
    return DIERR_UNSUPPORTED;
}

HRESULT DI_DEVICE::WriteEffectToFile(LPCWSTR, DWORD, LPDIFILEEFFECT, DWORD)
{
    return DIERR_UNSUPPORTED;
}

HRESULT DI_DEVICE::BuildActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD)
{
    return DIERR_UNSUPPORTED;
}

HRESULT DI_DEVICE::SetActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD)
{
    return DIERR_UNSUPPORTED;
}

HRESULT DI_DEVICE::GetImageInfo(LPDIDEVICEIMAGEINFOHEADERW)
{
    return DIERR_UNSUPPORTED;
}
