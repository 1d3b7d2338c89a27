// Archive layer: not built yet.
#include "VuStubs.h"
#include "VuLibrary.h"

int ArchiveInit()
{
    return 0;
}
int ArchiveEnd()
{
    return 0;
}
