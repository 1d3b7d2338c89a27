// PlatformErrors.h - the thread's last-error value and the translation of host errno values into
// the platform's error numbers, shared by every stand-in.
#pragma once

#include "Win32Types.h"

// The platform's error number for a host errno value.
DWORD PlatformErrorFromErrno(int error);
// Sets the last error from errno (or from `error`) and returns FALSE, for one-line failure exits.
BOOL PlatformFailWithErrno(int error);
BOOL PlatformFail(DWORD error);
