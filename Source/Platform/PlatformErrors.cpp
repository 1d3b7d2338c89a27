// PlatformErrors.cpp - GetLastError / SetLastError (one value per thread) and the errno mapping.

#include "PlatformErrors.h"
#include "Win32Kernel.h"

#include <cerrno>

namespace
{
// Keeps a last-error value per thread and turns host errno values into platform error numbers. A
// failing call hands its errno or an error number to one of the two fail helpers, which store it
// through SetLastError and return FALSE, so the caller can return their result directly.
// GetLastError then reads the value on the same thread.
thread_local DWORD t_LastError = ERROR_SUCCESS;
}

DWORD WINAPI GetLastError()
{
    return t_LastError;
}

void WINAPI SetLastError(DWORD error)
{
    t_LastError = error;
}

DWORD PlatformErrorFromErrno(int error)
{
    switch (error)
    {
        case 0:
            return ERROR_SUCCESS;
        // ENOENT cannot tell a missing file from a missing folder; callers that know the path use
        // PlatformErrorForPath, which looks at the folder.
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EBUSY:
            return ERROR_BUSY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EFAULT:
            return ERROR_NOACCESS;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ENOSYS:
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        case EAGAIN:
            return ERROR_NOT_ENOUGH_MEMORY;
        // An errno without a case of its own still yields an error, so a failure is not stored as
        // ERROR_SUCCESS.
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

BOOL PlatformFailWithErrno(int error)
{
    SetLastError(PlatformErrorFromErrno(error));
    return FALSE;
}

BOOL PlatformFail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}
