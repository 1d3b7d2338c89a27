// Sound: not built yet.
#include "VuStubs.h"
#include "VuLibrary.h"

// Each function does nothing and returns 0, whatever the order of calls.
int SoundConverterStart()
{
    return 0;
}

int SoundConverterEnd()
{
    return 0;
}

int SoundStart()
{
    return 0;
}

int SoundEnd()
{
    return 0;
}

int MidiStop()
{
    return 0;
}
