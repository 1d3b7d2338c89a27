// PlatformDirectInputFormats.cpp - the standard data formats the platform exports, and how
// SetDataFormat recognises them: the object itself, or a copy with the same objects.

#include "PlatformDirectInputInternal.h"

namespace
{
// The any-instance bits let a format entry be met by whichever object of that kind the device has,
// not one particular number.
constexpr DWORD ANY_AXIS = DIDFT_AXIS | DIDFT_ANYINSTANCE;
constexpr DWORD ANY_BUTTON = DIDFT_BUTTON | DIDFT_ANYINSTANCE;
constexpr DWORD ANY_POV = DIDFT_POV | DIDFT_ANYINSTANCE;

// Key n sits at byte n; every key is optional (no keyboard has them all).
struct KEYBOARD_OBJECTS
{
    DIOBJECTDATAFORMAT Objects[256];
    constexpr KEYBOARD_OBJECTS() : Objects()
    {
        // The instance number equals the key's offset, so entry 30 describes key 30 and reports at
        // byte 30.
        for (DWORD i = 0; i < 256; i++)
            Objects[i] = {&GUID_Key, i, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i), 0};
    }
};
constexpr KEYBOARD_OBJECTS g_KeyboardObjects;

// The eight-button mouse; the four-button one is its first seven objects.
constexpr DIOBJECTDATAFORMAT g_MouseObjects[] = {
    {&GUID_XAxis, DIMOFS_X, ANY_AXIS, 0},
    {&GUID_YAxis, DIMOFS_Y, ANY_AXIS, 0},
    {&GUID_ZAxis, DIMOFS_Z, DIDFT_OPTIONAL | ANY_AXIS, 0},
    {nullptr, DIMOFS_BUTTON0, ANY_BUTTON, 0},
    {nullptr, DIMOFS_BUTTON1, ANY_BUTTON, 0},
    {nullptr, DIMOFS_BUTTON2, DIDFT_OPTIONAL | ANY_BUTTON, 0},
    {nullptr, DIMOFS_BUTTON3, DIDFT_OPTIONAL | ANY_BUTTON, 0},
    {nullptr, DIMOFS_BUTTON4, DIDFT_OPTIONAL | ANY_BUTTON, 0},
    {nullptr, DIMOFS_BUTTON5, DIDFT_OPTIONAL | ANY_BUTTON, 0},
    {nullptr, DIMOFS_BUTTON6, DIDFT_OPTIONAL | ANY_BUTTON, 0},
    {nullptr, DIMOFS_BUTTON7, DIDFT_OPTIONAL | ANY_BUTTON, 0},
};
// Works as a prefix of the table only while the first four buttons directly follow the three axes;
// reordering the entries would change the four-button format.
constexpr DWORD MOUSE_OBJECTS = 7;   // X, Y, Z, four buttons
constexpr DWORD MOUSE2_OBJECTS = 11; // X, Y, Z, eight buttons
// Stops the build if an entry is added or removed without updating the count, which would
// otherwise make readers run past the table or miss its end.
static_assert(sizeof(g_MouseObjects) / sizeof(g_MouseObjects[0]) == MOUSE2_OBJECTS);

// Six axes, two sliders, four hats and 32 buttons, all optional.
struct JOYSTICK_OBJECTS
{
    // 6 axes + 2 sliders + 4 hats + 32 buttons = 44. The loops below fill exactly this many, and
    // c_dfDIJoystick repeats the number.
    DIOBJECTDATAFORMAT Objects[44];
    constexpr JOYSTICK_OBJECTS() : Objects()
    {
        const GUID* axes[] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis,
                              &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
        constexpr DWORD optionalAxis = DIDFT_OPTIONAL | ANY_AXIS;
        int n = 0;
        // The six axes are consecutive four-byte values at the start of DIJOYSTATE, so the last
        // one, i = 5, sits at byte 20.
        for (DWORD i = 0; i < 6; i++)
            Objects[n++] = {axes[i], i * 4, optionalAxis, DIDOI_ASPECTPOSITION};
        for (DWORD i = 0; i < 2; i++)
            Objects[n++] = {&GUID_Slider, DIJOFS_SLIDER(i), optionalAxis, DIDOI_ASPECTPOSITION};
        for (DWORD i = 0; i < 4; i++)
            Objects[n++] = {&GUID_POV, DIJOFS_POV(i), DIDFT_OPTIONAL | ANY_POV, 0};
        for (DWORD i = 0; i < 32; i++)
            Objects[n++] = {nullptr, DIJOFS_BUTTON(i), DIDFT_OPTIONAL | ANY_BUTTON, 0};
    }
};
constexpr JOYSTICK_OBJECTS g_JoystickObjects;

// Compares content rather than addresses, because a program may carry its own copy of a standard
// format. The objects must also be in the same order.
bool SameObjects(const DIDATAFORMAT& format, const DIDATAFORMAT& standard)
{
    // The counts have to agree before the loop, which indexes both arrays by the standard's count.
    // The object size is checked because the loop steps through the array as DIOBJECTDATAFORMAT.
    if (format.dwSize != sizeof(DIDATAFORMAT) || format.dwObjSize != sizeof(DIOBJECTDATAFORMAT) ||
        format.dwFlags != standard.dwFlags || format.dwDataSize != standard.dwDataSize ||
        format.dwNumObjs != standard.dwNumObjs || format.rgodf == nullptr)
        return false;
    for (DWORD i = 0; i < standard.dwNumObjs; i++)
    {
        const DIOBJECTDATAFORMAT& a = format.rgodf[i];
        const DIOBJECTDATAFORMAT& b = standard.rgodf[i];
        // Either both GUID pointers are null or neither is, and that is settled before they are
        // dereferenced. GUIDs are compared by value, as a copy may point to its own.
        if ((a.pguid == nullptr) != (b.pguid == nullptr) || (a.pguid != nullptr && !(*a.pguid == *b.pguid)) ||
            a.dwOfs != b.dwOfs || a.dwType != b.dwType || a.dwFlags != b.dwFlags)
            return false;
    }
    return true;
}
} // namespace

// The platform's formats list objects through a non-const pointer; nothing writes through it.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT),
                                     sizeof(DIOBJECTDATAFORMAT),
                                     DIDF_RELAXIS,
                                     256,
                                     256,
                                     const_cast<DIOBJECTDATAFORMAT*>(g_KeyboardObjects.Objects)};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT),
                                  DIDF_RELAXIS,         sizeof(DIMOUSESTATE),
                                  MOUSE_OBJECTS,        const_cast<DIOBJECTDATAFORMAT*>(g_MouseObjects)};
// Shares its table with c_dfDIMouse; the larger state size and object count keep SameObjects from
// taking one for the other.
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT),
                                   DIDF_RELAXIS,         sizeof(DIMOUSESTATE2),
                                   MOUSE2_OBJECTS,       const_cast<DIOBJECTDATAFORMAT*>(g_MouseObjects)};
// Axes are absolute here, whereas the keyboard and mouse formats are declared relative.
const DIDATAFORMAT c_dfDIJoystick = {sizeof(DIDATAFORMAT),
                                     sizeof(DIOBJECTDATAFORMAT),
                                     DIDF_ABSAXIS,
                                     sizeof(DIJOYSTATE),
                                     44,
                                     const_cast<DIOBJECTDATAFORMAT*>(g_JoystickObjects.Objects)};

// Custom formats and null both give DI_FORMAT_NONE, so the result alone doesn't tell them apart.
DI_FORMAT DirectInputFormatOf(const DIDATAFORMAT* format)
{
    if (format == nullptr)
        return DI_FORMAT_NONE;
    struct
    {
        const DIDATAFORMAT* Standard;
        DI_FORMAT Kind;
    } const standards[] = {
        {&c_dfDIKeyboard, DI_FORMAT_KEYBOARD},
        {&c_dfDIMouse, DI_FORMAT_MOUSE},
        {&c_dfDIMouse2, DI_FORMAT_MOUSE2},
        {&c_dfDIJoystick, DI_FORMAT_JOYSTICK},
    };
    // The address test comes first and spares the usual case, a program passing the exported
    // object itself, a comparison of up to 256 entries.
    for (const auto& standard : standards)
        if (format == standard.Standard || SameObjects(*format, *standard.Standard))
            return standard.Kind;
    return DI_FORMAT_NONE;
}
