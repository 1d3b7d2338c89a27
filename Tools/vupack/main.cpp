// vupack - packs and unpacks the library's LZ block format and the 7-bit text form.
//
//   vupack compress IN OUT     IN's bytes as one compressed block
//   vupack decompress IN OUT   one compressed block back to its bytes (checked decoder)
//   vupack text IN OUT         IN's bytes in the 7-bit text form
//   vupack untext IN OUT       text form back to bytes (checked unpacker)
//
// Exit status 0 on success, 1 on malformed input or a file error (with a message on stderr),
// 2 on a usage error. Starts only the memory manager; the log stays off.

#include "VuCompress.h"
#include "VuLog.h"
#include "VuLzEncoder.h"
#include "VuMemory.h"
#include "VuTextPacker.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

void Usage()
{
    std::fputs("usage: vupack compress|decompress|text|untext IN OUT\n"
               "  compress    pack IN as one LZ block\n"
               "  decompress  unpack one LZ block\n"
               "  text        write IN in the 7-bit text form\n"
               "  untext      read the 7-bit text form back to bytes\n",
               stderr);
}

int Fail(const char* what, const char* path)
{
    std::fprintf(stderr, "vupack: %s: %s\n", path, what);
    return EXIT_FAILED;
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool WriteWholeFile(const char* path, const void* data, size_t bytes)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    const bool written = bytes == 0 || std::fwrite(data, 1, bytes, file) == bytes;
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

int Compress(const std::vector<uint8_t>& in, const char* inPath, const char* outPath)
{
    if (in.size() > LZ_MAX_INPUT)
        return Fail("too large for one block", inPath);
    std::vector<uint8_t> block;
    if (LzCompressToVector(in.data(), in.size(), block, LZ_LEVEL_BEST) != 0)
        return Fail("compression failed", inPath);
    if (!WriteWholeFile(outPath, block.data(), block.size()))
        return Fail(std::strerror(errno), outPath);
    return 0;
}

int Decompress(const std::vector<uint8_t>& in, const char* inPath, const char* outPath)
{
    COMPRESS_HEADER header;
    if (ReadCompressHeader(in.data(), in.size(), &header) != 0)
        return Fail("not a compressed block (bad header or truncated)", inPath);
    if (header.PackedSize != in.size())
        return Fail("bytes after the end of the block", inPath);
    std::vector<uint8_t> out(header.UnpackedSize);
    if (DecodeCompressedBounded(in.data(), in.size(), out.data(), out.size()) < 0)
        return Fail("corrupt compressed block", inPath);
    if (!WriteWholeFile(outPath, out.data(), out.size()))
        return Fail(std::strerror(errno), outPath);
    return 0;
}

int Text(const std::vector<uint8_t>& in, const char* inPath, const char* outPath)
{
    std::string text;
    if (PackTextBlob(in.data(), in.size(), text) != 0)
        return Fail("too large for the text form", inPath);
    if (!WriteWholeFile(outPath, text.data(), text.size()))
        return Fail(std::strerror(errno), outPath);
    return 0;
}

int Untext(std::vector<uint8_t>& in, const char* inPath, const char* outPath)
{
    // Unpacked in place, as the library does with its built-in blocks.
    const int bytes = UnpackTextBlobBounded(in.data(), in.size(), in.data(), in.size());
    if (bytes < 0)
        return Fail("corrupt text form", inPath);
    if (!WriteWholeFile(outPath, in.data(), static_cast<size_t>(bytes)))
        return Fail(std::strerror(errno), outPath);
    return 0;
}

int Run(const std::string& command, const char* inPath, const char* outPath)
{
    std::vector<uint8_t> in;
    if (!ReadWholeFile(inPath, in))
        return Fail(std::strerror(errno), inPath);
    if (command == "compress")
        return Compress(in, inPath, outPath);
    if (command == "decompress")
        return Decompress(in, inPath, outPath);
    if (command == "text")
        return Text(in, inPath, outPath);
    return Untext(in, inPath, outPath);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        Usage();
        return EXIT_USAGE;
    }
    const std::string command = argv[1];
    if (command != "compress" && command != "decompress" && command != "text" && command != "untext")
    {
        Usage();
        return EXIT_USAGE;
    }
    SetLogDisabled(1);
    if (MemoryStart() != 0)
    {
        std::fputs("vupack: the memory manager did not start\n", stderr);
        return EXIT_FAILED;
    }
    const int status = Run(command, argv[2], argv[3]);
    MemoryEnd();
    return status;
}
