// VuArchiveWriter.cpp - writes archives: plans the tables, streams the data area, then writes the
// tables and finally the header (so a tree of any size is written in one pass over its files).
//
// Table layout: the file table holds the root's own entry first, then every folder's children
// as one consecutive run, folders in breadth-first order; the directory table holds the folders
// in the same order, the root first. Children are sorted by their name's bytes.

#include "VuArchiveWriter.h"
#include "VuArchive.h"
#include "VuChar.h"
#include "VuLzEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <map>
#include <sys/stat.h>

namespace
{
// Larger files are stored as they are: packing needs the whole file in memory.
constexpr uint64_t COMPRESS_INPUT_LIMIT = 512ull << 20;
// Host files that are stored unpacked pass through a buffer of this size, so their length does not
// decide how much memory is used.
constexpr size_t COPY_CHUNK_BYTES = 1u << 20;
constexpr uint64_t FILE_TIME_UNIX_EPOCH = 116444736000000000ull; // 1970-01-01 in 100 ns since 1601
constexpr uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t ATTRIBUTE_ARCHIVE = 0x20;
constexpr int NAME_BUFFER_BYTES = 4 * ARCHIVE_NAME_MAX_BYTES + 16;

// ---- Output ----------------------------------------------------------------------------------
class Sink
{
public:
    virtual ~Sink() = default;
    // Adds bytes at the end and moves Position by that amount, but only when the write succeeded.
    virtual bool Append(const void* data, size_t bytes) = 0;
    // Overwrites bytes that were appended earlier and leaves Position alone; Write uses it to fill
    // in the header.
    virtual bool WriteAt(uint64_t offset, const void* data, size_t bytes) = 0;
    // Bytes appended so far, which is also the archive offset where the next Append lands. Data
    // offsets, scramble indexes and the table offset are all taken from it.
    uint64_t Position = 0;
};

// Borrows the stream: WriteArchiveToFile opens and closes it, and the close must come after the
// last write.
class FileSink : public Sink
{
public:
    explicit FileSink(FILE* file) : File(file) {}
    bool Append(const void* data, size_t bytes) override
    {
        if (bytes > 0 && std::fwrite(data, 1, bytes, File) != bytes)
            return false;
        Position += bytes;
        return true;
    }
    bool WriteAt(uint64_t offset, const void* data, size_t bytes) override
    {
        // The seek leaves the stream just behind the overwritten bytes, so a later Append would
        // land there and not at the end. Write therefore makes this its last call.
        return fseeko(File, static_cast<off_t>(offset), SEEK_SET) == 0 &&
               std::fwrite(data, 1, bytes, File) == bytes;
    }

private:
    FILE* File;
};

class MemorySink : public Sink
{
public:
    // Clears the caller's vector at once, so that Position and the vector's size start at zero
    // together and stay equal.
    explicit MemorySink(std::vector<uint8_t>& out) : Out(out) { Out.clear(); }
    bool Append(const void* data, size_t bytes) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        Out.insert(Out.end(), p, p + bytes);
        Position += bytes;
        return true;
    }
    bool WriteAt(uint64_t offset, const void* data, size_t bytes) override
    {
        // Only bytes already appended may be overwritten; the vector is not grown here.
        if (offset + bytes > Out.size())
            return false;
        std::memcpy(Out.data() + offset, data, bytes);
        return true;
    }

private:
    std::vector<uint8_t>& Out;
};

// ---- The plan ----------------------------------------------------------------------------------
struct PLANNED_ENTRY
{
    // Points into the caller's tree, which must stay alive and unchanged from Plan until Write has
    // returned.
    const ARCHIVE_WRITER_NODE* Node;
    std::string Path;          // UTF-8, for messages
    std::vector<uint8_t> Name; // in the archive's code set, without terminator
    // Byte offset from the start of the name table. The root has a name record too, although its
    // name is empty.
    uint64_t NameOffset = 0;
    uint64_t DirIndex = 0; // folders: their directory record
    // Counted from the end of the header, not from the start of the archive. WriteFileData sets
    // it, so it means nothing before the data is written.
    uint64_t DataOffset = 0;
    uint64_t Size = 0;
    // ARCHIVE_NO_OFFSET means the data is stored unpacked; BuildTables then writes a field of all
    // one bits.
    uint64_t PackedSize = ARCHIVE_NO_OFFSET;
};

struct PLANNED_DIR
{
    // Index into PLAN::Entries, while Parent is an index into PLAN::Dirs. Both become byte offsets
    // only in BuildTables.
    uint64_t EntryIndex;
    uint64_t Parent; // ARCHIVE_NO_OFFSET for the root
    // Index of the first child in Entries. An empty folder gets the index at which the next run
    // would begin, so ChildCount must be looked at first.
    uint64_t FirstChild = 0;
    uint64_t ChildCount = 0;
};

// Filled in two steps: Plan sets everything except each file's DataOffset and PackedSize, which
// WriteFileData adds while the data goes out. BuildTables needs both steps done.
struct PLAN
{
    int Version;
    int CodeSet;
    int UnitBytes;
    int HeaderBytes;
    int EntryBytes;
    int DirBytes;
    // Width of the offset and size fields in the tables and header: 8 bytes from version 6,
    // otherwise 4.
    int FieldBytes;
    uint8_t Key[ARCHIVE_KEY_BYTES];
    std::vector<PLANNED_ENTRY> Entries;
    std::vector<PLANNED_DIR> Dirs;
    uint64_t NameTableBytes = 0;
    // Sum of the unpacked sizes, used as the total in progress reports.
    uint64_t TotalFileBytes = 0;
};

std::string JoinPath(const std::string& parent, const std::string& name)
{
    // The root's path is empty, so top-level names get no leading slash.
    return parent.empty() ? name : parent + "/" + name;
}

// Converts a name to the archive's code set and back again, and accepts it only if nothing was
// lost. On failure it sets error and leaves out untouched.
bool EncodeName(const PLAN& plan, const std::string& utf8, const std::string& path, std::vector<uint8_t>& out,
                std::string& error)
{
    if (utf8.empty() || utf8 == "." || utf8 == "..")
    {
        error = "the name \"" + path + "\" is empty, \".\" or \"..\"";
        return false;
    }
    std::vector<uint8_t> encoded(NAME_BUFFER_BYTES);
    std::vector<char> back(NAME_BUFFER_BYTES);
    int bytes = ConvertString(utf8.c_str(), CODESET_UTF8, encoded.data(), NAME_BUFFER_BYTES, plan.CodeSet);
    int backBytes =
        bytes > 0 ? ConvertString(encoded.data(), plan.CodeSet, back.data(), NAME_BUFFER_BYTES, CODESET_UTF8)
                  : 0;
    // A character missing from the code set could come back as another one, and the file would
    // then be stored under a wrong name. Comparing with the original UTF-8 catches this.
    if (bytes <= 0 || backBytes <= 0 || utf8 != back.data())
    {
        error = "the name \"" + path + "\" cannot be written in code set " + std::to_string(plan.CodeSet) +
                (plan.Version <= 3 ? " (versions 0-3 hold Shift-JIS names only)" : "");
        return false;
    }
    // The converted length includes the terminator, one unit wide. With 2-byte units, a three-unit
    // name converts to 8 bytes and gives a length of 6.
    size_t length = static_cast<size_t>(bytes - plan.UnitBytes);
    if (length > ARCHIVE_NAME_MAX_BYTES)
    {
        error = "the name \"" + path + "\" is too long";
        return false;
    }
    // The key has to cover the whole name. If it covers fewer bytes, the name was split at a path
    // separator, and no single path component could match it.
    ARC_NAME_KEY key;
    if (ArchiveMakeNameKey(encoded.data(), plan.CodeSet, &key, nullptr) != 0 || key.NameBytes != length)
    {
        error = "the name \"" + path + "\" holds a path separator";
        return false;
    }
    out.assign(encoded.begin(), encoded.begin() + static_cast<long>(length));
    return true;
}

// The folded key of a name as the reader compares it.
std::string FoldedKey(const PLAN& plan, const std::vector<uint8_t>& name)
{
    // Names are kept without a terminator, so four zero bytes are added, enough for units of 1, 2
    // or 4 bytes.
    std::vector<uint8_t> terminated(name);
    terminated.resize(name.size() + 4, 0);
    ARC_NAME_KEY key;
    ArchiveMakeNameKey(terminated.data(), plan.CodeSet, &key, nullptr);
    // NameUnits counts groups of 4 bytes. The length is passed explicitly because the folded name
    // may contain zero bytes, which would otherwise end the string early.
    return std::string(reinterpret_cast<const char*>(key.UpperName), 4u * key.NameUnits);
}

// Checks the options and lays out all entries, folders and name offsets without writing anything.
// On failure error is set and the plan is only partly filled.
bool Plan(const ARCHIVE_WRITER_NODE& root, const ARCHIVE_WRITE_OPTIONS& options, PLAN& plan,
          std::string& error)
{
    plan.Version = options.Version;
    if (plan.Version < 0 || plan.Version > ARCHIVE_MAX_VERSION)
    {
        error = "version " + std::to_string(plan.Version) + " does not exist (0 to 6)";
        return false;
    }
    // A NameCodeSet of 0 selects the default for the version: Shift-JIS up to version 3, UTF-8
    // above.
    plan.CodeSet = options.NameCodeSet != 0 ? options.NameCodeSet
                   : plan.Version <= 3      ? CODESET_SHIFT_JIS
                                            : CODESET_UTF8;
    if (plan.Version <= 3 && plan.CodeSet != CODESET_SHIFT_JIS)
    {
        error = "versions 0-3 hold Shift-JIS (932) names only";
        return false;
    }
    // The check hands back the code set itself when it is accepted; any other result is a refusal.
    if (ArchiveCheckNameCodeSet(static_cast<uint64_t>(plan.CodeSet)) != plan.CodeSet)
    {
        error = "code set " + std::to_string(plan.CodeSet) + " cannot name archive members";
        return false;
    }
    if (!root.IsDirectory)
    {
        error = "the root of the tree is not a folder";
        return false;
    }
    plan.UnitBytes = GetCodeSetUnitSize(plan.CodeSet);
    plan.HeaderBytes = ArchiveHeaderBytes(plan.Version);
    plan.EntryBytes = ArchiveFileEntryBytes(plan.Version);
    plan.DirBytes = ArchiveDirEntryBytes(plan.Version);
    plan.FieldBytes = plan.Version >= 6 ? 8 : 4;
    ArchiveMakeKey(options.KeyString.empty() ? nullptr : options.KeyString.c_str(), plan.Key);

    // The root becomes entry 0 and folder 0, with an empty name and no parent. It bypasses
    // EncodeName, which refuses empty names.
    PLANNED_ENTRY rootEntry;
    rootEntry.Node = &root;
    plan.Entries.push_back(rootEntry);
    plan.Dirs.push_back({0, ARCHIVE_NO_OFFSET});
    const uint64_t fieldMax = ArchiveFieldMax(plan.Version);

    // Dirs is both the result and the work queue: folders found below are appended and visited
    // later, which gives the breadth-first order. If the root holds folder a (with file x) and
    // file b, Entries becomes root, a, b, x; Dirs becomes the root with FirstChild 1 and
    // ChildCount 2, then a with FirstChild 3 and ChildCount 1.
    for (size_t d = 0; d < plan.Dirs.size(); d++)
    {
        // The index and path are copied, not held by reference, because appending to Entries and
        // Dirs below can move their elements. The node pointer stays valid since it points into
        // the caller's tree.
        const uint64_t dirEntry = plan.Dirs[d].EntryIndex;
        const ARCHIVE_WRITER_NODE* node = plan.Entries[dirEntry].Node;
        const std::string parentPath = plan.Entries[dirEntry].Path;
        std::vector<const ARCHIVE_WRITER_NODE*> children;
        for (const ARCHIVE_WRITER_NODE& child : node->Children)
            children.push_back(&child);
        // Sorting pointers leaves the caller's tree as it is, and makes the layout independent of
        // the order in which the children were collected.
        std::sort(children.begin(), children.end(),
                  [](const ARCHIVE_WRITER_NODE* a, const ARCHIVE_WRITER_NODE* b)
                  { return a->Name < b->Name; });

        plan.Dirs[d].FirstChild = plan.Entries.size();
        plan.Dirs[d].ChildCount = children.size();
        std::map<std::string, std::string> folded; // folded key -> the first name's path
        for (const ARCHIVE_WRITER_NODE* child : children)
        {
            PLANNED_ENTRY entry;
            entry.Node = child;
            entry.Path = JoinPath(parentPath, child->Name);
            if (!EncodeName(plan, child->Name, entry.Path, entry.Name, error))
                return false;
            // When the key is already present, emplace inserts nothing and returns the earlier
            // entry, whose path goes into the message. The map is new for each folder, so equal
            // names in different folders are fine.
            auto [first, inserted] = folded.emplace(FoldedKey(plan, entry.Name), entry.Path);
            if (!inserted)
            {
                error = "\"" + first->second + "\" and \"" + entry.Path +
                        "\" are the same name for the archive's lookup (which ignores the case of a-z)";
                return false;
            }
            if (!child->IsDirectory)
            {
                // An empty HostPath marks a file held in memory. Its size comes from Data, and the
                // node's Size field is ignored.
                entry.Size = child->HostPath.empty() ? child->Data.size() : child->Size;
                if (entry.Size > UINT32_MAX && plan.Version <= 5)
                {
                    error =
                        "\"" + entry.Path + "\" is over 4 GiB: versions 0-5 cannot hold it (use version 6)";
                    return false;
                }
                plan.TotalFileBytes += entry.Size;
            }
            else
            {
                // Both indexes are read before the matching push_back, so they name the slots
                // about to be filled: the folder's record in Dirs and its entry in Entries.
                entry.DirIndex = plan.Dirs.size();
                plan.Dirs.push_back({plan.Entries.size(), d});
            }
            plan.Entries.push_back(std::move(entry));
        }
    }
    for (PLANNED_ENTRY& entry : plan.Entries)
    {
        // A name record is a 4-byte head plus two copies of the name, each padded to whole 4-byte
        // units with room for a terminator. A 5-byte name takes 5 / 4 + 1 = 2 units, so 4 + 16 =
        // 20 bytes; a 4-byte name also takes 2, and the root's empty name takes 1.
        // ArchiveMakeNameKey must not count more units than this, or BuildTables would write into
        // the next record.
        uint64_t units = entry.Name.size() / 4 + 1;
        entry.NameOffset = plan.NameTableBytes;
        plan.NameTableBytes += 4 + 8 * units;
    }
    uint64_t tablesSize =
        plan.NameTableBytes + plan.Entries.size() * plan.EntryBytes + plan.Dirs.size() * plan.DirBytes;
    // The header stores the size of the tables in 4 bytes in every version, so this limit holds
    // for version 6 as well. The file table must also fit because entries are addressed by byte
    // offset.
    if (tablesSize > UINT32_MAX || plan.Entries.size() * plan.EntryBytes > fieldMax)
    {
        error = "the tree has too many entries for one archive";
        return false;
    }
    return true;
}

// ---- Data ----------------------------------------------------------------------------------------
class HostFile
{
public:
    // Owns the stream for its lifetime. A failed open leaves it null, so the caller must test
    // Get() before reading.
    explicit HostFile(const std::string& path) : File(std::fopen(path.c_str(), "rb")) {}
    ~HostFile()
    {
        if (File != nullptr)
            std::fclose(File);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    FILE* Get() const { return File; }

private:
    FILE* File;
};

// Scrambles into scratch because the source may be the caller's own data, which must not change.
// keyIndex is the key position of the first byte; scratch is reused between calls to avoid new
// allocations.
bool WriteScrambled(Sink& sink, const PLAN& plan, const uint8_t* data, size_t bytes, uint64_t keyIndex,
                    std::vector<uint8_t>& scratch)
{
    scratch.resize(bytes);
    ArchiveScrambleCopy(scratch.data(), data, bytes, plan.Key, keyIndex);
    return sink.Append(scratch.data(), bytes);
}

// Appends one file's data and records its DataOffset and, if packed, its PackedSize. When a host
// file cannot be read it sets error; when the sink fails it returns false with error unchanged.
bool WriteFileData(Sink& sink, PLAN& plan, PLANNED_ENTRY& entry, const ARCHIVE_WRITE_OPTIONS& options,
                   uint64_t& done, std::string& error)
{
    const ARCHIVE_WRITER_NODE& node = *entry.Node;
    const uint64_t start = sink.Position;
    const uint64_t dataOffset = static_cast<uint64_t>(plan.HeaderBytes);
    entry.DataOffset = start - dataOffset;
    const bool perFile = ArchiveScramblesPerFile(plan.Version);
    // Where scrambling is per file, the key starts at the file's unpacked size, so the result does
    // not depend on where the file lies; a 100-byte file starts at index 100. Otherwise the index
    // is the byte's position in the archive. Packed data uses the unpacked size as well.
    auto keyIndex = [&](uint64_t i) { return perFile ? entry.Size + i : start + i; };
    std::vector<uint8_t> scratch;

    std::unique_ptr<HostFile> host;
    if (!node.HostPath.empty())
    {
        host = std::make_unique<HostFile>(node.HostPath);
        if (host->Get() == nullptr)
        {
            error = "cannot read \"" + node.HostPath + "\": " + std::strerror(errno);
            return false;
        }
    }

    const bool tryCompress = options.Compress && ArchiveHasPackedSize(plan.Version) && entry.Size > 0 &&
                             entry.Size <= COMPRESS_INPUT_LIMIT && entry.Size <= LZ_MAX_INPUT;
    // In-memory files always take this path, even without compression, since their bytes are
    // already loaded. Host files take it only when packing needs them whole.
    if (tryCompress || host == nullptr)
    {
        std::vector<uint8_t> loaded;
        const uint8_t* bytes = node.Data.data();
        if (host != nullptr)
        {
            loaded.resize(static_cast<size_t>(entry.Size));
            // The planned size is binding: the progress total and possibly the key index were
            // derived from it. A shorter read therefore ends the whole write.
            if (std::fread(loaded.data(), 1, loaded.size(), host->Get()) != loaded.size())
            {
                error = "\"" + node.HostPath + "\" changed while it was packed";
                return false;
            }
            bytes = loaded.data();
        }
        std::vector<uint8_t> packed;
        // Packed data is kept only when it is strictly smaller. If the encoder fails or gains
        // nothing, the file is stored as it is and PackedSize keeps its marker value.
        if (tryCompress &&
            LzCompressToVector(bytes, static_cast<size_t>(entry.Size), packed, options.CompressLevel) == 0 &&
            packed.size() < entry.Size)
        {
            entry.PackedSize = packed.size();
            if (!WriteScrambled(sink, plan, packed.data(), packed.size(), keyIndex(0), scratch))
                return false;
        }
        else if (!WriteScrambled(sink, plan, bytes, static_cast<size_t>(entry.Size), keyIndex(0), scratch))
        {
            return false;
        }
        // Progress counts unpacked bytes, so it reaches TotalFileBytes whether or not files were
        // packed.
        done += entry.Size;
        if (options.Progress)
            options.Progress(done, plan.TotalFileBytes);
        return true;
    }

    // Only host files get here, because a null host has returned above; host can be used without
    // another test.
    std::vector<uint8_t> chunk(COPY_CHUNK_BYTES);
    for (uint64_t at = 0; at < entry.Size;)
    {
        size_t want = static_cast<size_t>(std::min<uint64_t>(COPY_CHUNK_BYTES, entry.Size - at));
        if (std::fread(chunk.data(), 1, want, host->Get()) != want)
        {
            error = "\"" + node.HostPath + "\" changed while it was packed";
            return false;
        }
        // Passing keyIndex(at) continues the key where the previous chunk stopped, so the output
        // is the same as if the file had been scrambled in one piece.
        if (!WriteScrambled(sink, plan, chunk.data(), want, keyIndex(at), scratch))
            return false;
        at += want;
        done += want;
        if (options.Progress)
            options.Progress(done, plan.TotalFileBytes);
    }
    return true;
}

// ---- Tables and header ---------------------------------------------------------------------------
void PutField(std::vector<uint8_t>& out, size_t offset, uint64_t value, int bytes)
{
    // Writes the lowest byte first on any host: 0x1234 in 4 bytes becomes 34 12 00 00. Higher bits
    // that do not fit are dropped silently, so limits have to be checked beforehand.
    for (int i = 0; i < bytes; i++)
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t AllBits(int bytes)
{
    // The largest value of a field, written where there is no parent folder or no packed size.
    return bytes == 8 ? UINT64_MAX : UINT32_MAX;
}

// Lays out names, file records and folder records in one block and returns it unscrambled. The two
// offsets it reports are relative to the start of this block. It must run after the data area is
// written.
std::vector<uint8_t> BuildTables(const PLAN& plan, uint64_t* fileTableOffset, uint64_t* dirTableOffset)
{
    const uint64_t fileTable = plan.NameTableBytes;
    const uint64_t dirTable = fileTable + plan.Entries.size() * plan.EntryBytes;
    std::vector<uint8_t> tables(static_cast<size_t>(dirTable + plan.Dirs.size() * plan.DirBytes), 0);
    const int f = plan.FieldBytes;

    for (size_t i = 0; i < plan.Entries.size(); i++)
    {
        const PLANNED_ENTRY& entry = plan.Entries[i];
        // Name record.
        std::vector<uint8_t> terminated(entry.Name);
        terminated.resize(entry.Name.size() + 4, 0);
        ARC_NAME_KEY key;
        ArchiveMakeNameKey(terminated.data(), plan.CodeSet, &key, nullptr);
        size_t n = static_cast<size_t>(entry.NameOffset);
        PutField(tables, n, key.NameUnits, 2);
        PutField(tables, n + 2, key.NameChecksum, 2);
        // The folded name comes first and the original right after it, each taking NameUnits * 4
        // bytes. The block starts zeroed, which supplies padding and terminators.
        std::memcpy(&tables[n + 4], key.UpperName, 4u * key.NameUnits);
        if (!entry.Name.empty())
            std::memcpy(&tables[n + 4 + 4u * key.NameUnits], entry.Name.data(), entry.Name.size());

        // File record.
        const ARCHIVE_WRITER_NODE& node = *entry.Node;
        size_t e = static_cast<size_t>(fileTable + i * plan.EntryBytes);
        uint32_t attributes = node.Attributes != 0 ? node.Attributes
                              : node.IsDirectory   ? ATTRIBUTE_DIRECTORY
                                                   : ATTRIBUTE_ARCHIVE;
        // The directory bit follows the tree, whatever attributes the node carries, so a record
        // cannot contradict its kind.
        if (node.IsDirectory)
            attributes |= ATTRIBUTE_DIRECTORY;
        else
            attributes &= ~ATTRIBUTE_DIRECTORY;
        PutField(tables, e, entry.NameOffset, f);
        PutField(tables, e + f, attributes, f);
        for (int t = 0; t < 3; t++)
            PutField(tables, e + 2 * f + 8 * t, node.Times[t], 8);
        // Skips two fields and three 8-byte times, which have the same width in every version: 32
        // bytes into the record with 4-byte fields, 40 with 8-byte ones.
        size_t rest = e + 2 * f + 24;
        // One field with two meanings: for a folder the byte offset of its record in the directory
        // table, for a file the offset of its data.
        PutField(tables, rest, node.IsDirectory ? entry.DirIndex * plan.DirBytes : entry.DataOffset, f);
        PutField(tables, rest + f, node.IsDirectory ? 0 : entry.Size, f);
        if (ArchiveHasPackedSize(plan.Version))
            PutField(tables, rest + 2 * f,
                     entry.PackedSize == ARCHIVE_NO_OFFSET ? AllBits(f) : entry.PackedSize, f);
    }
    for (size_t d = 0; d < plan.Dirs.size(); d++)
    {
        const PLANNED_DIR& dir = plan.Dirs[d];
        size_t at = static_cast<size_t>(dirTable + d * plan.DirBytes);
        // The tables refer to each other by byte offset, so indexes are multiplied by the record
        // size: entry 3 is stored as 3 * EntryBytes.
        PutField(tables, at, dir.EntryIndex * plan.EntryBytes, f);
        PutField(tables, at + f, dir.Parent == ARCHIVE_NO_OFFSET ? AllBits(f) : dir.Parent * plan.DirBytes,
                 f);
        PutField(tables, at + 2 * f, dir.ChildCount, f);
        PutField(tables, at + 3 * f, dir.FirstChild * plan.EntryBytes, f);
    }
    *fileTableOffset = fileTable;
    *dirTableOffset = dirTable;
    return tables;
}

std::vector<uint8_t> BuildHeader(const PLAN& plan, uint64_t tablesSize, uint64_t tablesOffset,
                                 uint64_t fileTable, uint64_t dirTable)
{
    std::vector<uint8_t> header(static_cast<size_t>(plan.HeaderBytes), 0);
    const int f = plan.FieldBytes;
    header[0] = 'V';
    header[1] = 'U';
    PutField(header, 2, static_cast<uint64_t>(plan.Version), 2);
    PutField(header, 4, tablesSize, 4);
    PutField(header, 8, static_cast<uint64_t>(plan.HeaderBytes), f);
    // The fields from offset 8 on have the version's width, so the second one begins at 8 + 4 = 12
    // or 8 + 8 = 16.
    size_t at = plan.Version >= 6 ? 16 : 12;
    PutField(header, at, tablesOffset, f);
    PutField(header, at + f, fileTable, f);
    PutField(header, at + 2 * f, dirTable, f);
    if (ArchiveHasNameCodeSet(plan.Version))
        PutField(header, at + 3 * f, static_cast<uint64_t>(plan.CodeSet), f);
    // The header lies at the start of the archive, so its key index is 0 in every version. This
    // must come after the last field is set.
    ArchiveScramble(header.data(), header.size(), plan.Key, 0);
    return header;
}

// Needs a plan that Plan has accepted, and a sink at position 0. On failure it returns -1 and the
// sink holds an incomplete archive, which the callers discard.
int Write(PLAN& plan, const ARCHIVE_WRITE_OPTIONS& options, Sink& sink, std::string& error,
          ARCHIVE_WRITE_LAYOUT* layout)
{
    // Reserves the header's space, since its values are known only at the end. It also puts
    // Position at the start of the data area.
    std::vector<uint8_t> placeholder(static_cast<size_t>(plan.HeaderBytes), 0);
    if (!sink.Append(placeholder.data(), placeholder.size()))
    {
        error = "cannot write the archive";
        return -1;
    }
    uint64_t done = 0;
    uint64_t compressed = 0;
    const uint64_t fieldMax = ArchiveFieldMax(plan.Version);
    for (PLANNED_ENTRY& entry : plan.Entries)
    {
        if (entry.Node->IsDirectory)
            continue;
        if (!WriteFileData(sink, plan, entry, options, done, error))
        {
            // An empty message means the sink failed, as WriteFileData describes only problems
            // with host files.
            if (error.empty())
                error = "cannot write the archive";
            return -1;
        }
        if (entry.PackedSize != ARCHIVE_NO_OFFSET)
            compressed++;
        // Checking after each file stops an archive that has outgrown its offset fields before
        // more data is copied.
        if (sink.Position > fieldMax)
        {
            error = "the archive grows over 4 GiB: versions 0-5 cannot hold it (use version 6)";
            return -1;
        }
    }

    uint64_t fileTable, dirTable;
    std::vector<uint8_t> tables = BuildTables(plan, &fileTable, &dirTable);
    // Taken before the tables are appended, so it is the offset of their first byte, right behind
    // the last file's data.
    const uint64_t tablesOffset = sink.Position;
    if (tablesOffset > fieldMax)
    {
        error = "the archive grows over 4 GiB: versions 0-5 cannot hold it (use version 6)";
        return -1;
    }
    // Follows the same rule as file data: the key starts at 0 in versions that scramble per file,
    // otherwise at the block's position in the archive.
    ArchiveScramble(tables.data(), tables.size(), plan.Key,
                    ArchiveScramblesPerFile(plan.Version) ? 0 : tablesOffset);
    std::vector<uint8_t> header = BuildHeader(plan, tables.size(), tablesOffset, fileTable, dirTable);
    if (!sink.Append(tables.data(), tables.size()) || !sink.WriteAt(0, header.data(), header.size()))
    {
        error = "cannot write the archive";
        return -1;
    }
    if (layout != nullptr)
    {
        layout->HeaderBytes = static_cast<uint64_t>(plan.HeaderBytes);
        layout->DataOffset = static_cast<uint64_t>(plan.HeaderBytes);
        layout->TablesOffset = tablesOffset;
        layout->TablesSize = tables.size();
        layout->FileTableOffset = fileTable;
        layout->DirTableOffset = dirTable;
        // Each folder has exactly one entry, the root included, so what remains are the files.
        // DirectoryCount includes the root as well.
        layout->FileCount = plan.Entries.size() - plan.Dirs.size();
        layout->DirectoryCount = plan.Dirs.size();
        layout->CompressedCount = compressed;
        layout->NameCodeSet = plan.CodeSet;
    }
    return 0;
}

// ---- Host trees ----------------------------------------------------------------------------------
void ReadTimes(const std::string& path, const struct stat& info, uint64_t times[3])
{
    // The order is creation, access, modification. Creation falls back to the modification time
    // when the system reports no birth time.
    times[1] = ArchiveFileTimeFromUnix(info.st_atim.tv_sec, info.st_atim.tv_nsec);
    times[2] = ArchiveFileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    times[0] = times[2];
    struct statx extended;
    // With flags 0 statx follows links, as stat does, so a linked file gets its target's birth
    // time. A successful call may still lack that time, which is why the mask is tested.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME))
        times[0] = ArchiveFileTimeFromUnix(extended.stx_btime.tv_sec, extended.stx_btime.tv_nsec);
}

// Records names, times and sizes only; file contents are read later by WriteFileData. On failure
// node may hold some of its children already.
int ReadDirectory(const std::string& hostPath, ARCHIVE_WRITER_NODE& node, std::string& error, int depth)
{
    // Bounds the recursion. The starting folder has depth 0, so folders down to depth 256 are
    // accepted.
    if (depth > 256)
    {
        error = "the tree under \"" + hostPath + "\" is too deep";
        return -1;
    }
    DIR* dir = opendir(hostPath.c_str());
    if (dir == nullptr)
    {
        error = "cannot list \"" + hostPath + "\": " + std::strerror(errno);
        return -1;
    }
    // Closes the directory on every return path, including the errors inside the loop.
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    while (dirent* item = readdir(dir))
    {
        std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = hostPath + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
        {
            error = "cannot read \"" + path + "\": " + std::strerror(errno);
            return -1;
        }
        // A link to a file is packed as that file under the link's name, and stat replaces info
        // with the target's data. Links to folders are refused, so a link cannot lead the
        // recursion in a circle.
        if (S_ISLNK(info.st_mode))
        {
            if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            {
                error = "\"" + path + "\" is a symbolic link to a folder or to nothing";
                return -1;
            }
        }
        ARCHIVE_WRITER_NODE child;
        child.Name = name;
        ReadTimes(path, info, child.Times);
        if (S_ISDIR(info.st_mode))
        {
            child.IsDirectory = true;
            // The child is filled completely before it is moved into the parent's list.
            if (ReadDirectory(path, child, error, depth + 1) != 0)
                return -1;
        }
        else if (S_ISREG(info.st_mode))
        {
            child.HostPath = path;
            child.Size = static_cast<uint64_t>(info.st_size);
        }
        else
        {
            error = "\"" + path + "\" is neither a file nor a folder";
            return -1;
        }
        node.Children.push_back(std::move(child));
    }
    return 0;
}
} // namespace

uint64_t ArchiveFileTimeFromUnix(int64_t seconds, int64_t nanoseconds)
{
    // Converts to 100 ns ticks, dropping any remainder below that; 1 s and 250 ns give 10000002.
    int64_t ticks = seconds * 10000000 + nanoseconds / 100;
    // Moments before 1601 cannot be expressed and become 0.
    if (ticks < -static_cast<int64_t>(FILE_TIME_UNIX_EPOCH))
        return 0;
    return static_cast<uint64_t>(ticks + static_cast<int64_t>(FILE_TIME_UNIX_EPOCH));
}

void ArchiveFileTimeToUnix(uint64_t fileTime, int64_t* seconds, int64_t* nanoseconds)
{
    // For times before 1970 the unsigned subtraction wraps, and the cast turns it into a negative
    // count: a file time of 0 gives -11644473600 seconds.
    int64_t ticks = static_cast<int64_t>(fileTime - FILE_TIME_UNIX_EPOCH);
    if (fileTime > static_cast<uint64_t>(INT64_MAX))
        ticks = INT64_MAX;
    int64_t s = ticks / 10000000;
    int64_t rest = ticks % 10000000;
    // Division rounds toward zero, but the nanoseconds must not be negative. For -5 ticks, s is 0
    // and rest is -5; this turns them into -1 second and 9999995 ticks, or 999999500 ns.
    if (rest < 0)
    {
        rest += 10000000;
        s--;
    }
    *seconds = s;
    *nanoseconds = rest * 100;
}

int ArchiveTreeFromDirectory(const std::string& hostDirectory, ARCHIVE_WRITER_NODE& root, std::string& error)
{
    root = ARCHIVE_WRITER_NODE();
    root.IsDirectory = true;
    struct stat info;
    // Uses stat, so the starting folder itself may be a symbolic link, unlike the folders below
    // it.
    if (stat(hostDirectory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        error = "\"" + hostDirectory + "\" is not a folder";
        return -1;
    }
    ReadTimes(hostDirectory, info, root.Times);
    return ReadDirectory(hostDirectory, root, error, 0);
}

int WriteArchiveToFile(const ARCHIVE_WRITER_NODE& root, const ARCHIVE_WRITE_OPTIONS& options,
                       const std::string& hostPath, std::string& error, ARCHIVE_WRITE_LAYOUT* layout)
{
    // A tree the version cannot hold is refused before anything is written, and the archive is
    // written under a temporary name so that a failure leaves an older archive in place.
    PLAN plan;
    if (!Plan(root, options, plan, error))
        return -1;
    // The temporary file lies beside the target, hence in the same file system, which rename
    // requires.
    const std::string partial = hostPath + ".part";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr)
    {
        error = "cannot create \"" + partial + "\": " + std::strerror(errno);
        return -1;
    }
    FileSink sink(file);
    int result = Write(plan, options, sink, error, layout);
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here first.
    // The close runs in any case, but its message does not replace an earlier error from Write.
    if (std::fclose(file) != 0 && result == 0)
    {
        error = "cannot write \"" + partial + "\": " + std::strerror(errno);
        result = -1;
    }
    // Rename replaces an existing archive in one step, so the target name shows either the old
    // archive or the complete new one.
    if (result == 0 && std::rename(partial.c_str(), hostPath.c_str()) != 0)
    {
        error = "cannot create \"" + hostPath + "\": " + std::strerror(errno);
        result = -1;
    }
    if (result != 0)
        std::remove(partial.c_str());
    return result;
}

// If planning fails, out keeps its old contents; once writing has begun they are gone, and a
// failure leaves it empty.
int WriteArchiveToMemory(const ARCHIVE_WRITER_NODE& root, const ARCHIVE_WRITE_OPTIONS& options,
                         std::vector<uint8_t>& out, std::string& error, ARCHIVE_WRITE_LAYOUT* layout)
{
    PLAN plan;
    if (!Plan(root, options, plan, error))
        return -1;
    MemorySink sink(out);
    int result = Write(plan, options, sink, error, layout);
    if (result != 0)
        out.clear();
    return result;
}
