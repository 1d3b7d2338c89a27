// VuClipboard.cpp - clipboard text (CF_UNICODETEXT), the files dropped on the window, and the
// menu items chosen since the application last asked.
//
// The clipboard's data belongs to another program: its block is read only up to its own size,
// whether or not a terminator comes first, and every copy out is bounded by the caller's
// capacity.

#include "VuWindow.h"
#include "VuApiText.h"
#include "VuChar.h"
#include "VuMemory.h"

#include <climits>
#include <cstring>

namespace
{
int WideLength(const char16_t* text)
{
    int length = 0;
    while (text[length] != 0 && length < INT_MAX - 1)
        length++;
    return length;
}

// Copies text into buffer (capacity units): the size needed with a null buffer, else 0.
int CopyOut(const char16_t* text, int length, char16_t* buffer, int capacity)
{
    if (buffer == nullptr)
        return length + 1;
    if (capacity <= 0)
        return -1;
    int copied = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(buffer, text, static_cast<size_t>(copied) * sizeof(char16_t));
    buffer[copied] = 0;
    return 0;
}

// The same into the API code set (capacity bytes).
int CopyOutApi(const char16_t* text, char* buffer, int capacity)
{
    if (buffer == nullptr)
        return ConvertString(text, GetInternalCodeSet(), nullptr, INT_MAX, GetApiCodeSet());
    if (capacity <= 0)
        return -1;
    return WideToApiString(text, buffer, capacity) > 0 ? 0 : -1;
}

// Runs `use` on the clipboard's text (a terminated copy); -1 when there is none.
template <typename USE> int WithClipboardText(USE use)
{
    if (!OpenClipboard(g_Window.Window))
        return -1;
    int result = -1;
    HANDLE data = IsClipboardFormatAvailable(CF_UNICODETEXT) ? GetClipboardData(CF_UNICODETEXT) : nullptr;
    const char16_t* text = data ? static_cast<const char16_t*>(GlobalLock(data)) : nullptr;
    if (text)
    {
        SIZE_T units = GlobalSize(data) / sizeof(char16_t);
        if (units > static_cast<SIZE_T>(INT_MAX - 1))
            units = INT_MAX - 1;
        size_t length = 0;
        while (length < units && text[length] != 0)
            length++;
        char16_t* copy = static_cast<char16_t*>(VU_ALLOC((length + 1) * sizeof(char16_t)));
        if (copy)
        {
            std::memcpy(copy, text, length * sizeof(char16_t));
            copy[length] = 0;
            result = use(copy, static_cast<int>(length));
            VU_FREE(copy);
        }
        GlobalUnlock(data);
    }
    CloseClipboard();
    return result;
}

const char16_t* DroppedFile(int index)
{
    if (index < 0 || index >= g_Window.DroppedFileCount)
        return nullptr;
    return g_Window.DroppedFiles[index];
}
} // namespace

// ==== Clipboard =================================================================================

int GetClipboardTextW(VU_WCHAR* buffer, int capacity)
{
    return WithClipboardText([&](const char16_t* text, int length)
                             { return CopyOut(text, length, VuFromApi(buffer), capacity); });
}

int GetClipboardText(char* buffer, int capacity)
{
    return WithClipboardText([&](const char16_t* text, int) { return CopyOutApi(text, buffer, capacity); });
}

int SetClipboardTextW(const VU_WCHAR* apiText)
{
    const char16_t* text = VuFromApi(apiText);
    if (text == nullptr)
        return -1;
    size_t bytes = (static_cast<size_t>(WideLength(text)) + 1) * sizeof(char16_t);
    HGLOBAL memory = GlobalAlloc(GMEM_FIXED, bytes);
    if (memory == nullptr)
        return -1;
    void* target = GlobalLock(memory);
    if (target == nullptr)
    {
        GlobalFree(memory);
        return -1;
    }
    std::memcpy(target, text, bytes);
    GlobalUnlock(memory);
    if (!OpenClipboard(g_Window.Window))
    {
        GlobalFree(memory);
        return -1;
    }
    EmptyClipboard();
    // The clipboard owns the block once it took it.
    bool taken = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    if (!taken)
    {
        GlobalFree(memory);
        return -1;
    }
    return 0;
}

int SetClipboardText(const char* text)
{
    API_STRING_TO_WIDE(wideText, text);
    if (wideText.Failed() || wideText.Get() == nullptr)
        return -1;
    return SetClipboardTextW(VuToApi(wideText.Get()));
}

// ==== Dropped files =============================================================================

void WindowClearDroppedFiles()
{
    for (int i = 0; i < g_Window.DroppedFileCount; i++)
    {
        VU_FREE(g_Window.DroppedFiles[i]);
        g_Window.DroppedFiles[i] = nullptr;
    }
    g_Window.DroppedFileCount = 0;
}

int SetDropFilesEnabled(int flag)
{
    g_Window.Settings.DropFilesEnabled = flag ? 1 : 0;
    if (g_Window.Window)
        DragAcceptFiles(g_Window.Window, flag ? TRUE : FALSE);
    return 0;
}

int GetDroppedFileCount()
{
    return g_Window.DroppedFileCount;
}

int GetDroppedFileW(int index, VU_WCHAR* buffer, int capacity)
{
    const char16_t* path = DroppedFile(index);
    if (path == nullptr)
        return -1;
    return CopyOut(path, WideLength(path), VuFromApi(buffer), capacity);
}

int GetDroppedFile(int index, char* buffer, int capacity)
{
    const char16_t* path = DroppedFile(index);
    if (path == nullptr)
        return -1;
    return CopyOutApi(path, buffer, capacity);
}

int ClearDroppedFiles()
{
    WindowClearDroppedFiles();
    return 0;
}

// ==== Chosen menu items =========================================================================

int GetSelectedMenuItemCount()
{
    return g_Window.SelectedMenuItemCount;
}

int GetSelectedMenuItem(int index)
{
    if (index < 0 || index >= g_Window.SelectedMenuItemCount)
        return -1;
    return g_Window.SelectedMenuItems[index];
}

int ClearSelectedMenuItems()
{
    g_Window.SelectedMenuItemCount = 0;
    return 0;
}
