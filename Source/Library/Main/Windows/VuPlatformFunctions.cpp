// VuPlatformFunctions.cpp - loads the platform libraries of PLATFORM_FUNCTIONS by name.

#include "VuPlatformFunctions.h"

#include <cstddef>

// Loads system libraries at run time and fills g_PlatformFunctions with their handles and entry
// points, so that a library or function absent from the running Windows leaves a null pointer
// instead of stopping the program from starting. Constant tables pair each library and export name
// with the byte offset of its field in the structure. LoadPlatformFunctions and
// UnloadPlatformFunctions walk these tables and reach the fields through ModuleHandle and
// EntryPoint. Callers test a pointer before use where the function may be missing.
PLATFORM_FUNCTIONS g_PlatformFunctions;

namespace
{
// Ties one export to the field that receives its address.
struct ENTRY_SLOT
{
    const char* Name;
    size_t Offset; // of the entry-point field in PLATFORM_FUNCTIONS
};

// Describes one library: the name to load, the field for its handle, and its exports. Entries
// points at one of the constant arrays below, which is not owned or copied.
struct MODULE_SLOT
{
    const char16_t* Name;
    size_t HandleOffset;
    const ENTRY_SLOT* Entries;
    int EntryCount;
};

// The one argument serves as both export name and field name, so the two must be spelled alike.
// ENTRY(ntohs) gives the text "ntohs" and the offset of the field ntohs; a name without a field
// does not compile.
#define ENTRY(name)                                                                                          \
    {                                                                                                        \
#name, offsetof(PLATFORM_FUNCTIONS, name)                                                            \
    }
// The count comes from the array's own size, so `entries` must be a real array and not a pointer.
// DwmapiEntries yields 2, and a new ENTRY is counted without further edits.
#define MODULE(name, field, entries)                                                                         \
    {                                                                                                        \
        name, offsetof(PLATFORM_FUNCTIONS, field), entries,                                                  \
            static_cast<int>(sizeof(entries) / sizeof(entries[0]))                                           \
    }

// Names are looked up only in the library whose MODULE line lists the table, so an entry has to
// stand in the table of the DLL that exports it.
const ENTRY_SLOT Ws2Entries[] = {ENTRY(WSAGetLastError),
                                 ENTRY(WSAStartup),
                                 ENTRY(WSACleanup),
                                 ENTRY(WSAAsyncSelect),
                                 ENTRY(getaddrinfo),
                                 ENTRY(gethostbyaddr),
                                 ENTRY(gethostbyname),
                                 ENTRY(gethostname),
                                 ENTRY(ntohs),
                                 ENTRY(htons),
                                 ENTRY(connect),
                                 ENTRY(socket),
                                 ENTRY(send),
                                 ENTRY(sendto),
                                 ENTRY(recvfrom),
                                 ENTRY(accept),
                                 ENTRY(closesocket),
                                 ENTRY(shutdown),
                                 ENTRY(listen),
                                 ENTRY(bind),
                                 ENTRY(inet_addr),
                                 ENTRY(recv),
                                 ENTRY(setsockopt)};
// The W suffix has to be written out: GetProcAddress matches the exact export name and knows
// nothing of the header macros that choose between the A and W forms.
const ENTRY_SLOT ImmEntries[] = {ENTRY(ImmGetContext),
                                 ENTRY(ImmReleaseContext),
                                 ENTRY(ImmGetOpenStatus),
                                 ENTRY(ImmGetConversionStatus),
                                 ENTRY(ImmNotifyIME),
                                 ENTRY(ImmSetOpenStatus),
                                 ENTRY(ImmGetCandidateListW),
                                 ENTRY(ImmGetCandidateListCountW),
                                 ENTRY(ImmGetCompositionStringW),
                                 ENTRY(ImmSetCompositionStringW)};
const ENTRY_SLOT WinmmEntries[] = {ENTRY(timeSetEvent),  ENTRY(timeKillEvent),  ENTRY(timeBeginPeriod),
                                   ENTRY(timeEndPeriod), ENTRY(timeGetTime),    ENTRY(timeGetDevCaps),
                                   ENTRY(joyGetPosEx),   ENTRY(joyGetDevCapsW), ENTRY(mciSendCommandW)};
// kernel32.dll is already mapped in every process, so loading it only adds a reference, which the
// unload gives back.
const ENTRY_SLOT Kernel32Entries[] = {ENTRY(GetModuleHandleW), ENTRY(VerifyVersionInfoW),
                                      ENTRY(VerSetConditionMask)};
const ENTRY_SLOT Ole32Entries[] = {ENTRY(CoCreateInstance),      ENTRY(CoTaskMemAlloc),
                                   ENTRY(CoTaskMemFree),         ENTRY(CoInitializeEx),
                                   ENTRY(CoFreeUnusedLibraries), ENTRY(CoUninitialize)};
const ENTRY_SLOT OleautEntries[] = {ENTRY(SysFreeString)};
const ENTRY_SLOT ComctlEntries[] = {ENTRY(InitCommonControls)};
// The touch functions need Windows 7 and the shutdown-reason functions Windows Vista; on older
// systems these fields stay null while the rest of the table is filled.
const ENTRY_SLOT User32Entries[] = {ENTRY(WINNLSEnableIME),
                                    ENTRY(UpdateLayeredWindow),
                                    ENTRY(CreateWindowExW),
                                    ENTRY(EnumDisplayDevicesW),
                                    ENTRY(ShutdownBlockReasonCreate),
                                    ENTRY(ShutdownBlockReasonDestroy),
                                    ENTRY(SetTimer),
                                    ENTRY(CloseTouchInputHandle),
                                    ENTRY(GetTouchInputInfo),
                                    ENTRY(IsTouchWindow),
                                    ENTRY(RegisterTouchWindow),
                                    ENTRY(UnregisterTouchWindow)};
const ENTRY_SLOT Gdi32Entries[] = {ENTRY(AddFontMemResourceEx), ENTRY(RemoveFontMemResourceEx),
                                   ENTRY(GetFontUnicodeRanges)};
// RtlGetVersion is what DetectOsVersion prefers when the documented version call may not tell the
// whole truth.
const ENTRY_SLOT NtdllEntries[] = {ENTRY(RtlGetVersion)};
// Media Foundation is not present on every Windows installation. When the DLL does not load, its
// handle and all fields of this table remain null.
const ENTRY_SLOT MfplatEntries[] = {ENTRY(MFStartup),          ENTRY(MFShutdown),
                                    ENTRY(MFCreateMediaType),  ENTRY(MFCreateWaveFormatExFromMFMediaType),
                                    ENTRY(MFCreateAttributes), ENTRY(MFCreateAsyncResult),
                                    ENTRY(MFInvokeCallback)};
const ENTRY_SLOT MfreadwriteEntries[] = {ENTRY(MFCreateSourceReaderFromURL),
                                         ENTRY(MFCreateSourceReaderFromByteStream)};
const ENTRY_SLOT PropsysEntries[] = {ENTRY(PropVariantToInt64)};
const ENTRY_SLOT DwmapiEntries[] = {ENTRY(DwmEnableComposition), ENTRY(DwmGetWindowAttribute)};

// In loading order.
const MODULE_SLOT Modules[] = {
    MODULE(u"ws2_32.dll", Ws2_32, Ws2Entries),
    MODULE(u"Imm32.dll", Imm32, ImmEntries),
    MODULE(u"winmm.dll", Winmm, WinmmEntries),
    MODULE(u"kernel32.dll", Kernel32, Kernel32Entries),
    MODULE(u"ole32.dll", Ole32, Ole32Entries),
    MODULE(u"oleaut32.dll", Oleaut32, OleautEntries),
    MODULE(u"comctl32.dll", Comctl32, ComctlEntries),
    MODULE(u"User32.dll", User32, User32Entries),
    MODULE(u"gdi32.dll", Gdi32, Gdi32Entries),
    MODULE(u"ntdll.dll", Ntdll, NtdllEntries),
    MODULE(u"Mfplat.dll", Mfplat, MfplatEntries),
    MODULE(u"Mfreadwrite.dll", Mfreadwrite, MfreadwriteEntries),
    MODULE(u"Propsys.dll", Propsys, PropsysEntries),
    MODULE(u"dwmapi.dll", Dwmapi, DwmapiEntries),
};

// Unloading order.
const int UnloadOrder[] = {13, 7, 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
// Only the lengths are compared. The numbers are indices into Modules and must remain a
// permutation of 0 to 13: 13 is dwmapi.dll and 7 is User32.dll, which are unloaded first.
// Inserting a module in the middle of Modules shifts the indices after it, and this check would
// not notice.
static_assert(sizeof(UnloadOrder) / sizeof(UnloadOrder[0]) == sizeof(Modules) / sizeof(Modules[0]));

// Returns the handle field itself by reference, found by adding the stored byte offset to the
// start of g_PlatformFunctions, so callers can both test and set it.
HMODULE& ModuleHandle(const MODULE_SLOT& module)
{
    return *reinterpret_cast<HMODULE*>(reinterpret_cast<char*>(&g_PlatformFunctions) + module.HandleOffset);
}

// Treats a typed function pointer field as a void pointer. This relies on both having the same
// size and representation, which holds on Windows.
void*& EntryPoint(const ENTRY_SLOT& entry)
{
    return *reinterpret_cast<void**>(reinterpret_cast<char*>(&g_PlatformFunctions) + entry.Offset);
}
} // namespace

// Can be called again at any time: libraries that already have a handle are skipped, and those
// that failed before are tried once more. CurrentMilliseconds and CurrentMicroseconds depend on
// this when winmm.dll is not loaded yet. A missing library is not an error, so the result is 0 in
// every case.
int LoadPlatformFunctions()
{
    for (const MODULE_SLOT& module : Modules)
    {
        HMODULE& handle = ModuleHandle(module);
        if (handle != nullptr)
            continue;
        handle = LoadLibraryW(module.Name);
        if (handle == nullptr)
            continue;
        // A missing export stores null for that one field and the others are still resolved.
        for (int i = 0; i < module.EntryCount; i++)
            EntryPoint(module.Entries[i]) =
                reinterpret_cast<void*>(GetProcAddress(handle, module.Entries[i].Name));
    }
    return 0;
}

// Follows UnloadOrder rather than the loading order and skips libraries that never loaded.
int UnloadPlatformFunctions()
{
    for (int index : UnloadOrder)
    {
        const MODULE_SLOT& module = Modules[index];
        HMODULE& handle = ModuleHandle(module);
        if (handle == nullptr)
            continue;
        FreeLibrary(handle);
        // Clearing the handle lets a later LoadPlatformFunctions load the library again, and
        // clearing the entries keeps callers from jumping into unmapped code.
        handle = nullptr;
        for (int i = 0; i < module.EntryCount; i++)
            EntryPoint(module.Entries[i]) = nullptr;
    }
    return 0;
}
