// PlatformProcessPaths.cpp - the folders and files the process itself is told about: the
// temporary folder and the executable's path.

#include "PlatformErrors.h"
#include "PlatformPath.h"
#include "Win32Kernel.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

DWORD WINAPI GetTempPathW(DWORD bufferUnits, LPWSTR buffer)
{
    // The host's own setting for temporary files, as the platform takes TMP / TEMP.
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || folder[0] != '/')
        folder = "/tmp";
    std::u16string path;
    if (PlatformHostToPath(folder, path) != 0)
        return 0;
    if (path.back() != u'\\')
        path += u'\\';
    return PlatformCopyOut(path, buffer, bufferUnits);
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD units)
{
    if (module != nullptr && module != GetModuleHandleW(nullptr))
    {
        // The stand-in modules live inside the program and have no file of their own.
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char executable[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length <= 0)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    executable[length] = 0;
    std::u16string path;
    if (PlatformHostToPath(executable, path) != 0)
        return 0;
    if (buffer == nullptr || units == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Too small a buffer gets the name cut to fit, terminated, and the buffer's size back.
    if (path.size() + 1 > units)
    {
        std::char_traits<char16_t>::copy(buffer, path.c_str(), units - 1);
        buffer[units - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return units;
    }
    std::char_traits<char16_t>::copy(buffer, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
