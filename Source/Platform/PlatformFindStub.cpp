// PlatformFindStub.cpp - directory listing is not offered yet: every find reports that nothing
// matched. (The finding of files replaces this file.)

#include "PlatformErrors.h"
#include "Win32Kernel.h"

HANDLE WINAPI FindFirstFileW(LPCWSTR, LPWIN32_FIND_DATAW)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI FindNextFileW(HANDLE, LPWIN32_FIND_DATAW)
{
    return PlatformFail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI FindClose(HANDLE)
{
    return PlatformFail(ERROR_INVALID_HANDLE);
}
