// PlatformFind.cpp - FindFirstFileW / FindNextFileW / FindClose over host directories.
//
// The pattern's last component is matched as the platform matches it: without regard to case,
// with '*' and '?' turned into their DOS forms first ("*.*" is "*"; '?' matches one character,
// or nothing before a '.' or at the end; a '*' before a '.' stops at the name's last '.'; a '.'
// before a wildcard also matches the end of a name). So "*.PNG" finds A.PNG but neither A.PNGX
// nor A.PNG.BAK. A folder below the drive's root lists "." and ".." first; the other entries
// follow in the order of their upper-cased names. The listing is taken at FindFirstFileW.

#include "PlatformErrors.h"
#include "PlatformFiles.h"
#include "PlatformHandles.h"
#include "PlatformPath.h"
#include "PlatformUnicode.h"
#include "Win32Kernel.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
// The DOS forms of the wildcards.
constexpr char32_t DOS_STAR = 0x110001;
// These marks lie past U+10FFFF, the last Unicode code point, so no character decoded from a
// pattern or a name can be mistaken for one of them.
constexpr char32_t DOS_QM = 0x110002;
constexpr char32_t DOS_DOT = 0x110003;

struct PLATFORM_FIND final : PLATFORM_OBJECT
{
    PLATFORM_FIND() : PLATFORM_OBJECT(PLATFORM_HANDLE_FIND) {}
    // The whole listing, filled before the handle exists. FindNextFileW only walks it, so later
    // changes to the folder do not show in a find that is already open.
    std::vector<WIN32_FIND_DATAW> Entries;
    // Index of the entry the next FindNextFileW returns. It starts at 1 for a new handle, because
    // FindFirstFileW has already handed out entry 0.
    size_t Next = 0;
};

// Folds a to z only; other letters must match exactly. Upper follows the same rule for the sort
// keys, so keep the two in step.
char32_t FoldChar(char32_t c)
{
    return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c;
}

// Joins surrogate pairs so that '?' takes one whole character: D83D DE00 becomes 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600. A surrogate without its partner is kept as its own value rather than
// dropped.
std::u32string CodePoints(const std::u16string& text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size(); i++)
    {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        out += c;
    }
    return out;
}

// Rewrites the wildcards that Matches treats specially. "A.*" becomes A, DOS_DOT, '*', which is
// why it also finds a plain A; "*.PNG" becomes DOS_STAR followed by the literal ".PNG".
std::u32string DosPattern(const std::u16string& pattern)
{
    if (pattern == u"*.*")
        return U"*";
    std::u32string in = CodePoints(pattern);
    std::u32string out = in;
    for (size_t i = 0; i < in.size(); i++)
    {
        // Looks ahead in the untouched input, not in the output, so a wildcard that follows is
        // still seen as '?' or '*' whatever it is turned into. Past the end the value is 0, which
        // equals no wildcard.
        const char32_t next = i + 1 < in.size() ? in[i + 1] : 0;
        if (in[i] == U'?')
            out[i] = DOS_QM;
        else if (in[i] == U'.' && (next == U'?' || next == U'*'))
            out[i] = DOS_DOT;
        else if (in[i] == U'*' && next == U'.')
            out[i] = DOS_STAR;
    }
    return out;
}

// match[i][j]: pattern from i matches the name from j. Names and patterns are short.
bool Matches(const std::u32string& pattern, const std::u32string& name)
{
    const size_t p = pattern.size(), n = name.size();
    // npos when the name has no dot; DOS_STAR may then run over the whole name.
    const size_t lastDot = name.rfind(U'.');
    std::vector<char> match((p + 1) * (n + 1), 0);
    auto at = [&](size_t i, size_t j) -> char& { return match[i * (n + 1) + j]; };
    // An exhausted pattern matches only an exhausted name. The rest of that row stays 0, so
    // leftover characters make a match fail.
    at(p, n) = 1;
    // Both indices run downwards because each cell reads cells of row i + 1 and the cell to its
    // right in its own row. Filling a table instead of recursing keeps the work at pattern length
    // times name length, even with many stars.
    for (size_t i = p; i-- > 0;)
    {
        for (size_t j = n + 1; j-- > 0;)
        {
            const char32_t c = pattern[i];
            const bool more = j < n;
            bool result;
            // A star either ends here or swallows one character and stays active. DOS_STAR does
            // the same but cannot swallow the last dot: for A.PNG.BAK it can stop at index 1 or 5,
            // and ".PNG" fits the rest of the name from neither.
            if (c == U'*')
                result = at(i + 1, j) || (more && at(i, j + 1));
            else if (c == DOS_STAR)
                result = at(i + 1, j) || (more && j != lastDot && at(i, j + 1));
            else if (c == DOS_QM)
                result = (more && name[j] != U'.' && at(i + 1, j + 1)) ||
                         ((!more || name[j] == U'.') && at(i + 1, j));
            else if (c == DOS_DOT)
                result = (more && name[j] == U'.' && at(i + 1, j + 1)) || (!more && at(i + 1, j));
            else
                result = more && FoldChar(c) == FoldChar(name[j]) && at(i + 1, j + 1);
            at(i, j) = result ? 1 : 0;
        }
    }
    return at(0, 0) != 0;
}

// Fills one record from the host's file data. False means the entry is left out of the listing
// without failing the find, for instance when the file vanished after readdir named it.
bool FillEntry(const std::string& folder, const std::string& name, const std::u16string& wideName,
               WIN32_FIND_DATAW& data)
{
    // The terminator needs a place too, so the longest name that fits has MAX_PATH - 1 UTF-16
    // units.
    if (wideName.size() + 1 > MAX_PATH)
        return false; // the record cannot hold it
    data = {};
    struct statx info;
    const std::string path = folder + "/" + name;
    // With no flags, statx follows symbolic links: a link is listed with its target's type, size
    // and times, and a dangling one is left out.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return false;
    const bool directory = S_ISDIR(info.stx_mode);
    data.dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Read-only means that no write bit is set for owner, group or others; it does not ask whether
    // this process may write.
    if ((info.stx_mode & 0222) == 0)
        data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    // Not every file system records a birth time. The mask tells whether one was delivered;
    // otherwise the modification time stands in for it.
    const struct statx_timestamp& born = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    PlatformFileTimeFromHost(born.tv_sec, born.tv_nsec, &data.ftCreationTime);
    PlatformFileTimeFromHost(info.stx_atime.tv_sec, info.stx_atime.tv_nsec, &data.ftLastAccessTime);
    PlatformFileTimeFromHost(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec, &data.ftLastWriteTime);
    if (!directory)
    {
        data.nFileSizeHigh = static_cast<DWORD>(info.stx_size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(info.stx_size);
    }
    std::char_traits<char16_t>::copy(data.cFileName, wideName.c_str(), wideName.size() + 1);
    return true;
}

std::u16string Upper(const std::u16string& text)
{
    std::u16string out = text;
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}
} // namespace

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    if (pattern == nullptr || data == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string full;
    std::string host;
    // The same pattern is needed in two forms: the full platform path supplies the part to match,
    // the host path supplies the folder to read.
    if (PlatformFullPath(pattern, PLATFORM_RESOLVE_PATTERN, full) != 0 ||
        ResolveHostPath(pattern, PLATFORM_RESOLVE_PATTERN, host) != 0)
        return INVALID_HANDLE_VALUE;
    const size_t wideSlash = full.find_last_of(u'\\');
    if (wideSlash == std::u16string::npos || wideSlash + 1 >= full.size())
    {
        SetLastError(ERROR_FILE_NOT_FOUND); // a bare root names no entry
        return INVALID_HANDLE_VALUE;
    }
    // In a full path such as C:\*.TXT the last backslash is at index 2 exactly when the folder is
    // the drive's root.
    const bool driveRoot = wideSlash == 2;
    const std::u32string dosPattern = DosPattern(full.substr(wideSlash + 1));
    const size_t slash = host.find_last_of('/');
    // A host path directly under "/" would otherwise give an empty folder name.
    const std::string folder = slash == 0 ? "/" : host.substr(0, slash);

    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
    {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : PlatformErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct NAMED
    {
        std::u16string Key;
        WIN32_FIND_DATAW Data;
    };
    std::vector<NAMED> found;
    std::vector<WIN32_FIND_DATAW> dots;
    while (dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        const bool isDots = name == "." || name == "..";
        if (isDots && driveRoot)
            continue;
        std::u16string wide;
        PlatformUtf8ToUtf16(name.data(), name.size(), wide);
        // The dot entries go through the pattern as well, so "*" lists them and "*.PNG" does not.
        if (!Matches(dosPattern, CodePoints(wide)))
            continue;
        WIN32_FIND_DATAW entryData;
        if (!FillEntry(folder, name, wide, entryData))
            continue;
        if (isDots)
            dots.push_back(entryData);
        else
            found.push_back({Upper(wide), entryData});
    }
    closedir(dir);
    // readdir gives no order. The character after the first dot is the terminator in "." and a dot
    // in "..", so "." comes first.
    std::sort(dots.begin(), dots.end(),
              [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b)
              { return a.cFileName[1] < b.cFileName[1]; });
    std::sort(found.begin(), found.end(),
              [](const NAMED& a, const NAMED& b)
              {
                  // Host names may differ in case alone and then share a key. Comparing the real
                  // names settles the tie, so the order does not depend on readdir.
                  if (a.Key != b.Key)
                      return a.Key < b.Key;
                  return std::u16string(a.Data.cFileName) < std::u16string(b.Data.cFileName);
              });

    PLATFORM_FIND* find = new PLATFORM_FIND;
    find->Entries = std::move(dots);
    for (NAMED& entry : found)
        find->Entries.push_back(entry.Data);
    if (find->Entries.empty())
    {
        PlatformObjectRelease(find);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = find->Entries[0];
    find->Next = 1;
    HANDLE handle = PlatformHandleCreate(find);
    if (handle == nullptr)
        return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data)
{
    PlatformObjectRef<PLATFORM_FIND> find(handle, PLATFORM_HANDLE_FIND);
    if (!find)
        return FALSE;
    // Checked before Next moves, so a call without a buffer loses no entry. Once the list is used
    // up, Next stays put and further calls report the same end.
    if (data == nullptr)
        return PlatformFail(ERROR_INVALID_PARAMETER);
    if (find->Next >= find->Entries.size())
        return PlatformFail(ERROR_NO_MORE_FILES);
    *data = find->Entries[find->Next++];
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE handle)
{
    {
        // Checks the handle's kind first, so that FindClose does not close a file or another
        // object. The inner scope drops this reference before CloseHandle runs.
        PlatformObjectRef<PLATFORM_FIND> find(handle, PLATFORM_HANDLE_FIND);
        if (!find)
            return FALSE;
    }
    return CloseHandle(handle);
}
