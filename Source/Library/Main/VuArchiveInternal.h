// VuArchiveInternal.h - what the archive reader's own files share: bounded record reads, the
// tree check run at open, name stepping and the listing's pattern match.
#pragma once

#include "VuArchive.h"

// ---- Characters (VuArchiveName.cpp) ----
// One character of a string in codeSet: its byte count (0 at the terminator) and its code. A
// byte sequence that does not decode counts as one unit of its own (code ARCHIVE_RAW_CODE | unit).
constexpr uint32_t ARCHIVE_RAW_CODE = 0x80000000u;
int ArchiveNextChar(const uint8_t* text, int codeSet, uint32_t* code);
bool ArchiveIsSeparator(uint32_t code);
// Copies a pattern upper-casing a-z (bounded; always terminated). 0, or -1 when it does not fit.
int ArchiveUpperCopy(uint8_t* dst, size_t dstBytes, const uint8_t* src, size_t srcBytes, int codeSet);
// The listing's match of a name (upper-cased) against a pattern, both in codeSet.
bool ArchiveMatchPattern(const uint8_t* pattern, const uint8_t* name, int codeSet);

// ---- Records (VuArchiveTable.cpp) ----
// Field reads of the on-disk layout; offsets relative to their table. false when the record
// does not lie wholly inside the table.
bool ArchiveReadFileEntryAt(const ARC_STATE* state, uint64_t offset, ARC_FILE_ENTRY* entry);
bool ArchiveReadDirEntryAt(const ARC_STATE* state, uint64_t offset, ARC_DIR_ENTRY* dir);
// The ARC_NAME at offset: NameUnits, NameChecksum and a pointer to UpperName (CasedName follows
// at UpperName + 4 * NameUnits). false when outside the name table.
bool ArchiveReadNameAt(const ARC_STATE* state, uint64_t offset, uint16_t* units, uint16_t* checksum,
                       const uint8_t** upperName);
// Parses a header of `bytes` descrambled bytes (at least ArchiveHeaderBytes(version)).
void ArchiveParseHeader(const uint8_t* bytes, ARC_HEADER* header);
// Checks the header against the archive's size and fills the state's table fields (all but the
// Tables pointer itself). ARCHIVE_PROBLEM_NONE or the problem.
int ArchiveCheckHeader(ARC_STATE* state);
// Walks the whole tree of an archive whose tables are in place: every record inside its table,
// names terminated, child ranges inside the file table, each directory and entry reached once,
// parents consistent, every file's stored bytes inside the archive. Calls `visitFile` (if given)
// for each file entry. ARCHIVE_PROBLEM_NONE or the problem, *where its offset.
typedef void (*ARCHIVE_FILE_VISITOR)(ARC_STATE* state, const ARC_FILE_ENTRY* entry, void* context);
int ArchiveCheckTree(ARC_STATE* state, uint64_t* where, ARCHIVE_FILE_VISITOR visitFile, void* context);
// Whether a file entry is stored compressed, and its stored size.
bool ArchiveEntryIsCompressed(const ARC_STATE* state, const ARC_FILE_ENTRY* entry);
uint64_t ArchiveEntryStoredBytes(const ARC_STATE* state, const ARC_FILE_ENTRY* entry);
// The key index of the stored byte at `position` of a file (position from its first stored byte).
uint64_t ArchiveDataKeyIndex(const ARC_STATE* state, const ARC_FILE_ENTRY* entry, uint64_t position);

// ---- Problems (VuArchive_.cpp) ----
void ArchiveSetProblem(int problem, uint64_t offset);

// ---- Lookups (VuArchive_.cpp) ----
// Finds the entry of a path from directory `dir` without touching the state's current directory.
// wantDirectory: 1 a directory, 0 a file. 0 with the entry, or -1.
int ArchiveLookup(const ARC_STATE* state, uint64_t dir, const void* path, int wantDirectory,
                  ARC_FILE_ENTRY* entry);

// ---- The default file access (VuArchiveIo.cpp) ----
extern const ARC_FILE_IO g_ArchiveDefaultIo;
