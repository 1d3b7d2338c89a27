// VuFile.h - the file access layer: the replaceable file-function table, streams over files and
// memory images, full paths, whole-file loads, temporary files, the current directory and the
// "File" handle type.
//
// Every reader of the library (images, sounds, movies, fonts) reads through a STREAM: a copy of a
// STREAM_OPS table and an opaque data pointer. Two tables exist: the file table, which calls the
// current FILE_FUNCTIONS, and the memory table over a MEMORY_STREAM.
//
// The current FILE_FUNCTIONS is one of three sets:
//   - the archive-aware set (the default): a path that runs through a folder that has an archive
//     "<folder>.VUA" next to it is read from that archive; other paths from disk;
//   - the operating-system set (VuFileWin.cpp): plain disk files, optionally with a reading
//     thread per file that keeps a 128 KiB read-ahead cache or completes reads in the background;
//   - a set supplied by the application, with wide (InstallFileFunctions) or 8-bit
//     (InstallFileFunctions8) paths.
//
// Paths are in the internal code set (UTF-16). File handles are opaque non-zero values (0 is a
// failed open); find handles are -1 on failure. Results follow the library's convention: 0 or a
// value on success, -1 on failure.
//
// Threads: the archive-aware set guards its slot table, its archive lookup cache and the archive
// table with one lock in open, close, find-first and find-close; the other operations on one open
// file must not be made from two threads at once.
#pragma once

// First, so that the public functions declared again below keep its C linkage.
#include "VuLib.h"

#include "VuSystemInfo.h"
#include "VuThread.h"

#include <cstddef>
#include <cstdint>

// ==== Limits ====================================================================================
#define FILE_OPEN_SLOT_COUNT 32768 // files open at once through the archive-aware set
#define FILE_ARCHIVE_HANDLE_BITS 0xF0000000u
#define FILE_ARCHIVE_SLOT_MASK 0x0FFFFFFFu
#define FILE_CACHE_BYTES 0x20000 // read-ahead cache of a threaded file
#define FILE_PATH_BYTES 3072     // full paths (UTF-16)
#define FILE_PATH_UNITS (FILE_PATH_BYTES / 2)
#define FILE_FIND_NAME_UNITS 260
#define FILE_NARROW_PATH_BYTES 1536 // 8-bit path buffers of the adapters
#define FILE_EXTENSION_UNITS 32

typedef uintptr_t FILEHANDLE; // 0: none
typedef intptr_t FINDHANDLE;  // -1: none

// ==== Streams ===================================================================================
struct STREAM_OPS
{
    int64_t (*Tell)(void* data);
    int (*Seek)(void* data, int64_t offset, int origin); // origin 0 start, 1 current, 2 end
    size_t (*Read)(void* buffer, size_t elementSize, size_t count, void* data); // elements read
    int (*Eof)(void* data);       // non-zero once a read has hit the end
    int (*IdleCheck)(void* data); // 1 when no background operation is pending
    int (*Close)(void* data);     // releases the data
};

struct STREAM
{
    STREAM_OPS Ops;
    void* Data; // a FILEHANDLE of the file functions, or a MEMORY_STREAM
};

// A memory image read as a stream. The image is not owned.
struct MEMORY_STREAM
{
    const uint8_t* Data;
    uint64_t Size;
    uint64_t Position;
    int EofFlag;
};

// The tables, filled by FileAccessInit (and on first use).
const STREAM_OPS* GetFileStreamOps();
const STREAM_OPS* GetMemoryStreamOps();

// A MEMORY_STREAM over image (null when the allocation fails); pair it with GetMemoryStreamOps.
MEMORY_STREAM* OpenMemoryStream(const void* image, uint64_t size);
// Ready-made streams: 0, or -1 (a failed open of the file leaves the stream empty).
int OpenFileStream(STREAM* stream, const char16_t* path);
int OpenMemoryImageStream(STREAM* stream, const void* image, uint64_t size);

// ==== File functions ============================================================================
struct FILE_FIND_INFO
{
    char16_t Name[FILE_FIND_NAME_UNITS];
    int32_t IsDirectory;
    uint64_t Size;
    DATE_TIME CreationTime;  // local time
    DATE_TIME LastWriteTime; // local time
};

// The record of application-supplied 8-bit sets: the name in the API code set.
struct FILE_FIND_INFO8
{
    char Name[FILE_FIND_NAME_UNITS];
    int32_t IsDirectory;
    uint64_t Size;
    DATE_TIME CreationTime;
    DATE_TIME LastWriteTime;
};

// Thirteen operations. In an application's table every entry but FileGetDirSized must be given;
// a missing one is replaced at installation by one that fails (-1, or 0 for FileOpen). A missing
// FileGetDirSized means "use FileGetDir".
struct FILE_FUNCTIONS
{
    // useCache and async ask the operating-system set for a reading thread; `unused` is ignored
    // by the library's own sets (the library passes 0, 1, 0).
    FILEHANDLE (*FileOpen)(const char16_t* path, int useCache, int unused, int async);
    int (*FileClose)(FILEHANDLE file);
    int64_t (*FileTell)(FILEHANDLE file);
    int (*FileSeek)(FILEHANDLE file, int64_t offset, int origin);
    int64_t (*FileRead)(void* buffer, size_t elementSize, size_t count, FILEHANDLE file);
    int (*FileEof)(FILEHANDLE file);
    int (*FileIdleCheck)(FILEHANDLE file);
    int (*FileChangeDir)(const char16_t* path);
    int (*FileGetDir)(char16_t* buffer); // the buffer must hold the whole name
    int (*FileGetDirSized)(char16_t* buffer, int bufferBytes);
    FINDHANDLE (*FileFindFirst)(const char16_t* pattern, FILE_FIND_INFO* info);
    int (*FileFindNext)(FINDHANDLE find, FILE_FIND_INFO* info);
    int (*FileFindClose)(FINDHANDLE find);
};

// The same operations with 8-bit paths in the API code set.
struct FILE_FUNCTIONS8
{
    FILEHANDLE (*FileOpen)(const char* path, int useCache, int unused, int async);
    int (*FileClose)(FILEHANDLE file);
    int64_t (*FileTell)(FILEHANDLE file);
    int (*FileSeek)(FILEHANDLE file, int64_t offset, int origin);
    int64_t (*FileRead)(void* buffer, size_t elementSize, size_t count, FILEHANDLE file);
    int (*FileEof)(FILEHANDLE file);
    int (*FileIdleCheck)(FILEHANDLE file);
    int (*FileChangeDir)(const char* path);
    int (*FileGetDir)(char* buffer);
    int (*FileGetDirSized)(char* buffer, int bufferBytes);
    FINDHANDLE (*FileFindFirst)(const char* pattern, FILE_FIND_INFO8* info);
    int (*FileFindNext)(FINDHANDLE find, FILE_FIND_INFO8* info);
    int (*FileFindClose)(FINDHANDLE find);
};

// With a table: copies it as the current set. With null: the operating-system set when the use
// of archives is off, else the archive-aware set. 0.
int InstallFileFunctions(const FILE_FUNCTIONS* table);
// With null as InstallFileFunctions(null); with a table: a copy of it behind adapters that
// convert paths and names between the internal and the API code set. 0.
int InstallFileFunctions8(const FILE_FUNCTIONS8* table);
// The current set (never null; the default set until one is installed).
const FILE_FUNCTIONS* GetFileFunctions();
const FILE_FUNCTIONS* GetOsFileFunctions();
const FILE_FUNCTIONS* GetArchiveFileFunctions();

// Calls through the current set.
FILEHANDLE FileOpen(const char16_t* path, int useCache, int unused, int async);
int FileClose(FILEHANDLE file);
int64_t FileTell(FILEHANDLE file);
int FileSeek(FILEHANDLE file, int64_t offset, int origin);
int64_t FileRead(void* buffer, size_t elementSize, size_t count, FILEHANDLE file);
int FileEof(FILEHANDLE file);
int FileIdleCheck(FILEHANDLE file);
int FileChangeDir(const char16_t* path);
// The current directory into buffer (bufferBytes bytes); FileGetDir of a set without the sized
// form is given a buffer of FILE_PATH_BYTES and the result copied. 0, or -1 (buffer empty).
int FileGetDirSized(char16_t* buffer, int bufferBytes);
FINDHANDLE FileFindFirst(const char16_t* pattern, FILE_FIND_INFO* info);
int FileFindNext(FINDHANDLE find, FILE_FIND_INFO* info);
int FileFindClose(FINDHANDLE find);

// ==== The operating-system set (VuFileWin.cpp) ==================================================
FILEHANDLE OsFileOpen(const char16_t* path, int useCache, int unused, int async);
int OsFileClose(FILEHANDLE file);
int64_t OsFileTell(FILEHANDLE file);
int OsFileSeek(FILEHANDLE file, int64_t offset, int origin);
int64_t OsFileRead(void* buffer, size_t elementSize, size_t count, FILEHANDLE file);
int OsFileEof(FILEHANDLE file);
int OsFileIdleCheck(FILEHANDLE file);
int OsFileChangeDir(const char16_t* path);
int OsFileGetDir(char16_t* buffer);
int OsFileGetDirSized(char16_t* buffer, int bufferBytes);
FINDHANDLE OsFileFindFirst(const char16_t* pattern, FILE_FIND_INFO* info);
int OsFileFindNext(FINDHANDLE find, FILE_FIND_INFO* info);
int OsFileFindClose(FINDHANDLE find);
// Size of an open operating-system file (taken at open), -1 for a bad handle.
int64_t OsFileSize(FILEHANDLE file);
// A file time (100 ns units since 1601, UTC) as local date and time; all zero when it cannot be converted.
void OsFileTimeToLocal(uint64_t fileTime, DATE_TIME* out);
// The log's writes: bytes appended to the file (created when missing), or a new file that holds
// only them. 0, or -1 when the file cannot be opened.
int OsFileAppend(const char16_t* path, const void* data, size_t bytes);
int OsFileReplace(const char16_t* path, const void* data, size_t bytes);

// ==== The archive-aware set (VuFileArchive.cpp) =================================================
struct ARC_OPEN_FILE;

struct OPEN_FILE_SLOT
{
    int InArchive;     // 1: read from an archive
    FILEHANDLE OsFile; // the operating-system file when not
    int ArchiveIndex;  // the archive's place in the archive table
    ARC_OPEN_FILE* ArchiveFile;
};

struct ARCHIVE_FILE_SETTINGS
{
    int UseArchives;                          // 1 (default): the archive-aware set is the default
    int PreferLooseFiles;                     // 1: the disk first, the archive second
    int KeepCase;                             // 1: archive names keep the path's case and end in ".vua"
    char16_t Extension[FILE_EXTENSION_UNITS]; // replaces "VUA"/"vua" when not empty
};

struct ARCHIVE_FILE_STATE
{
    OPEN_FILE_SLOT* Slots[FILE_OPEN_SLOT_COUNT];
    int OpenCount;
    LIB_CRITICAL_SECTION Lock; // slots, lookup cache and archive table uses
    // Lookup cache: the archive of the last successful lookup and the bytes (UTF-16) of the
    // directory prefix it stands for (0: empty).
    char16_t CacheArchiveName[FILE_PATH_UNITS];
    int CachePrefixBytes;
    int CacheArchiveIndex;
    ARCHIVE_FILE_SETTINGS Settings;
};
extern ARCHIVE_FILE_STATE g_ArchiveFiles;

FILEHANDLE ArchiveFileOpen(const char16_t* path, int useCache, int unused, int async);
int ArchiveFileClose(FILEHANDLE file);
int64_t ArchiveFileTell(FILEHANDLE file);
int ArchiveFileSeek(FILEHANDLE file, int64_t offset, int origin);
int64_t ArchiveFileRead(void* buffer, size_t elementSize, size_t count, FILEHANDLE file);
int ArchiveFileEof(FILEHANDLE file);
int ArchiveFileIdleCheck(FILEHANDLE file);
int ArchiveFileChangeDir(const char16_t* path);
int ArchiveFileGetDir(char16_t* buffer);
int ArchiveFileGetDirSized(char16_t* buffer, int bufferBytes);
FINDHANDLE ArchiveFileFindFirst(const char16_t* pattern, FILE_FIND_INFO* info);
int ArchiveFileFindNext(FINDHANDLE find, FILE_FIND_INFO* info);
int ArchiveFileFindClose(FINDHANDLE find);

// The open archive that holds path: 0 with its index (one use counted, which the caller gives
// back) and the path inside it in the archive's code set; -1 when no archive holds it.
int FindArchiveForPath(const char16_t* path, int* archiveIndex, void* innerPath, int innerPathBytes);
// Forgets the lookup cache (a cached archive that went away is also noticed by itself).
void ArchiveFileClearLookupCache();

// Settings (read by every lookup).
int SetUseArchive(int flag);
int SetArchivePreferLooseFiles(int flag);
int SetArchiveKeepCase(int flag);
int SetArchiveExtension(const char* extension); // in the API code set

// ==== Utilities =================================================================================
// out (outBytes bytes) := the full form of path with '\' as the only separator: "." and ".."
// components resolved, a relative path taken from currentDir (null: the current directory of the
// file functions). A null path gives the current directory. 0, or -1 when the result does not
// fit (out is then empty).
int MakeFullPath(const char16_t* path, char16_t* out, int outBytes, const char16_t* currentDir);

// The whole file in a tagged allocation (free with VU_FREE). An empty file gives a valid
// one-byte block and size 0. 0, or -1 (nothing allocated): a missing file (logged when
// reportMissing), a failed allocation or a short read (always logged).
int LoadFileToMemory(const char16_t* path, void** data, int64_t* size, int reportMissing);

// A new empty file in the system's temporary folder, open for writing; its platform name goes
// to nameOut (bounded). The platform handle, or null. Both in VuFileWriteWin.cpp.
HANDLE CreateTempFile(char16_t* nameOut, int nameOutBytes);
// Writes bytes to a file of CreateTempFile: the bytes written, or -1.
int64_t WriteTempFile(HANDLE file, const void* data, uint64_t bytes);

// ==== Start and end =============================================================================
// Start-up: installs the default set (InstallFileFunctions8(null)).
int FileFunctionsInstallDefault();
// "ファイルアクセス処理の初期化..." : registers the "File" handle type and fills the stream
// tables. -1 when already started.
int FileAccessInit();
// Unregisters the "File" handle type (closing what its handles hold) and closes the files still
// open through the archive-aware set. 0, or -1 when not started.
int FileAccessEnd();
int FileAccessIsStarted();
// The current directory kept at start-up and put back at shut-down.
int FileSaveCurrentDirectory();
int FileRestoreCurrentDirectory();

// ==== "File" handles ============================================================================
#define FILE_HANDLE_KIND_FILE 0
#define FILE_HANDLE_KIND_MEMORY 1

typedef void (*FILE_HANDLE_RELEASE)(void* argument);

struct FILE_HANDLE_RECORD; // VuFileHandle.cpp

// A "File" handle owning an open file (closed with FileClose when the handle goes), or a memory
// image (release(argument) called, and data freed when freeData, when the handle goes).
// The handle, or -1 (the file or image then stays the caller's).
int AddFileHandleForFile(FILEHANDLE file);
int AddFileHandleForMemory(void* data, uint64_t size, int freeData, FILE_HANDLE_RELEASE release,
                           void* argument);
// The open file or image of a handle: 0, or -1 for an invalid handle or one of the other kind.
int GetFileHandleFile(int handle, FILEHANDLE* file);
int GetFileHandleMemory(int handle, void** data, uint64_t* size);

// ==== Between the layer's own files =============================================================
int FileHandleTypeRegister();   // VuFileHandle.cpp
int FileHandleTypeUnregister(); // VuFileHandle.cpp
void ArchiveFileCloseAll();     // VuFileArchive.cpp: closes what is still open at the end
