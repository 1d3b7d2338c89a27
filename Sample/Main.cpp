// The sample program: start the library, show "test1.bmp" at the top-left corner of the screen,
// wait for a key, pad button or mouse button, and end. Returns -1 when start-up fails.

#include "VuLib.h"
#include "Win32Types.h"

// Waits until every key, pad button and mouse button is released, then for the next press.
// Returns the key code of the first pressed key (-1 for a pad or mouse button), or 0 when the
// window was closed.
int WaitForKeyPress()
{
    while (PumpMessages() == 0 && IsAnyInputDown(7) != 0)
        VuSleep(1);
    while (PumpMessages() == 0)
    {
        int pressed = IsAnyInputDown(7);
        if (pressed != 0)
            return pressed;
        VuSleep(1);
    }
    return 0;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, char*, int)
{
    if (StartLibrary() == -1)
        return -1;
    LoadAndDrawImage(0, 0, "test1.bmp", 1);
    WaitForKeyPress();
    EndLibrary();
    return 0;
}

#ifndef VU_SAMPLE_NO_MAIN
int main()
{
    return WinMain(nullptr, nullptr, nullptr, 1);
}
#endif
