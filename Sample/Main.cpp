// The sample program: start the library, show "test1.bmp" at the top-left corner of the screen,
// wait for a key, pad button or mouse button, and end. Returns -1 when start-up fails.

#include "VuLib.h"

#ifdef _WIN32
#include <windows.h>
#endif

// Waits until every key, pad button and mouse button is released, then for the next press.
// Returns the key code of the first pressed key (-1 for a pad or mouse button), or 0 when the
// window was closed.
int WaitForKeyPress(void)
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

// The program itself, whichever entry the platform calls it from.
int SampleMain(void)
{
    if (StartLibrary() == -1)
        return -1;
    LoadAndDrawImage(0, 0, "test1.bmp", 1);
    WaitForKeyPress();
    EndLibrary();
    return 0;
}

#ifndef VU_SAMPLE_NO_MAIN
#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return SampleMain();
}
#else
int main(void)
{
    return SampleMain();
}
#endif
#endif
