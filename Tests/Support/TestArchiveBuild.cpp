// TestArchiveBuild.cpp - trees, packing and image editing for the archive tests.

#include "TestArchiveBuild.h"
#include "VuChar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
// The standard fixes the output sequence of mt19937, so one seed gives the same bytes on every
// run. Only the low byte of each draw is kept, which leaves the packer little to shorten.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// Text-like bytes that the LZ encoder packs well.
std::vector<uint8_t> TextBytes(size_t size, uint32_t seed)
{
    static const char* words[] = {"alpha ", "beta ", "gamma ", "画像 ", "音声\n", "delta ", "archive "};
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
    {
        const char* word = words[random() % std::size(words)];
        // The size is checked for each byte, so the last word is cut to land exactly on size: a
        // request for 4 bytes takes the first 4 bytes of one word. The cut can fall inside a
        // multi-byte character.
        for (const char* p = word; *p != 0 && bytes.size() < size; p++)
            bytes.push_back(static_cast<uint8_t>(*p));
    }
    return bytes;
}

// Finds the child folder by exact, case-sensitive name, or appends it. The reference points at the
// element inside parent.Children, so use it before adding more children to the same parent.
ARCHIVE_WRITER_NODE* Folder(ARCHIVE_WRITER_NODE& parent, const std::string& name)
{
    for (ARCHIVE_WRITER_NODE& child : parent.Children)
    {
        if (child.IsDirectory && child.Name == name)
            return &child;
    }
    ARCHIVE_WRITER_NODE folder;
    folder.Name = name;
    folder.IsDirectory = true;
    parent.Children.push_back(std::move(folder));
    return &parent.Children.back();
}

// Walks depth first in child order, so a folder's files appear where the folder stands. An empty
// folder yields no entry. The empty prefix at the root keeps a leading separator out of the paths.
void Collect(const ARCHIVE_WRITER_NODE& node, const std::string& prefix, std::vector<TEST_ARCHIVE_FILE>& out)
{
    for (const ARCHIVE_WRITER_NODE& child : node.Children)
    {
        std::string path = prefix.empty() ? child.Name : prefix + "\\" + child.Name;
        if (child.IsDirectory)
            Collect(child, path, out);
        else
            out.push_back({path, child.Data});
    }
}

void XorRange(std::vector<uint8_t>& image, uint64_t offset, uint64_t bytes, const uint8_t* key,
              uint64_t keyIndex)
{
    // The offset is tested first so that the subtraction cannot wrap. With 10 bytes in the image,
    // offset 8 and 4 bytes asked for, 4 exceeds the 2 left and the image stays untouched.
    if (offset > image.size() || bytes > image.size() - offset)
        return;
    ArchiveScramble(image.data() + offset, static_cast<size_t>(bytes), key, keyIndex);
}
} // namespace

// Missing folders are created through Folder, but a file name already present is not looked for:
// adding it twice gives two children of that name.
void AddTestFile(ARCHIVE_WRITER_NODE& root, const std::string& path, std::vector<uint8_t> data)
{
    ARCHIVE_WRITER_NODE* node = &root;
    size_t start = 0;
    // For "Img\MixedCase\Deep.Dat" the splits are at 3 and 13, node descends two folders, and
    // start ends at 14, where the file name begins.
    for (size_t split; (split = path.find('\\', start)) != std::string::npos; start = split + 1)
        node = Folder(*node, path.substr(start, split - start));
    ARCHIVE_WRITER_NODE file;
    file.Name = path.substr(start);
    file.Data = std::move(data);
    // Fixed times keep equal trees equal, and three different values let a mix-up between them
    // show.
    file.Times[0] = 132000000000000000ull;
    file.Times[1] = 132000000010000000ull;
    file.Times[2] = 132000000020000000ull;
    node->Children.push_back(std::move(file));
}

ARCHIVE_WRITER_NODE MakeTestTree(uint32_t seed, size_t largestBytes)
{
    ARCHIVE_WRITER_NODE root;
    root.IsDirectory = true;
    AddTestFile(root, "readme.txt", TextBytes(1000, seed));
    AddTestFile(root, "Empty.bin", {});
    AddTestFile(root, "one", {0x5A});
    AddTestFile(root, "abcd", TextBytes(4, seed + 1)); // a name of 4 bytes
    AddTestFile(root, "abc", TextBytes(13, seed + 2)); // 3 bytes; 13 bytes of data
    AddTestFile(root, "Img\\Title.PNG", RandomBytes(5000, seed + 3));
    AddTestFile(root, "Img\\a.png", TextBytes(70000, seed + 4));
    // This name begins with the whole of "a.png", so a lookup that compares only a prefix would
    // confuse the two.
    AddTestFile(root, "Img\\a.pngx", TextBytes(10, seed + 5));
    AddTestFile(root, "Img\\a.b.png", RandomBytes(100, seed + 6));
    AddTestFile(root, "Img\\MixedCase\\Deep.Dat", TextBytes(131073, seed + 7));
    AddTestFile(root, "音声\\表示.txt", TextBytes(3000, seed + 8)); // 0x5C trail byte in Shift-JIS
    // Here a folder name ends in the byte 0x5C in Shift-JIS, right before a real separator.
    AddTestFile(root, "音声\\ソ\\能力.bin", RandomBytes(777, seed + 9));
    AddTestFile(root, "big\\large.bin", RandomBytes(largestBytes, seed + 10));
    AddTestFile(root, "big\\large.txt", TextBytes(largestBytes, seed + 11));
    // Called only for its side effect of creating the folder, which ListTestFiles will not report.
    Folder(root, "EmptyFolder");
    return root;
}

std::vector<TEST_ARCHIVE_FILE> ListTestFiles(const ARCHIVE_WRITER_NODE& root)
{
    std::vector<TEST_ARCHIVE_FILE> out;
    Collect(root, "", out);
    return out;
}

std::vector<uint8_t> PackTestTree(const ARCHIVE_WRITER_NODE& root, int version, const std::string& key,
                                  bool compress, int codeSet, ARCHIVE_WRITE_LAYOUT* layout)
{
    ARCHIVE_WRITE_OPTIONS options;
    options.Version = version;
    options.KeyString = key;
    options.Compress = compress;
    options.CompressLevel = 1;
    options.NameCodeSet = codeSet;
    std::vector<uint8_t> image;
    std::string error;
    // A failed expectation is recorded without stopping, so the caller still receives whatever
    // image holds.
    EXPECT_EQ(WriteArchiveToMemory(root, options, image, error, layout), 0) << error;
    return image;
}

std::vector<uint8_t> InCodeSet(const std::string& utf8, int codeSet)
{
    // Room for four output bytes per UTF-8 byte plus 8 spare: "abc" gets 20. The buffer is then
    // trimmed to the converted length, or to nothing on failure.
    std::vector<uint8_t> out(utf8.size() * 4 + 8, 0);
    int bytes = ConvertString(utf8.c_str(), CODESET_UTF8, out.data(), static_cast<int>(out.size()), codeSet);
    EXPECT_GT(bytes, 0) << utf8;
    out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return out;
}

// ---- ArchiveImageEditor ------------------------------------------------------------------------

ArchiveImageEditor::ArchiveImageEditor(std::vector<uint8_t> image, const std::string& key)
    : Image(std::move(image))
{
    ArchiveMakeKey(key.empty() ? nullptr : key.c_str(), Key);
    // The version decides how the rest is scrambled, so the first four bytes must be descrambled
    // before it can be read.
    XorRange(Image, 0, 4, Key, 0);
    VersionNumber = Image.size() >= 4 ? Image[2] | (Image[3] << 8) : 0;
    const int headerBytes = ArchiveHeaderBytes(VersionNumber);
    // Without per-file scrambling the key runs on through the whole image, so offset 4 continues
    // at key index 4. Otherwise only the header is done here, because the tables' position is not
    // known yet.
    if (!ArchiveScramblesPerFile(VersionNumber))
        XorRange(Image, 4, Image.size() - 4, Key, 4);
    else
        XorRange(Image, 4, static_cast<uint64_t>(headerBytes - 4), Key, 4);
    const int f = FieldBytes();
    // From version 6 on, fields are 8 bytes wide, giving tables, file table and directory table
    // offsets at 16, 24 and 32. Older versions have them at 12, 16 and 20.
    const int at = VersionNumber >= 6 ? 16 : 12;
    Layout.HeaderBytes = static_cast<uint64_t>(headerBytes);
    Layout.TablesSize = HeaderField(4, 4);
    Layout.DataOffset = HeaderField(8, f);
    Layout.TablesOffset = HeaderField(at, f);
    Layout.FileTableOffset = HeaderField(at + f, f);
    Layout.DirTableOffset = HeaderField(at + 2 * f, f);
    // The key restarts at 0 for the tables. This has to follow the reading of Layout, and it
    // leaves the file data scrambled.
    if (ArchiveScramblesPerFile(VersionNumber))
        XorRange(Image, Layout.TablesOffset, Layout.TablesSize, Key, 0);
}

// Reads little-endian by starting from the highest byte: 34 12 gives 0x1234. The offset counts
// from the start of the image, so the table helpers use it too; at() throws beyond the end.
uint64_t ArchiveImageEditor::HeaderField(int offset, int bytes) const
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = (value << 8) | Image.at(static_cast<size_t>(offset + i));
    return value;
}

// Changes only the image bytes. Layout keeps the values read at construction, so after an edit of
// a header offset the table helpers still address the original place.
void ArchiveImageEditor::SetHeaderField(int offset, int bytes, uint64_t value)
{
    for (int i = 0; i < bytes; i++)
        Image.at(static_cast<size_t>(offset + i)) = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t ArchiveImageEditor::DirField(uint64_t dirIndex, int field) const
{
    return HeaderField(static_cast<int>(DirTable() + dirIndex * DirBytes() + field * FieldBytes()),
                       FieldBytes());
}

void ArchiveImageEditor::SetDirField(uint64_t dirIndex, int field, uint64_t value)
{
    SetHeaderField(static_cast<int>(DirTable() + dirIndex * DirBytes() + field * FieldBytes()), FieldBytes(),
                   value);
}

uint64_t ArchiveImageEditor::EntryFieldOffset(uint64_t entryIndex, int field) const
{
    const int f = FieldBytes();
    uint64_t base = FileTable() + entryIndex * EntryBytes();
    switch (field)
    {
        case 0:
            return base;
        case 1:
            return base + f;
        default:
            // The three times take 24 bytes in every version. With 8-byte fields, fields 2, 3 and
            // 4 start at 40, 48 and 56; with 4-byte fields, at 32, 36 and 40.
            return base + 2 * f + 24 + (field - 2) * f;
    }
}

uint64_t ArchiveImageEditor::EntryField(uint64_t entryIndex, int field) const
{
    return HeaderField(static_cast<int>(EntryFieldOffset(entryIndex, field)), FieldBytes());
}

void ArchiveImageEditor::SetEntryField(uint64_t entryIndex, int field, uint64_t value)
{
    SetHeaderField(static_cast<int>(EntryFieldOffset(entryIndex, field)), FieldBytes(), value);
}

std::vector<uint8_t> ArchiveImageEditor::Scrambled() const
{
    // Working on a copy keeps Image plain, so a test can go on editing and call this again.
    std::vector<uint8_t> out = Image;
    const int headerBytes = ArchiveHeaderBytes(VersionNumber);
    if (!ArchiveScramblesPerFile(VersionNumber))
    {
        XorRange(out, 0, out.size(), Key, 0);
        return out;
    }
    XorRange(out, 0, static_cast<uint64_t>(headerBytes), Key, 0);
    // File data was never descrambled in this case and is left alone. The range comes from Layout,
    // so an edited tables offset or size in the header does not move it.
    XorRange(out, Layout.TablesOffset, Layout.TablesSize, Key, 0);
    return out;
}

std::vector<uint8_t> ArchiveImageEditor::StoredBytes(uint64_t entryIndex) const
{
    uint64_t offset = Layout.DataOffset + EntryField(entryIndex, 2);
    uint64_t size = EntryField(entryIndex, 3);
    // The maximum field value marks a file stored unpacked. Versions without a packed size get
    // that value too, so both cases take size as the stored length.
    uint64_t packed =
        ArchiveHasPackedSize(VersionNumber) ? EntryField(entryIndex, 4) : ArchiveFieldMax(VersionNumber);
    uint64_t stored = packed == ArchiveFieldMax(VersionNumber) ? size : packed;
    std::vector<uint8_t> bytes(Image.begin() + static_cast<long>(offset),
                               Image.begin() + static_cast<long>(offset + stored));
    // The key index is the unpacked size, even for packed data, so bytes written under one size
    // entry must be read back under the same one.
    if (ArchiveScramblesPerFile(VersionNumber))
        ArchiveScramble(bytes.data(), bytes.size(), Key, size);
    return bytes;
}

// Overwrites in place: neither the size fields nor the image length change, so bytes must fit the
// room at the entry's data offset. A shorter vector leaves the old tail behind.
void ArchiveImageEditor::SetStoredBytes(uint64_t entryIndex, const std::vector<uint8_t>& bytes)
{
    uint64_t offset = Layout.DataOffset + EntryField(entryIndex, 2);
    std::vector<uint8_t> copy = bytes;
    if (ArchiveScramblesPerFile(VersionNumber))
        ArchiveScramble(copy.data(), copy.size(), Key, EntryField(entryIndex, 3));
    std::memcpy(Image.data() + offset, copy.data(), copy.size());
}
