// VuArchive_.cpp - the archive reader: opening archives from a file or a memory image, name
// lookups, reading files out of an archive and listing its directories.
//
// Opening reads the header and the tables, descrambles them and checks the whole tree
// (VuArchiveTable.cpp) before anything else trusts them. Streamed archives read file data on
// demand, each open file through a handle of its own; memory archives are descrambled in place
// (after the check) and scrambled back when closed. Compressed files are unpacked whole when
// opened, with the bounded decoder, so their reads are copies.

#include "VuArchiveInternal.h"
#include "VuChar.h"
#include "VuCompress.h"
#include "VuFile.h"
#include "VuLog.h"
#include "VuMemory.h"
#include "VuThread.h"
#include "Win32.h"

#include <atomic>
#include <cstring>

namespace
{
// Serves files, lookups and listings from one checked ARC_STATE. Both open functions fill in the
// source fields and meet in OpenCommon, which keeps a private descrambled copy of the tables;
// names are then resolved one component at a time through FindChild, from CurrentDir or the root.
// An ARC_OPEN_FILE or ARC_FIND holds a pointer to the state, so it must be finished with before
// CloseArchive wipes that state. A background read is started by one call and completed by a later
// one through CompletePending. No lock is taken here, so callers sharing a state's CurrentDir or
// an open file must order their calls themselves.
constexpr uint16_t ARCHIVE_MAGIC = 'V' | ('U' << 8);
// Limit in bytes, not characters, for converted inner paths and for listing patterns, so a code
// set with wider units allows fewer characters.
constexpr int INNER_PATH_BYTES = 4096;
// Reads of the platform file are made in pieces of at most this many bytes.
constexpr uint64_t READ_PIECE_BYTES = 1u << 30;

// Kept per thread, so an open that fails on one thread does not disturb what another thread reads
// back through ArchiveGetLastProblem.
thread_local int t_Problem = ARCHIVE_PROBLEM_NONE;
thread_local uint64_t t_ProblemOffset = 0;

// The range test avoids offset + bytes, which could wrap for values taken from a damaged archive.
// With offset 10, bytes 5 and limit 12, the second test is 5 <= 2 and the range is refused; the
// first test keeps the subtraction from going below zero.
bool Fits(uint64_t offset, uint64_t bytes, uint64_t limit)
{
    return offset <= limit && bytes <= limit - offset;
}

// ---- Log lines for damaged archives ----------------------------------------------------------
// A damaged archive next to a folder is probed by every open below that folder; its line is
// written once per archive name. The names already reported are kept as hashes.
constexpr int LOGGED_NAME_SLOTS = 1024;
// A name is looked for in at most this many neighbouring slots, which bounds the cost of a report
// even when the table is crowded.
constexpr int LOGGED_NAME_PROBES = 16;
std::atomic<uint64_t> g_LoggedNames[LOGGED_NAME_SLOTS];

// Only the hash of a name is stored, so two names with the same hash share one log line.
uint64_t HashName(const char16_t* name)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (; *name != 0; name++)
    {
        hash ^= static_cast<uint64_t>(*name);
        hash *= 0x100000001B3ull;
    }
    // The low bit is forced on because 0 marks a free slot in g_LoggedNames; a hash of 0 could not
    // be recorded.
    return hash | 1;
}

// true the first time a name is seen (and when the record of names is full).
bool FirstReportOf(const char16_t* name)
{
    uint64_t hash = HashName(name);
    for (int i = 0; i < LOGGED_NAME_PROBES; i++)
    {
        std::atomic<uint64_t>& slot = g_LoggedNames[(hash + i) % LOGGED_NAME_SLOTS];
        uint64_t seen = slot.load(std::memory_order_relaxed);
        if (seen == hash)
            return false;
        if (seen == 0)
        {
            // Another thread may take the slot between the load and this exchange. The exchange
            // then leaves that thread's value in expected: the same hash means the other thread
            // writes the line, a different one sends the search to the next slot.
            uint64_t expected = 0;
            if (slot.compare_exchange_strong(expected, hash))
                return true;
            if (expected == hash)
                return false;
        }
    }
    // Each probed slot belongs to another name. Answering true means this name can be logged again
    // at every open, which is preferred to losing its line.
    return true;
}

// Texts for the log line only; ArchiveProblemText gives callers the English ones. A problem
// without a case of its own falls to the default text.
const char16_t* ProblemTextJapanese(int problem)
{
    switch (problem)
    {
        case ARCHIVE_PROBLEM_VERSION:
            return u"対応していないバージョンです";
        case ARCHIVE_PROBLEM_HEADER:
            return u"ヘッダーが壊れています";
        case ARCHIVE_PROBLEM_TABLES:
            return u"テーブルの位置かサイズがファイルの範囲外です";
        case ARCHIVE_PROBLEM_NO_MEMORY:
            return u"メモリの確保に失敗しました";
        case ARCHIVE_PROBLEM_READ:
            return u"ファイルの読み込みに失敗しました";
        case ARCHIVE_PROBLEM_DIRECTORY:
            return u"ディレクトリ情報が壊れています";
        case ARCHIVE_PROBLEM_CHILDREN:
            return u"ディレクトリの子の範囲がファイルテーブルの範囲外です";
        case ARCHIVE_PROBLEM_NAME:
            return u"ファイル名の情報が壊れています";
        case ARCHIVE_PROBLEM_CYCLE:
            return u"ディレクトリ構造が循環しています";
        case ARCHIVE_PROBLEM_PARENT:
            return u"親ディレクトリの情報が壊れています";
        case ARCHIVE_PROBLEM_DATA:
            return u"ファイルのデータの位置がアーカイブの範囲外です";
        case ARCHIVE_PROBLEM_PACKED:
            return u"圧縮されたファイルのサイズ情報が壊れています";
        default:
            return u"アーカイブファイルではありません";
    }
}

// A memory image has no path to tell it from another, so its failures skip the once-per-name
// record and each one is logged.
void LogDamaged(const ARC_STATE* state, int problem, uint64_t where)
{
    const char16_t* name = state->InMemory ? u"(メモリ上のイメージ)" : state->Path;
    if (!state->InMemory && !FirstReportOf(name))
        return;
    LogWriteFormat(u"アーカイブファイルが壊れているため開けません( %s 位置 %llu ) : %s\n",
                   ProblemTextJapanese(problem), static_cast<unsigned long long>(where), name);
}

// ---- Reading the archive's own bytes ----------------------------------------------------------
// Whole reads from the platform file; the bytes read (fewer only at an error or the file's end).
uint64_t ReadFromFile(const ARC_FILE_IO& io, uintptr_t file, void* buffer, uint64_t bytes)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < bytes)
    {
        // A request of 2.5 GiB goes out as pieces of 1 GiB, 1 GiB and 0.5 GiB.
        uint64_t piece = bytes - done < READ_PIECE_BYTES ? bytes - done : READ_PIECE_BYTES;
        // A short read is not an error by itself: the loop asks again for what is missing. Zero or
        // a negative result ends it, so callers must compare the returned count with what they
        // asked for.
        int64_t got = io.Read(file, out + done, piece);
        if (got <= 0)
            break;
        done += static_cast<uint64_t>(got);
    }
    return done;
}

// Offsets count from the start of the archive and are checked against its size before either
// source is touched. The bytes come back still scrambled if the source is, and a file source is
// positioned anew each time.
bool ReadRaw(ARC_STATE* state, uint64_t offset, void* buffer, uint64_t bytes)
{
    if (!Fits(offset, bytes, state->Size))
        return false;
    if (state->InMemory)
    {
        std::memcpy(buffer, state->Image + offset, static_cast<size_t>(bytes));
        return true;
    }
    if (state->Io.Seek(state->File, offset) != 0)
        return false;
    return ReadFromFile(state->Io, state->File, buffer, bytes) == bytes;
}

// Used both by failed opens and by CloseArchive. The image of a memory archive belongs to the
// caller and is not freed. The wipe comes last because InMemory, File and Io are needed above it,
// and it leaves Opened at 0, so a second CloseArchive returns -1.
void ReleaseState(ARC_STATE* state)
{
    VU_FREE(state->Tables);
    if (!state->InMemory && state->File != 0)
        state->Io.Close(state->File);
    std::memset(state, 0, sizeof(*state));
}

// The log line is written before the release because ReleaseState wipes the path it prints.
// magicMatched keeps ordinary files that were merely probed as archives out of the log. The result
// is -1 in each case, so callers return it directly.
int FailOpen(ARC_STATE* state, int problem, uint64_t where, bool magicMatched)
{
    ArchiveSetProblem(problem, where);
    if (magicMatched)
        LogDamaged(state, problem, where);
    ReleaseState(state);
    return -1;
}

// The steps shared by both sources: header, key, tables, tree. Nothing is written to the source.
int OpenCommon(ARC_STATE* state, const char* keyString)
{
    // The raw bytes are kept apart from the descrambled ones so that a second key can be tried on
    // the same four bytes without reading again.
    uint8_t raw[ARCHIVE_HEADER_BYTES_V6];
    uint8_t header[ARCHIVE_HEADER_BYTES_V6];
    if (state->Size < 4 || !ReadRaw(state, 0, raw, 4))
        return FailOpen(state, ARCHIVE_PROBLEM_NOT_ARCHIVE, 0, false);

    // The key under which the magic appears stays in state->Key and descrambles everything read
    // later: the rest of the header, the tables and the file data.
    ArchiveMakeKey(keyString, state->Key);
    ArchiveScrambleCopy(header, raw, 4, state->Key, 0);
    if (header[0] != (ARCHIVE_MAGIC & 0xFF) || header[1] != (ARCHIVE_MAGIC >> 8))
    {
        // The caller's key gave no magic, so the built-in second key gets one try. If that fails
        // too, the file counts as no archive and nothing is logged.
        ArchiveMakeSecondKey(state->Key);
        ArchiveScrambleCopy(header, raw, 4, state->Key, 0);
        if (header[0] != (ARCHIVE_MAGIC & 0xFF) || header[1] != (ARCHIVE_MAGIC >> 8))
            return FailOpen(state, ARCHIVE_PROBLEM_NOT_ARCHIVE, 0, false);
    }
    // Stored low byte first: bytes 06 00 give version 6.
    int version = header[2] | (header[3] << 8);
    // Must come before the header length is chosen, since that length depends on the version and
    // the two buffers have a fixed size.
    if (version > ARCHIVE_MAX_VERSION)
        return FailOpen(state, ARCHIVE_PROBLEM_VERSION, 2, false);

    int headerBytes = ArchiveHeaderBytes(version);
    if (!ReadRaw(state, 4, raw + 4, static_cast<uint64_t>(headerBytes - 4)))
        return FailOpen(state, ARCHIVE_PROBLEM_HEADER, 4, true);
    // The key index goes on at 4 because the first four bytes used key positions 0 to 3. Starting
    // again at 0 would garble the rest of the header.
    ArchiveScrambleCopy(header + 4, raw + 4, static_cast<size_t>(headerBytes - 4), state->Key, 4);
    ArchiveParseHeader(header, &state->Header);
    // Offsets and sizes in the header are used below only after this check; it also fills the
    // state's table fields that ArchiveCheckTree and the record reads rely on.
    int problem = ArchiveCheckHeader(state);
    if (problem != ARCHIVE_PROBLEM_NONE)
        return FailOpen(state, problem, 0, true);

    uint64_t tablesSize = state->Header.TablesSize;
    if (tablesSize > VU_MAX_ALLOCATION_SIZE)
        return FailOpen(state, ARCHIVE_PROBLEM_NO_MEMORY, state->Header.TablesOffset, true);
    // An empty table still asks for one byte, so a null result can be taken as a failed
    // allocation.
    state->Tables = static_cast<uint8_t*>(VU_ALLOC(tablesSize > 0 ? static_cast<size_t>(tablesSize) : 1));
    if (state->Tables == nullptr)
        return FailOpen(state, ARCHIVE_PROBLEM_NO_MEMORY, state->Header.TablesOffset, true);
    if (!ReadRaw(state, state->Header.TablesOffset, state->Tables, tablesSize))
        return FailOpen(state, ARCHIVE_PROBLEM_READ, state->Header.TablesOffset, true);
    // Archives scrambled per file start the key afresh at the tables. The others run one key over
    // the whole archive, so the tables begin at the key index of their own offset: an offset of
    // 100 starts at key byte 100 % 12 = 4.
    uint64_t tablesKey = ArchiveScramblesPerFile(version) ? 0 : state->Header.TablesOffset;
    ArchiveScramble(state->Tables, static_cast<size_t>(tablesSize), state->Key, tablesKey);

    // The three pointers must be set before the tree check, whose record reads take offsets
    // relative to them.
    state->NameTable = state->Tables;
    state->FileTable = state->Tables + state->Header.FileTableOffset;
    state->DirTable = state->Tables + state->Header.DirTableOffset;
    state->CurrentDir = 0;

    uint64_t where = 0;
    // Run without a visitor, the walk only checks. This is what lets later code use record offsets
    // from the tables.
    problem = ArchiveCheckTree(state, &where, nullptr, nullptr);
    if (problem != ARCHIVE_PROBLEM_NONE)
        return FailOpen(state, problem, where, true);
    // Set last: the public calls that test Opened refuse the state until header, tables and tree
    // have passed.
    state->Opened = 1;
    ArchiveSetProblem(ARCHIVE_PROBLEM_NONE, 0);
    return 0;
}

// Visitor for the walk in ScrambleImage. It XORs the stored bytes of one file in place, taking the
// packed size for a compressed one. Running it twice on the same entry would undo the work, so it
// relies on the walk reaching each entry once.
void ScrambleFileData(ARC_STATE* state, const ARC_FILE_ENTRY* entry, void*)
{
    uint64_t stored = ArchiveEntryStoredBytes(state, entry);
    ArchiveScramble(state->Image + state->Header.DataOffset + entry->EntryDataOffset,
                    static_cast<size_t>(stored), state->Key, ArchiveDataKeyIndex(state, entry, 0));
}

// Applies the image's XOR (descrambles when open, scrambles back when closing: the same XOR).
void ScrambleImage(ARC_STATE* state)
{
    // Here one key run covers the whole image from its first byte, header included, so a single
    // pass does everything.
    if (!ArchiveScramblesPerFile(state->Version))
    {
        ArchiveScramble(state->Image, static_cast<size_t>(state->Size), state->Key, 0);
        return;
    }
    // Scrambled per file: the tables and each file start their own key run, and the header in the
    // image is left as it is.
    ArchiveScramble(state->Image + state->Header.TablesOffset, state->Header.TablesSize, state->Key, 0);
    uint64_t where;
    // The walk reads the private copy in state->Tables, not the image, so it works in both
    // directions, whether the image's own tables are scrambled or not. It must therefore run
    // before that copy is freed.
    ArchiveCheckTree(state, &where, ScrambleFileData, nullptr);
}

// ---- Lookups ------------------------------------------------------------------------------------
bool NameMatches(const ARC_STATE* state, const ARC_FILE_ENTRY* entry, const ARC_NAME_KEY& key)
{
    uint16_t units, checksum;
    const uint8_t* upper;
    if (!ArchiveReadNameAt(state, entry->EntryNameOffset, &units, &checksum, &upper))
        return false;
    // The cheap tests come first, so most non-matching names cost no byte compare. The compare
    // covers 4 bytes per unit, 12 for a name of 3 units, padding included, so the key must be
    // padded just as the stored name is.
    return units == key.NameUnits && checksum == key.NameChecksum &&
           std::memcmp(upper, key.UpperName, 4u * units) == 0;
}

// The child of directory `dirOffset` whose name matches, of the kind asked for.
bool FindChild(const ARC_STATE* state, uint64_t dirOffset, const ARC_NAME_KEY& key, bool wantDirectory,
               ARC_FILE_ENTRY* found)
{
    // Scans the children in table order and stops at the first match. The kind is part of the
    // test, so a file and a directory of the same name are told apart. *found is written only on
    // success.
    ARC_DIR_ENTRY dir;
    if (!ArchiveReadDirEntryAt(state, dirOffset, &dir))
        return false;
    for (uint64_t i = 0; i < dir.ChildCount; i++)
    {
        ARC_FILE_ENTRY entry;
        // Children lie next to each other, but the record size comes from the state: child 2 is at
        // FirstChildOffset + 2 * FileEntryBytes. Using sizeof of the in-memory struct would be
        // wrong here.
        if (!ArchiveReadFileEntryAt(state, dir.FirstChildOffset + i * state->FileEntryBytes, &entry))
            return false;
        if (ArcEntryIsDirectory(&entry) == wantDirectory && NameMatches(state, &entry, key))
        {
            *found = entry;
            return true;
        }
    }
    return false;
}

// Walks the directories of `path` from `dir`. Every component names a directory; an empty
// component before a separator (a leading one) goes to the root. *reached: where the walk ended
// (or stopped). true when the whole path was walked.
bool WalkDirectories(const ARC_STATE* state, uint64_t dir, const uint8_t* path, uint64_t* reached,
                     ARC_NAME_KEY* lastKey)
{
    ARC_NAME_KEY key;
    // Lets a caller that asked for the last key find defined lengths from the start, before any
    // component has been parsed.
    key.NameUnits = 0;
    key.NameBytes = 0;
    const uint8_t* p = path;
    bool ok = true;
    for (;;)
    {
        const void* end;
        int made = ArchiveMakeNameKey(p, state->NameCodeSet, &key, &end);
        const uint8_t* e = static_cast<const uint8_t*>(end);
        uint32_t code;
        int separatorBytes = ArchiveNextChar(e, state->NameCodeSet, &code);
        // An empty component at the terminator ends the walk successfully, so an empty path and a
        // trailing separator stay where they are. Before a separator it means the root: for \A\B
        // the walk goes to offset 0, then to A, then to B.
        if (made == 0 && key.NameBytes == 0)
        {
            if (separatorBytes == 0)
                break;
            dir = 0;
            p = e + separatorBytes;
            continue;
        }
        ARC_FILE_ENTRY entry;
        if (made != 0 || !FindChild(state, dir, key, true, &entry))
        {
            ok = false;
            break;
        }
        // For a directory, EntryDataOffset is the offset of its record in the directory table, not
        // a position in the file data.
        dir = entry.EntryDataOffset;
        if (separatorBytes == 0)
            break;
        p = e + separatorBytes;
    }
    *reached = dir;
    // This is the key of the component parsed last, also when the walk stopped on it. After a
    // trailing separator it is an empty key.
    if (lastKey != nullptr)
        std::memcpy(lastKey, &key, sizeof(key));
    return ok;
}

// Compares decoded characters, so it works in any code set of the archive as long as name is plain
// ASCII.
bool IsSingleName(const uint8_t* path, int codeSet, const char* name)
{
    const uint8_t* p = path;
    for (const char* n = name; *n != 0; n++)
    {
        uint32_t code;
        int bytes = ArchiveNextChar(p, codeSet, &code);
        if (bytes == 0 || code != static_cast<uint8_t>(*n))
            return false;
        p += bytes;
    }
    uint32_t code;
    // The path must end here too: this is what keeps ".." or ".\A" from passing as ".".
    return ArchiveNextChar(p, codeSet, &code) == 0;
}
} // namespace

void ArchiveSetProblem(int problem, uint64_t offset)
{
    t_Problem = problem;
    t_ProblemOffset = offset;
}

// Tells about the last open that ran on this thread; a successful open resets it. Not every
// failure sets it: a null state is refused without touching it, and OpenArchiveByName leaves it
// alone when the archive is already in its table.
int ArchiveGetLastProblem(uint64_t* offset)
{
    if (offset != nullptr)
        *offset = t_ProblemOffset;
    return t_Problem;
}

const char* ArchiveProblemText(int problem)
{
    switch (problem)
    {
        case ARCHIVE_PROBLEM_NONE:
            return "no problem";
        case ARCHIVE_PROBLEM_OPEN_FAILED:
            return "the file cannot be opened";
        case ARCHIVE_PROBLEM_NOT_ARCHIVE:
            return "not an archive (no magic under the key)";
        case ARCHIVE_PROBLEM_VERSION:
            return "unsupported version";
        case ARCHIVE_PROBLEM_HEADER:
            return "damaged header";
        case ARCHIVE_PROBLEM_TABLES:
            return "tables outside the file";
        case ARCHIVE_PROBLEM_NO_MEMORY:
            return "out of memory";
        case ARCHIVE_PROBLEM_READ:
            return "read error";
        case ARCHIVE_PROBLEM_DIRECTORY:
            return "directory record damaged";
        case ARCHIVE_PROBLEM_CHILDREN:
            return "directory children outside the file table";
        case ARCHIVE_PROBLEM_NAME:
            return "name record damaged";
        case ARCHIVE_PROBLEM_CYCLE:
            return "directory or entry reached twice";
        case ARCHIVE_PROBLEM_PARENT:
            return "parent directory record inconsistent";
        case ARCHIVE_PROBLEM_DATA:
            return "file data outside the archive";
        case ARCHIVE_PROBLEM_PACKED:
            return "compressed file sizes damaged";
        default:
            return "unknown problem";
    }
}

// Differs from WalkDirectories in its last step, which looks for the wanted kind. For A\B.DAT with
// wantDirectory 0, A is searched as a directory and B.DAT as a file among its children. The root
// has no entry to return, so an empty path or a lone separator gives -1.
int ArchiveLookup(const ARC_STATE* state, uint64_t dir, const void* path, int wantDirectory,
                  ARC_FILE_ENTRY* entry)
{
    const uint8_t* p = static_cast<const uint8_t*>(path);
    ARC_NAME_KEY key;
    for (;;)
    {
        const void* end;
        int made = ArchiveMakeNameKey(p, state->NameCodeSet, &key, &end);
        const uint8_t* e = static_cast<const uint8_t*>(end);
        uint32_t code;
        int separatorBytes = ArchiveNextChar(e, state->NameCodeSet, &code);
        if (made != 0)
            return -1;
        if (separatorBytes == 0)
        {
            // The last component: a path that ends in a separator names a directory.
            if (key.NameBytes == 0)
                return -1;
            return FindChild(state, dir, key, wantDirectory != 0, entry) ? 0 : -1;
        }
        if (key.NameBytes == 0)
        {
            // An empty component followed by a separator, as at the start of \A, restarts from the
            // root whatever directory the caller passed.
            dir = 0;
        }
        else
        {
            ARC_FILE_ENTRY child;
            if (!FindChild(state, dir, key, true, &child))
                return -1;
            dir = child.EntryDataOffset;
        }
        p = e + separatorBytes;
    }
}

// ==== Open and close ===========================================================================

int OpenArchiveFromFile(ARC_STATE* state, const char16_t* path, const char* keyString)
{
    if (state == nullptr)
        return -1;
    // Done before any check so that a failed open leaves a state CloseArchive refuses. What the
    // state held before is lost, so it must not still be open.
    std::memset(state, 0, sizeof(*state));
    if (path == nullptr || WideStrLength(path) >= ARCHIVE_PATH_UNITS)
    {
        ArchiveSetProblem(ARCHIVE_PROBLEM_OPEN_FAILED, 0);
        return -1;
    }
    WideStrCopy(state->Path, path);
    // The table of functions is copied, so a later ArchiveSetFileIo does not affect this archive:
    // its handles are closed by the same set that opened them.
    state->Io = *ArchiveGetFileIo();
    // This handle serves the header and tables and is opened for plain reads; each open file gets
    // a handle of its own in ArcOpenFile.
    state->File = state->Io.Open(path, 0);
    if (state->File == 0)
        return FailOpen(state, ARCHIVE_PROBLEM_OPEN_FAILED, 0, false);
    int64_t size = state->Io.Size(state->File);
    if (size < 0)
        return FailOpen(state, ARCHIVE_PROBLEM_OPEN_FAILED, 0, false);
    state->Size = static_cast<uint64_t>(size);
    return OpenCommon(state, keyString);
}

// The image stays the caller's. It must be writable and stay in place until CloseArchive, because
// it is descrambled where it lies.
int OpenArchiveFromMemory(ARC_STATE* state, void* image, uint64_t size, const char* keyString)
{
    if (state == nullptr)
        return -1;
    std::memset(state, 0, sizeof(*state));
    if (image == nullptr)
    {
        ArchiveSetProblem(ARCHIVE_PROBLEM_OPEN_FAILED, 0);
        return -1;
    }
    state->InMemory = 1;
    state->Image = static_cast<uint8_t*>(image);
    state->Size = size;
    // OpenCommon works on copies, so an image that fails to open is still exactly as the caller
    // passed it.
    if (OpenCommon(state, keyString) != 0)
        return -1;
    ScrambleImage(state);
    return 0;
}

// Does not look for open files or finds that still point to this state; callers such as the slot
// table keep that count themselves.
int CloseArchive(ARC_STATE* state)
{
    if (state == nullptr || !state->Opened)
        return -1;
    // Must come before ReleaseState: putting the image back needs the key and, for per-file
    // scrambling, the table copy that the release frees.
    if (state->InMemory)
        ScrambleImage(state);
    ReleaseState(state);
    return 0;
}

void* ArchiveGetImage(const ARC_STATE* state)
{
    return state != nullptr && state->Opened && state->InMemory ? state->Image : nullptr;
}

// Lets a caller use a file's bytes directly in the image from ArchiveGetImage. The offset counts
// from the start of the image: DataOffset 64 and EntryDataOffset 16 give 80.
int ArcLocateFile(ARC_STATE* state, int codeSet, const void* name, uint64_t* offset, uint64_t* size)
{
    if (state == nullptr || !state->Opened || !state->InMemory || name == nullptr)
        return -1;
    uint8_t inner[INNER_PATH_BYTES];
    // The name may be in any code set here and is converted to the archive's own. A result of 0 or
    // less, including an empty name, is refused.
    if (ConvertString(name, codeSet, inner, sizeof(inner), state->NameCodeSet) <= 0)
        return -1;
    ARC_FILE_ENTRY entry;
    if (ArchiveLookup(state, state->CurrentDir, inner, 0, &entry) != 0)
        return -1;
    // A compressed file's plain bytes do not exist in the image, so there is no offset to give.
    if (ArchiveEntryIsCompressed(state, &entry))
        return -1;
    if (offset != nullptr)
        *offset = state->Header.DataOffset + entry.EntryDataOffset;
    if (size != nullptr)
        *size = entry.EntrySize;
    return 0;
}

// Moves the directory from which ArcOpenFile, ArcLocateFile and ArcFindFirst start. keyOut is
// filled only when the path is walked, not for ".", ".." or a lone separator.
int ArcChangeDir(ARC_STATE* state, const void* path, int restoreOnFail, ARC_NAME_KEY* keyOut)
{
    if (state == nullptr || !state->Opened || path == nullptr)
        return -1;
    const uint8_t* p = static_cast<const uint8_t*>(path);
    int codeSet = state->NameCodeSet;
    if (IsSingleName(p, codeSet, "."))
        return 0;
    if (IsSingleName(p, codeSet, "\\") || IsSingleName(p, codeSet, "/"))
    {
        state->CurrentDir = 0;
        return 0;
    }
    // Handled only when it is the whole path. Inside a longer path, ".." is looked up like any
    // other name.
    if (IsSingleName(p, codeSet, ".."))
    {
        ARC_DIR_ENTRY dir;
        // The root has no parent, so ".." there fails and the current directory stays.
        if (!ArchiveReadDirEntryAt(state, state->CurrentDir, &dir) ||
            dir.ParentDirOffset == ARCHIVE_NO_OFFSET)
            return -1;
        ARC_DIR_ENTRY parent;
        // The parent's record is read before the move, so CurrentDir is not set to an offset that
        // cannot be read.
        if (!ArchiveReadDirEntryAt(state, dir.ParentDirOffset, &parent))
            return -1;
        state->CurrentDir = dir.ParentDirOffset;
        return 0;
    }
    uint64_t reached;
    bool ok = WalkDirectories(state, state->CurrentDir, p, &reached, keyOut);
    // Without restoreOnFail a failed walk still moves: for A\B\C with B missing, the current
    // directory becomes A and the result is -1.
    if (ok || !restoreOnFail)
        state->CurrentDir = reached;
    return ok ? 0 : -1;
}

// ==== Files =====================================================================================

namespace
{
const char16_t* ArchiveName(const ARC_STATE* state)
{
    return state->InMemory ? u"(メモリ上のイメージ)" : state->Path;
}

// Position of the file's first stored byte from the start of the archive; it serves both as a seek
// target and as an index into the image.
uint64_t StoredStart(const ARC_OPEN_FILE* file)
{
    return file->Archive->Header.DataOffset + file->Entry.EntryDataOffset;
}

void FreeFileBuffers(ARC_OPEN_FILE* file)
{
    VU_FREE(file->Unpacked);
    VU_FREE(file->Packed);
    file->Unpacked = nullptr;
    file->Packed = nullptr;
}

// Closes through the archive's function table, so it must run while file->Archive is still set and
// that archive is open.
void CloseOwnHandle(ARC_OPEN_FILE* file)
{
    if (file->File != 0)
        file->Archive->Io.Close(file->File);
    file->File = 0;
}

// Decodes a compressed file's stored bytes into its unpacked buffer. true on success.
bool Unpack(ARC_OPEN_FILE* file, const uint8_t* packed)
{
    uint64_t size = file->Entry.EntrySize;
    int got = DecodeCompressedBounded(packed, static_cast<size_t>(file->Entry.EntryPackedSize),
                                      file->Unpacked, static_cast<size_t>(size));
    // Anything but exactly the size in the entry counts as damage. A shorter result would leave
    // the end of the buffer unset, and reads trust EntrySize.
    if (got < 0 || static_cast<uint64_t>(got) != size)
    {
        LogWriteFormat(u"アーカイブ内の圧縮されたファイルのデータが壊れています : %s\n",
                       ArchiveName(file->Archive));
        return false;
    }
    return true;
}

// Completes a pending background read once the platform file is idle. true when nothing is
// pending any more.
bool CompletePending(ARC_OPEN_FILE* file)
{
    // Pending is 0 for nothing, 1 for the packed bytes of a compressed file being read since its
    // open, and 2 for a plain read into the caller's buffer.
    if (file->Pending == 0)
        return true;
    const ARC_STATE* state = file->Archive;
    int idle = state->Io.IdleCheck(file->File);
    if (idle == 0)
        return false;
    // Failed is not cleared while the file stays open, so ReadHere returns 0 from then on.
    if (idle < 0)
        file->Failed = 1;
    if (file->Pending == 1)
    {
        if (!file->Failed)
        {
            // The XOR has to wait for the last byte to arrive and must run once only; decoding
            // follows it because the compressed data itself is scrambled.
            ArchiveScramble(file->Packed, static_cast<size_t>(file->Entry.EntryPackedSize), state->Key,
                            ArchiveDataKeyIndex(state, &file->Entry, 0));
            if (!Unpack(file, file->Packed))
                file->Failed = 1;
        }
        VU_FREE(file->Packed);
        file->Packed = nullptr;
    }
    else if (!file->Failed)
    {
        // Until this point the caller's buffer may hold scrambled bytes. The buffer must stay
        // valid, and its content should not be used, until ArcIdleCheck returns 1 or another call
        // has waited for the read.
        ArchiveScramble(file->PendingBuffer, static_cast<size_t>(file->PendingSize), state->Key,
                        ArchiveDataKeyIndex(state, &file->Entry, file->PendingPosition));
    }
    // Cleared together with the buffer so that the next call does not apply the XOR again and
    // scramble the data back.
    file->Pending = 0;
    file->PendingBuffer = nullptr;
    file->PendingSize = 0;
    return true;
}

// Polls about once a millisecond. Read, seek, tell, end test and close go through it first, so the
// handle and Position are not changed under a running read.
void WaitPending(ARC_OPEN_FILE* file)
{
    while (!CompletePending(file))
        LibSleep(1);
}

// Positions the file's own handle at a file offset. true on success.
bool PlaceHandle(ARC_OPEN_FILE* file, uint64_t fileOffset)
{
    // Consecutive reads find the handle already in place and skip the seek. ARCHIVE_NO_OFFSET
    // stands for an unknown position and forces one.
    if (file->FilePosition == fileOffset)
        return true;
    if (file->Archive->Io.Seek(file->File, fileOffset) != 0)
    {
        file->FilePosition = ARCHIVE_NO_OFFSET;
        return false;
    }
    file->FilePosition = fileOffset;
    return true;
}

// Undoes a partly finished open. The wiped struct has no Archive, so later calls on it return at
// once instead of using freed buffers.
int FailFileOpen(ARC_OPEN_FILE* file)
{
    FreeFileBuffers(file);
    if (file->Archive != nullptr)
        CloseOwnHandle(file);
    std::memset(file, 0, sizeof(*file));
    return -1;
}

// Reads up to `bytes` (already limited to what is left) at Position. The bytes read.
uint64_t ReadHere(ARC_OPEN_FILE* file, void* buffer, uint64_t bytes)
{
    if (bytes == 0 || file->Failed)
        return 0;
    const ARC_STATE* state = file->Archive;
    if (file->Compressed)
    {
        // Compressed files were unpacked whole, so Position indexes plain bytes and the platform
        // file is not needed.
        std::memcpy(buffer, file->Unpacked + file->Position, static_cast<size_t>(bytes));
    }
    else if (state->InMemory)
    {
        // The image was descrambled at open; applying the key here would scramble the copy.
        std::memcpy(buffer, state->Image + StoredStart(file) + file->Position, static_cast<size_t>(bytes));
    }
    else
    {
        uint64_t at = StoredStart(file) + file->Position;
        if (!PlaceHandle(file, at))
            return 0;
        if (file->Async)
        {
            // The returned count is taken as the size of the read now under way, and Position
            // moves on by it before the data has arrived.
            int64_t started = state->Io.Read(file->File, buffer, bytes);
            if (started <= 0)
            {
                file->FilePosition = ARCHIVE_NO_OFFSET;
                return 0;
            }
            bytes = static_cast<uint64_t>(started);
            file->Pending = 2;
            file->PendingBuffer = static_cast<uint8_t*>(buffer);
            file->PendingSize = bytes;
            // Saved before Position advances below, because the key index of the arriving bytes
            // depends on where they started.
            file->PendingPosition = file->Position;
        }
        else
        {
            uint64_t got = ReadFromFile(state->Io, file->File, buffer, bytes);
            if (got < bytes)
            {
                // The archive was shorter than its tables say (changed since it was opened).
                LogWriteFormat(u"アーカイブからの読み込みに失敗しました : %s\n", ArchiveName(state));
                // After a short read the handle's place is not known, so the next read must seek.
                file->FilePosition = ARCHIVE_NO_OFFSET;
                bytes = got;
            }
            // The key follows the position in the file, not the start of the read, so reads of any
            // size from any position descramble correctly. Only the bytes that arrived are
            // treated.
            ArchiveScramble(buffer, static_cast<size_t>(bytes), state->Key,
                            ArchiveDataKeyIndex(state, &file->Entry, file->Position));
        }
        // The marker for an unknown position must not be added to, or it would turn into an offset
        // that looks real.
        if (file->FilePosition != ARCHIVE_NO_OFFSET)
            file->FilePosition += bytes;
    }
    file->Position += bytes;
    return bytes;
}
} // namespace

int ArcOpenFile(ARC_OPEN_FILE* openFile, ARC_STATE* state, const void* innerPath, int async)
{
    if (openFile == nullptr)
        return -1;
    // Cleared before the arguments are checked, so after any failure the struct is one that the
    // other calls refuse. A file still open in it would be lost.
    std::memset(openFile, 0, sizeof(*openFile));
    if (state == nullptr || !state->Opened || innerPath == nullptr)
        return -1;
    ARC_FILE_ENTRY entry;
    // The path must already be in the archive's code set; unlike ArcLocateFile, nothing is
    // converted here. Directories are not found, since a file is asked for.
    if (ArchiveLookup(state, state->CurrentDir, innerPath, 0, &entry) != 0)
        return -1;

    openFile->Archive = state;
    openFile->Entry = entry;
    openFile->Compressed = ArchiveEntryIsCompressed(state, &entry) ? 1 : 0;
    openFile->Async = async ? 1 : 0;
    // The handle does not stand at this file's data yet, so the first PlaceHandle has to seek.
    openFile->FilePosition = ARCHIVE_NO_OFFSET;
    if (!state->InMemory)
    {
        // With a handle of its own, each open file keeps its position while others of the same
        // archive are read.
        openFile->File = state->Io.Open(state->Path, openFile->Async);
        if (openFile->File == 0)
            return FailFileOpen(openFile);
    }

    if (openFile->Compressed)
    {
        // The tree check capped EntrySize at the decoder's limit and placed the stored bytes.
        uint64_t size = entry.EntrySize;
        uint64_t packedSize = entry.EntryPackedSize;
        if (size > VU_MAX_ALLOCATION_SIZE || packedSize > VU_MAX_ALLOCATION_SIZE)
            return FailFileOpen(openFile);
        // A file of size 0 gets one byte, so null still means that the allocation failed.
        openFile->Unpacked = static_cast<uint8_t*>(VU_ALLOC(size > 0 ? static_cast<size_t>(size) : 1));
        if (openFile->Unpacked == nullptr)
            return FailFileOpen(openFile);
        if (state->InMemory)
        {
            // The image is already descrambled, so it is decoded straight from there without a
            // packed copy.
            if (!Unpack(openFile, state->Image + StoredStart(openFile)))
                return FailFileOpen(openFile);
        }
        else
        {
            openFile->Packed = static_cast<uint8_t*>(VU_ALLOC(static_cast<size_t>(packedSize)));
            if (openFile->Packed == nullptr || !PlaceHandle(openFile, StoredStart(openFile)))
                return FailFileOpen(openFile);
            if (openFile->Async)
            {
                // Asked for in one call, which must accept the whole packed size: there is no
                // second call to fetch a remainder.
                int64_t started = state->Io.Read(openFile->File, openFile->Packed, packedSize);
                if (started < 0 || static_cast<uint64_t>(started) != packedSize)
                    return FailFileOpen(openFile);
                // Decoding is left to CompletePending. Damaged data therefore does not fail this
                // open; it shows later as reads that return 0.
                openFile->Pending = 1;
            }
            else
            {
                if (ReadFromFile(state->Io, openFile->File, openFile->Packed, packedSize) != packedSize)
                {
                    LogWriteFormat(u"アーカイブからの読み込みに失敗しました : %s\n", ArchiveName(state));
                    return FailFileOpen(openFile);
                }
                ArchiveScramble(openFile->Packed, static_cast<size_t>(packedSize), state->Key,
                                ArchiveDataKeyIndex(state, &entry, 0));
                bool unpacked = Unpack(openFile, openFile->Packed);
                VU_FREE(openFile->Packed);
                openFile->Packed = nullptr;
                if (!unpacked)
                    return FailFileOpen(openFile);
            }
            // The read moved the handle on from the place PlaceHandle recorded, so the record is
            // dropped.
            openFile->FilePosition = ARCHIVE_NO_OFFSET;
        }
    }
    openFile->Position = 0;
    openFile->EofFlag = 0;
    return 0;
}

// A return of 0 can mean the end, a failed read or bad arguments. In the background case the count
// is what was started, and the data is ready once ArcIdleCheck returns 1.
uint64_t ArcRead(ARC_OPEN_FILE* openFile, void* buffer, uint64_t bytes)
{
    if (openFile == nullptr || openFile->Archive == nullptr || (buffer == nullptr && bytes != 0))
        return 0;
    WaitPending(openFile);
    // Once the end has been reported, reads here return 0 until ArcSeek clears the flag.
    if (openFile->EofFlag)
        return 0;
    uint64_t size = openFile->Entry.EntrySize;
    // The flag is set by a read that begins at the end, not by the one that takes the last byte.
    // With size 10, a read of 10 returns 10 and leaves it 0; the next read returns 0 and sets it.
    if (openFile->Position >= size)
    {
        openFile->EofFlag = 1;
        return 0;
    }
    if (bytes > size - openFile->Position)
        bytes = size - openFile->Position;
    uint64_t got = ReadHere(openFile, buffer, bytes);
    openFile->EofFlag = 0;
    return got;
}

uint64_t ArcReadElements(ARC_OPEN_FILE* openFile, void* buffer, uint64_t elementSize, uint64_t count)
{
    if (openFile == nullptr || openFile->Archive == nullptr || buffer == nullptr || elementSize == 0 ||
        count == 0)
        return 0;
    WaitPending(openFile);
    uint64_t size = openFile->Entry.EntrySize;
    if (openFile->Position >= size)
    {
        openFile->EofFlag = 1;
        return 0;
    }
    uint64_t remaining = size - openFile->Position;
    // Dividing avoids the overflow that elementSize * count could give. With 10 bytes left,
    // elements of 4 and a count of 5, count becomes 2 and 8 bytes are read; the next call finds 2
    // / 4 = 0, sets the end flag and leaves Position at 8.
    if (count > remaining / elementSize)
    {
        count = remaining / elementSize;
        if (count == 0)
        {
            openFile->EofFlag = 1;
            return 0;
        }
    }
    uint64_t bytes = elementSize * count;
    uint64_t got = ReadHere(openFile, buffer, bytes);
    uint64_t whole = got / elementSize;
    if (whole * elementSize != got)
    {
        // Only whole elements count: the partial one at a failed read stays unread.
        openFile->Position -= got - whole * elementSize;
        // If 6 bytes arrive for elements of 4, Position goes back by 2 while the handle does not,
        // so the next read must seek.
        openFile->FilePosition = ARCHIVE_NO_OFFSET;
    }
    // A transfer that came up short raises the flag although the end was not reached. ArcRead then
    // returns 0 until a seek; this function does not test the flag on entry and may try again.
    if (got < bytes)
        openFile->EofFlag = 1;
    else
        openFile->EofFlag = 0;
    return whole;
}

// Changes Position only; the handle follows at the next read. Origin 0 counts from the start, 1
// from the current position and 2 from the end.
int ArcSeek(ARC_OPEN_FILE* openFile, int64_t offset, int origin)
{
    if (openFile == nullptr || openFile->Archive == nullptr || origin < 0 || origin > 2)
        return -1;
    WaitPending(openFile);
    uint64_t size = openFile->Entry.EntrySize;
    int64_t base = origin == 0   ? 0
                   : origin == 1 ? static_cast<int64_t>(openFile->Position)
                                 : static_cast<int64_t>(size);
    int64_t target;
    // A sum that does not fit is set to the nearest extreme and then limited like any other
    // target.
    if (__builtin_add_overflow(base, offset, &target))
        target = offset < 0 ? 0 : INT64_MAX;
    if (target < 0)
        target = 0;
    // Targets outside the file are moved to its edge and not refused. With size 100 and origin 2,
    // an offset of -30 gives 70 and an offset of 5 gives 100.
    openFile->Position = static_cast<uint64_t>(target) > size ? size : static_cast<uint64_t>(target);
    openFile->EofFlag = 0;
    return 0;
}

// Counts plain bytes, so for a compressed file it is the place in the unpacked data.
int64_t ArcTell(ARC_OPEN_FILE* openFile)
{
    if (openFile == nullptr || openFile->Archive == nullptr)
        return -1;
    WaitPending(openFile);
    return static_cast<int64_t>(openFile->Position);
}

// The result -1 means the end was met, but also an invalid file; 0 means no read has run into the
// end since the last seek.
int ArcEof(ARC_OPEN_FILE* openFile)
{
    if (openFile == nullptr || openFile->Archive == nullptr)
        return -1;
    WaitPending(openFile);
    return openFile->EofFlag ? -1 : 0;
}

// Does more than ask: the call that finds the read finished also descrambles or unpacks the data
// on the calling thread. 1 means nothing is pending, not that the read succeeded.
int ArcIdleCheck(ARC_OPEN_FILE* openFile)
{
    if (openFile == nullptr || openFile->Archive == nullptr)
        return 1;
    if (!openFile->Async)
        return 1;
    return CompletePending(openFile) ? 1 : 0;
}

uint64_t ArcGetSize(const ARC_OPEN_FILE* openFile)
{
    return openFile != nullptr && openFile->Archive != nullptr ? openFile->Entry.EntrySize : 0;
}

int ArcCloseFile(ARC_OPEN_FILE* openFile)
{
    if (openFile == nullptr || openFile->Archive == nullptr)
        return -1;
    // A background read may still be writing into Packed or the caller's buffer, so it must finish
    // before the buffers are freed and the handle closed.
    WaitPending(openFile);
    FreeFileBuffers(openFile);
    CloseOwnHandle(openFile);
    std::memset(openFile, 0, sizeof(*openFile));
    return 0;
}

// ==== Listing ===================================================================================

namespace
{
void LocalTime(uint64_t fileTime, DATE_TIME* out)
{
    // Zero stands for no time stored; it gives an empty date and is not converted.
    if (fileTime == 0)
    {
        *out = {};
        return;
    }
    OsFileTimeToLocal(fileTime, out);
}

// "." or ".." in a code set (at most 2 characters of 4 bytes and a terminator).
void PseudoName(int codeSet, int dots, uint8_t out[16])
{
    std::memset(out, 0, 16);
    int at = 0;
    for (int i = 0; i < dots; i++)
        at += EncodeChar('.', codeSet, out + at);
}

void FillEntryInfo(const ARC_STATE* state, const ARC_FILE_ENTRY* entry, FILE_FIND_INFO* info)
{
    std::memset(info, 0, sizeof(*info));
    uint32_t bytes;
    // The listing shows the name in its stored case, while matching uses the upper-cased one. If
    // the name cannot be read, info->Name stays empty.
    const uint8_t* cased = ArcEntryName(state, entry, 0, &bytes);
    if (cased != nullptr)
        ConvertString(cased, state->NameCodeSet, info->Name, sizeof(info->Name), CODESET_UTF16LE);
    info->IsDirectory = ArcEntryIsDirectory(entry) ? 1 : 0;
    info->Size = entry->EntrySize;
    LocalTime(entry->EntryTimes[0], &info->CreationTime);
    LocalTime(entry->EntryTimes[2], &info->LastWriteTime);
}

void FillPseudoInfo(int dots, FILE_FIND_INFO* info)
{
    std::memset(info, 0, sizeof(*info));
    for (int i = 0; i < dots; i++)
        info->Name[i] = u'.';
    info->IsDirectory = 1;
}
} // namespace

// The returned find has already delivered its first match in info; null means no match as well as
// a failure. The archive's current directory is not moved.
ARC_FIND* ArcFindFirst(ARC_STATE* state, const void* pattern, FILE_FIND_INFO* info)
{
    if (state == nullptr || !state->Opened || pattern == nullptr)
        return nullptr;
    int codeSet = state->NameCodeSet;

    // Split at the last '\', '/' or ':'; the directory part keeps a separator it ends with.
    const uint8_t* p = static_cast<const uint8_t*>(pattern);
    size_t nameStart = 0;
    size_t dirBytes = 0;
    size_t at = 0;
    for (;;)
    {
        uint32_t code;
        int bytes = ArchiveNextChar(p + at, codeSet, &code);
        if (bytes == 0)
            break;
        at += static_cast<size_t>(bytes);
        if (ArchiveIsSeparator(code))
            nameStart = dirBytes = at;
        else if (code == ':')
        {
            nameStart = at;
            dirBytes = at - static_cast<size_t>(bytes);
        }
        if (at > INNER_PATH_BYTES)
            return nullptr;
    }

    ARC_FIND* find = static_cast<ARC_FIND*>(VU_CALLOC(sizeof(ARC_FIND)));
    if (find == nullptr)
        return nullptr;
    find->Archive = state;
    find->Dir = state->CurrentDir;
    // Upper-cased because ArcFindNext matches against the upper-cased names.
    if (ArchiveUpperCopy(find->Pattern, sizeof(find->Pattern), p + nameStart, at - nameStart, codeSet) != 0)
    {
        VU_FREE(find);
        return nullptr;
    }
    if (dirBytes > 0)
    {
        // The directory part is copied to get a terminator of its own, which WalkDirectories needs
        // to stop at. The extra 8 bytes leave room for it when the part uses the full limit.
        uint8_t dir[INNER_PATH_BYTES + 8];
        uint64_t reached;
        if (ArchiveUpperCopy(dir, sizeof(dir), p, dirBytes, codeSet) != 0 ||
            !WalkDirectories(state, state->CurrentDir, dir, &reached, nullptr))
        {
            VU_FREE(find);
            return nullptr;
        }
        find->Dir = reached;
    }
    find->NextIndex = 0;
    if (ArcFindNext(find, info) != 0)
    {
        VU_FREE(find);
        return nullptr;
    }
    return find;
}

int ArcFindNext(ARC_FIND* find, FILE_FIND_INFO* info)
{
    if (find == nullptr || find->Archive == nullptr)
        return -1;
    const ARC_STATE* state = find->Archive;
    ARC_DIR_ENTRY dir;
    if (!ArchiveReadDirEntryAt(state, find->Dir, &dir))
        return -1;
    // The listing runs over the children, then ".", then ".." where there is a parent. With 3
    // children and a parent there are 5 positions: 0 to 2 are children, 3 is "." and 4 is ".."; in
    // the root there are 4.
    uint64_t positions = dir.ChildCount + 1 + (dir.ParentDirOffset != ARCHIVE_NO_OFFSET ? 1 : 0);
    for (uint64_t index = find->NextIndex; index < positions; index++)
    {
        if (index < dir.ChildCount)
        {
            ARC_FILE_ENTRY entry;
            if (!ArchiveReadFileEntryAt(state, dir.FirstChildOffset + index * state->FileEntryBytes, &entry))
                break;
            uint32_t bytes;
            const uint8_t* upper = ArcEntryName(state, &entry, 1, &bytes);
            if (upper == nullptr || !ArchiveMatchPattern(find->Pattern, upper, state->NameCodeSet))
                continue;
            // The next call resumes just after this match, also when info is null.
            find->NextIndex = index + 1;
            if (info != nullptr)
                FillEntryInfo(state, &entry, info);
            return 0;
        }
        int dots = index == dir.ChildCount ? 1 : 2;
        uint8_t name[16];
        PseudoName(state->NameCodeSet, dots, name);
        if (!ArchiveMatchPattern(find->Pattern, name, state->NameCodeSet))
            continue;
        find->NextIndex = index + 1;
        if (info != nullptr)
            FillPseudoInfo(dots, info);
        return 0;
    }
    // Reached at the end or when an entry cannot be read; later calls on this find then return -1
    // at once.
    find->NextIndex = positions;
    return -1;
}

int ArcFindClose(ARC_FIND* find)
{
    if (find == nullptr)
        return -1;
    VU_FREE(find);
    return 0;
}

// ==== Direct walks ==============================================================================

int ArcReadDirEntry(const ARC_STATE* state, uint64_t dirOffset, ARC_DIR_ENTRY* dir)
{
    // An offset of 0 gives the root. For a child that is a directory, pass its EntryDataOffset to
    // go down one level.
    if (state == nullptr || !state->Opened || dir == nullptr)
        return -1;
    return ArchiveReadDirEntryAt(state, dirOffset, dir) ? 0 : -1;
}

int ArcReadChild(const ARC_STATE* state, const ARC_DIR_ENTRY* dir, uint64_t index, ARC_FILE_ENTRY* entry)
{
    // The index is checked against the record the caller passes, so dir should come unchanged from
    // ArcReadDirEntry on the same state.
    if (state == nullptr || !state->Opened || dir == nullptr || entry == nullptr || index >= dir->ChildCount)
        return -1;
    return ArchiveReadFileEntryAt(state, dir->FirstChildOffset + index * state->FileEntryBytes, entry) ? 0
                                                                                                       : -1;
}

// Returns a pointer into the state's tables, not a copy: it must not be freed and is valid until
// the archive is closed. The byte count leaves out the terminator.
const uint8_t* ArcEntryName(const ARC_STATE* state, const ARC_FILE_ENTRY* entry, int upper, uint32_t* bytes)
{
    if (state == nullptr || entry == nullptr)
        return nullptr;
    uint16_t units, checksum;
    const uint8_t* name;
    if (!ArchiveReadNameAt(state, entry->EntryNameOffset, &units, &checksum, &name))
        return nullptr;
    // The cased name follows the upper-cased one, each 4 bytes per unit: with 2 units, bytes 0 to
    // 7 are upper case and 8 to 15 are cased.
    if (!upper)
        name += 4u * units;
    // Length up to the first zero unit of the code set (the last unit is zero: checked at open).
    int unit = GetCodeSetUnitSize(state->NameCodeSet);
    if (unit <= 0)
        unit = 1;
    uint32_t length = 0;
    uint32_t limit = 4u * units;
    // Steps by whole units, since in UTF-16 a single zero byte is part of ordinary characters. For
    // "AB" in 2 units the limit is 8: offsets 0 and 2 hold letters, 4 is zero, and the length is
    // 4.
    while (length + unit <= limit)
    {
        bool zero = true;
        for (int i = 0; i < unit; i++)
            zero = zero && name[length + i] == 0;
        if (zero)
            break;
        length += static_cast<uint32_t>(unit);
    }
    // No terminator within the record: the name is refused, because a caller reading up to a zero
    // would run past it.
    if (length + unit > limit)
        return nullptr;
    if (bytes != nullptr)
        *bytes = length;
    return name;
}

// Tests whether a lookup by the cased name would match this entry: 1 when the key made from it
// equals the stored upper-cased name and checksum, 0 when it does not or no key can be made, -1
// when the record cannot be read.
int ArcCheckEntryName(const ARC_STATE* state, const ARC_FILE_ENTRY* entry)
{
    if (state == nullptr || entry == nullptr)
        return -1;
    uint16_t units, checksum;
    const uint8_t* upper;
    if (!ArchiveReadNameAt(state, entry->EntryNameOffset, &units, &checksum, &upper))
        return -1;
    ARC_NAME_KEY key;
    if (ArchiveMakeNameKey(upper + 4u * units, state->NameCodeSet, &key, nullptr) != 0)
        return 0;
    return NameMatches(state, entry, key) ? 1 : 0;
}
