// Graphics: not built yet; image loading fails.
#include "VuStubs.h"
#include "VuLibrary.h"
#include "VuLib.h"

int GraphicsStart()
{
    return 0;
}

int GraphicsEnd()
{
    return 0;
}

int LoadAndDrawImageW(int, int, const char16_t*, int)
{
    return -1;
}

int LoadAndDrawImage(int, int, const char*, int)
{
    return -1;
}
