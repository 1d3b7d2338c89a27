// PlatformSdlKeys.h - the keys as SDL names them and as the platform does: virtual keys and
// scan codes (set 1; the extended flag marks the E0-prefixed keys). The input stand-ins use the
// same mapping, so a key reads the same through every path.
#pragma once

#include "Win32Types.h"

// 0 for a key the platform has no virtual key for.
int PlatformSdlScancodeToVirtualKey(int sdlScancode);
// 0 for an unknown key. DirectInput's key code is the scan code, plus 0x80 when extended.
int PlatformSdlScancodeToScanCode(int sdlScancode, bool* extended);
// The SDL scancode of a virtual key (the left one of a pair), 0 when none.
int PlatformVirtualKeyToSdlScancode(int virtualKey);
