// TestArchiveBuild.h - archives for the archive tests: trees of named contents built in memory,
// packed with the tools' writer, and views of an archive's descrambled tables so that a test can
// damage one field and scramble the image again.
#pragma once

#include "VuArchive.h"
#include "VuArchiveWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct TEST_ARCHIVE_FILE
{
    std::string Path; // UTF-8, '\' separated, from the root
    std::vector<uint8_t> Data;
};

// A tree with ASCII, mixed-case and Japanese names, an empty folder and files from 0 bytes up
// to largestBytes (some compressible, some not). seed varies the contents.
ARCHIVE_WRITER_NODE MakeTestTree(uint32_t seed, size_t largestBytes);
// Every file of a tree with its path.
std::vector<TEST_ARCHIVE_FILE> ListTestFiles(const ARCHIVE_WRITER_NODE& root);
// Adds a file (and the folders on its '\' path) to a tree.
void AddTestFile(ARCHIVE_WRITER_NODE& root, const std::string& path, std::vector<uint8_t> data);

// Packs a tree; fails the current test when the writer refuses.
std::vector<uint8_t> PackTestTree(const ARCHIVE_WRITER_NODE& root, int version, const std::string& key = "",
                                  bool compress = true, int codeSet = 0,
                                  ARCHIVE_WRITE_LAYOUT* layout = nullptr);

// A UTF-8 text in a code set, terminated (for inner paths and patterns).
std::vector<uint8_t> InCodeSet(const std::string& utf8, int codeSet);

// An archive image with its header and tables descrambled for editing; Scrambled() gives the
// image back scrambled with the same key (fields edited in between).
class ArchiveImageEditor
{
public:
    ArchiveImageEditor(std::vector<uint8_t> image, const std::string& key);
    int Version() const { return VersionNumber; }
    uint64_t TablesOffset() const { return Layout.TablesOffset; }
    uint64_t FileTable() const { return Layout.TablesOffset + Layout.FileTableOffset; }
    uint64_t DirTable() const { return Layout.TablesOffset + Layout.DirTableOffset; }
    int FieldBytes() const { return VersionNumber >= 6 ? 8 : 4; }
    int EntryBytes() const { return ArchiveFileEntryBytes(VersionNumber); }
    int DirBytes() const { return ArchiveDirEntryBytes(VersionNumber); }
    // Field i (0-based, of FieldBytes() each; times count as 3 fields of 8 in entries: use the
    // named helpers) of records.
    void SetDirField(uint64_t dirIndex, int field, uint64_t value);
    uint64_t DirField(uint64_t dirIndex, int field) const;
    // Entry fields: 0 name offset, 1 attributes, 2 data offset, 3 size, 4 packed size.
    void SetEntryField(uint64_t entryIndex, int field, uint64_t value);
    uint64_t EntryField(uint64_t entryIndex, int field) const;
    void SetHeaderField(int offset, int bytes, uint64_t value);
    uint64_t HeaderField(int offset, int bytes) const;
    // Raw bytes of the descrambled image (header and tables; data of versions 0-4 too).
    std::vector<uint8_t>& Plain() { return Image; }
    std::vector<uint8_t> Scrambled() const;
    // The plain stored bytes of the file at entryIndex (descrambled whatever the version).
    std::vector<uint8_t> StoredBytes(uint64_t entryIndex) const;
    void SetStoredBytes(uint64_t entryIndex, const std::vector<uint8_t>& bytes);

private:
    uint64_t EntryFieldOffset(uint64_t entryIndex, int field) const;
    std::vector<uint8_t> Image; // descrambled where the format scrambles by file offset
    uint8_t Key[ARCHIVE_KEY_BYTES];
    int VersionNumber = 0;
    ARCHIVE_WRITE_LAYOUT Layout;
};
