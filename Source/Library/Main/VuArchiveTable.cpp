// VuArchiveTable.cpp - reading and checking an archive's header and tables.
//
// Every field of an archive is outside data. The header is checked against the archive's size,
// and the tree is walked once at open: after that walk every directory the lookups can reach,
// every child range, every name and every file's stored bytes are known to lie inside their
// tables and the archive. The record readers check their bounds again all the same.

#include "VuArchiveInternal.h"
#include "VuChar.h"
#include "VuCompress.h"
#include "VuMemory.h"

#include <cstring>

namespace
{
// Builds the value from its last byte down, so fields are little-endian on any host and need no
// alignment: bytes 34 12 give 0x12, then 0x1234. The caller must have checked that the bytes exist
// and ask for at most 8.
uint64_t ReadField(const uint8_t* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = (value << 8) | p[i];
    return value;
}

// A field of `bytes` bytes with all bits set reads as ARCHIVE_NO_OFFSET.
uint64_t ReadOffsetField(const uint8_t* p, int bytes)
{
    uint64_t value = ReadField(p, bytes);
    // A 4-byte field of all ones would otherwise widen to 4294967295 and look like a real offset.
    // An 8-byte one already has the marker's value.
    if (bytes == 4 && value == UINT32_MAX)
        return ARCHIVE_NO_OFFSET;
    return value;
}

// [offset, offset + bytes) lies inside [0, limit).
bool Fits(uint64_t offset, uint64_t bytes, uint64_t limit)
{
    // Nothing is added, so a huge offset cannot wrap round and pass. With limit 100, offset 90 and
    // 20 bytes fail because 20 > 10, while an empty range at offset 100 still fits.
    return offset <= limit && bytes <= limit - offset;
}

// A set of byte offsets, one bit each.
class OffsetSet
{
public:
    // The extra byte covers an offset equal to the range and keeps a zero range from asking for no
    // memory. Insert does no bounds check, so callers must first test Valid and keep offsets
    // within the range.
    explicit OffsetSet(uint64_t range)
        : Bits(static_cast<uint8_t*>(VU_CALLOC(static_cast<size_t>(range / 8 + 1))))
    {
    }
    ~OffsetSet() { VU_FREE(Bits); }
    // A copy would free the same bits a second time.
    OffsetSet(const OffsetSet&) = delete;
    OffsetSet& operator=(const OffsetSet&) = delete;
    bool Valid() const { return Bits != nullptr; }
    // false when the offset was already in the set.
    bool Insert(uint64_t offset)
    {
        // Offset 13 uses bit 5 (mask 0x20) of byte 1.
        uint8_t mask = static_cast<uint8_t>(1u << (offset & 7));
        uint8_t& byte = Bits[offset >> 3];
        if (byte & mask)
            return false;
        byte |= mask;
        return true;
    }

private:
    uint8_t* Bits;
};

// A grow-on-demand stack of directory offsets (the tree may be deeper than the call stack).
class OffsetStack
{
public:
    OffsetStack() = default;
    ~OffsetStack() { VU_FREE(Items); }
    OffsetStack(const OffsetStack&) = delete;
    OffsetStack& operator=(const OffsetStack&) = delete;
    bool Push(uint64_t value)
    {
        if (Count == Capacity)
        {
            // Capacity and Items change after the allocation succeeds, so a failed growth leaves
            // the stack as it was and the destructor still has the old block to free.
            size_t capacity = Capacity == 0 ? 64 : Capacity * 2;
            void* grown = VU_REALLOC(Items, capacity * sizeof(uint64_t));
            if (grown == nullptr)
                return false;
            Items = static_cast<uint64_t*>(grown);
            Capacity = capacity;
        }
        Items[Count++] = value;
        return true;
    }
    bool Pop(uint64_t* value)
    {
        // An empty stack is what ends the walk in ArchiveCheckTree; the output is then left
        // unwritten.
        if (Count == 0)
            return false;
        *value = Items[--Count];
        return true;
    }

private:
    uint64_t* Items = nullptr;
    size_t Count = 0;
    size_t Capacity = 0;
};

// The most a token byte can unpack to: a match of 8,195 bytes takes 4 bytes (escape, code,
// length extension, distance).
constexpr uint64_t COMPRESS_MAX_EXPANSION = 2049;

// Whether a compressed file's sizes can be true: the block holds its header, and its tokens can
// unpack to EntrySize. Checked before the unpacked buffer is allocated, so a small damaged
// archive cannot ask for gigabytes.
bool PackedSizesPossible(const ARC_FILE_ENTRY& entry)
{
    // The first test also keeps the subtraction below from wrapping.
    if (entry.EntryPackedSize < COMPRESS_HEADER_BYTES || entry.EntrySize > COMPRESS_MAX_UNPACKED)
        return false;
    uint64_t tokens = entry.EntryPackedSize - COMPRESS_HEADER_BYTES;
    // The expansion limit is 8195 / 4 = 2048.75 rounded up, so 10 token bytes allow at most 20,490
    // unpacked bytes. The first half answers large token counts without multiplying, which could
    // overflow.
    return tokens > COMPRESS_MAX_UNPACKED || entry.EntrySize <= tokens * COMPRESS_MAX_EXPANSION;
}

// A name copy fills 4 * units bytes and its last code unit must be zero. With 2 units of name and
// 2-byte code units, bytes 6 and 7 are tested. The units must not be 0, which ArchiveReadNameAt
// ensures.
bool NameCopyTerminated(const uint8_t* copy, uint16_t units, int unitBytes)
{
    const uint8_t* last = copy + 4u * units - unitBytes;
    for (int i = 0; i < unitBytes; i++)
    {
        if (last[i] != 0)
            return false;
    }
    return true;
}
} // namespace

// Takes descrambled bytes, as many as the version's header has, and judges nothing;
// ArchiveCheckHeader must run before any of the offsets is used.
void ArchiveParseHeader(const uint8_t* bytes, ARC_HEADER* header)
{
    std::memset(header, 0, sizeof(*header));
    header->Magic = static_cast<uint16_t>(ReadField(bytes, 2));
    header->Version = static_cast<uint16_t>(ReadField(bytes + 2, 2));
    header->TablesSize = static_cast<uint32_t>(ReadField(bytes + 4, 4));
    // From version 6 on, offsets are 8 bytes wide: data at 8, tables at 16, file table at 24,
    // directory table at 32, code set at 40. Before that they are 4 bytes wide, at 8, 12, 16, 20
    // and, from version 4, 24.
    int field = header->Version >= 6 ? 8 : 4;
    int at = header->Version >= 6 ? 16 : 12;
    header->DataOffset = ReadField(bytes + 8, field);
    header->TablesOffset = ReadField(bytes + at, field);
    header->FileTableOffset = ReadField(bytes + at + field, field);
    header->DirTableOffset = ReadField(bytes + at + 2 * field, field);
    header->NameCodeSet = header->Version >= 4 ? ReadField(bytes + at + 3 * field, field) : 932;
}

// Compares the parsed fields with the archive's size before the tables are read, then stores the
// record and table sizes on which the record readers base their bounds.
int ArchiveCheckHeader(ARC_STATE* state)
{
    const ARC_HEADER& h = state->Header;
    int version = h.Version;
    uint64_t headerBytes = static_cast<uint64_t>(ArchiveHeaderBytes(version));
    if (state->Size < headerBytes)
        return ARCHIVE_PROBLEM_HEADER;
    if (h.TablesOffset < headerBytes || !Fits(h.TablesOffset, h.TablesSize, state->Size))
        return ARCHIVE_PROBLEM_TABLES;
    // A data offset equal to the size is accepted, as in an archive without file data.
    // ArchiveCheckTree relies on this limit when it subtracts the offset from the size.
    if (h.DataOffset < headerBytes || h.DataOffset > state->Size)
        return ARCHIVE_PROBLEM_HEADER;
    // These offsets count from the start of the tables block, in the order names, files,
    // directories. The order keeps the subtractions below from wrapping: offsets 300 and 800 in a
    // block of 1000 give tables of 300, 500 and 200 bytes.
    if (h.FileTableOffset > h.DirTableOffset || h.DirTableOffset > h.TablesSize)
        return ARCHIVE_PROBLEM_TABLES;
    state->Version = version;
    state->NameCodeSet = ArchiveCheckNameCodeSet(h.NameCodeSet);
    state->FileEntryBytes = ArchiveFileEntryBytes(version);
    state->DirEntryBytes = ArchiveDirEntryBytes(version);
    state->NameTableBytes = h.FileTableOffset;
    state->FileTableBytes = h.DirTableOffset - h.FileTableOffset;
    state->DirTableBytes = h.TablesSize - h.DirTableOffset;
    // The root is the record at offset 0, so there must be room for at least one.
    if (state->DirTableBytes < static_cast<uint64_t>(state->DirEntryBytes))
        return ARCHIVE_PROBLEM_DIRECTORY;
    return ARCHIVE_PROBLEM_NONE;
}

// The offset counts bytes from the start of the file table, not records. On failure the entry is
// left unwritten.
bool ArchiveReadFileEntryAt(const ARC_STATE* state, uint64_t offset, ARC_FILE_ENTRY* entry)
{
    if (state->FileTable == nullptr || !Fits(offset, state->FileEntryBytes, state->FileTableBytes))
        return false;
    const uint8_t* p = state->FileTable + offset;
    int field = state->Version >= 6 ? 8 : 4;
    entry->EntryNameOffset = ReadField(p, field);
    entry->EntryAttributes = ReadField(p + field, field);
    // After the name offset and attributes come three 8-byte times whatever the field width, so
    // the data offset lies at byte 32 with 4-byte fields and at byte 40 with 8-byte ones.
    p += 2 * field;
    for (int i = 0; i < 3; i++)
        entry->EntryTimes[i] = ReadField(p + 8 * i, 8);
    p += 24;
    entry->EntryDataOffset = ReadField(p, field);
    entry->EntrySize = ReadField(p + field, field);
    // Versions without this field get the same marker as a file stored unpacked, so callers have
    // one value to test.
    entry->EntryPackedSize =
        ArchiveHasPackedSize(state->Version) ? ReadOffsetField(p + 2 * field, field) : ARCHIVE_NO_OFFSET;
    return true;
}

bool ArchiveReadDirEntryAt(const ARC_STATE* state, uint64_t offset, ARC_DIR_ENTRY* dir)
{
    if (state->DirTable == nullptr || !Fits(offset, state->DirEntryBytes, state->DirTableBytes))
        return false;
    const uint8_t* p = state->DirTable + offset;
    int field = state->Version >= 6 ? 8 : 4;
    dir->DirEntryOffset = ReadField(p, field);
    // Read as an offset field because the root marks its missing parent with all bits set.
    dir->ParentDirOffset = ReadOffsetField(p + field, field);
    dir->ChildCount = ReadField(p + 2 * field, field);
    dir->FirstChildOffset = ReadField(p + 3 * field, field);
    return true;
}

// A record is a 2-byte length, a 2-byte checksum, then an upper-case and an original-case copy of
// 4 * units bytes each. The returned pointer goes into the state's tables and lasts until they are
// freed; the second copy starts 4 * units after it.
bool ArchiveReadNameAt(const ARC_STATE* state, uint64_t offset, uint16_t* units, uint16_t* checksum,
                       const uint8_t** upperName)
{
    if (state->NameTable == nullptr || !Fits(offset, 4, state->NameTableBytes))
        return false;
    const uint8_t* p = state->NameTable + offset;
    uint16_t n = static_cast<uint16_t>(ReadField(p, 2));
    // The length must be read before the whole record can be checked: 3 units need 4 + 24 bytes.
    // The first check has shown that offset + 4 cannot wrap.
    if (n == 0 || !Fits(offset + 4, 8ull * n, state->NameTableBytes))
        return false;
    *units = n;
    *checksum = static_cast<uint16_t>(ReadField(p + 2, 2));
    *upperName = p + 4;
    return true;
}

bool ArchiveEntryIsCompressed(const ARC_STATE* state, const ARC_FILE_ENTRY* entry)
{
    return ArchiveHasPackedSize(state->Version) && entry->EntryPackedSize != ARCHIVE_NO_OFFSET &&
           !ArcEntryIsDirectory(entry);
}

uint64_t ArchiveEntryStoredBytes(const ARC_STATE* state, const ARC_FILE_ENTRY* entry)
{
    return ArchiveEntryIsCompressed(state, entry) ? entry->EntryPackedSize : entry->EntrySize;
}

// Where in the key stream a stored byte falls. In per-file versions a file of size 100 starts at
// index 100, so position 5 uses 105; otherwise the byte's offset in the archive counts, so 64 +
// 200 + 5 gives 269. The unpacked size is used even for a compressed file.
uint64_t ArchiveDataKeyIndex(const ARC_STATE* state, const ARC_FILE_ENTRY* entry, uint64_t position)
{
    if (ArchiveScramblesPerFile(state->Version))
        return entry->EntrySize + position;
    return state->Header.DataOffset + entry->EntryDataOffset + position;
}

// Walks from the root with an explicit stack and hands each file to the visitor once its own
// checks have passed. On failure, *where is an offset into the directory or file table, depending
// on the record at fault.
int ArchiveCheckTree(ARC_STATE* state, uint64_t* where, ARCHIVE_FILE_VISITOR visitFile, void* context)
{
    *where = 0;
    // Indexed by byte offset, not record number, because the offsets come from the archive and
    // need not be multiples of the record size.
    OffsetSet dirsSeen(state->DirTableBytes);
    OffsetSet entriesSeen(state->FileTableBytes);
    OffsetStack pending;
    if (!dirsSeen.Valid() || !entriesSeen.Valid())
        return ARCHIVE_PROBLEM_NO_MEMORY;

    ARC_DIR_ENTRY root;
    if (!ArchiveReadDirEntryAt(state, 0, &root))
        return ARCHIVE_PROBLEM_DIRECTORY;
    // ArcChangeDir and ArcFindNext recognise the root by its missing parent.
    if (root.ParentDirOffset != ARCHIVE_NO_OFFSET)
        return ARCHIVE_PROBLEM_PARENT;
    dirsSeen.Insert(0);
    if (!pending.Push(0))
        return ARCHIVE_PROBLEM_NO_MEMORY;

    int unitBytes = GetCodeSetUnitSize(state->NameCodeSet);
    uint64_t entryBytes = static_cast<uint64_t>(state->FileEntryBytes);
    uint64_t dirOffset;
    while (pending.Pop(&dirOffset))
    {
        ARC_DIR_ENTRY dir;
        *where = dirOffset;
        if (!ArchiveReadDirEntryAt(state, dirOffset, &dir))
            return ARCHIVE_PROBLEM_DIRECTORY;
        if (!Fits(dir.DirEntryOffset, entryBytes, state->FileTableBytes))
            return ARCHIVE_PROBLEM_DIRECTORY;
        if (dir.ChildCount == 0)
            continue;
        // Dividing the room left avoids overflow in count times size: a table of 440 bytes, first
        // child at 88 and records of 44 bytes allow (440 - 88) / 44 = 8 children.
        if (dir.FirstChildOffset > state->FileTableBytes ||
            dir.ChildCount > (state->FileTableBytes - dir.FirstChildOffset) / entryBytes)
            return ARCHIVE_PROBLEM_CHILDREN;
        for (uint64_t i = 0; i < dir.ChildCount; i++)
        {
            uint64_t entryOffset = dir.FirstChildOffset + i * entryBytes;
            *where = entryOffset;
            ARC_FILE_ENTRY entry;
            if (!ArchiveReadFileEntryAt(state, entryOffset, &entry))
                return ARCHIVE_PROBLEM_CHILDREN;
            // Besides ending loops, this keeps the visitor from meeting one record twice; a second
            // XOR by ScrambleFileData would undo the first.
            if (!entriesSeen.Insert(entryOffset))
                return ARCHIVE_PROBLEM_CYCLE;

            uint16_t units, checksum;
            const uint8_t* upper;
            if (!ArchiveReadNameAt(state, entry.EntryNameOffset, &units, &checksum, &upper))
                return ARCHIVE_PROBLEM_NAME;
            // Both copies are checked because ArcEntryName may scan either one for its terminator.
            if (!NameCopyTerminated(upper, units, unitBytes) ||
                !NameCopyTerminated(upper + 4u * units, units, unitBytes))
                return ARCHIVE_PROBLEM_NAME;

            if (ArcEntryIsDirectory(&entry))
            {
                ARC_DIR_ENTRY child;
                uint64_t childOffset = entry.EntryDataOffset;
                // Reading the record first proves that the offset lies in the table, which Insert
                // needs. The root is already in the set, so an entry pointing back to offset 0 is
                // caught as a cycle.
                if (!ArchiveReadDirEntryAt(state, childOffset, &child))
                    return ARCHIVE_PROBLEM_DIRECTORY;
                if (!dirsSeen.Insert(childOffset))
                    return ARCHIVE_PROBLEM_CYCLE;
                // The link must agree both ways, since ".." later follows the child's record and
                // not the path walked.
                if (child.ParentDirOffset != dirOffset)
                    return ARCHIVE_PROBLEM_PARENT;
                if (!pending.Push(childOffset))
                    return ARCHIVE_PROBLEM_NO_MEMORY;
                continue;
            }

            if (ArchiveEntryIsCompressed(state, &entry) && !PackedSizesPossible(entry))
                return ARCHIVE_PROBLEM_PACKED;
            uint64_t stored = ArchiveEntryStoredBytes(state, &entry);
            // Entry offsets count from DataOffset. With size 1000 and data at 64, 936 bytes
            // remain, so an entry at 900 may store 36 bytes but not 37.
            uint64_t dataEnd = state->Size - state->Header.DataOffset;
            if (!Fits(entry.EntryDataOffset, stored, dataEnd))
                return ARCHIVE_PROBLEM_DATA;
            if (visitFile != nullptr)
                visitFile(state, &entry, context);
        }
    }
    *where = 0;
    return ARCHIVE_PROBLEM_NONE;
}
