// PlatformSdlDrop.cpp - the files of a drop (HDROP) and the shell calls that read them:
// DragAcceptFiles, DragQueryFileW, DragQueryPoint, DragFinish. A drop belongs to whoever got
// WM_DROPFILES until DragFinish; unknown or finished handles are refused.

#include "PlatformUserInternal.h"

#include <algorithm>
#include <unordered_set>

// Keeps each drop as a heap object whose address is the handle, with a set of live drops deciding
// which handles still count. UserMakeDrop adds to the set, the queries look a handle up there
// before reading it, and DragFinish or UserDropsReset frees it. The user state's lock is held over
// both the lookup and the use that follows, so no other thread can free a drop in between.
struct HDROP__
{
    std::vector<std::u16string> Files;
    POINT Point;
};

namespace
{
std::unordered_set<HDROP__*>& LiveDrops()
{
    static std::unordered_set<HDROP__*> drops;
    return drops;
}

// Only compares the address, so a handle outside the set gives null without its memory being read.
// The caller must hold the lock.
HDROP__* FindDrop(HDROP drop)
{
    auto& live = LiveDrops();
    return live.count(drop) ? drop : nullptr;
}
} // namespace

HDROP UserMakeDrop(std::vector<std::u16string>&& files, POINT point)
{
    auto* drop = new HDROP__{std::move(files), point};
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    LiveDrops().insert(drop);
    return drop;
}

void UserDropsReset()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    // The set holds plain pointers; clearing it alone would leak the drops.
    for (HDROP__* drop : LiveDrops())
        delete drop;
    LiveDrops().clear();
}

void WINAPI DragAcceptFiles(HWND handle, BOOL accept)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    window->AcceptFiles = accept != FALSE;
    window->ExStyle = accept ? (window->ExStyle | WS_EX_ACCEPTFILES) : (window->ExStyle & ~WS_EX_ACCEPTFILES);
}

UINT WINAPI DragQueryFileW(HDROP handle, UINT index, LPWSTR buffer, UINT capacity)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    HDROP__* drop = FindDrop(handle);
    if (drop == nullptr)
        return 0;
    // Asks for the number of files. It has to precede the range check, which would answer 0.
    if (index == 0xFFFFFFFFu)
        return static_cast<UINT>(drop->Files.size());
    if (index >= drop->Files.size())
        return 0;
    const std::u16string& file = drop->Files[index];
    // The length excludes the terminator, so the caller must allow one unit more.
    if (buffer == nullptr)
        return static_cast<UINT>(file.size());
    if (capacity == 0)
        return 0;
    // One unit is reserved for the terminator: a 10-unit name in a buffer of 8 copies 7 and
    // returns 7.
    const size_t count = std::min<size_t>(file.size(), capacity - 1);
    std::copy_n(file.data(), count, buffer);
    buffer[count] = 0;
    return static_cast<UINT>(count);
}

BOOL WINAPI DragQueryPoint(HDROP handle, LPPOINT point)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    HDROP__* drop = FindDrop(handle);
    if (drop == nullptr || point == nullptr)
        return FALSE;
    *point = drop->Point;
    return TRUE;
}

void WINAPI DragFinish(HDROP handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    HDROP__* drop = FindDrop(handle);
    if (drop == nullptr)
        return;
    LiveDrops().erase(drop);
    delete drop;
}
