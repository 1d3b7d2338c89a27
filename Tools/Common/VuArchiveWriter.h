// VuArchiveWriter.h - builds the library's archive files (the library itself only reads them).
//
// A tree of folders and files (taken from a host folder or built in memory by a test) is written
// as one archive of version 0 to 6: header, data area, then the name, file and directory tables,
// everything scrambled with the key the reader uses (VuArchive.h). A file is stored compressed
// only where the version has a packed-size field and packing saves space.
//
// The writer refuses, with a message, a tree the version cannot hold: names that the archive's
// code set cannot carry (Shift-JIS for versions 0-3), names with a separator, two names of one
// folder that the reader's lookup would take for the same, files or archives over 4 GiB for
// versions 0-5.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One folder or file of the tree. Names are UTF-8.
struct ARCHIVE_WRITER_NODE
{
    std::string Name;
    bool IsDirectory = false;
    std::vector<ARCHIVE_WRITER_NODE> Children; // folders
    // Files: the bytes, either here or in a host file.
    std::vector<uint8_t> Data;
    std::string HostPath;          // when not empty, the bytes are read from this file
    uint64_t Size = 0;             // of the host file (Data.size() otherwise)
    uint64_t Times[3] = {0, 0, 0}; // creation, last access, last write: 100 ns since 1601, UTC
    uint32_t Attributes = 0;       // 0: 0x10 for folders, 0x20 for files
};

struct ARCHIVE_WRITE_OPTIONS
{
    int Version = 6;
    std::string KeyString; // empty: the built-in key
    bool Compress = true;
    int CompressLevel = 6;
    int NameCodeSet = 0; // 0: 932 for versions 0-3, 65001 after (versions 4-6 may name another)
    // Called as data is written: bytes done of the total.
    std::function<void(uint64_t done, uint64_t total)> Progress;
};

// Where the parts of a written archive lie (file offsets), for tools and tests.
struct ARCHIVE_WRITE_LAYOUT
{
    uint64_t HeaderBytes = 0;
    uint64_t DataOffset = 0;
    uint64_t TablesOffset = 0;
    uint64_t TablesSize = 0;
    uint64_t FileTableOffset = 0; // from the start of the tables
    uint64_t DirTableOffset = 0;  // from the start of the tables
    uint64_t FileCount = 0;
    uint64_t DirectoryCount = 0; // the root included
    uint64_t CompressedCount = 0;
    int NameCodeSet = 0;
};

// The tree under a host folder (the root node gets an empty name). Symbolic links are followed
// for files; other special files are refused. 0, or -1 with error set.
int ArchiveTreeFromDirectory(const std::string& hostDirectory, ARCHIVE_WRITER_NODE& root, std::string& error);

// 0, or -1 with error set (then nothing usable was written).
int WriteArchiveToFile(const ARCHIVE_WRITER_NODE& root, const ARCHIVE_WRITE_OPTIONS& options,
                       const std::string& hostPath, std::string& error,
                       ARCHIVE_WRITE_LAYOUT* layout = nullptr);
int WriteArchiveToMemory(const ARCHIVE_WRITER_NODE& root, const ARCHIVE_WRITE_OPTIONS& options,
                         std::vector<uint8_t>& out, std::string& error,
                         ARCHIVE_WRITE_LAYOUT* layout = nullptr);

// Unix time (seconds, nanoseconds) as a platform file time, and back.
uint64_t ArchiveFileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
void ArchiveFileTimeToUnix(uint64_t fileTime, int64_t* seconds, int64_t* nanoseconds);
