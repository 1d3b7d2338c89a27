// PlatformPath.cpp - drive mapping, folding of platform paths and their host form.

#include "PlatformPath.h"
#include "PlatformPathCase.h" // added by the file layer
#include "PlatformErrors.h"
#include "PlatformTestState.h"
#include "Win32Kernel.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace
{
// Compared with the text as the caller passes it, in UTF-16 units, before a "\\?\" prefix is
// stripped or the current directory is joined on.
constexpr size_t MAX_PLATFORM_PATH = 32767;
constexpr int DRIVE_COUNT = 26;

// Shared by the functions below. Lock guards the drive table and the noted pair, and it is not
// recursive: the public functions take it, while the helpers that get a PATH_STATE& rely on the
// caller holding it. A mapped folder is absolute and folded, so it has no trailing slash unless it
// is "/" itself; the prefix test and the joining of paths both depend on that.
struct PATH_STATE
{
    std::mutex Lock;
    std::string Drives[DRIVE_COUNT]; // host folder per letter, empty when not mapped
    std::string NotedHost;           // the host directory SetCurrentDirectoryW went to
    std::u16string NotedPath;        // and the platform form it was named by
};

PATH_STATE& State()
{
    static PATH_STATE* state = []
    {
        PATH_STATE* created = new PATH_STATE; // lives for the process: used from static destructors too
        // Filled as characters, not from a literal: GCC 12 at -O3 sees a false overlap (-Wrestrict)
        // in a one-character literal assignment.
        created->Drives['Z' - 'A'].assign(1, '/');
        return created;
    }();
    return *state;
}

// Either case gives the same index, so "c:" and "C:" share slot 2; -1 means the character is no
// drive letter.
int DriveIndex(char16_t letter)
{
    if (letter >= u'a' && letter <= u'z')
        return letter - u'a';
    if (letter >= u'A' && letter <= u'Z')
        return letter - u'A';
    return -1;
}

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

// Folds "." and "..", drops empty parts and the trailing dots and spaces the platform ignores.
bool FoldParts(const std::u16string& rest, int flags, std::vector<std::u16string>& parts)
{
    size_t i = 0;
    // The bound includes rest.size() so that the last part, which no separator follows, is handled
    // too; i then becomes size + 1 and ends the loop.
    while (i <= rest.size())
    {
        size_t end = i;
        while (end < rest.size() && !IsSeparator(rest[end]))
            end++;
        std::u16string part = rest.substr(i, end - i);
        // False when a separator follows, so with PLATFORM_RESOLVE_PATTERN "dir\*.txt" passes but
        // "d*\a.txt" and "*.txt\" are refused.
        bool last = end >= rest.size();
        i = end + 1;
        if (part.empty() || part == u".")
            continue;
        if (part == u"..")
        {
            // At the root ".." has nothing to remove and is ignored, so a path can't climb above
            // its drive.
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        // Runs after the tests for "." and "..", so "name. ." becomes "name", while a part made
        // only of dots and spaces, such as "...", vanishes instead of climbing.
        while (!part.empty() && (part.back() == u'.' || part.back() == u' '))
            part.pop_back();
        if (part.empty())
            continue;
        for (char16_t c : part)
        {
            bool wildcard = c == u'*' || c == u'?';
            if (c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' ||
                (wildcard && !(last && (flags & PLATFORM_RESOLVE_PATTERN))))
            {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
        }
        parts.push_back(std::move(part));
    }
    return true;
}

// Folds a host path lexically ("/a/./b/../c" -> "/a/c").
std::string FoldHost(const std::string& path)
{
    // Works on the text alone and does not follow symbolic links. The result starts with "/" and
    // ends without one, except for the root: "/data//x/" gives "/data/x", and "/.." gives "/".
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size())
    {
        size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string folded;
    for (const std::string& part : parts)
        folded += "/" + part;
    return folded.empty() ? "/" : folded;
}

bool HostCurrentDirectory(std::string& path)
{
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof(buffer)) == nullptr)
    {
        SetLastError(PlatformErrorFromErrno(errno));
        return false;
    }
    path = buffer;
    return true;
}

// The platform form of an absolute, folded host path: the drive whose folder is the longest
// prefix of it; on a tie the drive the current directory was last set through.
bool HostToPlatform(PATH_STATE& state, const std::string& host, std::u16string& path)
{
    // Example: with Z on "/" and C on "/srv/c", "/srv/c/a" matches both and C wins with length 6,
    // giving "C:\a". "/srv/cd" is not inside C, because the character after the prefix is "d" and
    // not "/", so it becomes "Z:\srv\cd".
    int best = -1;
    size_t bestLength = 0;
    int preferred = state.NotedPath.empty() ? -1 : DriveIndex(state.NotedPath[0]);
    for (int drive = 0; drive < DRIVE_COUNT; drive++)
    {
        const std::string& folder = state.Drives[drive];
        if (folder.empty())
            continue;
        bool inside = folder == "/" || (host.compare(0, folder.size(), folder) == 0 &&
                                        (host.size() == folder.size() || host[folder.size()] == '/'));
        // The root counts as length 0, so any deeper folder beats it and the substr below keeps
        // the leading slash that becomes the backslash after the colon.
        size_t length = folder == "/" ? 0 : folder.size();
        // Only a strictly longer folder or the preferred drive replaces the best so far, so on a
        // tie without a preferred drive the lowest letter stays.
        if (inside && (best < 0 || length > bestLength || (length == bestLength && drive == preferred)))
        {
            best = drive;
            bestLength = length;
        }
    }
    if (best < 0)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::string rest = host.substr(bestLength);
    std::u16string wide;
    PlatformUtf8ToUtf16(rest.data(), rest.size(), wide);
    path.clear();
    path += static_cast<char16_t>(u'A' + best);
    path += u':';
    for (char16_t c : wide)
        path += c == u'/' ? u'\\' : c;
    // A host path equal to the drive's folder leaves just "C:", which would mean a drive-relative
    // path; callers also count on the three characters "C:\" at the front.
    if (path.size() == 2)
        path += u'\\';
    return true;
}

bool CurrentPlatformDirectory(PATH_STATE& state, std::u16string& path)
{
    std::string host;
    if (!HostCurrentDirectory(host))
        return false;
    // Both strings come from getcwd, so they compare without folding. The noted spelling is used
    // only while the process is still in that directory; after a change made some other way the
    // path is worked out from the drive table.
    if (!state.NotedPath.empty() && host == state.NotedHost)
    {
        path = state.NotedPath;
        return true;
    }
    return HostToPlatform(state, FoldHost(host), path);
}
} // namespace

// Restores the starting table, with Z alone mapped to "/". The process's own current directory
// stays as it is.
void PlatformPathReset()
{
    PATH_STATE& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    for (std::string& drive : state.Drives)
        drive.clear();
    state.Drives['Z' - 'A'].assign(1, '/');
    state.NotedHost.clear();
    state.NotedPath.clear();
}

int PlatformMapDrive(char16_t letter, const char* hostFolder)
{
    // A null or empty folder unmaps the letter, except that Z goes back to "/". A relative host
    // folder is refused with -1, and the last error is not set. Whether the folder exists is not
    // checked.
    int drive = DriveIndex(letter);
    if (drive < 0 || (hostFolder && hostFolder[0] != 0 && hostFolder[0] != '/'))
        return -1;
    PATH_STATE& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    if (hostFolder == nullptr || hostFolder[0] == 0)
        state.Drives[drive].assign(drive == 'Z' - 'A' ? 1 : 0, '/');
    else
        state.Drives[drive] = FoldHost(hostFolder);
    return 0;
}

int PlatformFullPath(const char16_t* path, int flags, std::u16string& fullPath)
{
    if (path == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Works on a copy, and fullPath is written only once everything has succeeded, so a failure
    // leaves the caller's string alone.
    std::u16string text(path);
    if (text.empty())
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    if (text.size() > MAX_PLATFORM_PATH)
    {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    // "\\?\Z:\..." names the same path without the platform's folding of its text.
    if (text.size() >= 4 && IsSeparator(text[0]) && IsSeparator(text[1]) && text[2] == u'?' &&
        IsSeparator(text[3]))
        text.erase(0, 4);
    if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]))
    {
        SetLastError(ERROR_BAD_NETPATH); // network shares and devices are not offered
        return -1;
    }

    PATH_STATE& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    std::u16string base; // the folder a relative part is taken against
    std::u16string rest;
    // Something like "1:x" does not count as a drive; it falls to the relative branch, where
    // FoldParts refuses the colon.
    if (text.size() >= 2 && text[1] == u':' && DriveIndex(text[0]) >= 0)
    {
        char16_t drive = static_cast<char16_t>(u'A' + DriveIndex(text[0]));
        rest = text.substr(2);
        if (rest.empty() || !IsSeparator(rest[0]))
        {
            // "Z:name": relative to the current directory when that is on the drive, else its root.
            std::u16string current;
            // Failing to find the current directory is no error here, since the drive's root
            // serves instead; without a drive letter there is no such fallback.
            if (CurrentPlatformDirectory(state, current) && current[0] == drive)
                base = current;
        }
        if (base.empty())
            base = std::u16string(1, drive) + u":\\";
    }
    else
    {
        std::u16string current;
        if (!CurrentPlatformDirectory(state, current))
            return -1;
        // "\x" keeps only the drive of the current directory, while "x" keeps the whole of it.
        base = IsSeparator(text[0]) ? current.substr(0, 3) : current;
        rest = text;
    }
    std::vector<std::u16string> parts;
    if (!FoldParts(base.substr(3) + u"\\" + rest, flags, parts))
        return -1;
    // Only a bare root ends in a backslash. The drive need not be mapped; ResolveHostPath checks
    // that.
    fullPath = base.substr(0, 3);
    for (size_t i = 0; i < parts.size(); i++)
    {
        if (i)
            fullPath += u'\\';
        fullPath += parts[i];
    }
    return 0;
}

int ResolveHostPath(const char16_t* path, int flags, std::string& hostPath)
{
    std::u16string full;
    if (PlatformFullPath(path, flags, full) != 0)
        return -1;
    std::string folder;
    {
        // Taken only after PlatformFullPath has returned, because that call takes the same lock.
        PATH_STATE& state = State();
        std::lock_guard<std::mutex> lock(state.Lock);
        folder = state.Drives[DriveIndex(full[0])];
    }
    if (folder.empty())
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    // Skips "C:\" and turns the remainder into a host path. With C on "/data", "C:\x\y" leaves
    // "x/y" and gives "/data/x/y"; a folder of "/" is dropped in the joining, so the result does
    // not start with "//".
    std::string rest;
    PlatformUtf16ToUtf8(full.data() + 3, full.size() - 3, rest);
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    if (rest.empty())
        hostPath = folder;
    else
        hostPath = (folder == "/" ? "" : folder) + "/" + rest;
    // Added by the file layer: names are case-insensitive on the platform, so a spelling that
    // does not exist on the host is looked up again without regard to case (PlatformPathCase.h).
    if (!rest.empty())
        PlatformResolveCase(hostPath, folder == "/" ? 0 : folder.size(),
                            (flags & PLATFORM_RESOLVE_PATTERN) != 0);
    return 0;
}

int PlatformPathToHost(const char16_t* path, std::string& hostPath)
{
    return ResolveHostPath(path, PLATFORM_RESOLVE_ANY, hostPath);
}

int PlatformHostToPath(const char* hostPath, std::u16string& path)
{
    if (hostPath == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // A relative host path belongs to no drive, so only its slashes are turned and nothing is
    // folded: "a/../b" becomes "a\..\b".
    if (hostPath[0] != '/')
    {
        PlatformUtf8ToUtf16(hostPath, std::strlen(hostPath), path);
        for (char16_t& c : path)
            if (c == u'/')
                c = u'\\';
        return 0;
    }
    PATH_STATE& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    return HostToPlatform(state, FoldHost(hostPath), path) ? 0 : -1;
}

int PlatformCurrentDirectory(std::u16string& path)
{
    PATH_STATE& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    return CurrentPlatformDirectory(state, path) ? 0 : -1;
}

// Has to be called after the process has changed directory, since it pairs the given path with
// what getcwd reports at that moment. The path must begin with a drive root such as "C:\", because
// PlatformFullPath cuts it at three characters. If getcwd fails, the earlier pair stays.
void PlatformNoteCurrentDirectory(const std::u16string& path)
{
    PATH_STATE& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    std::string host;
    if (HostCurrentDirectory(host))
    {
        state.NotedHost = host;
        state.NotedPath = path;
    }
}

DWORD PlatformCopyOut(const std::u16string& text, char16_t* buffer, DWORD units)
{
    // The two results tell themselves apart by size: for "Z:\" a buffer of 3 units gets nothing
    // and the answer is 4, the terminator included, while a buffer of 4 is filled and the answer
    // is 3. So a result below units means the text was copied.
    if (buffer == nullptr || units < text.size() + 1)
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}
