// Base-image tables and software images: not built yet.
#include "VuStubs.h"
#include "VuLibrary.h"

int SoftImageStart()
{
    return 0;
}

int SoftImageDeleteAll()
{
    return 0;
}

int SoftImageEnd()
{
    return 0;
}
