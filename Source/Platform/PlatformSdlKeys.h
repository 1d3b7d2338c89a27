// PlatformSdlKeys.h - the keys as SDL names them and as the platform does: virtual keys and
// scan codes (set 1; the extended flag marks the E0-prefixed keys). The input stand-ins use the
// same mapping, so a key reads the same through every path.
#pragma once

#include "Win32Types.h"

struct tagMSG;

// 0 for a key the platform has no virtual key for.
int PlatformSdlScancodeToVirtualKey(int sdlScancode);
// 0 for an unknown key. PlatformScanCodeToDirectInputKey gives DirectInput's key code.
int PlatformSdlScancodeToScanCode(int sdlScancode, bool* extended);
// The SDL scancode of a virtual key (the left one of a pair), 0 when none.
int PlatformVirtualKeyToSdlScancode(int virtualKey);

// DirectInput's key code of a scan code: the scan code, plus 0x80 when extended - except that
// NumLock (0x45 extended) and Pause (0x45) trade places, as DirectInput names them. 0 for none.
int PlatformScanCodeToDirectInputKey(int scanCode, bool extended);
// The keys by DirectInput key code (bit 7 set while down), moving with the key table.
void PlatformSdlKeysDirectInputState(BYTE keys[256]);
// Sees every message as it leaves the queue, after the key tables moved (DirectInput's buffered
// data and change events). One listener; null removes it.
typedef void (*PLATFORM_MESSAGE_TAKEN_LISTENER)(const tagMSG& message);
void PlatformSdlKeysSetListener(PLATFORM_MESSAGE_TAKEN_LISTENER listener);
