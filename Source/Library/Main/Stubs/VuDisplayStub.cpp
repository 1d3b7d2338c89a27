// Display modes: not built yet; the mode list cannot be read.
#include "VuStubs.h"

int DisplayModeCount(int)
{
    return -1;
}
int DisplayModeGet(int, int, int*, int*, int*, int*)
{
    return -1;
}
