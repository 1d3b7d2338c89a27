// Win32.h - everything of the platform interface the library's Windows halves call.
#pragma once

#include "Win32Types.h"
#include "Win32Kernel.h"
#include "Win32Ole.h"
#include "Win32Gdi.h"
#include "Win32User.h"
#include "Win32Imm.h"
