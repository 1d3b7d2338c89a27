// vuconv - converts text between the library's code sets, like iconv.
//
//     vuconv FROM TO < input > output
//
// FROM and TO are numeric code-set ids: 932 936 949 950 1252 32764 32765 1200 1201 32766 32767
// 65001. The input is converted with ConvertString; a zero unit in the input is written as a zero
// unit of TO. When a character cannot be decoded or has no counterpart in TO, the text before it
// is written, a message goes to stderr and the exit status is 1 (as iconv does). An unsupported
// id also gives status 1.

#include "VuChar.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Characters are converted in pieces of about this many input bytes.
constexpr size_t PIECE_BYTES = 1 << 20;

bool ParseCodeSet(const char* text, int* codeSet)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || value <= 0 || value > 65535 ||
        GetCodeSetUnitSize(static_cast<int>(value)) < 0)
    {
        std::fprintf(stderr, "vuconv: unsupported code set: %s\n", text);
        return false;
    }
    *codeSet = static_cast<int>(value);
    return true;
}

std::vector<char> ReadAll(FILE* in)
{
    std::vector<char> data;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    return data;
}

bool IsZeroUnit(const char* p, int unit)
{
    for (int i = 0; i < unit; i++)
    {
        if (p[i] != 0)
            return false;
    }
    return true;
}

class Converter
{
public:
    Converter(int from, int to) : From(from), To(to), FromUnit(GetCodeSetUnitSize(from)) {}

    // Converts the whole input; false after a message when a character stopped it.
    bool Run(const std::vector<char>& input)
    {
        size_t position = 0;
        size_t whole = input.size() - input.size() % FromUnit;
        while (position < whole)
        {
            if (IsZeroUnit(&input[position], FromUnit))
            {
                char zero[4];
                Write(zero, EncodeChar(0, To, zero));
                position += FromUnit;
                continue;
            }
            size_t end = position;
            const char* stop = ScanPiece(input, whole, &end);
            if (!ConvertPiece(&input[position], end - position))
                return false;
            if (stop != nullptr)
            {
                std::fprintf(stderr, "vuconv: %s at byte %zu\n", stop, end);
                return false;
            }
            position = end;
        }
        if (whole != input.size())
        {
            std::fprintf(stderr, "vuconv: incomplete character at byte %zu\n", whole);
            return false;
        }
        return true;
    }

    bool WriteFailed() const { return Failed; }

private:
    // Moves *end over whole characters (stopping at a zero unit, the end of the input or after
    // about PIECE_BYTES). Returns why it stopped early, or null.
    const char* ScanPiece(const std::vector<char>& input, size_t whole, size_t* end)
    {
        size_t p = *end;
        size_t limit = p + PIECE_BYTES;
        while (p < whole && p < limit && !IsZeroUnit(&input[p], FromUnit))
        {
            // A character may need more bytes than are left: look at it in a padded copy.
            char padded[8] = {};
            size_t left = whole - p;
            std::memcpy(padded, &input[p], left < 6 ? left : 6);
            int bytes = 0;
            uint32_t code = DecodeChar(padded, From, &bytes);
            if (code == 0 || bytes == 0 || static_cast<size_t>(bytes) > left)
            {
                *end = p;
                return bytes > 0 && static_cast<size_t>(bytes) > left ? "incomplete character"
                                                                      : "invalid input";
            }
            uint32_t mapped = ConvertCharCode(code, From, To);
            if (mapped == 0 || EncodeChar(mapped, To, nullptr) == 0)
            {
                *end = p;
                return "cannot convert the character";
            }
            p += bytes;
        }
        *end = p;
        return nullptr;
    }

    bool ConvertPiece(const char* text, size_t bytes)
    {
        if (bytes == 0)
            return true;
        Source.assign(text, text + bytes);
        Source.insert(Source.end(), 4, 0);
        // Four output bytes per input byte hold every pair; one unit more for the terminator.
        Output.resize(bytes * 4 + 8);
        int written = ConvertString(Source.data(), From, Output.data(), static_cast<int>(Output.size()), To);
        int terminator = GetCodeSetUnitSize(To);
        if (written < terminator)
        {
            std::fprintf(stderr, "vuconv: conversion failed\n");
            return false;
        }
        Write(Output.data(), static_cast<size_t>(written - terminator));
        return true;
    }

    void Write(const char* data, size_t bytes)
    {
        if (bytes > 0 && std::fwrite(data, 1, bytes, stdout) != bytes)
            Failed = true;
    }

    int From, To, FromUnit;
    std::vector<char> Source, Output;
    bool Failed = false;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: vuconv FROM TO < input > output\n"
                             "code sets: 932 936 949 950 1252 32764 32765 1200 1201 32766 32767 65001\n");
        return 1;
    }
    int from, to;
    if (!ParseCodeSet(argv[1], &from) || !ParseCodeSet(argv[2], &to))
        return 1;
    SetLogDisabled(1);
    MemoryStart();
    int status = 0;
    if (BuildCodeTables() != 0)
    {
        std::fprintf(stderr, "vuconv: the built-in conversion tables are damaged\n");
        status = 1;
    }
    else
    {
        std::vector<char> input = ReadAll(stdin);
        Converter converter(from, to);
        if (!converter.Run(input))
            status = 1;
        if (std::fflush(stdout) != 0 || converter.WriteFailed())
        {
            std::fprintf(stderr, "vuconv: cannot write the output\n");
            status = 1;
        }
    }
    MemoryEnd();
    return status;
}
