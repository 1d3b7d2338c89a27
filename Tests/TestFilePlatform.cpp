// TestFilePlatform.cpp - the platform's file calls as the file layer needs them: names found
// without regard to case (exact spelling first, cached listings that notice changes), find with
// the platform's wildcard rules, and many opens of one file on one host descriptor.

#include "PlatformPathCase.h"
#include "PlatformTest.h"
#include "TestFileTree.h"
#include "TestLogFile.h"
#include "Win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace
{
class PlatformFileCalls : public ::testing::Test
{
protected:
    void TearDown() override { PlatformTestResetAll(); }

    // The content of the file a platform path opens, or "<missing>".
    std::string Open(const std::u16string& path)
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "<missing>";
        char buffer[256];
        DWORD got = 0;
        ReadFile(file, buffer, sizeof(buffer), &got, nullptr);
        CloseHandle(file);
        return std::string(buffer, got);
    }
    void Put(const std::string& relative, const std::string& text)
    {
        Tree.Write(relative, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Moves a folder's time stamp into the past, so that its listing may be cached.
    void Settle(const std::string& relative)
    {
        timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Tree.HostPath(relative).c_str(), times, 0), 0);
    }

    TestFileTree Tree{"platform", u'T'};
};

TEST_F(PlatformFileCalls, NamesAreFoundWithoutRegardToCase)
{
    Put("Data/Img/a.Png", "png");
    Put("Data/\xE6\x97\xA5\xE6\x9C\xAC/Readme.txt", "jp");
    EXPECT_EQ(Open(Tree.Path("DATA\\IMG\\A.PNG")), "png");
    EXPECT_EQ(Open(Tree.Path("data/img/a.png")), "png");
    EXPECT_EQ(Open(Tree.Path("DATA\\\xE6\x97\xA5\xE6\x9C\xAC\\README.TXT")), "jp");
    EXPECT_EQ(Open(Tree.Path("DATA\\IMG\\B.PNG")), "<missing>");
    EXPECT_EQ(Open(Tree.Path("DATA\\NONE\\A.PNG")), "<missing>");
    // The mapped folder itself is taken as it is; only what lies below it is folded.
    EXPECT_EQ(GetFileAttributesW(Tree.Path("DATA").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(PlatformFileCalls, TheExactSpellingWins)
{
    Put("dir/Name.txt", "mixed");
    Put("dir/NAME.TXT", "upper");
    Put("dir/name.txt", "lower");
    EXPECT_EQ(Open(Tree.Path("dir\\Name.txt")), "mixed");
    EXPECT_EQ(Open(Tree.Path("dir\\NAME.TXT")), "upper");
    EXPECT_EQ(Open(Tree.Path("dir\\name.txt")), "lower");
    // No exact spelling: the first of the candidates in byte order.
    EXPECT_EQ(Open(Tree.Path("dir\\nAME.txt")), "upper");
    EXPECT_EQ(Open(Tree.Path("DIR\\nAME.txt")), "upper");
}

TEST_F(PlatformFileCalls, CachedListingsNoticeChanges)
{
    Tree.MakeFolder("old");
    Settle("old");
    // A miss is remembered with the listing...
    EXPECT_EQ(Open(Tree.Path("OLD\\LATER.TXT")), "<missing>");
    // ...and a file made afterwards changes the folder's time stamp, so it is found.
    Put("old/later.txt", "new");
    EXPECT_EQ(Open(Tree.Path("OLD\\LATER.TXT")), "new");
    // A rename in a settled folder is noticed the same way.
    Settle("old");
    EXPECT_EQ(Open(Tree.Path("OLD\\LATER.TXT")), "new");
    ASSERT_EQ(rename(Tree.HostPath("old/later.txt").c_str(), Tree.HostPath("old/other.txt").c_str()), 0);
    EXPECT_EQ(Open(Tree.Path("OLD\\LATER.TXT")), "<missing>");
    EXPECT_EQ(Open(Tree.Path("OLD\\OTHER.TXT")), "new");
    // Changes made in quick succession are never hidden by a cached listing.
    for (int i = 0; i < 20; i++)
    {
        std::string name = "fresh/f" + std::to_string(i) + ".txt";
        EXPECT_EQ(Open(Tree.Path("FRESH\\F" + std::to_string(i) + ".TXT")), "<missing>");
        Put(name, "x");
        EXPECT_EQ(Open(Tree.Path("FRESH\\F" + std::to_string(i) + ".TXT")), "x");
    }
}

TEST_F(PlatformFileCalls, CreatingKeepsTheExistingSpelling)
{
    Put("Logs/Out.txt", "old");
    HANDLE file = CreateFileW(Tree.Path("LOGS\\OUT.TXT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "rewritten", 9, &written, nullptr);
    CloseHandle(file);
    EXPECT_EQ(Open(Tree.Path("Logs\\Out.txt")), "rewritten");
    struct stat info;
    EXPECT_NE(stat(Tree.HostPath("LOGS").c_str(), &info), 0); // no second folder
    // A new file in a folder found by folding goes into that folder.
    file = CreateFileW(Tree.Path("LOGS\\New.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(stat(Tree.HostPath("Logs/New.txt").c_str(), &info), 0);
}

// ---- Find --------------------------------------------------------------------------------------

std::vector<std::string> Find(const std::u16string& pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
    {
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        return names;
    }
    do
        names.push_back(Utf8(data.cFileName));
    while (FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return names;
}

TEST_F(PlatformFileCalls, FindMatchesAsThePlatformDoes)
{
    for (const char* name : {"A.PNG", "a.pngx", "A.B.PNG", "b.png.bak", "noext", "ab", "a", "x.txt", "Y.TXT"})
        Put(std::string("f/") + name, "");
    Tree.MakeFolder("f/sub.png");
    struct CASE
    {
        const char* Pattern;
        std::vector<std::string> Expected;
    };
    const CASE cases[] = {
        {"*.PNG", {"A.B.PNG", "A.PNG", "sub.png"}},
        {"*.png*", {"A.B.PNG", "A.PNG", "a.pngx", "b.png.bak", "sub.png"}},
        {"a?", {"a", "ab"}}, // '?' also matches nothing at the end
        {"?", {"a"}},
        {"*.txt", {"x.txt", "Y.TXT"}},
        {"noext.*", {"noext"}}, // ".*" also matches the end of a name
        {"*.*",
         {".", "..", "a", "A.B.PNG", "A.PNG", "a.pngx", "ab", "b.png.bak", "noext", "sub.png", "x.txt",
          "Y.TXT"}},
        {"A.PNG", {"A.PNG"}},
        {"a.png", {"A.PNG"}},
        {"*.gif", {}},
    };
    for (const CASE& c : cases)
    {
        std::vector<std::string> found = Find(Tree.Path(std::string("F\\") + c.Pattern));
        EXPECT_EQ(found, c.Expected) << c.Pattern;
    }
    // The root of a drive has no "." and "..".
    std::vector<std::string> root = Find(Tree.Path("*"));
    EXPECT_EQ(root, std::vector<std::string>{"f"});
}

TEST_F(PlatformFileCalls, FindReportsKindSizeAndTimes)
{
    Put("k/file.bin", std::string(1234, 'x'));
    Tree.MakeFolder("k/folder");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Tree.Path("k\\file.bin").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 1234u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    FindClose(find);
    find = FindFirstFileW(Tree.Path("K\\FOLDER").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(Utf8(data.cFileName), "folder");
    FindClose(find);
    EXPECT_EQ(FindFirstFileW(Tree.Path("none\\*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

// ---- One descriptor for many opens --------------------------------------------------------------

TEST_F(PlatformFileCalls, ManyOpensOfOneFileShareADescriptor)
{
    Put("shared.bin", "0123456789");
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // More opens than the process may hold descriptors (the soft limit), within reason.
    const size_t opens = std::min<rlim_t>(limit.rlim_cur, 30000) + 64;
    std::vector<HANDLE> files;
    for (size_t i = 0; i < opens; i++)
    {
        HANDLE file = CreateFileW(Tree.Path("shared.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << "open " << i;
        files.push_back(file);
    }
    // Each handle keeps its own position.
    char a[4] = {}, b[4] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(files[0], a, 3, &got, nullptr));
    ASSERT_TRUE(ReadFile(files[1], b, 2, &got, nullptr));
    ASSERT_TRUE(ReadFile(files[0], a, 3, &got, nullptr));
    EXPECT_EQ(std::string(a, 3), "345");
    EXPECT_EQ(std::string(b, 2), "01");
    EXPECT_EQ(SetFilePointer(files[1], 0, nullptr, FILE_CURRENT), 2u);
    EXPECT_EQ(SetFilePointer(files[2], -1, nullptr, FILE_END), 9u);
    ASSERT_TRUE(ReadFile(files[2], b, 4, &got, nullptr));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(b[0], '9');
    for (HANDLE file : files)
        EXPECT_TRUE(CloseHandle(file));
    // The last close released the descriptor: the file can be replaced and read anew.
    Put("shared.bin", "new");
    EXPECT_EQ(Open(Tree.Path("shared.bin")), "new");
}

TEST_F(PlatformFileCalls, WritersKeepTheirOwnPosition)
{
    HANDLE writer = CreateFileW(Tree.Path("w.bin").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(writer, "abcdef", 6, &done, nullptr));
    HANDLE reader = CreateFileW(Tree.Path("w.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    ASSERT_TRUE(ReadFile(reader, buffer, 2, &done, nullptr));
    EXPECT_EQ(std::string(buffer, 2), "ab");
    ASSERT_TRUE(WriteFile(writer, "gh", 2, &done, nullptr));
    EXPECT_EQ(SetFilePointer(writer, 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(SetEndOfFile(writer));
    ASSERT_TRUE(ReadFile(reader, buffer, 8, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "cd");
    CloseHandle(reader);
    CloseHandle(writer);
}
} // namespace
