// VuFileNarrow.cpp - an application's file functions with 8-bit paths, behind adapters that
// convert paths and names between the internal code set and the API code set.
//
// A path that does not fit the adapters' buffer is refused rather than cut, since a cut path
// names another file.

#include "VuFile.h"
#include "VuChar.h"

#include <climits>
#include <cstring>

namespace
{
// The unsized directory query has no size: its buffer is generous.
constexpr int NARROW_DIRECTORY_BYTES = 4 * FILE_PATH_BYTES;

FILE_FUNCTIONS8 g_Narrow;

bool ToNarrow(const char16_t* path, char* out)
{
    const int needed = ConvertString(path, CODESET_UTF16LE, nullptr, INT_MAX, GetApiCodeSet());
    if (needed <= 0 || needed > FILE_NARROW_PATH_BYTES)
        return false;
    return ConvertString(path, CODESET_UTF16LE, out, FILE_NARROW_PATH_BYTES, GetApiCodeSet()) == needed;
}

void ToWideInfo(const FILE_FIND_INFO8& narrow, FILE_FIND_INFO* info)
{
    char name[sizeof(narrow.Name) + 1];
    std::memcpy(name, narrow.Name, sizeof(narrow.Name));
    name[sizeof(narrow.Name)] = 0;
    if (ConvertString(name, GetApiCodeSet(), info->Name, sizeof(info->Name), CODESET_UTF16LE) <= 0)
        info->Name[0] = 0;
    info->IsDirectory = narrow.IsDirectory;
    info->Size = narrow.Size;
    info->CreationTime = narrow.CreationTime;
    info->LastWriteTime = narrow.LastWriteTime;
}

FILEHANDLE NarrowOpen(const char16_t* path, int useCache, int unused, int async)
{
    char narrow[FILE_NARROW_PATH_BYTES];
    if (!ToNarrow(path, narrow))
        return 0;
    return g_Narrow.FileOpen(narrow, useCache, unused, async);
}

int NarrowChangeDir(const char16_t* path)
{
    char narrow[FILE_NARROW_PATH_BYTES];
    if (!ToNarrow(path, narrow))
        return -1;
    return g_Narrow.FileChangeDir(narrow);
}

int NarrowGetDir(char16_t* buffer)
{
    char narrow[NARROW_DIRECTORY_BYTES] = {};
    int result = g_Narrow.FileGetDir(narrow);
    narrow[NARROW_DIRECTORY_BYTES - 1] = 0;
    // The unsized form: the caller's buffer holds the whole name.
    ConvertString(narrow, GetApiCodeSet(), buffer, 0x7FFFFFFF, CODESET_UTF16LE);
    return result;
}

int NarrowGetDirSized(char16_t* buffer, int bufferBytes)
{
    char narrow[FILE_NARROW_PATH_BYTES] = {};
    int result = g_Narrow.FileGetDirSized(narrow, sizeof(narrow));
    narrow[FILE_NARROW_PATH_BYTES - 1] = 0;
    if (ConvertString(narrow, GetApiCodeSet(), buffer, bufferBytes, CODESET_UTF16LE) <= 0)
        return -1;
    return result;
}

FINDHANDLE NarrowFindFirst(const char16_t* pattern, FILE_FIND_INFO* info)
{
    char narrow[FILE_NARROW_PATH_BYTES];
    if (!ToNarrow(pattern, narrow))
        return -1;
    FILE_FIND_INFO8 found = {};
    FINDHANDLE find = g_Narrow.FileFindFirst(narrow, info != nullptr ? &found : nullptr);
    if (find != -1 && info != nullptr)
        ToWideInfo(found, info);
    return find;
}

int NarrowFindNext(FINDHANDLE find, FILE_FIND_INFO* info)
{
    FILE_FIND_INFO8 found = {};
    int result = g_Narrow.FileFindNext(find, info != nullptr ? &found : nullptr);
    if (result == 0 && info != nullptr)
        ToWideInfo(found, info);
    return result;
}

// The adapter for an entry the application gave; none for one it left out.
template <typename Narrow, typename Wide> Wide* Adapt(Narrow* narrowEntry, Wide* adapter)
{
    return narrowEntry != nullptr ? adapter : nullptr;
}
} // namespace

int InstallFileFunctions8(const FILE_FUNCTIONS8* table)
{
    if (table == nullptr)
        return InstallFileFunctions(nullptr);
    g_Narrow = *table;
    FILE_FUNCTIONS wide = {};
    wide.FileOpen = Adapt(table->FileOpen, NarrowOpen);
    // Operations on a handle take no path: the application's own functions serve as they are.
    wide.FileClose = table->FileClose;
    wide.FileTell = table->FileTell;
    wide.FileSeek = table->FileSeek;
    wide.FileRead = table->FileRead;
    wide.FileEof = table->FileEof;
    wide.FileIdleCheck = table->FileIdleCheck;
    wide.FileChangeDir = Adapt(table->FileChangeDir, NarrowChangeDir);
    wide.FileGetDir = Adapt(table->FileGetDir, NarrowGetDir);
    wide.FileGetDirSized = Adapt(table->FileGetDirSized, NarrowGetDirSized);
    wide.FileFindFirst = Adapt(table->FileFindFirst, NarrowFindFirst);
    wide.FileFindNext = Adapt(table->FileFindNext, NarrowFindNext);
    wide.FileFindClose = table->FileFindClose;
    return InstallFileFunctions(&wide);
}
