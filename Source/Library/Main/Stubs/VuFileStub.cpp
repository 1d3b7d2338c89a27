// File layer: not built yet. The current directory is saved and restored through the platform
// directly.
#include "VuStubs.h"
#include "VuLibrary.h"

namespace
{
// Keeps the process's current directory in one static buffer for a later restore; a second save
// replaces the first.
char16_t g_SavedDirectory[1536];
int g_DirectorySaved = 0;
} // namespace

int FileFunctionsInstallDefault()
{
    return 0;
}

int FileSaveCurrentDirectory()
{
    DWORD length = GetCurrentDirectoryW(sizeof(g_SavedDirectory) / sizeof(g_SavedDirectory[0]), g_SavedDirectory);
    // When the buffer is too small the call returns the size needed, so 1536 or more counts as not
    // saved and the restore does nothing.
    g_DirectorySaved = length > 0 && length < sizeof(g_SavedDirectory) / sizeof(g_SavedDirectory[0]);
    return 0;
}

int FileRestoreCurrentDirectory()
{
    if (g_DirectorySaved)
        SetCurrentDirectoryW(g_SavedDirectory);
    return 0;
}

int FileGetCurrentDirectory(char16_t* buffer, int bufferBytes)
{
    DWORD units = static_cast<DWORD>(bufferBytes / 2);
    DWORD length = GetCurrentDirectoryW(units, buffer);
    if (length == 0 || length >= units)
    {
        // A buffer of zero units has no room even for the terminator.
        if (units > 0)
            buffer[0] = 0;
        return -1;
    }
    return 0;
}
