// PlatformVersion.cpp - the version the platform reports: 10.0 build 19045 to RtlGetVersion and
// VerifyVersionInfoW, 6.2 build 9200 to GetVersionExW (as for a program without a compatibility
// manifest). PlatformTestSetVersion puts another version behind all three.

#include "PlatformErrors.h"
#include "PlatformTestState.h"
#include "Win32Kernel.h"

#include <cstring>

namespace
{
// Answers version queries from one of two sources, the true version or the compatibility one, and
// a version set by a test replaces both. The two getters check the caller's structure size and
// then share one routine that fills it. VerifyVersionInfoW instead compares the caller's numbers
// under a condition mask that VerSetConditionMask builds up, three bits for each field. Packing
// and unpacking of that mask must agree on CONDITION_BITS.
constexpr LONG STATUS_SUCCESS = 0;
constexpr LONG STATUS_INVALID_PARAMETER = static_cast<LONG>(0xC000000Du);
constexpr int CONDITION_BITS = 3;
constexpr BYTE VER_NT_WORKSTATION = 1;

struct VERSION
{
    DWORD Major, Minor, Build, Platform;
};

VERSION TrueVersion()
{
    PLATFORM_TEST_STATE& state = PlatformTestState();
    if (state.VersionSet.load())
        return VERSION{state.VersionMajor.load(), state.VersionMinor.load(), state.VersionBuild.load(),
                       state.VersionPlatform.load()};
    return VERSION{10, 0, 19045, VER_PLATFORM_WIN32_NT};
}

VERSION ReportedVersion()
{
    if (PlatformTestState().VersionSet.load())
        return TrueVersion();
    return VERSION{6, 2, 9200, VER_PLATFORM_WIN32_NT};
}

bool ValidSize(DWORD size)
{
    // Fill relies on this check, because the size the caller states decides how much of the
    // structure is written.
    return size == sizeof(OSVERSIONINFOW) || size == sizeof(OSVERSIONINFOEXW);
}

void Fill(OSVERSIONINFOW* info, const VERSION& version)
{
    DWORD size = info->dwOSVersionInfoSize;
    info->dwMajorVersion = version.Major;
    info->dwMinorVersion = version.Minor;
    info->dwBuildNumber = version.Build;
    info->dwPlatformId = version.Platform;
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    // The shorter structure ends before these fields, so writing them for it would run past the
    // caller's memory. The cast works because the extended structure begins with the same members.
    if (size == sizeof(OSVERSIONINFOEXW))
    {
        OSVERSIONINFOEXW* ex = reinterpret_cast<OSVERSIONINFOEXW*>(info);
        ex->wServicePackMajor = 0;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0x100; // VER_SUITE_SINGLEUSERTS, as a desktop edition reports
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
}

// Finds the position of typeBit and reads the three bits kept for it: VER_MAJORVERSION is 2, so
// index stops at 1 and bits 3 to 5 are returned. typeBit must not be zero, since the loop ends
// only on a set bit.
BYTE ConditionOf(ULONGLONG conditionMask, DWORD typeBit)
{
    int index = 0;
    while ((typeBit >> index) != 1)
        index++;
    return static_cast<BYTE>((conditionMask >> (index * CONDITION_BITS)) & 7);
}

bool Compare(DWORD actual, DWORD wanted, BYTE condition)
{
    switch (condition)
    {
        case VER_EQUAL:
            return actual == wanted;
        case VER_GREATER:
            return actual > wanted;
        case VER_GREATER_EQUAL:
            return actual >= wanted;
        case VER_LESS:
            return actual < wanted;
        case VER_LESS_EQUAL:
            return actual <= wanted;
        default:
            return false;
    }
}
} // namespace

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info)
{
    if (info == nullptr || !ValidSize(info->dwOSVersionInfoSize))
        return PlatformFail(ERROR_INSUFFICIENT_BUFFER);
    Fill(info, ReportedVersion());
    return TRUE;
}

LONG WINAPI RtlGetVersion(RTL_OSVERSIONINFOW* info)
{
    if (info == nullptr || !ValidSize(info->dwOSVersionInfoSize))
        return STATUS_INVALID_PARAMETER;
    Fill(info, TrueVersion());
    return STATUS_SUCCESS;
}

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition)
{
    if (typeMask == 0 || condition == 0)
        return conditionMask;
    condition &= 7;
    for (int index = 0; index < 8; index++)
        if (typeMask & (1u << index))
        {
            int shift = index * CONDITION_BITS;
            // The old condition is cleared first, so a later call for the same field replaces it
            // instead of mixing bits. VER_GREATER_EQUAL (3) for VER_MAJORVERSION (2) puts 3 << 3 =
            // 24 into an empty mask.
            conditionMask = (conditionMask & ~(ULONGLONG(7) << shift)) | (ULONGLONG(condition) << shift);
        }
    return conditionMask;
}

BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, ULONGLONG conditionMask)
{
    const DWORD known = VER_MINORVERSION | VER_MAJORVERSION | VER_BUILDNUMBER | VER_PLATFORMID |
                        VER_SERVICEPACKMINOR | VER_SERVICEPACKMAJOR;
    // Product type and suite bits are outside the known set, so a request that tests them is
    // refused, not ignored.
    if (info == nullptr || typeMask == 0 || conditionMask == 0 || (typeMask & ~known) != 0)
        return PlatformFail(ERROR_INVALID_PARAMETER);
    VERSION version = TrueVersion();

    // Major, minor and service-pack numbers form one version, compared in that order under the
    // condition given for the most significant part tested: 10.0 >= 6.2 holds although 0 < 2.
    struct PART
    {
        DWORD Bit, Actual, Wanted;
    } parts[] = {{VER_MAJORVERSION, version.Major, info->dwMajorVersion},
                 {VER_MINORVERSION, version.Minor, info->dwMinorVersion},
                 {VER_SERVICEPACKMAJOR, 0, info->wServicePackMajor},
                 {VER_SERVICEPACKMINOR, 0, info->wServicePackMinor}};
    bool matches = true;
    BYTE condition = 0;
    for (const PART& part : parts)
    {
        if ((typeMask & part.Bit) == 0)
            continue;
        if (condition == 0)
            condition = ConditionOf(conditionMask, part.Bit);
        // The first differing part settles the version. Against a wanted 10.1 under
        // VER_GREATER_EQUAL the majors are equal and the minors give 0 >= 1, so the match fails.
        if (part.Actual != part.Wanted)
        {
            matches = Compare(part.Actual, part.Wanted, condition);
            condition = 0xFF; // decided
            break;
        }
    }
    // Without a differing part, only the conditions that include equality hold: 10.0 is not
    // VER_GREATER than 10.0.
    if (condition != 0 && condition != 0xFF)
        matches = condition == VER_EQUAL || condition == VER_GREATER_EQUAL || condition == VER_LESS_EQUAL;
    // The build is tested on its own, not as a lower part of the version: asking for at least 6.2
    // and build 20000 fails on 10.0 build 19045.
    if (matches && (typeMask & VER_BUILDNUMBER))
        matches = Compare(version.Build, info->dwBuildNumber, ConditionOf(conditionMask, VER_BUILDNUMBER));
    if (matches && (typeMask & VER_PLATFORMID))
        matches = Compare(version.Platform, info->dwPlatformId, ConditionOf(conditionMask, VER_PLATFORMID));
    if (!matches)
        return PlatformFail(ERROR_OLD_WIN_VERSION);
    return TRUE;
}
