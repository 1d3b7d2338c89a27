// PlatformUserMenu.cpp - menus as records (SDL has no menus, nothing is drawn): CreateMenu,
// AppendMenuW, SetMenu and their family. A window's menu takes its height from the client area
// (AdjustWindowRectEx adds it), so SetMenu lays the window out again.

#include "PlatformUserInternal.h"

#include <unordered_set>

// What an HMENU points to: a list of items in the order they were appended, so an item's position
// is its index. An item's Id is a command id, or the handle of the submenu when Flags has
// MF_POPUP.
struct HMENU__
{
    struct ITEM
    {
        UINT Flags;
        UINT_PTR Id;
        std::u16string Text;
    };
    std::vector<ITEM> Items;
    bool Popup;
};

namespace
{
// Owns every live menu, submenus included. A handle is valid exactly while it is in this set, and
// the set is touched only under the UserState lock.
std::unordered_set<HMENU__*>& LiveMenus()
{
    static std::unordered_set<HMENU__*> menus;
    return menus;
}

// Checks the handle by its address alone, without following it, so a destroyed handle gives null.
// Null is never in the set and gives null too. The caller holds the lock and must keep it while
// using the result.
HMENU__* FindMenu(HMENU menu)
{
    return LiveMenus().count(menu) ? menu : nullptr;
}

HMENU MakeMenu(bool popup)
{
    auto* menu = new HMENU__{{}, popup};
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    LiveMenus().insert(menu);
    return menu;
}

// By position, the index must be below the item count; otherwise the first item with that id wins.
// Popup items are passed over in a search by id, because their Id is a handle that could equal a
// command id by chance. Submenus are not searched.
HMENU__::ITEM* FindItem(HMENU__* menu, UINT item, UINT flags)
{
    if (flags & MF_BYPOSITION)
        return item < menu->Items.size() ? &menu->Items[item] : nullptr;
    for (auto& entry : menu->Items)
        if (!(entry.Flags & MF_POPUP) && entry.Id == item)
            return &entry;
    return nullptr;
}
} // namespace

void UserMenusReset()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    // Submenus are in the set themselves, so a plain delete of each entry frees each menu once.
    // DestroyMenu would erase from the set during this loop.
    for (HMENU__* menu : LiveMenus())
        delete menu;
    LiveMenus().clear();
}

HMENU WINAPI CreateMenu()
{
    return MakeMenu(false);
}

HMENU WINAPI CreatePopupMenu()
{
    return MakeMenu(true);
}

BOOL WINAPI DestroyMenu(HMENU handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    HMENU__* menu = FindMenu(handle);
    if (menu == nullptr)
    {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // Submenus go with their menu, as on the platform.
    std::vector<HMENU> children;
    // The child handles are copied out first, since the items are deleted with the menu.
    for (auto& item : menu->Items)
        if (item.Flags & MF_POPUP)
            children.push_back(reinterpret_cast<HMENU>(item.Id));
    // Leaving the set before the children are destroyed ends the recursion if a submenu leads back
    // to this menu: its handle is no longer found.
    LiveMenus().erase(menu);
    delete menu;
    for (HMENU child : children)
        DestroyMenu(child);
    for (auto& window : UserAllWindows())
        if (window->Menu == handle)
            window->Menu = nullptr;
    return TRUE;
}

BOOL WINAPI AppendMenuW(HMENU handle, UINT flags, UINT_PTR id, LPCWSTR text)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    HMENU__* menu = FindMenu(handle);
    // For a popup item the id is itself a menu handle and must be live when it is appended.
    if (menu == nullptr || ((flags & MF_POPUP) && FindMenu(reinterpret_cast<HMENU>(id)) == nullptr))
    {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    std::u16string label;
    if (!(flags & MF_SEPARATOR) && text != nullptr)
        label = text;
    menu->Items.push_back(HMENU__::ITEM{flags, id, label});
    return TRUE;
}

BOOL WINAPI SetMenu(HWND handle, HMENU menu)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr || window->Parent != nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        if (menu != nullptr && FindMenu(menu) == nullptr)
        {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
        if (window->Menu == menu)
            return TRUE;
        window->Menu = menu;
    }
    // Position, size, order and activation stay as they are; only the frame is worked out again.
    UserPlaceWindow(handle, window->Rect,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED, true);
    return TRUE;
}

HMENU WINAPI GetMenu(HWND handle)
{
    auto window = UserFindWindow(handle);
    return window != nullptr ? window->Menu : nullptr;
}

BOOL WINAPI DrawMenuBar(HWND handle)
{
    return UserFindWindow(handle) != nullptr ? TRUE : FALSE;
}

// The check argument carries both the way to find the item (MF_BYPOSITION) and its new state. An
// item with MF_CHECKED and MF_GRAYED set (8 + 1), given MF_UNCHECKED (0), returns 8 and keeps 1. A
// missing menu or item returns -1.
DWORD WINAPI CheckMenuItem(HMENU handle, UINT item, UINT check)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    HMENU__* menu = FindMenu(handle);
    HMENU__::ITEM* entry = menu != nullptr ? FindItem(menu, item, check) : nullptr;
    if (entry == nullptr)
        return static_cast<DWORD>(-1);
    const DWORD previous = entry->Flags & MF_CHECKED;
    entry->Flags = (entry->Flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return previous;
}

// Works like CheckMenuItem on the two bits MF_GRAYED and MF_DISABLED: both are replaced together,
// so MF_ENABLED (0) clears them, and the old pair is returned.
BOOL WINAPI EnableMenuItem(HMENU handle, UINT item, UINT enable)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    HMENU__* menu = FindMenu(handle);
    HMENU__::ITEM* entry = menu != nullptr ? FindItem(menu, item, enable) : nullptr;
    if (entry == nullptr)
        return -1;
    const BOOL previous = static_cast<BOOL>(entry->Flags & (MF_GRAYED | MF_DISABLED));
    entry->Flags = (entry->Flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return previous;
}

BOOL WINAPI DestroyAcceleratorTable(HACCEL table)
{
    return table != nullptr ? TRUE : FALSE;
}
