// Reading archives the tools' writer made: every version, both keys, stored and compressed,
// several name code sets, from memory and from a file; lookups, seeks, element reads, listing,
// change of directory, locating files in memory images, background reads and the archive table.

#include "PlatformTest.h"
#include "TestArchiveBuild.h"
#include "TestFileTree.h"
#include "VuArchive.h"
#include "VuChar.h"
#include "VuFile.h"
#include "VuLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace
{
using Bytes = std::vector<uint8_t>;

// One combination the whole read test runs with. An empty Key stands for the built-in key, so it
// is an empty string here and never null; VariantName reads Key[0] without a check.
struct ARCHIVE_VARIANT
{
    int Version;
    const char* Key;
    bool Compress;
    int CodeSet; // 0: the writer's default
};

// Googletest wants test names that are unique and made of letters, digits and underscores, so the
// key string itself, which has spaces, is reduced to "_key" or "_builtin". The code set suffix
// keeps the extra variants apart from the crossed ones: {4, "", false, CODESET_SHIFT_JIS} gives
// "v4_builtin_stored_cs932", while its twin with code set 0 stays "v4_builtin_stored".
std::string VariantName(const ::testing::TestParamInfo<ARCHIVE_VARIANT>& info)
{
    const ARCHIVE_VARIANT& v = info.param;
    return "v" + std::to_string(v.Version) + (v.Key[0] ? "_key" : "_builtin") +
           (v.Compress ? "_packed" : "_stored") + (v.CodeSet ? "_cs" + std::to_string(v.CodeSet) : "");
}

// Crosses each version with two keys and with packing on and off, four variants a version, then
// adds four that name a code set. A new version is picked up through ARCHIVE_MAX_VERSION; a new
// code set has to be added by hand.
std::vector<ARCHIVE_VARIANT> AllVariants()
{
    std::vector<ARCHIVE_VARIANT> variants;
    for (int version = 0; version <= ARCHIVE_MAX_VERSION; version++)
        for (const char* key : {"", "my own key"})
            for (bool compress : {true, false})
                variants.push_back({version, key, compress, 0});
    variants.push_back({6, "", true, CODESET_UTF16LE});
    variants.push_back({5, "k", true, CODESET_UTF16BE});
    variants.push_back({4, "", false, CODESET_SHIFT_JIS});
    variants.push_back({6, "", true, CODESET_UTF32LE});
    return variants;
}

// An open archive closed with the object (memory images keep their buffer here).
class Archive
{
public:
    Archive() : State(std::make_unique<ARC_STATE>()) {}
    ~Archive()
    {
        // An open may have failed, or the test may never have got that far, so the state is closed
        // only when it is marked as open.
        if (State->Opened)
            CloseArchive(State.get());
    }
    ARC_STATE* operator->() const { return State.get(); }
    ARC_STATE* Get() const { return State.get(); }

private:
    std::unique_ptr<ARC_STATE> State;
};

// Closes the file with the object; a non-null File->Archive is the mark of an open file. Declare
// it after the Archive it reads from, so that it is destroyed, and so closed, before the archive.
class OpenFile
{
public:
    OpenFile() : File(std::make_unique<ARC_OPEN_FILE>()) {}
    ~OpenFile()
    {
        if (File->Archive != nullptr)
            ArcCloseFile(File.get());
    }
    ARC_OPEN_FILE* Get() const { return File.get(); }

private:
    std::unique_ptr<ARC_OPEN_FILE> File;
};

// Reads from the current position until a read returns 0, in pieces of random size so that the
// piece borders fall at different places in the data. A short read does not end the loop, and it
// leaves the end-of-file flag for the caller to check.
Bytes ReadAll(ARC_OPEN_FILE* file, std::mt19937& random)
{
    Bytes out;
    for (;;)
    {
        // At least 1 and at most 70000 bytes. A request for 0 bytes would return 0 and be taken
        // for the end of the file.
        size_t want = 1 + random() % 70000;
        Bytes chunk(want);
        uint64_t got = ArcRead(file, chunk.data(), want);
        if (got == 0)
            break;
        EXPECT_LE(got, want);
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    }
    return out;
}

// The stream is closed on return, so the bytes are written out before a caller opens the file. It
// takes a host path, not the platform path that the archive calls use.
void WriteHostFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ArchiveReadTest : public ::testing::Test
{
protected:
    void SetUp() override { SetLogDisabled(1); }
    void TearDown() override
    {
        // Takes away the file functions that a test may have set. The locals of the test body are
        // gone by now, so an archive opened there has already closed its file through the
        // functions that opened it.
        ArchiveSetFileIo(nullptr);
        SetLogDisabled(0);
        PlatformTestResetAll();
    }
    // Writes an image as an archive file in the test folder; its platform path.
    std::u16string Store(const std::string& name, const Bytes& image)
    {
        WriteHostFile(Tree.HostPath(name), image);
        // The file is written under its host path, but the archive functions are given the
        // platform path of the same file.
        return Tree.Path(name);
    }
    TestFileTree Tree{"archive", u'R'};
};

// ---- Every variant: every file, from memory and from a file ----------------------------------

class ArchiveVariants : public ArchiveReadTest, public ::testing::WithParamInterface<ARCHIVE_VARIANT>
{
};

// Opens, reads and compares each file of the tree. An ASSERT here leaves only this helper, not the
// test that called it, so the caller carries on with its next step after a failure.
void CheckEveryFile(ARC_STATE* state, const std::vector<TEST_ARCHIVE_FILE>& files, std::mt19937& random)
{
    for (const TEST_ARCHIVE_FILE& f : files)
    {
        OpenFile file;
        // The tree keeps its paths in UTF-8, while a lookup expects them in the archive's own name
        // code set.
        Bytes inner = InCodeSet(f.Path, state->NameCodeSet);
        ASSERT_EQ(ArcOpenFile(file.Get(), state, inner.data(), 0), 0) << f.Path;
        EXPECT_EQ(ArcGetSize(file.Get()), f.Data.size());
        Bytes got = ReadAll(file.Get(), random);
        EXPECT_TRUE(got == f.Data) << f.Path << ": " << got.size() << " of " << f.Data.size() << " bytes";
        EXPECT_EQ(ArcEof(file.Get()), -1);
        EXPECT_EQ(ArcTell(file.Get()), static_cast<int64_t>(f.Data.size()));
    }
}

// Random seeks (all three origins) and reads against the original.
void CheckRandomAccess(ARC_STATE* state, const TEST_ARCHIVE_FILE& f, std::mt19937& random)
{
    OpenFile file;
    Bytes inner = InCodeSet(f.Path, state->NameCodeSet);
    ASSERT_EQ(ArcOpenFile(file.Get(), state, inner.data(), 0), 0);
    // Signed, because the offsets worked out below are often negative and would wrap in an
    // unsigned type.
    const int64_t size = static_cast<int64_t>(f.Data.size());
    for (int i = 0; i < 60; i++)
    {
        int origin = static_cast<int>(random() % 3);
        // The + 1 lets the target be the end of the file itself, and also keeps the modulo from
        // dividing by zero for an empty file.
        int64_t target = static_cast<int64_t>(random() % (f.Data.size() + 1));
        // The same target is expressed from the start, the current position or the end. With a
        // size of 1000, a position of 500 and a target of 300, the offsets are 300, -200 and -700.
        int64_t offset = origin == 0 ? target : origin == 1 ? target - ArcTell(file.Get()) : target - size;
        ASSERT_EQ(ArcSeek(file.Get(), offset, origin), 0);
        ASSERT_EQ(ArcTell(file.Get()), target);
        size_t want = random() % 20000;
        Bytes chunk(want);
        uint64_t got = ArcRead(file.Get(), chunk.data(), want);
        // A read stops at the end of the file: with a size of 1000, a target of 900 and 5000 bytes
        // wanted, 100 are expected. Both a want of 0 and a target at the end give 0.
        uint64_t expected = std::min<uint64_t>(want, static_cast<uint64_t>(size - target));
        ASSERT_EQ(got, expected);
        ASSERT_TRUE(
            std::equal(chunk.begin(), chunk.begin() + static_cast<long>(got), f.Data.begin() + target));
    }
}

TEST_P(ArchiveVariants, EveryFileReadsBackFromMemoryAndFromAFile)
{
    const ARCHIVE_VARIANT& v = GetParam();
    ARCHIVE_WRITER_NODE tree = MakeTestTree(static_cast<uint32_t>(v.Version * 10 + 1), 300000);
    ARCHIVE_WRITE_LAYOUT layout;
    Bytes image = PackTestTree(tree, v.Version, v.Key, v.Compress, v.CodeSet, &layout);
    ASSERT_FALSE(image.empty());
    // Versions 0 and 1 hold no packed files even when packing is asked for, so their "packed"
    // variants must count none.
    EXPECT_EQ(layout.CompressedCount > 0, v.Compress && v.Version >= 2);
    std::vector<TEST_ARCHIVE_FILE> files = ListTestFiles(tree);
    // The writer takes an empty string for the built-in key, but here the open calls are given
    // null for it.
    const char* key = v.Key[0] ? v.Key : nullptr;
    std::mt19937 random(static_cast<uint32_t>(v.Version));

    {
        // The archive works inside the buffer it is given, so each open gets its own copy and the
        // image stays as the reference. The copy is declared before the Archive because it has to
        // outlive it.
        Bytes copy = image;
        Archive archive;
        ASSERT_EQ(OpenArchiveFromMemory(archive.Get(), copy.data(), copy.size(), key), 0);
        EXPECT_EQ(archive->Version, v.Version);
        EXPECT_EQ(archive->NameCodeSet, layout.NameCodeSet);
        EXPECT_EQ(ArchiveGetImage(archive.Get()), copy.data());
        CheckEveryFile(archive.Get(), files, random);
        CheckRandomAccess(archive.Get(), files.back(), random);
        // Closed by hand, ahead of the destructor, because the comparison below is about what
        // closing does to the buffer.
        ASSERT_EQ(CloseArchive(archive.Get()), 0);
        EXPECT_TRUE(copy == image) << "closing must give the image back as it was";
    }
    {
        Archive archive;
        ASSERT_EQ(OpenArchiveFromFile(archive.Get(), Store("a.vua", image).c_str(), key), 0);
        // An archive read from a file has no image in memory to hand out.
        EXPECT_EQ(ArchiveGetImage(archive.Get()), nullptr);
        CheckEveryFile(archive.Get(), files, random);
        CheckRandomAccess(archive.Get(), files.back(), random);
    }
    // The wrong key string finds no magic.
    {
        Archive archive;
        Bytes copy = image;
        // Picks a key that is certainly not the right one: the built-in key for an image made with
        // a string, and a string for an image made with the built-in key.
        EXPECT_EQ(OpenArchiveFromMemory(archive.Get(), copy.data(), copy.size(), key ? nullptr : "wrong"),
                  -1);
        EXPECT_EQ(ArchiveGetLastProblem(nullptr), ARCHIVE_PROBLEM_NOT_ARCHIVE);
        // A failed open must leave the caller's buffer unchanged, too, although the keys have been
        // tried on it.
        EXPECT_TRUE(copy == image);
    }
}

INSTANTIATE_TEST_SUITE_P(All, ArchiveVariants, ::testing::ValuesIn(AllVariants()), VariantName);

// ---- Larger files --------------------------------------------------------------------------

TEST_F(ArchiveReadTest, FilesOfSeveralMebibytes)
{
    for (int version : {3, 6})
    {
        ARCHIVE_WRITER_NODE tree = MakeTestTree(99, 5 << 20);
        Bytes image = PackTestTree(tree, version);
        std::vector<TEST_ARCHIVE_FILE> files = ListTestFiles(tree);
        std::mt19937 random(5);
        Archive archive;
        ASSERT_EQ(OpenArchiveFromFile(archive.Get(), Store("big.vua", image).c_str(), nullptr), 0);
        CheckEveryFile(archive.Get(), files, random);
        for (const TEST_ARCHIVE_FILE& f : files)
        {
            // Only files of at least 5 MiB (5242880 bytes) get the random seeks here; the small
            // ones are covered by the variants.
            if (f.Data.size() >= (5u << 20))
                CheckRandomAccess(archive.Get(), f, random);
        }
    }
}

// ---- Lookups ---------------------------------------------------------------------------------

class ArchiveLookups : public ArchiveReadTest
{
protected:
    // The archive is stored unpacked, so that LocatingFilesInTheImage can compare file data with
    // the image directly. If the open fails, the ASSERT makes googletest skip the test body.
    void SetUp() override
    {
        ArchiveReadTest::SetUp();
        TreeData = MakeTestTree(3, 1000);
        AddTestFile(TreeData, "Ünïcödé", {1, 2, 3});
        Image = PackTestTree(TreeData, 6, "", false);
        ASSERT_EQ(OpenArchiveFromMemory(State.Get(), Image.data(), Image.size(), nullptr), 0);
    }
    Bytes Read(const std::string& utf8)
    {
        OpenFile file;
        Bytes inner = InCodeSet(utf8, State->NameCodeSet);
        // A failed open yields two marker bytes instead of an empty result, which could be
        // mistaken for an empty file. NamesFoldOnlyAToZ relies on this: the file it looks for has
        // three bytes, so a size of 2 means that the name was not found.
        if (ArcOpenFile(file.Get(), State.Get(), inner.data(), 0) != 0)
            return {0xDE, 0xAD};
        std::mt19937 random(1);
        return ReadAll(file.Get(), random);
    }
    bool Opens(const std::string& utf8)
    {
        OpenFile file;
        Bytes inner = InCodeSet(utf8, State->NameCodeSet);
        return ArcOpenFile(file.Get(), State.Get(), inner.data(), 0) == 0;
    }
    ARCHIVE_WRITER_NODE TreeData;
    Bytes Image;
    // Members are destroyed in reverse order, so State closes the archive while Image, the buffer
    // it works in, still exists. Keep it declared after Image.
    Archive State;
};

TEST_F(ArchiveLookups, NamesFoldOnlyAToZ)
{
    Bytes a = Read("Img\\a.png");
    ASSERT_EQ(a.size(), 70000u);
    EXPECT_EQ(Read("IMG\\A.PNG"), a);
    EXPECT_EQ(Read("img/A.png"), a);
    EXPECT_EQ(Read("\\Img\\a.png"), a); // a leading separator is the root
    EXPECT_EQ(Read("ÜNÏCÖDÉ").size(), 2u) << "letters outside a-z do not fold";
    EXPECT_EQ(Read("üNïCöDé").size(), 2u);
    EXPECT_EQ(Read("ÜNïCöDé"), (Bytes{1, 2, 3}));
}

TEST_F(ArchiveLookups, WhatIsNotAFileIsNotOpened)
{
    struct CASE
    {
        const char* Path;
        bool Opens;
    };
    const CASE cases[] = {
        {"readme.txt", true},
        {"readme.txt\\x", false}, // a file is no folder
        {"Img", false},           // a folder is no file
        {"Img\\", false},         // a path ending in a separator names a folder
        {"Img\\MixedCase", false},
        {"Img\\MixedCase\\Deep.Dat", true},
        {"Img\\Nothing.png", false},
        {"Nothing\\a.png", false},
        {"", false},
        {"\\", false},
        {"Img\\\\a.png", false}, // an empty component goes to the root: no a.png there
        {"Img\\\\Img\\a.png", true},
        {"音声\\表示.txt", true},
        {"音声\\表示.txtx", false},
    };
    // A lookup compares whole names, so "表示.txtx" does not find "表示.txt". The pattern match of a
    // listing is looser and accepts a name that goes on after the pattern has ended.
    for (const CASE& c : cases)
        EXPECT_EQ(Opens(c.Path), c.Opens) << c.Path;
}

TEST_F(ArchiveLookups, ChangeDirMovesTheCurrentDirectory)
{
    ARC_STATE* s = State.Get();
    // The restore flag decides what a failed walk leaves behind: with 1 the directory from before
    // the call, with 0 the last folder that was reached. The steps below build on each other, as
    // every successful call moves the directory for the next one.
    auto cd = [&](const char* path, int restore)
    {
        Bytes p = InCodeSet(path, s->NameCodeSet);
        return ArcChangeDir(s, p.data(), restore, nullptr);
    };
    EXPECT_EQ(cd("..", 1), -1) << "the root has no parent";
    EXPECT_EQ(cd(".", 1), 0);
    ASSERT_EQ(cd("img", 1), 0);
    EXPECT_EQ(Read("a.png").size(), 70000u) << "lookups start at the current directory";
    ASSERT_EQ(cd("MIXEDCASE", 1), 0);
    EXPECT_TRUE(Opens("deep.dat"));
    ASSERT_EQ(cd("..", 1), 0);
    EXPECT_TRUE(Opens("a.png"));
    ASSERT_EQ(cd("\\", 1), 0);
    EXPECT_TRUE(Opens("readme.txt"));

    // A failed walk: restored, or left where it stopped.
    EXPECT_EQ(cd("Img\\Nope\\Deeper", 1), -1);
    // "Img" was found before "Nope" failed, so a file of the root opening again shows that the
    // directory was put back.
    EXPECT_TRUE(Opens("readme.txt"));
    ARC_NAME_KEY key;
    Bytes p = InCodeSet("Img\\Nope", s->NameCodeSet);
    // With restore 0 the walk stays in Img, and the key receives the component that was not found,
    // folded to upper case: "Nope" comes back as the 4 bytes "NOPE".
    EXPECT_EQ(ArcChangeDir(s, p.data(), 0, &key), -1);
    EXPECT_TRUE(Opens("a.png")) << "the walk stopped in Img";
    EXPECT_EQ(key.NameBytes, 4u);
    EXPECT_EQ(std::memcmp(key.UpperName, "NOPE", 4), 0);
    // The current directory is still Img here, so this works only because a leading separator
    // starts the walk at the root. The separator at the end is accepted for a folder.
    ASSERT_EQ(cd("/Img/MixedCase/", 1), 0);
    EXPECT_TRUE(Opens("Deep.Dat"));
    ASSERT_EQ(cd("/", 1), 0);
    EXPECT_EQ(cd("readme.txt", 1), -1) << "a file is no folder";
}

TEST_F(ArchiveLookups, ListingGivesEntriesThenDotAndDotDot)
{
    ARC_STATE* s = State.Get();
    // Collects the names of one listing in the order they are given, with "/" added to folders. A
    // null find handle yields an empty list, whether the folder is missing or nothing in it
    // matches.
    auto list = [&](const char* pattern)
    {
        std::vector<std::string> names;
        Bytes p = InCodeSet(pattern, s->NameCodeSet);
        FILE_FIND_INFO info;
        ARC_FIND* find = ArcFindFirst(s, p.data(), &info);
        if (find == nullptr)
            return names;
        // ArcFindFirst has already filled info with the first match, so the body must run once
        // before ArcFindNext is asked for another.
        do
        {
            std::u16string name(info.Name);
            // Four bytes for each UTF-16 unit plus the terminator is always enough, since one unit
            // needs at most 3 bytes in UTF-8 and a surrogate pair 4. The c_str() below drops the
            // unused rest.
            std::string utf8(name.size() * 4 + 1, '\0');
            ConvertString(name.c_str(), CODESET_UTF16LE, utf8.data(), static_cast<int>(utf8.size()),
                          CODESET_UTF8);
            names.push_back(utf8.c_str() + std::string(info.IsDirectory ? "/" : ""));
        } while (ArcFindNext(find, &info) == 0);
        // Once the listing has ended, asking again must keep reporting the end.
        EXPECT_EQ(ArcFindNext(find, &info), -1);
        ArcFindClose(find);
        return names;
    };
    using Names = std::vector<std::string>;
    // "." matches "*.PNG" (the name ends right after the full stop); ".." does not.
    EXPECT_EQ(list("img\\*.png"), (Names{"Title.PNG", "a.png", "a.pngx", "./"}));
    // The root has "." but no "..", as it has no parent. The entries are expected in byte order,
    // which puts capitals before small letters and the names outside ASCII last; the dot entries
    // follow after all of them.
    EXPECT_EQ(list("*"), (Names{"Empty.bin", "EmptyFolder/", "Img/", "abc", "abcd", "big/", "one",
                                "readme.txt", "Ünïcödé", "音声/", "./"}));
    EXPECT_EQ(list("音声\\*"), (Names{"ソ/", "表示.txt", "./", "../"}));
    EXPECT_EQ(list("EmptyFolder\\*"), (Names{"./", "../"}));
    EXPECT_EQ(list("ab?"), (Names{"abc", "abcd"})) << "a pattern that ends matches longer names";
    // The dot entries go through the pattern as well: "Q*" does not match ".", so nothing is left
    // to list.
    EXPECT_TRUE(list("Q*").empty());
    EXPECT_TRUE(list("NoFolder\\*").empty());

    // Entry details: size, kind and times (local time of the writer's fixed file times).
    Bytes p = InCodeSet("readme.txt", s->NameCodeSet);
    FILE_FIND_INFO info;
    ARC_FIND* find = ArcFindFirst(s, p.data(), &info);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(info.Size, 1000u);
    EXPECT_EQ(info.IsDirectory, 0);
    EXPECT_GE(info.CreationTime.Year, 2019);
    EXPECT_LE(info.CreationTime.Year, 2020);
    // The last write time is two seconds after the creation time. The modulo covers the turn of a
    // minute: created at second 59, written at second 1.
    EXPECT_EQ(info.LastWriteTime.Second, (info.CreationTime.Second + 2) % 60);
    ArcFindClose(find);
}

TEST_F(ArchiveLookups, LocatingFilesInTheImage)
{
    ARC_STATE* s = State.Get();
    uint64_t offset = 0, size = 0;
    // The name in another code set is converted to the archive's first.
    std::u16string name = u"音声\\表示.txt";
    ASSERT_EQ(ArcLocateFile(s, CODESET_UTF16LE, name.c_str(), &offset, &size), 0);
    Bytes expected;
    for (const TEST_ARCHIVE_FILE& f : ListTestFiles(TreeData))
        if (f.Path == "音声\\表示.txt")
            expected = f.Data;
    // The size and the bounds are asserted first, because the comparison below would otherwise run
    // past one of the two buffers.
    ASSERT_EQ(size, expected.size());
    ASSERT_LE(offset + size, Image.size());
    // The plain bytes are found in the image itself, although version 6 stores them scrambled, so
    // a located file can be used in place while the archive is open.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Image.begin() + static_cast<long>(offset)));
    // A folder and a name that does not exist fail alike, with -1.
    EXPECT_EQ(ArcLocateFile(s, CODESET_UTF16LE, u"音声", &offset, &size), -1);
    EXPECT_EQ(ArcLocateFile(s, CODESET_UTF16LE, u"none", &offset, &size), -1);
}

TEST_F(ArchiveReadTest, LocatingACompressedOrStreamedFileFails)
{
    ARCHIVE_WRITER_NODE tree = MakeTestTree(4, 1000);
    Bytes image = PackTestTree(tree, 6);
    Archive memory;
    ASSERT_EQ(OpenArchiveFromMemory(memory.Get(), image.data(), image.size(), nullptr), 0);
    uint64_t offset, size;
    EXPECT_EQ(ArcLocateFile(memory.Get(), CODESET_UTF8, "readme.txt", &offset, &size), -1) << "stored packed";
    EXPECT_EQ(ArcLocateFile(memory.Get(), CODESET_UTF8, "Img\\Title.PNG", &offset, &size), 0)
        << "random: stored";
    CloseArchive(memory.Get());
    Archive streamed;
    ASSERT_EQ(OpenArchiveFromFile(streamed.Get(), Store("s.vua", image).c_str(), nullptr), 0);
    // The very file that was located in memory above fails here, since an archive read from a file
    // has no image to give an offset into.
    EXPECT_EQ(ArcLocateFile(streamed.Get(), CODESET_UTF8, "Img\\Title.PNG", &offset, &size), -1);
}

// ---- Element reads and seeks ------------------------------------------------------------------

TEST_F(ArchiveReadTest, ElementReadsLeaveAPartialElementUnread)
{
    ARCHIVE_WRITER_NODE tree;
    // A tree built by hand needs its root marked as a folder before files are added to it.
    tree.IsDirectory = true;
    Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    AddTestFile(tree, "ten", ten);
    // Packed or stored, from memory or from a file: the four combinations must give the same
    // counts, positions and flags.
    for (bool compress : {false, true})
    {
        Bytes image = PackTestTree(tree, 6, "", compress);
        for (bool memory : {true, false})
        {
            Archive archive;
            if (memory)
                ASSERT_EQ(OpenArchiveFromMemory(archive.Get(), image.data(), image.size(), nullptr), 0);
            else
                ASSERT_EQ(OpenArchiveFromFile(archive.Get(), Store("ten.vua", image).c_str(), nullptr), 0);
            OpenFile file;
            ASSERT_EQ(ArcOpenFile(file.Get(), archive.Get(), "ten", 0), 0);
            uint8_t buffer[16] = {};
            // Three elements of 4 bytes would be 12, but the file has 10. Two whole elements are
            // counted and the position stops at 8, not at 10.
            EXPECT_EQ(ArcReadElements(file.Get(), buffer, 4, 3), 2u);
            EXPECT_EQ(ArcTell(file.Get()), 8);
            EXPECT_EQ(ArcReadElements(file.Get(), buffer, 4, 1), 0u) << "two bytes are no element of four";
            EXPECT_EQ(ArcTell(file.Get()), 8);
            EXPECT_EQ(ArcEof(file.Get()), -1);
            // The two bytes that made no element of four are still there for smaller elements, and
            // they are the last two of the file, 8 and 9.
            EXPECT_EQ(ArcReadElements(file.Get(), buffer, 1, 5), 2u);
            EXPECT_EQ(buffer[0], 8);
            EXPECT_EQ(buffer[1], 9);
            // An element size of 0 gives a count of 0.
            EXPECT_EQ(ArcReadElements(file.Get(), buffer, 0, 5), 0u);
            EXPECT_EQ(ArcReadElements(file.Get(), buffer, 1, 1), 0u);
            EXPECT_EQ(ArcEof(file.Get()), -1);

            // Seeks clamp to the file and clear the end-of-file flag.
            EXPECT_EQ(ArcSeek(file.Get(), -5, 0), 0);
            EXPECT_EQ(ArcTell(file.Get()), 0);
            EXPECT_EQ(ArcEof(file.Get()), 0);
            // 100 past the end is brought back to the end, position 10. The extreme offsets that
            // follow must land on 0 and 10 in the same way, without wrapping round.
            EXPECT_EQ(ArcSeek(file.Get(), 100, 2), 0);
            EXPECT_EQ(ArcTell(file.Get()), 10);
            EXPECT_EQ(ArcSeek(file.Get(), INT64_MIN, 1), 0);
            EXPECT_EQ(ArcTell(file.Get()), 0);
            EXPECT_EQ(ArcSeek(file.Get(), INT64_MAX, 1), 0);
            EXPECT_EQ(ArcTell(file.Get()), 10);
            // Only the origins 0, 1 and 2 exist; any other is refused.
            EXPECT_EQ(ArcSeek(file.Get(), 0, 3), -1);
            // Three back from the end is position 7, so a read of 16 returns the 3 bytes left,
            // starting with the value 7.
            EXPECT_EQ(ArcSeek(file.Get(), -3, 2), 0);
            EXPECT_EQ(ArcRead(file.Get(), buffer, 16), 3u);
            EXPECT_EQ(buffer[0], 7);
            EXPECT_EQ(ArcRead(file.Get(), buffer, 16), 0u);
        }
    }
}

// ---- Scrambling -----------------------------------------------------------------------------

TEST_F(ArchiveReadTest, StoredBytesStartAtTheFormatsKeyIndex)
{
    // Version 6: a file's stored bytes from key index EntrySize (13 bytes: index 1). Version 3:
    // by file offset (a file at offset 100: index 4).
    uint8_t key[ARCHIVE_KEY_BYTES];
    ArchiveMakeKey(nullptr, key);
    ARCHIVE_WRITER_NODE tree;
    tree.IsDirectory = true;
    // Zero bytes XORed with the key give the key itself, so the stored bytes show directly which
    // key index was used.
    Bytes zeros76(76, 0), zeros13(13, 0);
    AddTestFile(tree, "a", zeros76); // the header is 24 bytes: "b" starts at 100
    AddTestFile(tree, "b", zeros13);
    Bytes v3 = PackTestTree(tree, 3, "", false);
    for (int i = 0; i < 13; i++)
        EXPECT_EQ(v3[100 + i], key[(4 + i) % 12]) << i;
    Bytes v6 = PackTestTree(tree, 6, "", false);
    // The version 6 header takes 48 bytes and "a" another 76, so "b" starts at 124. Counted by
    // file offset its key index would be 124 % 12 = 4; by the size of 13 it is 1, so the two rules
    // cannot be confused.
    const size_t b6 = 48 + 76;
    for (int i = 0; i < 13; i++)
        EXPECT_EQ(v6[b6 + i], key[(1 + i) % 12]) << i;
    // 76 % 12 is 4, whereas the file offset 48 would give index 0.
    EXPECT_EQ(v6[48], key[76 % 12]) << "a's stored bytes from index 76";
}

TEST_F(ArchiveReadTest, TheSecondKeyIsTriedWhenTheFirstShowsNoMagic)
{
    ARCHIVE_WRITER_NODE tree = MakeTestTree(8, 2000);
    std::vector<TEST_ARCHIVE_FILE> files = ListTestFiles(tree);
    for (int version : {3, 4})
    {
        // Versions 0-4 scramble every byte by file offset: swap the key of the whole image.
        Bytes image = PackTestTree(tree, version);
        uint8_t first[ARCHIVE_KEY_BYTES], second[ARCHIVE_KEY_BYTES];
        ArchiveMakeKey(nullptr, first);
        ArchiveMakeSecondKey(second);
        // XOR undoes itself: the first call takes the built-in key off the whole image and the
        // second puts the other key on. Both start at index 0 because the image starts at file
        // offset 0.
        ArchiveScramble(image.data(), image.size(), first, 0);
        ArchiveScramble(image.data(), image.size(), second, 0);
        // The second key must be found whether the first one tried is the built-in key or comes
        // from a string.
        for (const char* key : {static_cast<const char*>(nullptr), "any key string"})
        {
            Bytes copy = image;
            Archive archive;
            ASSERT_EQ(OpenArchiveFromMemory(archive.Get(), copy.data(), copy.size(), key), 0);
            std::mt19937 random(2);
            CheckEveryFile(archive.Get(), files, random);
            CloseArchive(archive.Get());
            // Closing must scramble with the key that opened the archive; with the first key the
            // bytes would differ from the image.
            EXPECT_TRUE(copy == image);
        }
    }
}

TEST_F(ArchiveReadTest, UnknownStoredCodeSetsReadAsShiftJis)
{
    ARCHIVE_WRITER_NODE tree = MakeTestTree(9, 100);
    // The names are written in Shift-JIS, the code set that an unknown number falls back to. That
    // is why the files can still be found by name after the edit.
    Bytes image = PackTestTree(tree, 4, "", true, CODESET_SHIFT_JIS);
    ArchiveImageEditor editor(image, "");
    ASSERT_EQ(editor.HeaderField(24, 4), 932u);
    editor.SetHeaderField(24, 4, 32765); // Latin-1 is not a name code set
    // The editor changes the header in plain form, so the image has to be scrambled again before
    // it can be opened.
    Bytes edited = editor.Scrambled();
    Archive archive;
    ASSERT_EQ(OpenArchiveFromMemory(archive.Get(), edited.data(), edited.size(), nullptr), 0);
    EXPECT_EQ(archive->NameCodeSet, 932);
    std::mt19937 random(3);
    CheckEveryFile(archive.Get(), ListTestFiles(tree), random);
}

// ---- Background reads -----------------------------------------------------------------------

// A file double whose reads complete only when the test lets them.
struct HELD_IO
{
    // Atomic, because the release thread clears it while the test's own thread may be polling
    // Idle. Reads are passed on at once; what is held back is only the report that they are done.
    static inline std::atomic<bool> Hold{false};
    static inline std::atomic<int> Started{0};
    static uintptr_t Open(const char16_t* path, int async) { return ArchiveGetDefault()->Open(path, async); }
    static int Close(uintptr_t f) { return ArchiveGetDefault()->Close(f); }
    static int64_t Size(uintptr_t f) { return ArchiveGetDefault()->Size(f); }
    static int Seek(uintptr_t f, uint64_t p) { return ArchiveGetDefault()->Seek(f, p); }
    static int64_t Read(uintptr_t f, void* b, uint64_t n)
    {
        Started++;
        return ArchiveGetDefault()->Read(f, b, n);
    }
    static int Idle(uintptr_t f) { return Hold ? 0 : ArchiveGetDefault()->IdleCheck(f); }
    static const ARC_FILE_IO* ArchiveGetDefault()
    {
        // Copied once, at the first call. That call has to come before ArchiveSetFileIo installs
        // this struct's functions, or the copy would hold those and each of them would call itself
        // without end.
        static ARC_FILE_IO defaults = *ArchiveGetFileIo();
        return &defaults;
    }
};

TEST_F(ArchiveReadTest, BackgroundReadsCompleteInIdleCheck)
{
    ArchiveSetFileIo(nullptr);
    // Called for its effect alone: it takes the copy of the default functions while they are still
    // the ones in use.
    HELD_IO::ArchiveGetDefault();
    const ARC_FILE_IO held = {HELD_IO::Open, HELD_IO::Close, HELD_IO::Size,
                              HELD_IO::Seek, HELD_IO::Read,  HELD_IO::Idle};
    ArchiveSetFileIo(&held);

    ARCHIVE_WRITER_NODE tree = MakeTestTree(10, 200000);
    std::vector<TEST_ARCHIVE_FILE> files = ListTestFiles(tree);
    Bytes image = PackTestTree(tree, 6);
    Archive archive;
    ASSERT_EQ(OpenArchiveFromFile(archive.Get(), Store("async.vua", image).c_str(), nullptr), 0);

    for (const TEST_ARCHIVE_FILE& f : files)
    {
        if (f.Data.empty())
            continue;
        // Set before the file is opened, because a packed file already starts a read while
        // opening.
        HELD_IO::Hold = true;
        Bytes got(f.Data.size()); // outlives the file: a background read lands in it
        OpenFile file;
        Bytes inner = InCodeSet(f.Path, archive->NameCodeSet);
        ASSERT_EQ(ArcOpenFile(file.Get(), archive.Get(), inner.data(), 1), 0) << f.Path;
        // The two kinds differ in when the background read begins: a packed file's starts with the
        // open, a stored file's only with ArcRead.
        const bool packed = file.Get()->Compressed != 0;
        if (packed)
        {
            EXPECT_EQ(ArcIdleCheck(file.Get()), 0) << "a packed file's bytes are read in the background";
            // A read waits for the pending unpack, released from another thread.
            std::thread release(
                []
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    HELD_IO::Hold = false;
                });
            // This blocks until the thread above clears Hold. Without that thread nothing would
            // end the wait.
            EXPECT_EQ(ArcRead(file.Get(), got.data(), got.size()), got.size());
            // Joined within the same round, so that a late release cannot clear the Hold set for
            // the next file. A std::thread destroyed without a join would also end the program.
            release.join();
        }
        else
        {
            // Nothing has been read from the stored file yet, so it is idle even though Hold is
            // set.
            EXPECT_EQ(ArcIdleCheck(file.Get()), 1);
            // The full count comes back while the read is still pending. It says how much was
            // asked for, not that the bytes are in the buffer, so got is compared only after the
            // idle check gives 1.
            EXPECT_EQ(ArcRead(file.Get(), got.data(), got.size()), got.size());
            EXPECT_EQ(ArcIdleCheck(file.Get()), 0) << "the plain read is still pending";
            HELD_IO::Hold = false;
            // The limit turns a read that never completes into a failed check instead of a test
            // that hangs.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (ArcIdleCheck(file.Get()) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_EQ(ArcIdleCheck(file.Get()), 1);
        }
        EXPECT_TRUE(got == f.Data) << f.Path;
    }
}

TEST_F(ArchiveReadTest, BackgroundReadsThroughTheFileLayersThreads)
{
    ARCHIVE_WRITER_NODE tree = MakeTestTree(11, 400000);
    std::vector<TEST_ARCHIVE_FILE> files = ListTestFiles(tree);
    Bytes image = PackTestTree(tree, 5, "key");
    Archive archive;
    ASSERT_EQ(OpenArchiveFromFile(archive.Get(), Store("async.vua", image).c_str(), "key"), 0);
    for (const TEST_ARCHIVE_FILE& f : files)
    {
        Bytes got;
        Bytes chunk(65536);
        OpenFile file;
        Bytes inner = InCodeSet(f.Path, archive->NameCodeSet);
        ASSERT_EQ(ArcOpenFile(file.Get(), archive.Get(), inner.data(), 1), 0) << f.Path;
        for (;;)
        {
            uint64_t n = ArcRead(file.Get(), chunk.data(), chunk.size());
            // The chunk may be filled in the background, so it must not be copied, or reused for
            // the next read, before the file is idle.
            while (ArcIdleCheck(file.Get()) == 0)
                std::this_thread::yield();
            if (n == 0)
                break;
            got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
        }
        EXPECT_TRUE(got == f.Data) << f.Path;
    }
}

// ---- The archive table ----------------------------------------------------------------------

TEST_F(ArchiveReadTest, ArchivesOpenedByNameAreSharedAndReleasedWhenIdle)
{
    ArchiveInit();
    ARCHIVE_WRITER_NODE tree = MakeTestTree(12, 100);
    std::u16string plain = Store("plain.vua", PackTestTree(tree, 6));
    std::u16string keyed = Store("keyed.vua", PackTestTree(tree, 6, "table key"));

    int a = OpenArchiveByName(plain.c_str());
    ASSERT_GE(a, 0);
    // The same name gives the same index and raises the use count; no second archive is opened.
    EXPECT_EQ(OpenArchiveByName(plain.c_str()), a);
    EXPECT_EQ(GetArchiveUseCount(a), 2);
    EXPECT_EQ(GetArchiveNameCodeSet(a), CODESET_UTF8);
    ASSERT_NE(GetArchiveState(a), nullptr);

    EXPECT_EQ(OpenArchiveByName(keyed.c_str()), -1) << "scrambled with a key string not set";
    // The key string applies to the opens that follow, which is why the same name that just failed
    // now succeeds.
    SetArchiveKeyString("table key");
    int b = OpenArchiveByName(keyed.c_str());
    EXPECT_GE(b, 0);
    EXPECT_NE(b, a);
    // Taking the key string away leaves the archive already opened with it in the table.
    SetArchiveKeyString(nullptr);
    EXPECT_EQ(OpenArchiveByName(Tree.Path("missing.vua").c_str()), -1);
    std::u16string tooLong(ARCHIVE_TABLE_NAME_UNITS, u'x');
    EXPECT_EQ(OpenArchiveByName(tooLong.c_str()), -1);

    // Idle archives stay open until released.
    ArchiveReleaseUse(a);
    // Three releases stand against two opens, so the last one has nothing left to count down.
    ArchiveReleaseUse(a);
    ArchiveReleaseUse(a);
    EXPECT_EQ(GetArchiveUseCount(a), 0) << "never below 0";
    EXPECT_NE(GetArchiveState(a), nullptr);
    // The result is the number of archives closed: only a, whose count is 0.
    EXPECT_EQ(ReleaseIdleArchives(), 1) << "b is still in use";
    EXPECT_EQ(GetArchiveState(a), nullptr);
    EXPECT_NE(GetArchiveState(b), nullptr);
    ArchiveReleaseUse(b);
    // Ending the table closes b as well, though it was idle and had not been released by
    // ReleaseIdleArchives.
    ArchiveEnd();
    EXPECT_EQ(GetArchiveState(b), nullptr);
    // Indexes on either side of the table, -1 and ARCHIVE_TABLE_SLOTS, are answered with -1.
    EXPECT_EQ(GetArchiveUseCount(-1), -1);
    EXPECT_EQ(GetArchiveUseCount(ARCHIVE_TABLE_SLOTS), -1);
}

TEST_F(ArchiveReadTest, AFullTableReleasesIdleArchivesFirst)
{
    ArchiveInit();
    ARCHIVE_WRITER_NODE tree;
    tree.IsDirectory = true;
    AddTestFile(tree, "x", {1});
    WriteHostFile(Tree.HostPath("one.vua"), PackTestTree(tree, 6));
    std::vector<std::u16string> names;
    // One name more than the table has slots; the last is kept for the open that finds the table
    // full.
    for (int i = 0; i <= ARCHIVE_TABLE_SLOTS; i++)
    {
        std::string name = "link" + std::to_string(i) + ".vua";
        // The table tells archives apart by name, so links to a single file are enough to take up
        // every slot.
        ASSERT_EQ(symlink(Tree.HostPath("one.vua").c_str(), Tree.HostPath(name).c_str()), 0);
        names.push_back(Tree.Path(name));
    }
    std::vector<int> indexes;
    for (int i = 0; i < ARCHIVE_TABLE_SLOTS; i++)
    {
        indexes.push_back(OpenArchiveByName(names[i].c_str()));
        ASSERT_GE(indexes.back(), 0) << i;
    }
    EXPECT_EQ(OpenArchiveByName(names[ARCHIVE_TABLE_SLOTS].c_str()), -1) << "every archive is in use";
    // With its count at 0 this archive may be closed to make room, and the next open must get
    // exactly that slot.
    ArchiveReleaseUse(indexes[100]);
    EXPECT_EQ(OpenArchiveByName(names[ARCHIVE_TABLE_SLOTS].c_str()), indexes[100]);
    // Slot 100 now belongs to the archive opened last, so this loop gives back one use for each
    // slot, that one included.
    for (int index : indexes)
        ArchiveReleaseUse(index);
    ArchiveEnd();
}
} // namespace
