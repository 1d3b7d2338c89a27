// TestFileTree.h - host folders for the file-layer tests: a fresh folder under /tmp mapped to a
// drive letter of the platform layer, files written into it, and deterministic contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TestFileTree
{
public:
    // A new folder /tmp/vufile-<name>-XXXXXX, mapped to `drive` (0: no mapping).
    TestFileTree(const char* name, char16_t drive);
    ~TestFileTree(); // removes the folder and the mapping
    TestFileTree(const TestFileTree&) = delete;
    TestFileTree& operator=(const TestFileTree&) = delete;

    const std::string& Host() const { return Folder; }
    std::string HostPath(const std::string& relative) const; // '/' separators
    // The platform path of a relative path ("T:\dir\file"); separators become '\'.
    std::u16string Path(const std::string& relative) const;
    // Writes a file (folders on the way are made).
    void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const;
    void MakeFolder(const std::string& relative) const;

private:
    std::string Folder;
    char16_t Drive;
};

// size bytes that differ from file to file (seed) and from offset to offset.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);
std::vector<uint8_t> ReadHostFile(const std::string& hostPath);
