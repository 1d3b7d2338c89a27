/*
 * Gives each test its own temporary folder, removed again when the object goes out of scope.
 * Contents are written through host paths, while Path spells the same place the way the platform
 * layer expects, by drive letter or by the Z: form from TestLogFile. PatternBytes supplies
 * repeatable contents, and ReadHostFile reads results back without going through the library.
 */
#include "TestFileTree.h"

#include "PlatformPath.h"
#include "TestLogFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

TestFileTree::TestFileTree(const char* name, char16_t drive) : Drive(drive)
{
    std::string pattern = std::string("/tmp/vufile-") + name + "-XXXXXX";
    // mkdtemp replaces the X's inside pattern itself. On failure Folder stays empty, which later
    // skips both mapping and removal.
    if (mkdtemp(pattern.data()) != nullptr)
        Folder = pattern;
    if (Drive != 0 && !Folder.empty())
        PlatformMapDrive(Drive, Folder.c_str());
}

TestFileTree::~TestFileTree()
{
    if (Drive != 0)
        PlatformMapDrive(Drive, nullptr);
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code error;
    if (!Folder.empty())
        fs::remove_all(Folder, error);
}

std::string TestFileTree::HostPath(const std::string& relative) const
{
    return relative.empty() ? Folder : Folder + "/" + relative;
}

std::u16string TestFileTree::Path(const std::string& relative) const
{
    std::u16string path;
    if (Drive != 0)
    {
        path += Drive;
        path += u":\\";
    }
    else
    {
        path = PlatformFormOf(Folder) + u"\\";
    }
    for (char16_t c : Utf16(relative))
        path += c == u'/' ? u'\\' : c;
    return path;
}

void TestFileTree::Write(const std::string& relative, const std::vector<uint8_t>& bytes) const
{
    fs::path path = HostPath(relative);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TestFileTree::MakeFolder(const std::string& relative) const
{
    fs::create_directories(HostPath(relative));
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed * 2654435761u + 1);
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<uint8_t>(random() >> 13);
    return bytes;
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> ReadHostFile(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
