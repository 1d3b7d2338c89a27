// VuArchive.h - the library's archive files (".VUA", magic "VU", versions 0 to 6).
//
// An archive is one file holding a tree of folders and files, every byte XORed with a 12-byte
// key and files optionally compressed with the library's LZ block format (VuCompress.h). The
// file access layer (VuFile.h) reads a path that runs through a folder from "<folder>.VUA" when
// that archive exists; the graphics back ends keep built-in archives in memory.
//
// Layout (little-endian): a header (24 bytes for versions 0-3, 28 for 4-5, 48 for 6), the data
// area at DataOffset and the tables at TablesOffset: the name table (ARC_NAME records), the file
// table (ARC_FILE_ENTRY: 40 bytes for versions 0-1, 44 for 2-5, 64 for 6) and the directory
// table (ARC_DIR_ENTRY: 16 bytes for versions 0-5, 32 for 6), the root directory first.
//
// Trust: an archive is outside data. Opening checks the header against the file size and walks
// the whole tree once (offsets, record sizes, name lengths, child ranges, data extents, cycles);
// an archive that fails is not opened (one log line per archive name, only when its magic
// matched). Every record read afterwards is bounds-checked again. A memory image is checked as a
// whole before a byte of it is descrambled, so a failed open leaves the caller's image as it was.
//
// Threads: the archive table has its own lock. Lookups never move an archive's current
// directory (they walk with a cursor of their own), so files of one archive may be opened and
// listed from several threads at once; one open file or one find must not be used from two
// threads at once. ArcChangeDir moves the current directory and must not race with lookups.
#pragma once

// First, so that the public functions declared again below keep its C linkage.
#include "VuLib.h"

#include <cstddef>
#include <cstdint>

struct FILE_FIND_INFO; // VuFile.h

// ==== Format ====================================================================================
#define ARCHIVE_MAX_VERSION 6
#define ARCHIVE_KEY_BYTES 12
#define ARCHIVE_DIRECTORY_ATTRIBUTE 0x10u
#define ARCHIVE_HEADER_BYTES_V0 24   // versions 0-3
#define ARCHIVE_HEADER_BYTES_V4 28   // versions 4-5
#define ARCHIVE_HEADER_BYTES_V6 48   // version 6
#define ARCHIVE_NO_OFFSET UINT64_MAX // ParentDirOffset of the root, EntryPackedSize of a stored file

constexpr int ArchiveHeaderBytes(int version)
{
    return version >= 6   ? ARCHIVE_HEADER_BYTES_V6
           : version >= 4 ? ARCHIVE_HEADER_BYTES_V4
                          : ARCHIVE_HEADER_BYTES_V0;
}
constexpr int ArchiveFileEntryBytes(int version)
{
    return version >= 6 ? 64 : version >= 2 ? 44 : 40;
}
constexpr int ArchiveDirEntryBytes(int version)
{
    return version >= 6 ? 32 : 16;
}
constexpr bool ArchiveHasPackedSize(int version)
{
    return version >= 2;
}
constexpr bool ArchiveHasNameCodeSet(int version)
{
    return version >= 4;
}
// Versions 5 and 6 scramble the tables from key index 0 and each file's stored bytes from key
// index EntrySize; versions 0-4 scramble everything by file offset.
constexpr bool ArchiveScramblesPerFile(int version)
{
    return version >= 5;
}
// Largest value of an offset or size field (versions 0-5 have 32-bit fields).
constexpr uint64_t ArchiveFieldMax(int version)
{
    return version >= 6 ? UINT64_MAX : UINT32_MAX;
}

// The header, fields widened to 64 bits. Versions 0-3 have no NameCodeSet (932).
struct ARC_HEADER
{
    uint16_t Magic; // "VU"
    uint16_t Version;
    uint32_t TablesSize;
    uint64_t DataOffset;
    uint64_t TablesOffset;
    uint64_t FileTableOffset; // from the start of the tables
    uint64_t DirTableOffset;  // from the start of the tables
    uint64_t NameCodeSet;
};

// A file table record, fields widened. "All bits set" values read as ARCHIVE_NO_OFFSET.
struct ARC_FILE_ENTRY
{
    uint64_t EntryNameOffset; // of its ARC_NAME in the name table
    uint64_t EntryAttributes; // bit 4: a directory
    uint64_t EntryTimes[3];   // creation, last access, last write (100 ns since 1601, UTC)
    uint64_t EntryDataOffset; // file: from DataOffset; directory: its ARC_DIR_ENTRY
    uint64_t EntrySize;       // unpacked size
    uint64_t EntryPackedSize; // ARCHIVE_NO_OFFSET: stored as it is (always for versions 0-1)
};

// A directory table record, fields widened.
struct ARC_DIR_ENTRY
{
    uint64_t DirEntryOffset;  // its own ARC_FILE_ENTRY in the file table
    uint64_t ParentDirOffset; // ARCHIVE_NO_OFFSET for the root
    uint64_t ChildCount;
    uint64_t FirstChildOffset; // in the file table
};

// ==== Keys ======================================================================================
// The 12-byte key of a key string (8-bit, its length in bytes): 12 bytes or more give their first
// 12, a shorter string is repeated; null or empty gives the built-in start value. The bytes then
// pass the built-in per-position transform. Shared by the reader and the tools that write.
void ArchiveMakeKey(const char* keyString, uint8_t key[ARCHIVE_KEY_BYTES]);
// The second built-in key (twelve equal bytes, no transform), tried when the first does not
// reveal the magic.
void ArchiveMakeSecondKey(uint8_t key[ARCHIVE_KEY_BYTES]);
// XORs bytes with key[(keyIndex + i) mod 12]. Applying it twice gives the bytes back.
void ArchiveScramble(void* data, size_t bytes, const uint8_t key[ARCHIVE_KEY_BYTES], uint64_t keyIndex);
// The same from src into dst (they may not overlap unless equal).
void ArchiveScrambleCopy(void* dst, const void* src, size_t bytes, const uint8_t key[ARCHIVE_KEY_BYTES],
                         uint64_t keyIndex);

// ==== Names =====================================================================================
// The longest name (one path component) a lookup can look for, in bytes without the terminator.
#define ARCHIVE_NAME_MAX_BYTES 4088

// The lookup key of a name, laid out as the archive's ARC_NAME stores UpperName.
struct ARC_NAME_KEY
{
    uint16_t NameUnits;                            // floor(bytes / 4) + 1
    uint16_t NameChecksum;                         // sum of the UpperName bytes, mod 65536
    uint32_t NameBytes;                            // bytes of the name without padding
    uint8_t UpperName[ARCHIVE_NAME_MAX_BYTES + 8]; // a-z upper-cased, zero-padded to NameUnits * 4
};

// Builds the key of the name at `name` in codeSet: characters are decoded one at a time, so the
// trail bytes of double-byte sets are never folded; a-z become A-Z. The name ends at the
// terminator, '\' or '/'; *end (if given) receives the position of that character. 0, or -1 when
// the name is longer than ARCHIVE_NAME_MAX_BYTES.
int ArchiveMakeNameKey(const void* name, int codeSet, ARC_NAME_KEY* key, const void** end);
// The code set an archive's NameCodeSet field stands for (unknown values read as 932).
int ArchiveCheckNameCodeSet(uint64_t stored);

// ==== File access of streamed archives ==========================================================
// How a streamed archive reads its file. The default calls the operating-system file set of
// VuFile.h; tests install doubles (e.g. to hold an asynchronous read pending). Handles: 0 none.
struct ARC_FILE_IO
{
    uintptr_t (*Open)(const char16_t* path, int async); // synchronous, uncached; 0 on failure
    int (*Close)(uintptr_t file);
    int64_t (*Size)(uintptr_t file);                // -1 on failure
    int (*Seek)(uintptr_t file, uint64_t position); // 0 or -1
    // Synchronous files: bytes read, or -1. Files opened with async: the read is started and the
    // call returns the bytes it will deliver (or -1); the buffer is ready once IdleCheck is 1.
    int64_t (*Read)(uintptr_t file, void* buffer, uint64_t bytes);
    int (*IdleCheck)(uintptr_t file); // 1 when no read is pending
};
// Installs a table (null: the default). Archives opened before keep their own copy.
void ArchiveSetFileIo(const ARC_FILE_IO* io);
const ARC_FILE_IO* ArchiveGetFileIo();

// ==== Open archives =============================================================================
#define ARCHIVE_PATH_UNITS 1024 // path kept with an open archive

struct ARC_STATE
{
    int Opened;
    int Version;
    ARC_HEADER Header;
    int NameCodeSet; // after ArchiveCheckNameCodeSet
    int FileEntryBytes;
    int DirEntryBytes;
    uint8_t Key[ARCHIVE_KEY_BYTES];

    // Source: a streamed archive keeps its file open and reads data on demand; a memory archive
    // is descrambled in place in the caller's image while open.
    int InMemory;
    ARC_FILE_IO Io;
    uintptr_t File;
    uint8_t* Image;
    uint64_t Size; // of the file or the image

    // The descrambled tables (a copy owned by the state) and the three tables within them.
    uint8_t* Tables;
    const uint8_t* NameTable;
    uint64_t NameTableBytes;
    const uint8_t* FileTable;
    uint64_t FileTableBytes;
    const uint8_t* DirTable;
    uint64_t DirTableBytes;

    uint64_t CurrentDir; // offset of an ARC_DIR_ENTRY in the directory table (0: the root)
    char16_t Path[ARCHIVE_PATH_UNITS];
};

// 0, or -1 (not an archive, version above 6, damaged, out of memory). keyString null: the
// built-in key. A failed open leaves the state cleared.
int OpenArchiveFromFile(ARC_STATE* state, const char16_t* path, const char* keyString);
// The image stays the caller's: it is descrambled in place while the archive is open and
// scrambled back by CloseArchive. On failure the image is unchanged.
int OpenArchiveFromMemory(ARC_STATE* state, void* image, uint64_t size, const char* keyString);
int CloseArchive(ARC_STATE* state);
// The image of a memory archive; null for a streamed one.
void* ArchiveGetImage(const ARC_STATE* state);

// Why the last open on this thread failed (ARCHIVE_PROBLEM_*), and a short English description
// for tools. ARCHIVE_PROBLEM_NONE after a success.
enum ARCHIVE_PROBLEM
{
    ARCHIVE_PROBLEM_NONE = 0,
    ARCHIVE_PROBLEM_OPEN_FAILED, // the file could not be opened or sized
    ARCHIVE_PROBLEM_NOT_ARCHIVE, // no "VU" under either key
    ARCHIVE_PROBLEM_VERSION,     // version above 6
    ARCHIVE_PROBLEM_HEADER,      // a header field out of range or the header truncated
    ARCHIVE_PROBLEM_TABLES,      // table offsets or sizes outside the file
    ARCHIVE_PROBLEM_NO_MEMORY,
    ARCHIVE_PROBLEM_READ,      // the file gave fewer bytes than it has
    ARCHIVE_PROBLEM_DIRECTORY, // a directory record outside its table, or a bad root
    ARCHIVE_PROBLEM_CHILDREN,  // a child range outside the file table
    ARCHIVE_PROBLEM_NAME,      // a name record outside the name table or unterminated
    ARCHIVE_PROBLEM_CYCLE,     // a directory or entry reached twice
    ARCHIVE_PROBLEM_PARENT,    // a directory's parent is not the directory that holds it
    ARCHIVE_PROBLEM_DATA,      // a file's stored bytes outside the data area
    ARCHIVE_PROBLEM_PACKED,    // a compressed file's sizes impossible
};
int ArchiveGetLastProblem(uint64_t* offset); // offset (if given): where, in the tables or file
const char* ArchiveProblemText(int problem);

// Finds a file by path (in codeSet) in a memory archive: the offset of its stored bytes from the
// start of the image and its size. 0, or -1 (not found, a directory, a streamed archive, or a
// compressed file, whose stored bytes are not the file).
int ArcLocateFile(ARC_STATE* state, int codeSet, const void* name, uint64_t* offset, uint64_t* size);

// Moves the current directory (path in NameCodeSet): ".", "\" or "/", "..", a name or a path.
// With restoreOnFail a failed walk leaves the current directory as it was; otherwise where the
// walk stopped. keyOut (if given) receives the key of the last component handled. 0 or -1.
int ArcChangeDir(ARC_STATE* state, const void* path, int restoreOnFail, ARC_NAME_KEY* keyOut);

// ==== Files inside an archive ===================================================================
struct ARC_OPEN_FILE
{
    ARC_STATE* Archive;
    ARC_FILE_ENTRY Entry;
    int Compressed;
    uint8_t* Unpacked;     // compressed files: the whole file
    uint8_t* Packed;       // a compressed file's stored bytes while they are read
    uintptr_t File;        // streamed archives: this file's own handle on the archive
    uint64_t FilePosition; // where File stands (ARCHIVE_NO_OFFSET: unknown)
    uint64_t Position;
    int EofFlag;
    int Async;
    int Pending; // 0 none, 1 packed data being read, 2 a plain read in progress
    uint8_t* PendingBuffer;
    uint64_t PendingSize;
    uint64_t PendingPosition;
    int Failed; // a background read or decode failed: reads give 0
};

// innerPath in NameCodeSet, from the archive's current directory. 0 or -1 (not found, a
// directory, a damaged compressed file, out of memory). openFile is cleared first.
int ArcOpenFile(ARC_OPEN_FILE* openFile, ARC_STATE* state, const void* innerPath, int async);
// Bytes read (0 at the end; a short count only at the end of the file or on a failed read).
uint64_t ArcRead(ARC_OPEN_FILE* openFile, void* buffer, uint64_t bytes);
// Whole elements as disk files read them: never more than the file holds, a partial element at
// the end is not read (and the position does not move); 0 with the end-of-file flag set when
// not one whole element is left.
uint64_t ArcReadElements(ARC_OPEN_FILE* openFile, void* buffer, uint64_t elementSize, uint64_t count);
int ArcSeek(ARC_OPEN_FILE* openFile, int64_t offset, int origin); // clamped to 0..EntrySize; 0 or -1
int64_t ArcTell(ARC_OPEN_FILE* openFile);
int ArcEof(ARC_OPEN_FILE* openFile);       // -1 when a read hit the end, else 0
int ArcIdleCheck(ARC_OPEN_FILE* openFile); // 1 when nothing is pending
uint64_t ArcGetSize(const ARC_OPEN_FILE* openFile);
int ArcCloseFile(ARC_OPEN_FILE* openFile);

// ==== Listing ===================================================================================
#define ARCHIVE_FIND_PATTERN_BYTES 1536

struct ARC_FIND
{
    ARC_STATE* Archive;
    uint8_t Pattern[ARCHIVE_FIND_PATTERN_BYTES]; // upper-cased (a-z), in NameCodeSet
    uint64_t Dir;                                // the directory listed
    uint64_t NextIndex;
};

// pattern in NameCodeSet ("DIR\*.PNG"; '*' and '?'). A listing gives the directory's entries,
// then "." and, below the root, "..". The record (free with ArcFindClose), or null when nothing
// matches. info may be null.
ARC_FIND* ArcFindFirst(ARC_STATE* state, const void* pattern, FILE_FIND_INFO* info);
int ArcFindNext(ARC_FIND* find, FILE_FIND_INFO* info); // 0, or -1 when no more
int ArcFindClose(ARC_FIND* find);

// Direct walks of the tree (tools, checks). A directory is named by the offset of its
// ARC_DIR_ENTRY (0: the root). 0 or -1.
int ArcReadDirEntry(const ARC_STATE* state, uint64_t dirOffset, ARC_DIR_ENTRY* dir);
int ArcReadChild(const ARC_STATE* state, const ARC_DIR_ENTRY* dir, uint64_t index, ARC_FILE_ENTRY* entry);
// The entry's name (CasedName, or UpperName with upper) in NameCodeSet: a pointer into the
// tables and its length in bytes. Null when the record is damaged.
const uint8_t* ArcEntryName(const ARC_STATE* state, const ARC_FILE_ENTRY* entry, int upper, uint32_t* bytes);
// 1 when the entry's UpperName and NameChecksum are what its CasedName gives (what lookups rely
// on), 0 when not, -1 for a damaged record.
int ArcCheckEntryName(const ARC_STATE* state, const ARC_FILE_ENTRY* entry);
inline bool ArcEntryIsDirectory(const ARC_FILE_ENTRY* entry)
{
    return (entry->EntryAttributes & ARCHIVE_DIRECTORY_ATTRIBUTE) != 0;
}

// ==== The archive table =========================================================================
#define ARCHIVE_TABLE_SLOTS 4096
#define ARCHIVE_TABLE_NAME_UNITS 520 // the full path kept with a table slot (with its terminator)

struct ARCHIVE_TABLE_SLOT
{
    int UseCount; // open files, finds and lookups in progress
    ARC_STATE State;
    char16_t Name[ARCHIVE_TABLE_NAME_UNITS];
};

// Start-up: creates the lock and releases idle archives. End: releases every archive.
int ArchiveInit();
int ArchiveEnd();

// The index of the open archive with exactly this full name (one more use), or opens it as a
// streamed archive with the key of SetArchiveKeyString into a free slot with use count 1. When
// the table is full, idle archives are released first. -1 when it cannot be opened.
int OpenArchiveByName(const char16_t* fullName);
// Gives back one use (never below 0). The archive stays open until ReleaseIdleArchives.
int ArchiveReleaseUse(int index);
// Closes every archive whose use count is 0. The number closed.
int ReleaseIdleArchives();
// The state of an open archive (valid while the caller holds a use), or null.
ARC_STATE* GetArchiveState(int index);
int GetArchiveNameCodeSet(int index); // -1 for a bad index
int GetArchiveUseCount(int index);    // -1 for a bad index

// The key string of the archives opened by name (the file access layer's): null or empty for the
// built-in key. Copied; at most 255 bytes are kept. Archives already open keep their key.
int SetArchiveKeyString(const char* keyString);
