// VuFile.cpp - the current file-function table and the calls through it, the start and end of
// the file access layer, and the current directory kept across a run of the library.
//
// Slots of an application's table are settled once, when it is installed: a missing operation
// becomes one that fails, so no caller tests for null. FileGetDirSized alone is optional (the
// unsized FileGetDir stands in for it).

#include "VuFile.h"
#include "VuChar.h"
#include "VuHandle.h"
#include "VuLog.h"

#include <cstring>

namespace
{
// Entries are positional and must follow the member order of FILE_FUNCTIONS. FileClose, FileEof
// and FileIdleCheck share one signature, so swapping them would still compile.
const FILE_FUNCTIONS g_OsFileFunctions = {
    OsFileOpen,      OsFileClose,     OsFileTell,      OsFileSeek,   OsFileRead,
    OsFileEof,       OsFileIdleCheck, OsFileChangeDir, OsFileGetDir, OsFileGetDirSized,
    OsFileFindFirst, OsFileFindNext,  OsFileFindClose,
};

const FILE_FUNCTIONS g_ArchiveFileFunctions = {
    ArchiveFileOpen,      ArchiveFileClose,       ArchiveFileTell,      ArchiveFileSeek,
    ArchiveFileRead,      ArchiveFileEof,         ArchiveFileIdleCheck, ArchiveFileChangeDir,
    ArchiveFileGetDir,    ArchiveFileGetDirSized, ArchiveFileFindFirst, ArchiveFileFindNext,
    ArchiveFileFindClose,
};

// Stand-ins for the operations an application's table leaves out.
FILEHANDLE MissingOpen(const char16_t*, int, int, int)
{
    // Zero is the failed-open value of a FILEHANDLE; -1 would pass for an open file.
    return 0;
}
// Fills both the FileClose and FileEof slots. As an end-of-file answer, -1 is non-zero, so a loop
// that reads until the end stops.
int MissingHandleOp(FILEHANDLE)
{
    return -1;
}
int64_t MissingTell(FILEHANDLE)
{
    return -1;
}
int MissingSeek(FILEHANDLE, int64_t, int)
{
    return -1;
}
int64_t MissingRead(void*, size_t, size_t, FILEHANDLE)
{
    return -1;
}
int MissingIdleCheck(FILEHANDLE)
{
    // 1 means nothing is pending, so a caller waiting for a background read does not wait forever.
    return 1;
}
int MissingPathOp(const char16_t*)
{
    return -1;
}
int MissingGetDir(char16_t* buffer)
{
    // FileGetDirSized ignores the return value and looks at the text, so the empty string is what
    // makes it report failure.
    buffer[0] = 0;
    return -1;
}
FINDHANDLE MissingFindFirst(const char16_t*, FILE_FIND_INFO*)
{
    return -1;
}
int MissingFindNext(FINDHANDLE, FILE_FIND_INFO*)
{
    return -1;
}
int MissingFindClose(FINDHANDLE)
{
    return -1;
}

// Holds a copy of a whole set, so calls work before anything is installed.
FILE_FUNCTIONS g_FileFunctions = g_ArchiveFileFunctions;

template <typename T> void Settle(T*& slot, T* fallback)
{
    if (slot == nullptr)
        slot = fallback;
}

int g_FileAccessStarted = 0;
char16_t g_SavedDirectory[FILE_PATH_UNITS];
int g_DirectorySaved = 0;
} // namespace

// ---- The table ---------------------------------------------------------------------------------

int InstallFileFunctions(const FILE_FUNCTIONS* table)
{
    if (table == nullptr)
    {
        g_FileFunctions = g_ArchiveFiles.Settings.UseArchives ? g_ArchiveFileFunctions : g_OsFileFunctions;
        return 0;
    }
    // The caller's table is const and stays untouched; the copy is completed before it becomes
    // current.
    FILE_FUNCTIONS settled = *table;
    Settle(settled.FileOpen, MissingOpen);
    Settle(settled.FileClose, MissingHandleOp);
    Settle(settled.FileTell, MissingTell);
    Settle(settled.FileSeek, MissingSeek);
    Settle(settled.FileRead, MissingRead);
    Settle(settled.FileEof, MissingHandleOp);
    Settle(settled.FileIdleCheck, MissingIdleCheck);
    Settle(settled.FileChangeDir, MissingPathOp);
    Settle(settled.FileGetDir, MissingGetDir);
    Settle(settled.FileFindFirst, MissingFindFirst);
    Settle(settled.FileFindNext, MissingFindNext);
    Settle(settled.FileFindClose, MissingFindClose);
    // Open handles are not carried over: later calls pass them to the new table, so close files
    // and searches before changing sets.
    g_FileFunctions = settled;
    return 0;
}

// Ownership is judged by the FileOpen slot alone, so a table that borrows either library open
// function counts as the library's own.
int SetUseArchive(int flag)
{
    g_ArchiveFiles.Settings.UseArchives = flag ? 1 : 0;
    // A set of the library's own follows the setting; an application's set stays.
    if (g_FileFunctions.FileOpen == ArchiveFileOpen || g_FileFunctions.FileOpen == OsFileOpen)
        InstallFileFunctions(nullptr);
    return 0;
}

const FILE_FUNCTIONS* GetFileFunctions()
{
    // The address stays the same across installations, so a kept pointer sees whichever set is
    // current.
    return &g_FileFunctions;
}

const FILE_FUNCTIONS* GetOsFileFunctions()
{
    return &g_OsFileFunctions;
}

const FILE_FUNCTIONS* GetArchiveFileFunctions()
{
    return &g_ArchiveFileFunctions;
}

FILEHANDLE FileOpen(const char16_t* path, int useCache, int unused, int async)
{
    if (path == nullptr)
        return 0;
    return g_FileFunctions.FileOpen(path, useCache, unused, async);
}

int FileClose(FILEHANDLE file)
{
    return g_FileFunctions.FileClose(file);
}

int64_t FileTell(FILEHANDLE file)
{
    return g_FileFunctions.FileTell(file);
}

int FileSeek(FILEHANDLE file, int64_t offset, int origin)
{
    return g_FileFunctions.FileSeek(file, offset, origin);
}

int64_t FileRead(void* buffer, size_t elementSize, size_t count, FILEHANDLE file)
{
    return g_FileFunctions.FileRead(buffer, elementSize, count, file);
}

int FileEof(FILEHANDLE file)
{
    return g_FileFunctions.FileEof(file);
}

int FileIdleCheck(FILEHANDLE file)
{
    return g_FileFunctions.FileIdleCheck(file);
}

int FileChangeDir(const char16_t* path)
{
    if (path == nullptr)
        return -1;
    return g_FileFunctions.FileChangeDir(path);
}

int FileGetDirSized(char16_t* buffer, int bufferBytes)
{
    // Two bytes are the least that can hold the terminator.
    if (buffer == nullptr || bufferBytes < 2)
        return -1;
    buffer[0] = 0;
    if (g_FileFunctions.FileGetDirSized != nullptr)
    {
        // The result is judged by the text, not the return value; the buffer was emptied first, so
        // a call that writes nothing ends in -1.
        g_FileFunctions.FileGetDirSized(buffer, bufferBytes);
        // Forces a terminator into the last whole unit: 3072 bytes give index 1535, and an odd 5
        // bytes give index 1.
        buffer[bufferBytes / 2 - 1] = 0;
        return buffer[0] != 0 ? 0 : -1;
    }
    // The unsized form gets a buffer of the largest path the layer handles.
    char16_t whole[FILE_PATH_UNITS + 1] = {};
    g_FileFunctions.FileGetDir(whole);
    whole[FILE_PATH_UNITS] = 0;
    // Compares UTF-16 units, terminator included: a 10-unit path needs 11, so 22 bytes suffice but
    // 21 (10 units) return -1 with the buffer still empty.
    if (WideStrLength(whole) + 1 > bufferBytes / 2)
        return -1;
    WideStrCopy(buffer, whole);
    return buffer[0] != 0 ? 0 : -1;
}

FINDHANDLE FileFindFirst(const char16_t* pattern, FILE_FIND_INFO* info)
{
    if (pattern == nullptr)
        return -1;
    return g_FileFunctions.FileFindFirst(pattern, info);
}

int FileFindNext(FINDHANDLE find, FILE_FIND_INFO* info)
{
    return g_FileFunctions.FileFindNext(find, info);
}

int FileFindClose(FINDHANDLE find)
{
    return g_FileFunctions.FileFindClose(find);
}

// ---- Start and end -----------------------------------------------------------------------------

int FileFunctionsInstallDefault()
{
    return InstallFileFunctions8(nullptr);
}

int FileAccessInit()
{
    if (g_FileAccessStarted)
        return -1;
    LogWrite(u"ファイルアクセス処理の初期化...");
    if (FileHandleTypeRegister() < 0)
    {
        LogWrite(u"失敗\n");
        return -1;
    }
    // Set only after registration succeeds, so a failed start can be tried again.
    g_FileAccessStarted = 1;
    LogWrite(u"成功\n");
    return 0;
}

int FileAccessEnd()
{
    if (!g_FileAccessStarted)
        return -1;
    // Handles go first because releasing them closes their files through FileClose; the second
    // call then closes only what is left in the archive-aware set.
    FileHandleTypeUnregister();
    ArchiveFileCloseAll();
    g_FileAccessStarted = 0;
    return 0;
}

int FileAccessIsStarted()
{
    return g_FileAccessStarted;
}

int FileSaveCurrentDirectory()
{
    // The size is passed in bytes, not units. A failed save also clears the flag, so an older
    // directory is not restored.
    g_DirectorySaved = FileGetDirSized(g_SavedDirectory, sizeof(g_SavedDirectory)) == 0;
    return g_DirectorySaved ? 0 : -1;
}

int FileRestoreCurrentDirectory()
{
    if (!g_DirectorySaved)
        return -1;
    // The outcome of the change is not reported; 0 means only that a saved directory existed. The
    // flag stays set, so restoring can be repeated.
    FileChangeDir(g_SavedDirectory);
    return 0;
}

int FileGetCurrentDirectory(char16_t* buffer, int bufferBytes)
{
    // Asks the operating-system set directly, whatever table is installed, unlike
    // FileSaveCurrentDirectory, which goes through the current one.
    return OsFileGetDirSized(buffer, bufferBytes);
}
