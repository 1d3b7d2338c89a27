// Background loading: not built yet.
#include "VuStubs.h"
#include "VuLibrary.h"

int AsyncInit()
{
    return 0;
}

int AsyncStartThreads()
{
    return 0;
}

int AsyncStopThreads()
{
    return 0;
}
