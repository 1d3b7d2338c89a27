// VuFilePath.cpp - full paths: a path made absolute against a current directory, with "." and
// ".." components resolved and '\' as the only separator.
//
// Roots: "\\server\..." (two backslashes or two slashes) keeps its two leading backslashes; a
// leading run of letters, digits and surrogate pairs followed by ':' is a drive or scheme prefix;
// a path beginning with one separator starts at the root of the current directory; any other
// path starts at the current directory. ".." never climbs past a ':'. A final component is kept
// as it stands, even when it is "." or "..". The root of a drive ends in '\'; the root of a
// share does not.
//
// A result that does not fit the caller's buffer is refused rather than cut: a cut path names
// another file.

#include "VuFile.h"

namespace
{
bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

bool IsPrefixUnit(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

// Units of a drive or scheme prefix including its ':', or 0.
int DrivePrefixLength(const char16_t* path)
{
    int i = 0;
    for (;;)
    {
        if (IsPrefixUnit(path[i]))
            i++;
        else if (IsHighSurrogate(path[i]) && IsLowSurrogate(path[i + 1]))
            i += 2;
        else
            break;
    }
    return i > 0 && path[i] == u':' ? i + 1 : 0;
}

// Units of the root of a full directory: "\\server\share" or the drive prefix; 0 when it has
// neither.
int RootLength(const char16_t* directory)
{
    if (IsSeparator(directory[0]) && IsSeparator(directory[1]))
    {
        int i = 2;
        for (int part = 0; part < 2; part++)
        {
            if (part == 1)
            {
                if (!IsSeparator(directory[i]))
                    return i;
                i++;
            }
            while (directory[i] != 0 && !IsSeparator(directory[i]))
                i++;
        }
        return i;
    }
    return DrivePrefixLength(directory);
}

class PathBuilder
{
public:
    PathBuilder(char16_t* out, int capacityUnits) : Out(out), Capacity(capacityUnits) { Out[0] = 0; }

    int Length() const { return Used; }
    bool Overflowed() const { return Overflow; }

    void Append(const char16_t* text, int units)
    {
        for (int i = 0; i < units; i++)
            Push(IsSeparator(text[i]) ? u'\\' : text[i]);
    }

    void Push(char16_t c)
    {
        if (Used + 1 >= Capacity)
        {
            Overflow = true;
            return;
        }
        Out[Used++] = c;
        Out[Used] = 0;
    }

    // Removes the last component with its separator; a ':' stays.
    void RemoveLast()
    {
        int i = Used;
        while (i > 0 && Out[i - 1] != u'\\' && Out[i - 1] != u':')
            i--;
        if (i > 0 && Out[i - 1] == u':')
            Used = i;
        else if (i > 0)
            Used = i - 1;
        else
            Used = 0;
        Out[Used] = 0;
    }

private:
    char16_t* Out;
    int Capacity;
    int Used = 0;
    bool Overflow = false;
};

int Length(const char16_t* text)
{
    int n = 0;
    while (text[n] != 0)
        n++;
    return n;
}

bool IsDots(const char16_t* text, int units, int dots)
{
    if (units != dots)
        return false;
    for (int i = 0; i < units; i++)
        if (text[i] != u'.')
            return false;
    return true;
}
} // namespace

int MakeFullPath(const char16_t* path, char16_t* out, int outBytes, const char16_t* currentDir)
{
    if (out == nullptr || outBytes < 2)
        return -1;
    // The current directory is asked for only when the path needs it (most paths are full).
    char16_t asked[FILE_PATH_UNITS];
    const bool rooted =
        path != nullptr && (DrivePrefixLength(path) > 0 || (path[0] == path[1] && IsSeparator(path[0])));
    if (currentDir == nullptr)
    {
        asked[0] = 0;
        if (!rooted && FileGetDirSized(asked, sizeof(asked)) != 0)
            asked[0] = 0;
        currentDir = asked;
    }

    PathBuilder result(out, outBytes / 2);
    if (path == nullptr)
    {
        result.Append(currentDir, Length(currentDir));
        if (result.Overflowed())
        {
            out[0] = 0;
            return -1;
        }
        return 0;
    }

    int position = 0;
    bool beganWithSeparator = false;
    int prefix = 0;
    if ((path[0] == u'\\' && path[1] == u'\\') || (path[0] == u'/' && path[1] == u'/'))
    {
        result.Push(u'\\');
        position = 2;
        beganWithSeparator = true;
    }
    else if ((prefix = DrivePrefixLength(path)) > 0)
    {
        result.Append(path, prefix);
        position = prefix;
        if (IsSeparator(path[position]))
            position++;
    }
    else if (IsSeparator(path[0]))
    {
        result.Append(currentDir, RootLength(currentDir));
        beganWithSeparator = true;
    }
    else
    {
        int units = Length(currentDir);
        if (units > 0 && IsSeparator(currentDir[units - 1]))
            units--;
        result.Append(currentDir, units);
    }

    while (path[position] != 0)
    {
        const int start = position;
        while (path[position] != 0 && !IsSeparator(path[position]))
            position++;
        const int units = position - start;
        const bool followed = path[position] != 0;
        if (followed)
            position++;
        if (units == 0)
            continue;
        if (followed && IsDots(path + start, units, 1))
            continue;
        if (followed && IsDots(path + start, units, 2))
        {
            result.RemoveLast();
            continue;
        }
        if (result.Length() > 0 || beganWithSeparator)
            result.Push(u'\\');
        result.Append(path + start, units);
    }

    // A drive's root keeps its separator: "C:" alone would name the drive's current directory.
    if (result.Length() > 0 && out[result.Length() - 1] == u':')
        result.Push(u'\\');

    if (result.Overflowed())
    {
        out[0] = 0;
        return -1;
    }
    return 0;
}
