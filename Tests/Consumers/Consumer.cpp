// A program built outside the library's own build, against an installed copy: it sees only
// <VuLib.h>. It starts the library, draws a box on the front screen, reads a pixel of it back,
// lets the window show a few frames and ends. 0 when all of that worked.
#include <VuLib.h>

#include <cstdio>

int main()
{
    // Nothing activates a window on a headless display; drawing must not wait for that.
    SetAlwaysRun(1);
    if (StartLibrary() == -1)
    {
        std::fprintf(stderr, "StartLibrary failed\n");
        return 1;
    }
    int status = 0;
    const uint32_t color = PackScreenColor(255, 128, 0);
    if (ShapeDrawBox(10, 10, 60, 40, color, 1) != 0)
    {
        std::fprintf(stderr, "ShapeDrawBox failed\n");
        status = 1;
    }
    const int64_t pixel = ScreenGetPixel(30, 20);
    if (pixel != static_cast<int64_t>(color))
    {
        std::fprintf(stderr, "the box reads back as %llx, not %x\n", static_cast<long long>(pixel), color);
        status = 1;
    }
    for (int frame = 0; frame < 5 && PumpMessages() == 0; ++frame)
        VuSleep(32);
    if (EndLibrary() != 0)
    {
        std::fprintf(stderr, "EndLibrary failed\n");
        status = 1;
    }
    return status;
}
