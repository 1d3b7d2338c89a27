// TestFilePath.cpp - MakeFullPath: the rule's own cases, the places where it differs from the
// platform's usual folding, and a comparison with Python's ntpath on generated paths.

#include "TestLogFile.h"
#include "VuFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::u16string Full(const std::u16string& path, const std::u16string& current, int outBytes = 4096)
{
    std::vector<char16_t> out(static_cast<size_t>(outBytes / 2) + 1, u'#');
    int result = MakeFullPath(path.c_str(), out.data(), outBytes, current.c_str());
    if (result != 0)
        return u"<fail>";
    return std::u16string(out.data());
}

struct PATH_CASE
{
    const char16_t* Current;
    const char16_t* Path;
    const char16_t* Expected;
};

TEST(MakeFullPath, RuleCases)
{
    const PATH_CASE cases[] = {
        {u"E:\\a\\b", u"..\\x\\.\\y", u"E:\\a\\x\\y"},
        {u"E:\\a\\b", u"\\x", u"E:\\x"},
        {u"E:\\a\\b", u"\\\\srv\\share\\f", u"\\\\srv\\share\\f"},
        {u"E:\\a\\b", u"//srv/share/f", u"\\\\srv\\share\\f"},
        {u"E:\\a\\b", u"x/y\\z", u"E:\\a\\b\\x\\y\\z"},
        {u"E:\\a\\b\\", u"x", u"E:\\a\\b\\x"},
        {u"E:\\", u"x", u"E:\\x"},
        {u"E:\\a\\b", u"", u"E:\\a\\b"},
        {u"E:\\", u"", u"E:\\"},
        {u"E:\\a", u"C:\\", u"C:\\"},
        {u"E:\\a", u"..\\..\\", u"E:\\"},
        {u"E:\\a\\b", u"x\\\\\\y\\", u"E:\\a\\b\\x\\y"},
        {u"E:\\a", u"..\\..\\..\\x", u"E:\\x"}, // ".." stops at the drive
        {u"E:\\a", u"C:\\p\\..\\q", u"C:\\q"},
        {u"E:/a/b", u"c", u"E:\\a\\b\\c"}, // the current directory's separators become '\'
        {u"E:\\", u"", u"E:\\"},           // a drive's root keeps its separator
        {u"E:\\a", u"C:\\", u"C:\\"},
        {u"E:\\a", u"..\\..\\", u"E:\\"},
        {u"\\\\srv\\share\\dir", u"\\x", u"\\\\srv\\share\\x"},
        {u"\\\\srv\\share\\dir", u"x", u"\\\\srv\\share\\dir\\x"},
        {u"E:\\a", u"\xD83D\xDE00:\\x", u"\xD83D\xDE00:\\x"}, // a surrogate pair in a prefix
        {u"E:\\a", u"\x65E5\x672C\\\x8A9E.txt", u"E:\\a\\\x65E5\x672C\\\x8A9E.txt"},
    };
    for (const PATH_CASE& c : cases)
        EXPECT_EQ(Utf8(Full(c.Path, c.Current)), Utf8(c.Expected))
            << Utf8(c.Current) << " + " << Utf8(c.Path);
}

// The reviewed places where the rule gives another answer than ntpath.normpath(join(cwd, path)).
TEST(MakeFullPath, DeliberateDifferencesFromNtpath)
{
    const PATH_CASE cases[] = {
        // A drive-relative path starts at the drive's root, not at a current directory.
        {u"E:\\a\\b", u"C:x", u"C:\\x"},
        {u"E:\\a\\b", u"E:x", u"E:\\x"},
        // A final "." or ".." is kept as it stands.
        {u"E:\\a\\b", u"..", u"E:\\a\\b\\.."},
        {u"E:\\a\\b", u"x\\.", u"E:\\a\\b\\x\\."},
        // ".." may climb above a share.
        {u"E:\\a", u"\\\\srv\\share\\..\\x", u"\\\\srv\\x"},
        {u"\\\\srv\\share\\d", u"..\\..\\x", u"\\\\srv\\x"},
        // Only two equal separators begin a network path.
        {u"E:\\a", u"\\/srv/share/f", u"E:\\srv\\share\\f"},
        // A longer prefix before ':' is a scheme, kept like a drive.
        {u"E:\\a", u"http:\\x", u"http:\\x"},
        // The root of a share has no separator after it; empty server or share names are skipped.
        {u"E:\\a", u"\\\\srv\\share\\", u"\\\\srv\\share"},
        {u"E:\\a", u"\\\\a\\\\x", u"\\\\a\\x"},
        {u"E:\\a", u"\\\\.\\dev\\x", u"\\\\dev\\x"},
        // The root of a share has no separator after it; empty server or share names are skipped.
        {u"E:\\a", u"\\\\srv\\share\\", u"\\\\srv\\share"},
        {u"E:\\a", u"\\\\a\\\\x", u"\\\\a\\x"},
        {u"E:\\a", u"\\\\.\\dev\\x", u"\\\\dev\\x"},
    };
    for (const PATH_CASE& c : cases)
        EXPECT_EQ(Utf8(Full(c.Path, c.Current)), Utf8(c.Expected))
            << Utf8(c.Current) << " + " << Utf8(c.Path);
}

TEST(MakeFullPath, RefusesWhatDoesNotFit)
{
    EXPECT_EQ(Utf8(Full(u"x", u"E:\\abc", 18)), "E:\\abc\\x"); // 9 units with the terminator
    EXPECT_EQ(Utf8(Full(u"xy", u"E:\\abc", 18)), "<fail>");
    char16_t out[8] = {u'#'};
    EXPECT_EQ(MakeFullPath(u"xy", out, sizeof(out), u"E:\\abc"), -1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(MakeFullPath(u"x", nullptr, 100, u"E:\\"), -1);
    EXPECT_EQ(MakeFullPath(u"x", out, 1, u"E:\\"), -1);
}

TEST(MakeFullPath, NullPathAndCurrentDirectory)
{
    char16_t out[FILE_PATH_UNITS];
    ASSERT_EQ(MakeFullPath(nullptr, out, sizeof(out), u"E:\\a"), 0);
    EXPECT_EQ(Utf8(out), "E:\\a");

    // Without a current directory the file functions are asked.
    char16_t current[FILE_PATH_UNITS];
    ASSERT_EQ(FileGetDirSized(current, sizeof(current)), 0);
    ASSERT_EQ(MakeFullPath(u"sub\\f.txt", out, sizeof(out), nullptr), 0);
    std::u16string expected = current;
    if (expected.back() != u'\\')
        expected += u'\\';
    EXPECT_EQ(Utf8(out), Utf8(expected + u"sub\\f.txt"));
}

// ---- ntpath as the oracle ----------------------------------------------------------------------

bool IsSep(char16_t c)
{
    return c == u'\\' || c == u'/';
}

// True when the case falls in one of the reviewed differences above.
bool DiffersByDesign(const std::u16string& current, const std::u16string& path)
{
    size_t i = 0;
    while (i < path.size() && ((path[i] >= u'A' && path[i] <= u'Z') || (path[i] >= u'a' && path[i] <= u'z') ||
                               (path[i] >= u'0' && path[i] <= u'9')))
        i++;
    if (i > 0 && i < path.size() && path[i] == u':')
    {
        if (i > 1)
            return true; // scheme
        if (i + 1 >= path.size() || !IsSep(path[i + 1]))
            return true; // drive-relative
    }
    if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1]) && path[0] != path[1])
        return true;
    size_t last = path.find_last_of(u"\\/");
    std::u16string tail = last == std::u16string::npos ? path : path.substr(last + 1);
    if (tail == u"." || tail == u"..")
        return true;
    const bool pathUnc = path.size() >= 2 && path[0] == path[1] && IsSep(path[0]);
    const bool currentUnc = current.size() >= 2 && IsSep(current[0]) && IsSep(current[1]);
    const bool relative = !pathUnc && !(i == 1 && path.size() > 1 && path[1] == u':');
    if ((pathUnc || (relative && currentUnc)) && path.find(u"..") != std::u16string::npos)
        return true;
    if (pathUnc)
    {
        // An empty server or share name, or nothing below the share.
        size_t server = 2;
        size_t serverEnd = path.find_first_of(u"\\/", server);
        if (serverEnd == std::u16string::npos || serverEnd == server)
            return true;
        size_t shareEnd = path.find_first_of(u"\\/", serverEnd + 1);
        if (shareEnd == serverEnd + 1)
            return true;
        std::u16string serverName = path.substr(server, serverEnd - server);
        std::u16string shareName =
            path.substr(serverEnd + 1,
                        shareEnd == std::u16string::npos ? std::u16string::npos : shareEnd - serverEnd - 1);
        if (serverName == u"." || serverName == u".." || shareName == u"." || shareName == u"..")
            return true; // a device path to ntpath, plain components here
        if (shareEnd == std::u16string::npos ||
            path.find_first_not_of(u"\\/.", shareEnd) == std::u16string::npos)
            return true;
    }
    if (!pathUnc && currentUnc && !relative)
        return false;
    if (currentUnc && (path.empty() || path.find_first_not_of(u"\\/.") == std::u16string::npos))
        return true; // the share's own root
    return false;
}

std::u16string RandomPath(std::mt19937& random)
{
    static const char16_t* const roots[] = {
        u"", u"", u"", u"\\", u"/", u"C:\\", u"e:/", u"C:", u"\\\\srv\\share\\", u"//h/s/", u"\\/", u"ab:"};
    static const char16_t* const parts[] = {u"a",     u"Bc",           u"..",  u".",  u"",
                                            u"d.txt", u"\x65E5\x672C", u"...", u"x y"};
    static const char16_t* const separators[] = {u"\\", u"/", u"\\\\"};
    std::u16string path = roots[random() % std::size(roots)];
    int count = static_cast<int>(random() % 6);
    for (int k = 0; k < count; k++)
    {
        if (k > 0)
            path += separators[random() % std::size(separators)];
        path += parts[random() % std::size(parts)];
    }
    if (random() % 5 == 0)
        path += separators[random() % 2];
    return path;
}

TEST(MakeFullPath, AgreesWithNtpathOnGeneratedPaths)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/python3";
    const char16_t* const currents[] = {u"E:\\a\\b", u"C:\\", u"D:\\x\\y\\z", u"\\\\srv\\share\\dir"};
    std::mt19937 random(12345);
    std::vector<std::pair<std::u16string, std::u16string>> cases;
    while (cases.size() < 3000)
    {
        std::u16string current = currents[random() % std::size(currents)];
        std::u16string path = RandomPath(random);
        if (!DiffersByDesign(current, path))
            cases.push_back({current, path});
    }

    char inputName[] = "/tmp/vufilepath-XXXXXX";
    int fd = mkstemp(inputName);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream input(inputName, std::ios::binary);
        for (auto& [current, path] : cases)
            input << Utf8(current) << '\t' << Utf8(path) << '\n';
    }
    const std::string command = std::string("/usr/bin/python3 -c \"import ntpath,sys\n"
                                            "for line in open(sys.argv[1],encoding='utf-8'):\n"
                                            "  c,p=line.rstrip('\\n').split('\\t')\n"
                                            "  print(ntpath.normpath(ntpath.join(c,p)))\" ") +
                                inputName;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> expected;
    char line[8192];
    while (std::fgets(line, sizeof(line), pipe))
    {
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        expected.push_back(text);
    }
    pclose(pipe);
    unlink(inputName);
    ASSERT_EQ(expected.size(), cases.size());

    int mismatches = 0;
    for (size_t k = 0; k < cases.size(); k++)
    {
        std::string ours = Utf8(Full(cases[k].second, cases[k].first));
        if (ours != expected[k] && mismatches++ < 20)
            ADD_FAILURE() << Utf8(cases[k].first) << " + " << Utf8(cases[k].second) << ": ours " << ours
                          << ", ntpath " << expected[k];
    }
    EXPECT_EQ(mismatches, 0);
}
} // namespace
