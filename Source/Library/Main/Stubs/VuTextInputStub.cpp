// Text input and the input method: not built yet.
#include "VuStubs.h"
#include "VuLibrary.h"

int TextInputStart()
{
    return 0;
}

int TextInputEnd()
{
    return 0;
}
