// PlatformErrors.h - the thread's last-error value and the translation of host errno values into
// the platform's error numbers, shared by every stand-in.
#pragma once

#include "Win32Types.h"

// Error numbers the stand-ins report beyond those of Win32Types.h.
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_NOT_READY 21u
#define ERROR_BAD_LENGTH 24u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_NOT_SAME_DEVICE 17u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_NAME 123u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BUSY 170u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_NOACCESS 998u
#define ERROR_OLD_WIN_VERSION 1150u
#define ERROR_TIMEOUT 1460u

// The platform's error number for a host errno value.
DWORD PlatformErrorFromErrno(int error);
// Sets the last error from errno (or from `error`) and returns FALSE, for one-line failure exits.
BOOL PlatformFailWithErrno(int error);
BOOL PlatformFail(DWORD error);
