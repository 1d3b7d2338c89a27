// Input devices: not built yet; nothing is ever pressed.
#include "VuStubs.h"
#include "VuLibrary.h"
#include "VuLib.h"

int InputStart()
{
    return 0;
}

int InputEnd()
{
    return 0;
}

int IsAnyInputDown(int)
{
    return 0;
}
