// Movies: not built yet.
#include "VuStubs.h"
#include "VuLibrary.h"

int MovieStart()
{
    return 0;
}

int MovieEnd()
{
    return 0;
}
