// PlatformUserClipboard.cpp - the clipboard: OpenClipboard, CloseClipboard, EmptyClipboard,
// IsClipboardFormatAvailable, GetClipboardData, SetClipboardData.
//
// CF_UNICODETEXT is SDL's clipboard text (UTF-8), converted on the way in and out; without SDL
// video, and for every other format, the clipboard is the process's own. Blocks handed to
// SetClipboardData belong to the clipboard, which frees them when it is emptied; blocks that
// GetClipboardData returns stay the clipboard's too.

#include "PlatformUnicode.h"
#include "PlatformUserInternal.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <map>

namespace
{
// One state for the whole process, guarded by UserState().Lock. The map owns its handles, so an
// entry must be freed before it is erased or overwritten.
struct CLIPBOARD_STATE
{
    DWORD OpenBy = 0; // thread id, 0 while closed
    std::map<UINT, HGLOBAL> Formats;
};

CLIPBOARD_STATE& Clipboard()
{
    static CLIPBOARD_STATE state;
    return state;
}

// The lock must be held. A closed clipboard has owner 0, which is no thread's id, so the test
// fails then too.
bool OpenByCaller()
{
    return Clipboard().OpenBy == GetCurrentThreadId();
}

// Frees and forgets the block of one format; a format that is not present is left alone. Callers
// run it before storing a new block, since assigning over the entry would leak the old one.
void Drop(UINT format)
{
    auto& formats = Clipboard().Formats;
    auto found = formats.find(format);
    if (found == formats.end())
        return;
    GlobalFree(found->second);
    formats.erase(found);
}

// The UTF-16 text of a CF_UNICODETEXT block, up to its terminator or its end.
bool BlockText(HGLOBAL block, std::u16string& text)
{
    const SIZE_T bytes = GlobalSize(block);
    auto* data = static_cast<const char16_t*>(GlobalLock(block));
    if (data == nullptr)
        return false;
    // The block may be larger than its text and need not hold a terminator, so the scan is bounded
    // by whole units: 7 bytes allow 3.
    const size_t units = bytes / sizeof(char16_t);
    size_t length = 0;
    while (length < units && data[length] != 0)
        length++;
    text.assign(data, length);
    GlobalUnlock(block);
    return true;
}

// Returns a new block that the caller owns, terminator included: three units of text take 8 bytes.
// Null means the allocation failed.
HGLOBAL TextBlock(const std::u16string& text)
{
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, (text.size() + 1) * sizeof(char16_t));
    if (block == nullptr)
        return nullptr;
    auto* data = static_cast<char16_t*>(GlobalLock(block));
    std::memcpy(data, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    GlobalUnlock(block);
    return block;
}
} // namespace

// Empties the process's own formats and closes the clipboard whichever thread has it open. SDL's
// text is not touched.
void UserClipboardReset()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    for (auto& entry : Clipboard().Formats)
        GlobalFree(entry.second);
    Clipboard().Formats.clear();
    Clipboard().OpenBy = 0;
}

// Opening again from the same thread succeeds but is not counted, so a single CloseClipboard
// releases it. Another thread is refused until then.
BOOL WINAPI OpenClipboard(HWND)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    CLIPBOARD_STATE& state = Clipboard();
    if (state.OpenBy != 0 && state.OpenBy != GetCurrentThreadId())
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    state.OpenBy = GetCurrentThreadId();
    return TRUE;
}

BOOL WINAPI CloseClipboard()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    if (!OpenByCaller())
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    Clipboard().OpenBy = 0;
    return TRUE;
}

BOOL WINAPI EmptyClipboard()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    if (!OpenByCaller())
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    for (auto& entry : Clipboard().Formats)
        GlobalFree(entry.second);
    Clipboard().Formats.clear();
    if (UserSdlThread())
        SDL_SetClipboardText("");
    return TRUE;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format)
{
    // This query does not need the clipboard to be open. On the SDL thread SDL alone answers for
    // text, because another program may have changed it since the map was filled.
    if (format == CF_UNICODETEXT && UserSdlThread())
        return SDL_HasClipboardText() ? TRUE : FALSE;
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    return Clipboard().Formats.count(format) ? TRUE : FALSE;
}

HANDLE WINAPI GetClipboardData(UINT format)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    if (!OpenByCaller())
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (format == CF_UNICODETEXT && UserSdlThread())
    {
        if (!SDL_HasClipboardText())
            return nullptr;
        char* utf8 = SDL_GetClipboardText();
        if (utf8 == nullptr)
            return nullptr;
        std::u16string text;
        PlatformUtf8ToUtf16(utf8, std::strlen(utf8), text);
        SDL_free(utf8);
        HGLOBAL block = TextBlock(text);
        // The new block is complete before the old one is dropped, so a failed allocation leaves
        // the stored entry as it was. After success the handle from an earlier call is freed and
        // must no longer be used.
        if (block == nullptr)
            return nullptr;
        Drop(CF_UNICODETEXT);
        Clipboard().Formats[CF_UNICODETEXT] = block;
        return block;
    }
    auto found = Clipboard().Formats.find(format);
    return found != Clipboard().Formats.end() ? found->second : nullptr;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE data)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    if (!OpenByCaller())
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    // Ownership passes only on success. After this or a later null return the block still belongs
    // to the caller.
    if (data == nullptr || GlobalSize(data) == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (format == CF_UNICODETEXT && UserSdlThread())
    {
        std::u16string text;
        // Reading and converting come before Drop, so an unreadable block leaves the stored one in
        // place. The text ends at its first null, so c_str() hands SDL all of it.
        if (!BlockText(data, text))
            return nullptr;
        std::string utf8;
        PlatformUtf16ToUtf8(text.data(), text.size(), utf8);
        SDL_SetClipboardText(utf8.c_str());
    }
    Drop(format);
    Clipboard().Formats[format] = data;
    return data;
}
