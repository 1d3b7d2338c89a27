// VuInputLatch.cpp - presses kept until they are read. The device states (the Win32 key state,
// DirectInput's keyboard and mouse) only tell what is held at the moment of the read, so a tap
// shorter than a frame - a touchpad tap, a key struck and let go within one pump - is seen by no
// read at all. The window procedure's key and button messages latch such presses; every kind of
// read (INPUT_READER_*) takes its own copy, so one kind reading a press never hides it from
// another.
#include "VuInput.h"

#include <cstring>

void InputLatchKey(int code)
{
    if (code > 0 && code < INPUT_KEY_COUNT)
        g_Input.KeyLatch[code] = INPUT_KEY_READERS;
}

void InputLatchButton(int index)
{
    if (index >= 0 && index < INPUT_MOUSE_BUTTONS)
        g_Input.ButtonLatch[index] = INPUT_BUTTON_READERS;
}

bool InputTakeKeyLatch(int code, int reader)
{
    if (code <= 0 || code >= INPUT_KEY_COUNT || (g_Input.KeyLatch[code] & reader) == 0)
        return false;
    g_Input.KeyLatch[code] = static_cast<uint8_t>(g_Input.KeyLatch[code] & ~reader);
    return true;
}

int InputTakeButtonLatches(int reader)
{
    int buttons = 0;
    for (int i = 0; i < INPUT_MOUSE_BUTTONS; i++)
    {
        if ((g_Input.ButtonLatch[i] & reader) == 0)
            continue;
        g_Input.ButtonLatch[i] = static_cast<uint8_t>(g_Input.ButtonLatch[i] & ~reader);
        buttons |= 1 << i;
    }
    return buttons;
}

void InputClearLatches()
{
    std::memset(g_Input.KeyLatch, 0, sizeof(g_Input.KeyLatch));
    std::memset(g_Input.ButtonLatch, 0, sizeof(g_Input.ButtonLatch));
}
