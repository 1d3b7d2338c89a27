// PlatformDirectInputEffects.cpp - force feedback on SDL rumble. A sine (periodic) effect drives
// the low-frequency (left, strong) motor and a constant force the high-frequency (right) one, so
// two effects stand for XInput's two motors. Each motor runs at the strongest effect playing on
// it: magnitude x effect gain x device gain, 0-10,000 onto SDL's 0-65,535. The pads layer renews
// a running rumble before SDL's per-call cap ends it; an effect's own duration is checked at each
// call on the device or the effect (a game polls every frame).

#include "PlatformDirectInputInternal.h"
#include "PlatformSdlPads.h"
#include "PlatformTest.h"
#include "Win32Kernel.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace
{
// The older DIEFFECT ends just before dwStartDelay, so its size equals that field's offset. A
// caller passing this size has no start delay field, and reading or writing one would touch memory
// past the caller's structure.
constexpr DWORD EFFECT_DX5_SIZE = offsetof(DIEFFECT, dwStartDelay);
constexpr size_t MAX_EFFECT_AXES = 8;

struct EFFECT_INFO
{
    const GUID* Guid;
    DWORD Type;
    const char16_t* Name;
};

// Row order is the order of enumeration. A new row needs more than its GUID here: DI_EFFECT treats
// every type other than GUID_Sine as a constant force, both for its parameter structure and for
// its motor.
const EFFECT_INFO g_Effects[] = {
    {&GUID_Sine, DIEFT_PERIODIC, u"Sine"},
    {&GUID_ConstantForce, DIEFT_CONSTANTFORCE, u"Constant Force"},
};

// Returns a pointer into the static table, so the result needs no freeing. Null means the type
// isn't supported, which creation and GetEffectInfo both report as DIERR_DEVICENOTREG.
const EFFECT_INFO* FindEffect(REFGUID guid)
{
    for (const EFFECT_INFO& info : g_Effects)
        if (*info.Guid == guid)
            return &info;
    return nullptr;
}

// Overwrites the whole structure, dwSize included, so a size supplied by the caller has to be
// checked before this runs.
void FillEffectInfo(const EFFECT_INFO& effect, DIEFFECTINFOW& info)
{
    std::memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    info.guid = *effect.Guid;
    info.dwEffType = effect.Type;
    info.dwStaticParams = DIEP_ALLPARAMS;
    info.dwDynamicParams =
        DIEP_DURATION | DIEP_GAIN | DIEP_DIRECTION | DIEP_ENVELOPE | DIEP_TYPESPECIFICPARAMS;
    DirectInputCopyName(info.tszName, MAX_PATH, effect.Name);
}

uint16_t MotorSpeed(uint64_t power)
{
    // Power of 10,000 or more gives the full 65,535; below that the division rounds down, so 5,000
    // gives 32,767 and 1 gives 6.
    return static_cast<uint16_t>(power >= 10000 ? 65535 : power * 65535 / 10000);
}
} // namespace

// One created effect: its stored parameters plus a playing state that is worked out from the clock
// when asked, with no timer behind it. The feedback's Effects list holds plain pointers without a
// reference, so an effect has to take itself off the list before it is deleted. Methods ending in
// Locked expect the caller to hold the DirectInput lock.
class DI_EFFECT final : public IDirectInputEffect
{
public:
    DI_EFFECT(DI_DEVICE* device, DI_FORCE_FEEDBACK* feedback, const GUID& type, int32_t padId)
        : m_Device(device), m_Feedback(feedback), m_Type(type), m_Periodic(type == GUID_Sine), m_PadId(padId)
    {
        // This reference keeps the device, and with it m_Feedback, alive until the last Release of
        // the effect.
        m_Device->AddRef();
    }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return DirectInputQueryInterface<IDirectInputEffect>(this, IID_IDirectInputEffect, iid, object);
    }
    ULONG AddRef() override { return ++m_References; }
    ULONG Release() override
    {
        const ULONG left = --m_References;
        if (left != 0)
            return left;
        {
            // The lock is recursive because DirectInputCreateEffect can release a refused effect
            // while already holding it.
            std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
            std::vector<DI_EFFECT*>& effects = m_Feedback->Effects;
            for (size_t i = 0; i < effects.size(); i++)
                if (effects[i] == this)
                {
                    effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            // With this effect off the list, the motor falls to the next strongest effect, or to
            // zero. Without this step a released effect would go on rumbling.
            DirectInputApplyRumbleLocked(m_Feedback, m_PadId);
        }
        // The pointer is copied because the member is gone after the delete. The device is
        // released last, since dropping it earlier could destroy the feedback that the steps above
        // use.
        DI_DEVICE* device = m_Device;
        delete this;
        device->Release();
        return 0;
    }

    HRESULT Initialize(HINSTANCE, DWORD, REFGUID effect) override
    {
        // The type is fixed at construction, so naming the same one again is harmless and gets
        // S_FALSE, while another type is refused.
        return effect == m_Type ? S_FALSE : DIERR_ALREADYINITIALIZED;
    }

    HRESULT GetEffectGuid(GUID* effect) override
    {
        if (effect == nullptr)
            return E_POINTER;
        *effect = m_Type;
        return DI_OK;
    }

    // Fills just the fields named in flags. A buffer that is too small gives DIERR_MOREDATA with
    // the needed count or size, and the other requested fields are still filled in.
    HRESULT GetParameters(LPDIEFFECT parameters, DWORD flags) override
    {
        if (parameters == nullptr)
            return E_POINTER;
        // The start delay can be asked for only with the full-size structure, because the shorter
        // one has no room for it.
        if ((parameters->dwSize != sizeof(DIEFFECT) && parameters->dwSize != EFFECT_DX5_SIZE) ||
            (flags & ~DIEP_ALLPARAMS) != 0 ||
            ((flags & DIEP_STARTDELAY) && parameters->dwSize != sizeof(DIEFFECT)))
            return DIERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        HRESULT result = DI_OK;
        if (flags & DIEP_DURATION)
            parameters->dwDuration = m_Duration;
        if (flags & DIEP_SAMPLEPERIOD)
            parameters->dwSamplePeriod = m_SamplePeriod;
        if (flags & DIEP_GAIN)
            parameters->dwGain = m_Gain;
        if (flags & DIEP_TRIGGERBUTTON)
            parameters->dwTriggerButton = m_TriggerButton;
        if (flags & DIEP_TRIGGERREPEATINTERVAL)
            parameters->dwTriggerRepeatInterval = m_TriggerRepeat;
        if (flags & DIEP_STARTDELAY)
            parameters->dwStartDelay = m_StartDelay;
        if (flags & (DIEP_AXES | DIEP_DIRECTION))
        {
            const DWORD count = static_cast<DWORD>(m_Axes.size());
            const bool byOffset = (parameters->dwFlags & DIEFF_OBJECTOFFSETS) != 0;
            // Exactly one of the two flags must be set. Both set or both clear makes the two sides
            // equal, and the call is refused because the form of the axes would be unclear.
            if ((flags & DIEP_AXES) && byOffset == ((parameters->dwFlags & DIEFF_OBJECTIDS) != 0))
                return DIERR_INVALIDPARAM;
            // With two axes stored and cAxes at 1, the caller gets cAxes 2 and DIERR_MOREDATA, and
            // neither axes nor directions are copied.
            if (parameters->cAxes < count)
            {
                parameters->cAxes = count;
                result = DIERR_MOREDATA;
            }
            else
            {
                parameters->cAxes = count;
                if ((flags & DIEP_AXES) && count > 0)
                {
                    if (parameters->rgdwAxes == nullptr)
                        return DIERR_INVALIDPARAM;
                    for (DWORD i = 0; i < count; i++)
                    {
                        const DI_OBJECT* axis = m_Device->FindObjectLocked(m_Axes[i], DIPH_BYOFFSET);
                        // Axes are stored as offsets, so a request by ID has to look each one up.
                        // If the object can't be found, the offset is returned in its place.
                        parameters->rgdwAxes[i] = byOffset || axis == nullptr ? m_Axes[i] : axis->TypeId;
                    }
                }
                if ((flags & DIEP_DIRECTION) && count > 0)
                {
                    if (parameters->rglDirection == nullptr)
                        return DIERR_INVALIDPARAM;
                    // The direction can be set separately from the axes and may be shorter or
                    // empty; entries it lacks read as 0.
                    for (DWORD i = 0; i < count; i++)
                        parameters->rglDirection[i] = i < m_Direction.size() ? m_Direction[i] : 0;
                    // Replaces only the coordinate system bits, so the caller's choice between
                    // offsets and IDs survives.
                    parameters->dwFlags =
                        (parameters->dwFlags & ~(DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL)) |
                        m_DirectionFlags;
                }
            }
        }
        if (flags & DIEP_ENVELOPE)
        {
            // A null pointer handed back is how the caller learns that there is no envelope; its
            // own envelope structure is left untouched.
            if (!m_HasEnvelope)
                parameters->lpEnvelope = nullptr;
            else if (parameters->lpEnvelope != nullptr)
            {
                if (parameters->lpEnvelope->dwSize != sizeof(DIENVELOPE))
                    return DIERR_INVALIDPARAM;
                *parameters->lpEnvelope = m_Envelope;
            }
        }
        if (flags & DIEP_TYPESPECIFICPARAMS)
        {
            // Before any type-specific values are set the size is 0, so nothing is copied and even
            // a null buffer is accepted.
            const DWORD size = !m_HasParams ? 0 : (m_Periodic ? sizeof(DIPERIODIC) : sizeof(DICONSTANTFORCE));
            if (parameters->cbTypeSpecificParams < size)
                result = DIERR_MOREDATA;
            else if (size > 0)
            {
                if (parameters->lpvTypeSpecificParams == nullptr)
                    return DIERR_INVALIDPARAM;
                if (m_Periodic)
                    std::memcpy(parameters->lpvTypeSpecificParams, &m_PeriodicParams, size);
                else
                    std::memcpy(parameters->lpvTypeSpecificParams, &m_Constant, size);
            }
            // Set also when the buffer was too small, so the caller can allocate this many bytes
            // and ask again.
            parameters->cbTypeSpecificParams = size;
        }
        return result;
    }

    HRESULT SetParameters(LPCDIEFFECT parameters, DWORD flags) override
    {
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        return SetParametersLocked(parameters, flags, false);
    }

    // What SetParameters does; `creating` is CreateEffect's first setting, where missing axes and
    // type-specific values leave the effect incomplete instead of failing.
    HRESULT SetParametersLocked(LPCDIEFFECT parameters, DWORD flags, bool creating)
    {
        // The start and download flags are valid only when setting, so GetParameters refuses them
        // while this mask lets them through.
        constexpr DWORD known = DIEP_ALLPARAMS | DIEP_START | DIEP_NORESTART | DIEP_NODOWNLOAD;
        if (parameters == nullptr ||
            (parameters->dwSize != sizeof(DIEFFECT) && parameters->dwSize != EFFECT_DX5_SIZE) ||
            (flags & ~known) != 0 || ((flags & DIEP_STARTDELAY) && parameters->dwSize != sizeof(DIEFFECT)))
            return DIERR_INVALIDPARAM;
        // An excessive gain is refused outright, unlike an excessive magnitude, which is cut to
        // the limit further down.
        if ((flags & DIEP_GAIN) && parameters->dwGain > 10000)
            return DIERR_INVALIDPARAM;

        // Everything is checked before anything is taken, so a refused call changes nothing.
        std::vector<DWORD> axes = m_Axes;
        // A count of 0 isn't an error: it leaves the stored axes as they were.
        if ((flags & DIEP_AXES) && parameters->cAxes > 0)
        {
            const bool byOffset = (parameters->dwFlags & DIEFF_OBJECTOFFSETS) != 0;
            if (parameters->cAxes > MAX_EFFECT_AXES || parameters->rgdwAxes == nullptr ||
                byOffset == ((parameters->dwFlags & DIEFF_OBJECTIDS) != 0))
                return DIERR_INVALIDPARAM;
            axes.clear();
            for (DWORD i = 0; i < parameters->cAxes; i++)
            {
                const DI_OBJECT* axis =
                    m_Device->FindObjectLocked(parameters->rgdwAxes[i], byOffset ? DIPH_BYOFFSET : DIPH_BYID);
                // Buttons and hats are refused here. The offset is stored whichever way the caller
                // named the axis, which is the form GetParameters starts from.
                if (axis == nullptr || (axis->TypeId & DIDFT_AXIS) == 0)
                    return DIERR_INVALIDPARAM;
                axes.push_back(axis->Offset);
            }
        }
        std::vector<LONG> direction = m_Direction;
        DWORD directionFlags = m_DirectionFlags;
        // A null direction pointer or a zero axis count keeps the stored direction. PowerLocked
        // never reads the direction, so it has no bearing on the motors.
        if ((flags & DIEP_DIRECTION) && parameters->rglDirection != nullptr && parameters->cAxes > 0)
        {
            const DWORD system = parameters->dwFlags & (DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL);
            // Comparing the masked bits with each single flag rejects both none and several at
            // once. Polar coordinates are accepted only for two axes.
            if ((system != DIEFF_CARTESIAN && system != DIEFF_POLAR && system != DIEFF_SPHERICAL) ||
                parameters->cAxes > MAX_EFFECT_AXES || (system == DIEFF_POLAR && parameters->cAxes != 2))
                return DIERR_INVALIDPARAM;
            direction.assign(parameters->rglDirection, parameters->rglDirection + parameters->cAxes);
            directionFlags = system;
        }
        bool hasEnvelope = m_HasEnvelope;
        DIENVELOPE envelope = m_Envelope;
        if (flags & DIEP_ENVELOPE)
        {
            // Passing the flag with a null pointer removes the stored envelope; leaving the flag
            // out keeps it.
            hasEnvelope = parameters->lpEnvelope != nullptr;
            if (hasEnvelope)
            {
                envelope = *parameters->lpEnvelope;
                if (envelope.dwSize != sizeof(DIENVELOPE) || envelope.dwAttackLevel > 10000 ||
                    envelope.dwFadeLevel > 10000)
                    return DIERR_INVALIDPARAM;
            }
        }
        bool truncated = false;
        bool hasParams = m_HasParams;
        DIPERIODIC periodic = m_PeriodicParams;
        DICONSTANTFORCE constant = m_Constant;
        // An effect may be created without these values. m_HasParams then stays false, and Start
        // and Download answer DIERR_INCOMPLETEEFFECT until a later call supplies them.
        if ((flags & DIEP_TYPESPECIFICPARAMS) && !(creating && parameters->lpvTypeSpecificParams == nullptr))
        {
            const DWORD size = m_Periodic ? sizeof(DIPERIODIC) : sizeof(DICONSTANTFORCE);
            // The size must match exactly, since the copy below reads that many bytes from the
            // caller's buffer.
            if (parameters->lpvTypeSpecificParams == nullptr || parameters->cbTypeSpecificParams != size)
                return DIERR_INVALIDPARAM;
            if (m_Periodic)
            {
                std::memcpy(&periodic, parameters->lpvTypeSpecificParams, size);
                // Too strong a magnitude is cut and reported through DI_TRUNCATED, a success code:
                // 12,000 is stored as 10,000.
                if (periodic.dwMagnitude > 10000)
                {
                    periodic.dwMagnitude = 10000;
                    truncated = true;
                }
            }
            else
            {
                std::memcpy(&constant, parameters->lpvTypeSpecificParams, size);
                // The limit applies in both directions and keeps the sign, so -12,000 becomes
                // -10,000.
                if (constant.lMagnitude > 10000 || constant.lMagnitude < -10000)
                {
                    constant.lMagnitude = constant.lMagnitude > 0 ? 10000 : -10000;
                    truncated = true;
                }
            }
            hasParams = true;
        }

        if (flags & DIEP_DURATION)
            m_Duration = parameters->dwDuration;
        if (flags & DIEP_SAMPLEPERIOD)
            m_SamplePeriod = parameters->dwSamplePeriod;
        if (flags & DIEP_GAIN)
            m_Gain = parameters->dwGain;
        if (flags & DIEP_TRIGGERBUTTON)
            m_TriggerButton = parameters->dwTriggerButton;
        if (flags & DIEP_TRIGGERREPEATINTERVAL)
            m_TriggerRepeat = parameters->dwTriggerRepeatInterval;
        if (flags & DIEP_STARTDELAY)
            m_StartDelay = parameters->dwStartDelay;
        m_Axes = std::move(axes);
        m_Direction = std::move(direction);
        m_DirectionFlags = directionFlags;
        m_HasEnvelope = hasEnvelope;
        m_Envelope = envelope;
        m_HasParams = hasParams;
        m_PeriodicParams = periodic;
        m_Constant = constant;

        // Exclusive access matters only for starting and downloading. The values above are stored
        // without it, so a game can set up its effects before it acquires the device.
        const bool exclusive = m_Device->ExclusivelyAcquiredLocked();
        HRESULT result = truncated ? DI_TRUNCATED : DI_OK;
        if (flags & DIEP_START)
        {
            if (!exclusive)
                return DIERR_NOTEXCLUSIVEACQUIRED;
            if (!m_HasParams)
                return DIERR_INCOMPLETEEFFECT;
            // Restarts the clock for a single run. Without DIEP_START a playing effect keeps its
            // start time: if its duration is changed to 1,000 ms at 300 ms into a run, it ends 700
            // ms later.
            StartLocked(1);
        }
        else if (!(flags & DIEP_NODOWNLOAD))
        {
            // Both conditions are needed to count as downloaded. Lacking exclusive access is still
            // a success, reported as DI_DOWNLOADSKIPPED, except during creation, where the caller
            // just gets the plain result.
            if (exclusive && m_HasParams)
                m_Downloaded = true;
            else if (!exclusive && !creating)
                result = DI_DOWNLOADSKIPPED;
        }
        // Makes a changed magnitude or gain felt at once on an effect that is already playing.
        DirectInputApplyRumbleLocked(m_Feedback, m_PadId);
        return result;
    }

    HRESULT Start(DWORD iterations, DWORD flags) override
    {
        if (iterations == 0 || (flags & ~(DIES_SOLO | DIES_NODOWNLOAD)) != 0)
            return DIERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        if (!m_Device->ExclusivelyAcquiredLocked())
            return DIERR_NOTEXCLUSIVEACQUIRED;
        if (!m_HasParams)
            return DIERR_INCOMPLETEEFFECT;
        // The loop stops this effect too, as it is on the same list, so it has to come before
        // StartLocked sets the flag again.
        if (flags & DIES_SOLO)
            for (DI_EFFECT* other : m_Feedback->Effects)
                other->m_Playing = false;
        StartLocked(iterations);
        DirectInputApplyRumbleLocked(m_Feedback, m_PadId);
        return DI_OK;
    }

    HRESULT Stop() override
    {
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        if (!m_Device->ExclusivelyAcquiredLocked())
            return DIERR_NOTEXCLUSIVEACQUIRED;
        // The effect stays downloaded and can be started again; Unload clears both flags and
        // doesn't require exclusive access.
        m_Playing = false;
        DirectInputApplyRumbleLocked(m_Feedback, m_PadId);
        return DI_OK;
    }

    HRESULT GetEffectStatus(LPDWORD status) override
    {
        if (status == nullptr)
            return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        DirectInputApplyRumbleLocked(m_Feedback, m_PadId); // ends effects whose time is up
        *status = m_Playing ? DIEGES_PLAYING : 0;
        return DI_OK;
    }

    HRESULT Download() override
    {
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        if (!m_Device->ExclusivelyAcquiredLocked())
            return DIERR_NOTEXCLUSIVEACQUIRED;
        if (!m_HasParams)
            return DIERR_INCOMPLETEEFFECT;
        // A repeated download isn't an error; S_FALSE tells the caller that nothing changed.
        const bool already = m_Downloaded;
        m_Downloaded = true;
        return already ? S_FALSE : DI_OK;
    }

    HRESULT Unload() override
    {
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        m_Playing = false;
        m_Downloaded = false;
        DirectInputApplyRumbleLocked(m_Feedback, m_PadId);
        return DI_OK;
    }

    HRESULT Escape(LPDIEFFESCAPE) override { return DIERR_UNSUPPORTED; }

    // Power 0-10,000 at `now` (milliseconds); an effect whose time is up stops playing.
    uint64_t PowerLocked(DWORD now)
    {
        // Besides returning the strength this ends effects whose time is up, so m_Playing is only
        // as fresh as the latest call.
        if (!m_Playing)
            return 0;
        // Unsigned 32-bit subtraction stays correct when the tick count wraps: a start at
        // 4,294,967,290 and a `now` of 5 give 11 ms.
        const uint64_t elapsed = static_cast<DWORD>(now - m_StartTime);
        // The delay is kept in microseconds and the clock runs in milliseconds, so a part of a
        // millisecond is dropped: 1,500 becomes 1.
        const uint64_t delay = m_StartDelay / 1000;
        if (elapsed < delay)
            return 0;
        // The delay counts once, not per iteration. A duration of 500,000 microseconds with 3
        // iterations ends 1,500 ms after the delay. The product is taken in 64 bits because it can
        // exceed a DWORD. If either value is INFINITE, the effect plays until it is stopped.
        if (m_Duration != INFINITE && m_Iterations != INFINITE &&
            (elapsed - delay) * 1000 >= static_cast<uint64_t>(m_Duration) * m_Iterations)
        {
            m_Playing = false;
            return 0;
        }
        // A motor has strength but no direction, so the sign of a constant force is dropped:
        // -6,000 at a gain of 5,000 gives 3,000.
        const uint64_t magnitude = m_Periodic ? m_PeriodicParams.dwMagnitude
                                              : static_cast<uint64_t>(std::labs(m_Constant.lMagnitude));
        return magnitude * m_Gain / 10000;
    }

    bool Periodic() const { return m_Periodic; }
    bool Playing() const { return m_Playing; }
    bool Downloaded() const { return m_Downloaded; }
    // Changes only the flags. The motors keep their speed until the caller runs
    // DirectInputApplyRumbleLocked.
    void StopLocked(bool unload)
    {
        m_Playing = false;
        if (unload)
            m_Downloaded = false;
    }

private:
    // Callers check exclusive access and m_HasParams first and apply the rumble afterwards.
    // Starting a playing effect again begins its time anew.
    void StartLocked(DWORD iterations)
    {
        m_Downloaded = true;
        m_Playing = true;
        m_StartTime = GetTickCount();
        m_Iterations = iterations;
    }

    std::atomic<ULONG> m_References{1};
    // A counted reference, taken in the constructor and dropped at the end of Release.
    DI_DEVICE* const m_Device;
    DI_FORCE_FEEDBACK* const m_Feedback; // the device's, alive while this holds the device
    const GUID m_Type;
    // Decides which of the two parameter structures is in use and which motor the effect drives.
    const bool m_Periodic;
    const int32_t m_PadId;
    DWORD m_Duration = INFINITE; // microseconds
    DWORD m_SamplePeriod = 0;
    DWORD m_Gain = 10000;
    DWORD m_TriggerButton = DIEB_NOTRIGGER;
    DWORD m_TriggerRepeat = 0;
    // In microseconds, like the duration.
    DWORD m_StartDelay = 0;
    std::vector<DWORD> m_Axes; // offsets
    std::vector<LONG> m_Direction;
    DWORD m_DirectionFlags = DIEFF_CARTESIAN;
    bool m_HasEnvelope = false;
    DIENVELOPE m_Envelope{};
    // Set once type-specific values have been accepted and never cleared after that.
    bool m_HasParams = false;
    DIPERIODIC m_PeriodicParams{};
    DICONSTANTFORCE m_Constant{};
    bool m_Downloaded = false;
    bool m_Playing = false;
    // Tick count in milliseconds at the latest start; meaningful only while m_Playing is true.
    DWORD m_StartTime = 0;
    DWORD m_Iterations = 1;
};

// On success the caller owns the effect's first reference. `created` is written only then, so a
// failed call leaves it alone.
HRESULT DirectInputCreateEffect(DI_DEVICE* device, DI_FORCE_FEEDBACK* feedback, int32_t padId, REFGUID type,
                                LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* created)
{
    if (FindEffect(type) == nullptr)
        return DIERR_DEVICENOTREG;
    if (PlatformTestShouldFail("IDirectInputDevice8W::CreateEffect"))
        return DIERR_GENERIC;
    DI_EFFECT* effect = new DI_EFFECT(device, feedback, type, padId);
    {
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        // Listed before its parameters are set, so that the refusal path below can undo everything
        // through a plain Release.
        feedback->Effects.push_back(effect);
        if (parameters != nullptr)
        {
            // The shorter structure gets a flag set without the start delay. Any wrong size lands
            // here too and is then refused by SetParametersLocked.
            const DWORD all = parameters->dwSize == sizeof(DIEFFECT) ? DIEP_ALLPARAMS : DIEP_ALLPARAMS_DX5;
            const HRESULT result = effect->SetParametersLocked(parameters, all, true);
            if (FAILED(result))
            {
                effect->Release();
                return result;
            }
        }
    }
    *created = effect;
    return DI_OK;
}

// Marks each effect stopped and unloaded but leaves the motors running; the caller has to apply
// the rumble afterwards.
void DirectInputStopEffectsLocked(DI_FORCE_FEEDBACK* feedback)
{
    for (DI_EFFECT* effect : feedback->Effects)
        effect->StopLocked(true);
}

// Recomputes both motors from scratch, so it can be called after any change. Effects don't add up:
// sines of 4,000 and 7,000 give 7,000, which a device gain of 5,000 halves to 3,500, or a speed of
// 22,937.
void DirectInputApplyRumbleLocked(DI_FORCE_FEEDBACK* feedback, int32_t padId)
{
    const DWORD now = GetTickCount();
    uint64_t low = 0, high = 0;
    for (DI_EFFECT* effect : feedback->Effects)
    {
        const uint64_t power = effect->PowerLocked(now);
        uint64_t& motor = effect->Periodic() ? low : high;
        if (power > motor)
            motor = power;
    }
    // Zeroed after the loop rather than skipping it, so effects keep running out of time during a
    // pause. Continuing brings back only those with time left.
    if (feedback->Paused || !feedback->ActuatorsOn)
        low = high = 0;
    const uint16_t lowSpeed = MotorSpeed(low * feedback->Gain / 10000);
    const uint16_t highSpeed = MotorSpeed(high * feedback->Gain / 10000);
    // Most polls change nothing, and leaving here spares them the pads lock and the rumble call.
    if (lowSpeed == feedback->AppliedLow && highSpeed == feedback->AppliedHigh)
        return;
    // Taken while the DirectInput lock is already held, so code needing both must keep this order
    // or risk a deadlock. It covers the slot lookup and the rumble together, so both act on the
    // same pad state.
    PLATFORM_SDL_PADS_LOCK padsLock;
    const int slot = DirectInputPadSlot(padId);
    if (slot >= 0)
        PlatformSdlPadRumble(slot, lowSpeed, highSpeed);
    feedback->AppliedLow = lowSpeed;
    feedback->AppliedHigh = highSpeed;
}

HRESULT DirectInputEnumEffects(LPDIENUMEFFECTSCALLBACKW callback, LPVOID context, DWORD effectType)
{
    // Only the type part of the argument is compared; its other bits don't filter anything.
    // DIEFT_ALL lets both table rows through.
    const DWORD wanted = DIEFT_GETTYPE(effectType);
    for (const EFFECT_INFO& effect : g_Effects)
    {
        if (wanted != DIEFT_ALL && wanted != effect.Type)
            continue;
        // Filled afresh for each row, so whatever the callback writes into it can't reach the next
        // one.
        DIEFFECTINFOW info;
        FillEffectInfo(effect, info);
        if (callback(&info, context) == DIENUM_STOP)
            break;
    }
    return DI_OK;
}

HRESULT DirectInputGetEffectInfo(LPDIEFFECTINFOW info, REFGUID guid)
{
    // Must come before FillEffectInfo, which clears the caller's dwSize and sets it again.
    if (info->dwSize != sizeof(DIEFFECTINFOW))
        return DIERR_INVALIDPARAM;
    const EFFECT_INFO* effect = FindEffect(guid);
    if (effect == nullptr)
        return DIERR_DEVICENOTREG;
    FillEffectInfo(*effect, *info);
    return DI_OK;
}

HRESULT DirectInputForceFeedbackStateLocked(DI_FORCE_FEEDBACK* feedback, LPDWORD state)
{
    // With no effects at all both stay false, and the state reads as stopped and empty.
    bool playing = false, downloaded = false;
    for (const DI_EFFECT* effect : feedback->Effects)
    {
        playing = playing || effect->Playing();
        downloaded = downloaded || effect->Downloaded();
    }
    *state = DIGFFS_POWERON | (feedback->ActuatorsOn ? DIGFFS_ACTUATORSON : DIGFFS_ACTUATORSOFF) |
             (feedback->Paused ? DIGFFS_PAUSED : 0) | (playing ? 0 : DIGFFS_STOPPED) |
             (downloaded ? 0 : DIGFFS_EMPTY);
    return DI_OK;
}

HRESULT DirectInputForceFeedbackCommandLocked(DI_FORCE_FEEDBACK* feedback, int32_t padId, DWORD command)
{
    switch (command)
    {
        case DISFFC_RESET:
            // A reset also unloads the effects, ends a pause and turns the actuators on, whereas
            // DISFFC_STOPALL leaves effects downloaded and a pause in force.
            DirectInputStopEffectsLocked(feedback);
            feedback->Paused = false;
            feedback->ActuatorsOn = true;
            break;
        case DISFFC_STOPALL:
            for (DI_EFFECT* effect : feedback->Effects)
                effect->StopLocked(false);
            break;
        case DISFFC_PAUSE:
            // The effects stay marked as playing; the apply step below is what silences the
            // motors.
            feedback->Paused = true;
            break;
        case DISFFC_CONTINUE:
            feedback->Paused = false;
            break;
        case DISFFC_SETACTUATORSON:
            feedback->ActuatorsOn = true;
            break;
        case DISFFC_SETACTUATORSOFF:
            feedback->ActuatorsOn = false;
            break;
        default:
            return DIERR_INVALIDPARAM;
    }
    // The cases above change only flags, and this turns them into motor speeds. An unknown command
    // returns before reaching it.
    DirectInputApplyRumbleLocked(feedback, padId);
    return DI_OK;
}

std::vector<IDirectInputEffect*> DirectInputEffectsLocked(DI_FORCE_FEEDBACK* feedback)
{
    std::vector<IDirectInputEffect*> effects;
    for (DI_EFFECT* effect : feedback->Effects)
    {
        // Each entry carries its own reference, which the caller must release. The copy also lets
        // the caller release effects while walking it, which would upset a walk over
        // feedback->Effects because Release erases from that list.
        effect->AddRef();
        effects.push_back(effect);
    }
    return effects;
}
