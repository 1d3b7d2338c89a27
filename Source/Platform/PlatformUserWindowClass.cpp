// PlatformUserWindowClass.cpp - window classes: RegisterClassExW, UnregisterClassW,
// GetClassInfoExW, and the state record every user stand-in shares.
//
// Class names compare without regard to ASCII case, as the platform's do. A class cannot be
// unregistered while a window of it exists (ERROR_CLASS_HAS_WINDOWS): the library's shut-down
// destroys its window first and relies on that order.

#include "PlatformUserInternal.h"

// Registers, finds and removes window classes in a table held by one state record, which is built
// on the first call to UserState and handed out by reference afterwards. Registration copies the
// caller's description into a shared entry and returns its atom, and later lookups accept either
// the atom or the name. UserFindClass and the API calls take the state's recursive lock before
// they search, because the search takes none itself. Unregistering refuses an entry whose window
// count is above zero.
PLATFORM_USER_STATE& UserState()
{
    static PLATFORM_USER_STATE state;
    return state;
}

bool UserNamesEqual(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    // The terminator of b is tested before each comparison, so b is not read past its end. "Edit"
    // against "EDITOR" leaves the loop at i = 4, finds 'O' instead of the terminator and fails.
    for (; i < a.size(); i++)
    {
        char16_t x = a[i], y = b[i];
        if (y == 0)
            return false;
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return b[i] == 0;
}

namespace
{
// A class is named by a string or by its atom (MAKEINTATOM: a pointer value below 0x10000).
std::shared_ptr<PLATFORM_WINDOW_CLASS> FindClassLocked(LPCWSTR name)
{
    if (name == nullptr)
        return nullptr;
    for (auto& windowClass : UserState().Classes)
    {
        // The atom test has to come first: a small integer in the pointer is not an address and
        // must not reach the string comparison.
        if (IS_INTRESOURCE(name))
        {
            if (windowClass->Atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)))
                return windowClass;
        }
        else if (UserNamesEqual(windowClass->Name, name))
        {
            return windowClass;
        }
    }
    return nullptr;
}
} // namespace

std::shared_ptr<PLATFORM_WINDOW_CLASS> UserFindClass(LPCWSTR name)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    return FindClassLocked(name);
}

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    // The order matters: the integer-atom check runs before lpszClassName[0] is read, so an atom
    // passed as a name is rejected without being dereferenced.
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) ||
        windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
        IS_INTRESOURCE(windowClass->lpszClassName) || windowClass->lpszClassName[0] == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    PlatformGdiWindowInstallHooks();
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    if (FindClassLocked(windowClass->lpszClassName) != nullptr)
    {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto entry = std::make_shared<PLATFORM_WINDOW_CLASS>();
    entry->Name = windowClass->lpszClassName;
    // This copy still holds the caller's string pointers. The lines below repoint them to strings
    // the entry owns, so the caller may free its buffers; an integer menu resource stays as it is.
    entry->Info = *windowClass;
    if (windowClass->lpszMenuName != nullptr && !IS_INTRESOURCE(windowClass->lpszMenuName))
    {
        entry->MenuName = windowClass->lpszMenuName;
        entry->Info.lpszMenuName = entry->MenuName.c_str();
    }
    entry->Info.lpszClassName = entry->Name.c_str();
    entry->Atom = state.NextAtom++;
    entry->WindowCount = 0;
    entry->InstanceSocket = -1;
    state.Classes.push_back(entry);
    return entry->Atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    auto windowClass = FindClassLocked(className);
    if (windowClass == nullptr)
    {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (windowClass->WindowCount > 0)
    {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // Erasing drops only the table's reference, so a holder of the shared pointer from
    // UserFindClass keeps a usable entry.
    for (size_t i = 0; i < state.Classes.size(); i++)
    {
        if (state.Classes[i] == windowClass)
        {
            state.Classes.erase(state.Classes.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    return TRUE;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* windowClass)
{
    if (windowClass == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    auto entry = FindClassLocked(className);
    if (entry == nullptr)
    {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *windowClass = entry->Info;
    windowClass->cbSize = sizeof(WNDCLASSEXW);
    return TRUE;
}
