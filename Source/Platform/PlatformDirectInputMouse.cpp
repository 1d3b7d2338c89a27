// PlatformDirectInputMouse.cpp - the system mouse: movement since the last read from the tracked
// cursor, the wheel from wheel messages, five buttons from the key table's mouse buttons; the
// buttons and the wheel are also buffered as their messages leave the queue.

#include "PlatformDirectInputInternal.h"

#include <cstring>

namespace
{
// Turns mouse messages and the cursor position into DirectInput mouse data along two paths.
// NoteMessageLocked takes messages as they pass and, while the device is acquired, adds up wheel
// movement, queues wheel and button events and signals; ReadStateLocked takes the cursor from the
// context, the wheel from those sums and the buttons from GetKeyState. OnAcquiredLocked must run
// before the first read, since it sets the position that relative movement is measured from. The
// methods ending in Locked rely on the caller holding the DirectInput lock.
constexpr int BUTTON_COUNT = 5; // left, right, middle, the two side buttons
const int g_ButtonKeys[BUTTON_COUNT] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};

// Lists the axes first and the buttons after them, and each object's Source is its place in that
// list: X, Y and wheel get 0 to 2, the buttons 3 to 7. A new object put in the middle would shift
// the Source of those behind it.
std::vector<DI_OBJECT> MouseObjects()
{
    std::vector<DI_OBJECT> objects;
    auto add = [&](const GUID& type, DWORD offset, DWORD typeId, const char16_t* name)
    {
        DI_OBJECT object;
        object.Type = type;
        object.Offset = offset;
        object.TypeId = typeId;
        object.Flags = (typeId & DIDFT_AXIS) ? DIDOI_ASPECTPOSITION : 0;
        object.Name = name;
        object.Source = static_cast<int>(objects.size());
        objects.push_back(std::move(object));
    };
    add(GUID_XAxis, DIMOFS_X, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(0), u"X Axis");
    add(GUID_YAxis, DIMOFS_Y, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(1), u"Y Axis");
    add(GUID_ZAxis, DIMOFS_Z, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(2), u"Wheel");
    const char16_t* names[BUTTON_COUNT] = {u"Button 0", u"Button 1", u"Button 2", u"Button 3", u"Button 4"};
    // Button instances start at 0 again, as the axes do; the type bits in the id keep button 0
    // apart from the X axis.
    for (int i = 0; i < BUTTON_COUNT; i++)
        add(GUID_Button, DIMOFS_BUTTON0 + static_cast<DWORD>(i), DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i),
            names[i]);
    return objects;
}

// The axis mode is the mouse's one property of its own: DI_OK for it asked of the whole device,
// DI_NOT_HANDLED for any other property.
HRESULT CheckAxisMode(REFGUID property, LPCDIPROPHEADER header)
{
    if (!(property == DIPROP_AXISMODE))
        return DI_NOT_HANDLED;
    return DirectInputIsDeviceDword(header) ? DI_OK : DIERR_INVALIDPARAM;
}

// The button a button message names (0 to 4) and whether it went down; -1 for other messages.
int ButtonOf(const tagMSG& message, bool* down)
{
    // A window whose class asks for double clicks gets the DBLCLK message in place of the second
    // down message, so it has to count as a press. Without it the second press of a quick pair
    // would be lost while its release still arrived.
    switch (message.message)
    {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_LBUTTONUP:
            *down = message.message != WM_LBUTTONUP;
            return 0;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
        case WM_RBUTTONUP:
            *down = message.message != WM_RBUTTONUP;
            return 1;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
        case WM_MBUTTONUP:
            *down = message.message != WM_MBUTTONUP;
            return 2;
        case WM_XBUTTONDOWN:
        case WM_XBUTTONDBLCLK:
        case WM_XBUTTONUP:
            *down = message.message != WM_XBUTTONUP;
            // Both side buttons share one message and the high word of wParam tells them apart:
            // XBUTTON2 gives 4, any other value 3.
            return HIWORD(message.wParam) == XBUTTON2 ? 4 : 3;
        default:
            return -1;
    }
}

class DI_MOUSE final : public DI_DEVICE
{
public:
    DI_MOUSE() : DI_DEVICE(DI_KIND_MOUSE, GUID_SysMouse)
    {
        // The object list is built once, on the first mouse created, and copied into each device.
        static const std::vector<DI_OBJECT> objects = MouseObjects();
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        m_Objects = objects;
    }

    void NoteMessageLocked(const tagMSG& message) override
    {
        if (!m_Acquired)
            return;
        if (message.message == WM_MOUSEWHEEL)
        {
            // The delta is signed: one notch forward is 120 and one back is -120, which the queue
            // carries as the DWORD 0xFFFFFF88. A reader has to cast it back to a signed value.
            const LONG delta = GET_WHEEL_DELTA_WPARAM(message.wParam);
            m_Wheel += delta;
            m_WheelTotal += delta;
            QueueLocked(DIMOFS_Z, static_cast<DWORD>(delta), message.time);
            SignalLocked();
            return;
        }
        // Movement only wakes a waiting reader and puts nothing in the queue; the distance is
        // worked out from the cursor when the state is read.
        if (message.message == WM_MOUSEMOVE)
        {
            SignalLocked();
            return;
        }
        bool down = false;
        const int button = ButtonOf(message, &down);
        if (button < 0)
            return;
        // The offset is the one MouseObjects gave the same button, so a queued event matches its
        // object. 0x80 is the pressed bit DirectInput uses, and a release is queued as 0.
        QueueLocked(DIMOFS_BUTTON0 + static_cast<DWORD>(button), down ? 0x80u : 0u, message.time);
        SignalLocked();
    }

protected:
    // The two formats differ only in how many button bytes follow the axes, four or eight, so
    // ReadStateLocked can serve both from one structure.
    bool AcceptsFormat(DI_FORMAT format) const override
    {
        return format == DI_FORMAT_MOUSE || format == DI_FORMAT_MOUSE2;
    }
    void FillInstance(DIDEVICEINSTANCEW& instance) const override { DirectInputFillMouseInstance(instance); }
    void FillCaps(DIDEVCAPS& caps) override
    {
        caps.dwFlags = DIDC_ATTACHED;
        caps.dwDevType = DI8DEVTYPE_MOUSE | (DI8DEVTYPEMOUSE_UNKNOWN << 8);
        caps.dwAxes = 3;
        caps.dwButtons = BUTTON_COUNT;
    }
    void OnAcquiredLocked(const DI_CONTEXT& context) override
    {
        // Movement made and wheel turns counted before this acquisition must not show up in the
        // first relative read. m_WheelTotal is left alone, so the absolute wheel value runs on
        // across acquisitions.
        m_Last = context.Cursor;
        m_Wheel = 0;
    }
    HRESULT ReadStateLocked(const DI_CONTEXT& context, void* data, DWORD size) override
    {
        DIMOUSESTATE2 state{};
        if (m_Absolute)
        {
            state.lX = context.Cursor.x;
            state.lY = context.Cursor.y;
            state.lZ = m_WheelTotal;
        }
        else
        {
            // With the last read at (100, 50) and the cursor now at (130, 45), this reports 30 and
            // -5. A second read without movement reports 0 and 0, because m_Last moves up below.
            state.lX = context.Cursor.x - m_Last.x;
            state.lY = context.Cursor.y - m_Last.y;
            state.lZ = m_Wheel;
        }
        m_Last = context.Cursor;
        m_Wheel = 0;
        for (int i = 0; i < BUTTON_COUNT; i++)
            state.rgbButtons[i] = (GetKeyState(g_ButtonKeys[i]) & 0x8000) ? 0x80 : 0;
        // The shorter DIMOUSESTATE is the leading part of DIMOUSESTATE2, so cutting the copy at
        // the caller's size drops just the later buttons. The fifth button is therefore seen only
        // through the larger format.
        std::memcpy(data, &state, size < sizeof(state) ? size : sizeof(state));
        return DI_OK;
    }
    HRESULT GetKindPropertyLocked(REFGUID property, LPDIPROPHEADER header) override
    {
        // DI_NOT_HANDLED is passed on as it is, so the caller can tell a property that is not the
        // mouse's from a bad header. The cast below needs the DI_OK, which vouches for a DWORD
        // header.
        if (const HRESULT checked = CheckAxisMode(property, header); checked != DI_OK)
            return checked;
        reinterpret_cast<DIPROPDWORD*>(header)->dwData = m_Absolute ? DIPROPAXISMODE_ABS : DIPROPAXISMODE_REL;
        return DI_OK;
    }
    HRESULT SetKindPropertyLocked(REFGUID property, LPCDIPROPHEADER header) override
    {
        if (const HRESULT checked = CheckAxisMode(property, header); checked != DI_OK)
            return checked;
        const DWORD mode = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
        // The value is checked before the acquired state, so an unknown mode gives
        // DIERR_INVALIDPARAM even on an acquired device. A valid mode is refused until the device
        // is unacquired, which keeps one acquisition from mixing absolute and relative reads.
        if (mode != DIPROPAXISMODE_ABS && mode != DIPROPAXISMODE_REL)
            return DIERR_INVALIDPARAM;
        if (m_Acquired)
            return DIERR_ACQUIRED;
        m_Absolute = mode == DIPROPAXISMODE_ABS;
        return DI_OK;
    }

private:
    POINT m_Last{0, 0};
    LONG m_Wheel = 0;      // since the last read
    LONG m_WheelTotal = 0; // what the absolute mode reports
    bool m_Absolute = false;
};
} // namespace

DI_DEVICE* DirectInputCreateMouse()
{
    return new DI_MOUSE;
}

// DI_MOUSE describes itself through this function too, so both ways of asking give the same
// answer. The device type must stay equal to dwDevType in FillCaps.
void DirectInputFillMouseInstance(DIDEVICEINSTANCEW& instance)
{
    DirectInputFillSystemInstance(instance, GUID_SysMouse, DI8DEVTYPE_MOUSE | (DI8DEVTYPEMOUSE_UNKNOWN << 8),
                                  u"Mouse");
}
