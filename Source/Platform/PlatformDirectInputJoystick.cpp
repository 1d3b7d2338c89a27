// PlatformDirectInputJoystick.cpp - SDL's joysticks as DirectInput game controllers (polled
// devices). SDL game controllers are laid out as the platform's Xbox 360 driver lays them out
// (PlatformSdlControllerLayout.h): X/Y the left stick, Z the two triggers together (left up,
// right down), Rx/Ry the right stick, buttons A, B, X, Y, LB, RB, Back, Start, left and right
// stick, the d-pad as the hat. Other joysticks keep SDL's order: axes 0-5 to X, Y, Z, Rx, Ry, Rz,
// axes 6-7 to the sliders, up to 32 buttons and 4 hats. Axes are scaled into each axis's range
// with its dead zone and saturation.

#include "PlatformDirectInputInternal.h"
#include "PlatformSdlControllerLayout.h"
#include "PlatformSdlPads.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
// A hat at rest. Every hat of a state starts out with this value, because 0 would mean a hat
// pushed up.
constexpr DWORD POV_CENTRED = 0xFFFFFFFFu;

// Where one axis goes in DIJOYSTATE. Type points at the GUID instead of copying it, so the table
// holds only addresses.
struct AXIS_SLOT
{
    const GUID* Type;
    DWORD Offset;
    const char16_t* Name;
};

// Indexed by axis number, so the order decides which SDL axis lands in which field. The two
// sliders share type and name, and only their offsets tell them apart.
const AXIS_SLOT g_AxisSlots[8] = {
    {&GUID_XAxis, DIJOFS_X, u"X Axis"},          {&GUID_YAxis, DIJOFS_Y, u"Y Axis"},
    {&GUID_ZAxis, DIJOFS_Z, u"Z Axis"},          {&GUID_RxAxis, DIJOFS_RX, u"X Rotation"},
    {&GUID_RyAxis, DIJOFS_RY, u"Y Rotation"},    {&GUID_RzAxis, DIJOFS_RZ, u"Z Rotation"},
    {&GUID_Slider, DIJOFS_SLIDER(0), u"Slider"}, {&GUID_Slider, DIJOFS_SLIDER(1), u"Slider"},
};

// The prefix brings its own space: "Button " and 3 give "Button 3". Widening char by char is
// enough since to_string yields only ASCII digits and a sign.
std::u16string Numbered(const char16_t* prefix, int n)
{
    std::u16string name = prefix;
    for (char c : std::to_string(n))
        name.push_back(static_cast<char16_t>(c));
    return name;
}

DI_OBJECT PadObject(const GUID& type, DWORD offset, DWORD typeId, DWORD flags, std::u16string name,
                    int source)
{
    // Min, Max, DeadZone and Saturation keep their defaults here: range 0 to 65535, no dead zone,
    // full saturation. Only axes use them.
    DI_OBJECT object;
    object.Type = type;
    object.Offset = offset;
    object.TypeId = typeId;
    object.Flags = flags;
    object.Name = std::move(name);
    object.Source = source;
    return object;
}

// Builds the object table that the sampling, the change detection and the capabilities all walk.
// Axes come first, then hats, then buttons, and changes found in one sample are buffered in that
// same order.
std::vector<DI_OBJECT> PadObjects(const DI_PAD_INFO& pad)
{
    std::vector<DI_OBJECT> objects;
    // The counts are used unchecked: they must stay within the 8 axis slots, 4 hats and 32
    // buttons, or the offsets made below run past DIJOYSTATE.
    const int axes = pad.Controller ? PLATFORM_SDL_CONTROLLER_AXES : pad.Axes;
    const int buttons = pad.Controller ? PLATFORM_SDL_CONTROLLER_BUTTONS : pad.Buttons;
    const int hats = pad.Controller ? 1 : pad.Hats;
    for (int i = 0; i < axes; i++)
    {
        // A controller's five axes are X, Y, Z, Rx, Ry: the first five slots as well.
        const AXIS_SLOT& slot = g_AxisSlots[i];
        // The instance number is the axis index over all axes, not per type: the first slider is
        // axis 6 and so has instance 6.
        DWORD typeId = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(i);
        DWORD flags = DIDOI_ASPECTPOSITION;
        // The rumble motors answer to the first two axes.
        if (pad.Rumble && i < 2)
        {
            typeId |= DIDFT_FFACTUATOR;
            flags |= DIDOI_FFACTUATOR;
        }
        objects.push_back(PadObject(*slot.Type, slot.Offset, typeId, flags, slot.Name, i));
    }
    // A lone hat gets no number; two hats are "Hat Switch 0" and "Hat Switch 1".
    for (int i = 0; i < hats; i++)
        objects.push_back(PadObject(GUID_POV, DIJOFS_POV(i), DIDFT_POV | DIDFT_MAKEINSTANCE(i), 0,
                                    hats == 1 ? std::u16string(u"Hat Switch") : Numbered(u"Hat Switch ", i),
                                    i));
    for (int i = 0; i < buttons; i++)
        objects.push_back(PadObject(GUID_Button, DIJOFS_BUTTON(i), DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i), 0,
                                    Numbered(u"Button ", i), i));
    return objects;
}

// SDL's -32,768..32,767 into the axis's range: the dead zone around the centre reads as the
// centre, deflection beyond the saturation as the end, and in between grows evenly from one to
// the other.
LONG ScaleAxis(int value, const DI_OBJECT& axis)
{
    // The negative side has one step more than the positive one, so each is divided by its own
    // end. Both -32768 and 32767 then reach exactly full deflection.
    const double deflection = value < 0 ? value / 32768.0 : value / 32767.0;
    double amount = std::fabs(deflection);
    const double dead = axis.DeadZone / 10000.0;
    const double saturation = axis.Saturation / 10000.0;
    // The order of the tests keeps the division sound: the last branch is reached only with dead <
    // amount < saturation, so the divisor is above zero even when a caller sets the dead zone at
    // or above the saturation. With a dead zone of 1000 and a saturation of 9000, a deflection of
    // 0.3 becomes (0.3 - 0.1) / 0.8 = 0.25.
    if (amount <= dead)
        amount = 0;
    else if (amount >= saturation)
        amount = 1;
    else
        amount = (amount - dead) / (saturation - dead);
    // 64 bits, because the distance between two LONGs can overflow a LONG.
    const int64_t low = axis.Min, high = axis.Max;
    // The centre is computed in integers and rounds down for the default range: 0 to 65535 rests
    // at 32767. The formula below would round 32767.5 up to 32768.
    if (amount == 0)
        return static_cast<LONG>(low + (high - low) / 2);
    const double signedAmount = deflection < 0 ? -amount : amount;
    // Maps -1..1 onto low..high. In the default range an amount of 0.25 to the right gives 65535 *
    // 1.25 / 2 = 40959.4, returned as 40959.
    const double scaled = static_cast<double>(low) + static_cast<double>(high - low) * (1 + signedAmount) / 2;
    return static_cast<LONG>(std::llround(scaled));
}

// Polls and state reads share one path: PollStateLocked samples the pad, buffers what differs from
// m_Last and renews the motors. Buffered data therefore grows only when the application polls or
// reads, unlike the keyboard, which is fed by messages. Once m_Gone is set it stays set, and a pad
// that comes back needs a new device object.
class DI_JOYSTICK final : public DI_DEVICE
{
public:
    explicit DI_JOYSTICK(const DI_PAD_INFO& pad) : DI_DEVICE(DI_KIND_JOYSTICK, pad.Instance), m_Pad(pad)
    {
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        m_Objects = PadObjects(pad);
        // A known pad that is no longer attached can still be made into a device; it starts out
        // gone, and sampling then never asks SDL about it.
        m_Gone = !pad.Attached;
    }

    // ---- Force feedback ----
    HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* created,
                         IUnknown* outer) override
    {
        if (created == nullptr)
            return E_POINTER;
        *created = nullptr;
        // Checked after *created is cleared, so the caller finds a null pointer on this and the
        // next refusal.
        if (outer != nullptr)
            return DIERR_NOAGGREGATION;
        if (!m_Pad.Rumble)
            return DIERR_UNSUPPORTED;
        // m_Feedback lives inside this object, so the address handed over is good only as long as
        // the joystick exists.
        return DirectInputCreateEffect(this, &m_Feedback, m_Pad.Id, effect, parameters, created);
    }
    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKW callback, LPVOID context, DWORD effectType) override
    {
        if (callback == nullptr)
            return DIERR_INVALIDPARAM;
        // A pad without motors has no effects to list: the enumeration succeeds without one
        // callback, while GetEffectInfo below fails for any effect.
        return m_Pad.Rumble ? DirectInputEnumEffects(callback, context, effectType) : DI_OK;
    }
    HRESULT GetEffectInfo(LPDIEFFECTINFOW info, REFGUID effect) override
    {
        if (info == nullptr)
            return E_POINTER;
        return m_Pad.Rumble ? DirectInputGetEffectInfo(info, effect) : DIERR_DEVICENOTREG;
    }
    HRESULT GetForceFeedbackState(LPDWORD state) override
    {
        if (state == nullptr)
            return E_POINTER;
        if (!m_Pad.Rumble)
            return DIERR_UNSUPPORTED;
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        // Being acquired is not enough: the cooperative level must include DISCL_EXCLUSIVE as
        // well.
        if (!ExclusivelyAcquiredLocked())
            return DIERR_NOTEXCLUSIVEACQUIRED;
        // The motors are brought up to date before the state is read, with the lock held across
        // both.
        DirectInputApplyRumbleLocked(&m_Feedback, m_Pad.Id);
        return DirectInputForceFeedbackStateLocked(&m_Feedback, state);
    }
    HRESULT SendForceFeedbackCommand(DWORD command) override
    {
        if (!m_Pad.Rumble)
            return DIERR_UNSUPPORTED;
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        if (!ExclusivelyAcquiredLocked())
            return DIERR_NOTEXCLUSIVEACQUIRED;
        return DirectInputForceFeedbackCommandLocked(&m_Feedback, m_Pad.Id, command);
    }
    HRESULT EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK callback, LPVOID context,
                                     DWORD flags) override
    {
        if (callback == nullptr || flags != 0)
            return DIERR_INVALIDPARAM;
        std::vector<IDirectInputEffect*> effects;
        {
            // The lock covers only the copying of the list. The callbacks run without it, since
            // they are application code that may call into the window layer, and the references in
            // the copy keep the effects alive if a callback releases one.
            std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
            effects = DirectInputEffectsLocked(&m_Feedback);
        }
        bool going = true;
        // The loop runs to the end even after DIENUM_STOP, because each copied pointer carries a
        // reference to give back. With three effects and a stop at the first, there is one
        // callback but three releases.
        for (IDirectInputEffect* effect : effects)
        {
            if (going && callback(effect, context) == DIENUM_STOP)
                going = false;
            effect->Release();
        }
        return DI_OK;
    }

protected:
    bool AcceptsFormat(DI_FORMAT format) const override { return format == DI_FORMAT_JOYSTICK; }
    void FillInstance(DIDEVICEINSTANCEW& instance) const override
    {
        DirectInputFillPadInstance(m_Pad, instance);
    }
    void FillCaps(DIDEVCAPS& caps) override
    {
        // GoneLocked may pump SDL and mark the device gone, which is why filling the capabilities
        // is not const.
        caps.dwFlags = DIDC_POLLEDDEVICE | DIDC_POLLEDDATAFORMAT | (GoneLocked() ? 0 : DIDC_ATTACHED) |
                       (m_Pad.Rumble ? DIDC_FORCEFEEDBACK : 0);
        caps.dwDevType = m_Pad.DevType;
        for (const DI_OBJECT& object : m_Objects)
        {
            // The counts are only incremented, so they must come in as zero. DIDFT_AXIS and
            // DIDFT_BUTTON are masks over their subtypes, and the instance number sits in higher
            // bits and does not disturb the tests.
            if (object.TypeId & DIDFT_AXIS)
                caps.dwAxes++;
            else if (object.TypeId & DIDFT_BUTTON)
                caps.dwButtons++;
            else if (object.TypeId & DIDFT_POV)
                caps.dwPOVs++;
        }
        if (m_Pad.Rumble)
        {
            // Both values are in microseconds, so one millisecond.
            caps.dwFFSamplePeriod = 1000;
            caps.dwFFMinTimeResolution = 1000;
        }
    }
    bool IsPolled() const override { return true; }

    bool GoneLocked() override
    {
        if (m_Gone)
            return true;
        // The pads lock is taken inside the device lock here and in the sampling. Taking them the
        // other way round elsewhere could deadlock.
        PLATFORM_SDL_PADS_LOCK padsLock;
        PlatformSdlPadsPump();
        m_Gone = DirectInputPadSlot(m_Pad.Id) < 0;
        return m_Gone;
    }

    // The sample taken on acquiring is the baseline for buffered data: a button already held then
    // produces no item until it changes.
    void OnAcquiredLocked(const DI_CONTEXT&) override { m_HaveLast = SampleLocked(&m_Last); }
    void OnUnacquiredLocked() override
    {
        // Stopping comes first, so that the motors are then worked out with no effect playing. In
        // the other order they would keep their last strength.
        DirectInputStopEffectsLocked(&m_Feedback);
        DirectInputApplyRumbleLocked(&m_Feedback, m_Pad.Id);
    }

    HRESULT PollLocked(const DI_CONTEXT& context) override
    {
        // The state itself is thrown away; a poll matters for what it leaves behind in m_Last, the
        // buffer and the motors.
        DIJOYSTATE state;
        return PollStateLocked(context, &state);
    }

    HRESULT ReadStateLocked(const DI_CONTEXT& context, void* data, DWORD size) override
    {
        DIJOYSTATE state;
        const HRESULT polled = PollStateLocked(context, &state);
        // The caller's memory is written only on success. The copy is bounded by both sizes, and
        // bytes beyond DIJOYSTATE are left as they were.
        if (polled == DI_OK)
            std::memcpy(data, &state, size < sizeof(state) ? size : sizeof(state));
        return polled;
    }

    HRESULT GetKindPropertyLocked(REFGUID property, LPDIPROPHEADER header) override
    {
        // Only a pointer conversion; dwData is touched after DirectInputIsDeviceDword has
        // confirmed the record's size.
        DIPROPDWORD* value = reinterpret_cast<DIPROPDWORD*>(header);
        if (property == DIPROP_AXISMODE)
        {
            if (!DirectInputIsDeviceDword(header))
                return DIERR_INVALIDPARAM;
            value->dwData = DIPROPAXISMODE_ABS;
            return DI_OK;
        }
        if (property == DIPROP_JOYSTICKID)
        {
            if (!DirectInputIsDeviceDword(header))
                return DIERR_INVALIDPARAM;
            PLATFORM_SDL_PADS_LOCK padsLock;
            // The id reported is the pad's current slot, looked up on each call, not SDL's
            // instance id in m_Pad.Id.
            const int slot = DirectInputPadSlot(m_Pad.Id);
            if (slot < 0)
                return DIERR_UNPLUGGED;
            value->dwData = static_cast<DWORD>(slot);
            return DI_OK;
        }
        if (property == DIPROP_FFGAIN || property == DIPROP_AUTOCENTER)
        {
            if (!DirectInputIsDeviceDword(header))
                return DIERR_INVALIDPARAM;
            if (!m_Pad.Rumble)
                return DIERR_UNSUPPORTED;
            value->dwData = property == DIPROP_FFGAIN
                                ? m_Feedback.Gain
                                : (m_Feedback.AutoCenter ? DIPROPAUTOCENTER_ON : DIPROPAUTOCENTER_OFF);
            return DI_OK;
        }
        return DI_NOT_HANDLED;
    }

    HRESULT SetKindPropertyLocked(REFGUID property, LPCDIPROPHEADER header) override
    {
        // Read only once the header says the record holds a value.
        auto value = [header] { return reinterpret_cast<const DIPROPDWORD*>(header)->dwData; };
        if (property == DIPROP_AXISMODE)
        {
            // The || matters: value() is read only after the record has passed the size check.
            if (!DirectInputIsDeviceDword(header) ||
                (value() != DIPROPAXISMODE_ABS && value() != DIPROPAXISMODE_REL))
                return DIERR_INVALIDPARAM;
            if (m_Acquired)
                return DIERR_ACQUIRED;
            // Relative mode is a valid request that this device does not offer, so it gets its own
            // answer; values other than the two modes were refused above as invalid.
            return value() == DIPROPAXISMODE_ABS ? DI_OK : DIERR_UNSUPPORTED;
        }
        if (property == DIPROP_FFGAIN || property == DIPROP_AUTOCENTER)
        {
            if (!DirectInputIsDeviceDword(header))
                return DIERR_INVALIDPARAM;
            if (!m_Pad.Rumble)
                return DIERR_UNSUPPORTED;
            if (property == DIPROP_FFGAIN)
            {
                if (value() > 10000)
                    return DIERR_INVALIDPARAM;
                m_Feedback.Gain = value();
                // Applied at once, so effects already playing change strength without waiting for
                // the next poll.
                DirectInputApplyRumbleLocked(&m_Feedback, m_Pad.Id);
            }
            else
            {
                if (value() != DIPROPAUTOCENTER_ON && value() != DIPROPAUTOCENTER_OFF)
                    return DIERR_INVALIDPARAM;
                // Kept so that it can be read back; unlike the gain, it does not renew the motors.
                m_Feedback.AutoCenter = value() == DIPROPAUTOCENTER_ON;
            }
            return DI_OK;
        }
        if (property == DIPROP_JOYSTICKID)
            return DIERR_READONLY;
        return DI_NOT_HANDLED;
    }

private:
    // The pad's state now, scaled; false (and the device marked gone) when it went away.
    bool SampleLocked(DIJOYSTATE* state)
    {
        // Fields the pad has no object for stay at zero, apart from the hats. This runs before the
        // first return, so even a failed sample leaves a defined state.
        std::memset(state, 0, sizeof(*state));
        for (DWORD& pov : state->rgdwPOV)
            pov = POV_CENTRED;
        if (m_Gone)
            return false;
        // Held to the end of the function, because the slot and the SDL handles fetched under it
        // are used throughout the loop.
        PLATFORM_SDL_PADS_LOCK padsLock;
        PlatformSdlPadsPump();
        const int slot = DirectInputPadSlot(m_Pad.Id);
        SDL_Joystick* joystick = slot >= 0 ? PlatformSdlPadJoystick(slot) : nullptr;
        if (joystick == nullptr)
        {
            m_Gone = true;
            return false;
        }
        // Null for a plain joystick, which is what selects the raw SDL_Joystick calls below.
        SDL_GameController* controller = m_Pad.Controller ? PlatformSdlPadController(slot) : nullptr;
        BYTE* bytes = reinterpret_cast<BYTE*>(state);
        for (const DI_OBJECT& object : m_Objects)
        {
            if (object.TypeId & DIDFT_AXIS)
            {
                const int raw = controller != nullptr ? PlatformSdlControllerAxis(controller, object.Source)
                                                      : SDL_JoystickGetAxis(joystick, object.Source);
                const LONG value = ScaleAxis(raw, object);
                // Offset counts bytes within DIJOYSTATE, which fits because AcceptsFormat takes no
                // other format.
                std::memcpy(bytes + object.Offset, &value, sizeof(value));
            }
            else if (object.TypeId & DIDFT_POV)
            {
                const Uint8 hat = controller != nullptr ? PlatformSdlControllerHat(controller)
                                                        : SDL_JoystickGetHat(joystick, object.Source);
                const DWORD value = PlatformSdlHatToPov(hat, POV_CENTRED);
                std::memcpy(bytes + object.Offset, &value, sizeof(value));
            }
            else
            {
                const bool down = controller != nullptr
                                      ? PlatformSdlControllerButton(controller, object.Source)
                                      : SDL_JoystickGetButton(joystick, object.Source) != 0;
                // DirectInput marks a pressed button by the high bit of its byte.
                bytes[object.Offset] = down ? 0x80 : 0;
            }
        }
        return true;
    }

    // A poll: the state now, the changes since the last one buffered, the rumble renewed; when
    // the pad went away the device is lost.
    HRESULT PollStateLocked(const DI_CONTEXT& context, DIJOYSTATE* state)
    {
        if (!SampleLocked(state))
        {
            LoseLocked();
            return DIERR_INPUTLOST;
        }
        // Reads buffer changes just as polls do. Since m_Last moves on each time, a poll followed
        // by a read does not queue the same change twice.
        NoteSampleLocked(*state, context.Time);
        DirectInputApplyRumbleLocked(&m_Feedback, m_Pad.Id);
        return DI_OK;
    }

    // Buffered items for the objects that changed since the last sample, and the event.
    void NoteSampleLocked(const DIJOYSTATE& state, DWORD time)
    {
        // Without an earlier sample there is nothing to compare with, so this one only becomes the
        // baseline.
        bool changed = false;
        if (m_HaveLast)
        {
            const BYTE* now = reinterpret_cast<const BYTE*>(&state);
            const BYTE* before = reinterpret_cast<const BYTE*>(&m_Last);
            for (const DI_OBJECT& object : m_Objects)
            {
                DWORD value = 0, previous = 0;
                // A button is a single byte. Reading four would mix in its neighbours and report
                // changes that belong to them.
                if (object.TypeId & DIDFT_BUTTON)
                {
                    value = now[object.Offset];
                    previous = before[object.Offset];
                }
                else
                {
                    // Axes and hats are compared and queued as raw 32-bit patterns, so an axis
                    // value of -1 is buffered as 0xFFFFFFFF.
                    std::memcpy(&value, now + object.Offset, sizeof(value));
                    std::memcpy(&previous, before + object.Offset, sizeof(previous));
                }
                if (value != previous)
                {
                    QueueLocked(object.Offset, value, time);
                    changed = true;
                }
            }
        }
        // Replaced only after the loop, which still needs the old sample.
        m_Last = state;
        m_HaveLast = true;
        // One signal per sample, however many items it queued.
        if (changed)
            SignalLocked();
    }

    // A copy from creation time, so its Attached flag goes stale; m_Gone holds the current answer.
    const DI_PAD_INFO m_Pad;
    DI_FORCE_FEEDBACK m_Feedback;
    // Meaningful only while m_HaveLast is true.
    DIJOYSTATE m_Last{};
    bool m_HaveLast = false;
    bool m_Gone = false; // SDL never brings an instance back
};
} // namespace

DI_DEVICE* DirectInputCreateJoystick(const DI_PAD_INFO& pad)
{
    // The object starts with one reference, which passes to the caller; joining the list of live
    // devices is left to Register.
    return new DI_JOYSTICK(pad);
}

void DirectInputFillPadInstance(const DI_PAD_INFO& pad, DIDEVICEINSTANCEW& instance)
{
    // Works from the pad record alone, so a pad can be described without a device object. dwSize
    // is not set here.
    instance.guidInstance = pad.Instance;
    instance.guidProduct = pad.Product;
    instance.dwDevType = pad.DevType;
    DirectInputCopyName(instance.tszInstanceName, MAX_PATH, pad.InstanceName);
    DirectInputCopyName(instance.tszProductName, MAX_PATH, pad.ProductName);
    instance.wUsagePage = 0x01; // generic desktop
    // HID usages of the generic desktop page: 0x05 is a game pad, 0x04 a joystick.
    instance.wUsage = pad.Controller ? 0x05 : 0x04;
}
