// Network: not built yet.
#include "VuStubs.h"
#include "VuLibrary.h"

int NetworkEnd()
{
    return 0;
}
