// PlatformCurrentDirectory.cpp - the process's current directory in the platform's drive form.

#include "PlatformErrors.h"
#include "PlatformPath.h"
#include "Win32Kernel.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

DWORD WINAPI GetCurrentDirectoryW(DWORD bufferUnits, LPWSTR buffer)
{
    std::u16string current;
    // Failure returns 0, the value Windows callers test for.
    if (PlatformCurrentDirectory(current) != 0)
        return 0;
    return PlatformCopyOut(current, buffer, bufferUnits);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path)
{
    std::u16string full;
    std::string host;
    // Both forms are needed: the drive form is noted at the end, the host path goes to stat and
    // chdir.
    if (PlatformFullPath(path, PLATFORM_RESOLVE_EXISTING, full) != 0 ||
        ResolveHostPath(full.c_str(), PLATFORM_RESOLVE_EXISTING, host) != 0)
        return FALSE;
    struct stat info;
    if (stat(host.c_str(), &info) != 0)
        return PlatformFail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : PlatformErrorFromErrno(errno));
    // Checked before chdir so that a plain file reports ERROR_DIRECTORY.
    if (!S_ISDIR(info.st_mode))
        return PlatformFail(ERROR_DIRECTORY);
    if (chdir(host.c_str()) != 0)
        return PlatformFailWithErrno(errno);
    // Noted only after chdir succeeds, so a failed call leaves the recorded directory unchanged.
    PlatformNoteCurrentDirectory(full);
    return TRUE;
}
