// gencodetables - writes Source/Library/Main/VuCharTablesData.cpp, the library's built-in forward
// conversion tables, from glibc iconv.
//
//     gencodetables OUTPUT.cpp
//
// For every code of a table set (its bytes read big-endian: one byte, or lead and trail), the
// table holds the Unicode code point iconv decodes the bytes to, when iconv decodes all of them
// to exactly one character of the BMP; every other code holds 0. Codes whose byte form the
// library never reads as one character are left out as well: a single byte that is a lead byte,
// a pair whose first byte is not a lead byte, and a pair with a zero trail. Each table is packed
// with the LZ encoder and the text packer (Tools/Common) and checked by unpacking it with the
// library's bounded decoders before the file is written.

#include "CodeTableSource.h"
#include "VuCompress.h"
#include "VuLzEncoder.h"
#include "VuTextPacker.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct PACKED_TABLE
{
    const CODE_TABLE_SOURCE* Source;
    std::string Text;
    size_t BlockBytes;
    int Mapped;
};

// The packing step: LZ block, then the text form. Empty text on failure.
std::string PackTable(const std::vector<uint16_t>& forward, size_t* blockBytes)
{
    std::vector<uint8_t> bytes(forward.size() * 2);
    for (size_t i = 0; i < forward.size(); i++)
    {
        bytes[2 * i] = static_cast<uint8_t>(forward[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(forward[i] >> 8);
    }
    std::vector<uint8_t> block;
    if (LzCompressToVector(bytes.data(), bytes.size(), block, LZ_LEVEL_BEST) != 0)
        return {};
    *blockBytes = block.size();
    std::string text;
    if (PackTextBlob(block.data(), block.size(), text) != 0)
        return {};
    return text;
}

// Unpacks the text as the library will and compares with the table.
bool VerifyPacked(const std::string& text, const std::vector<uint16_t>& forward)
{
    std::vector<char> copy(text.begin(), text.end());
    int blockBytes = UnpackTextBlobBounded(copy.data(), copy.size(), copy.data(), copy.size());
    if (blockBytes <= 0)
        return false;
    std::vector<uint8_t> bytes(forward.size() * 2);
    int decoded =
        DecodeCompressedBounded(copy.data(), static_cast<size_t>(blockBytes), bytes.data(), bytes.size());
    if (decoded != static_cast<int>(bytes.size()))
        return false;
    for (size_t i = 0; i < forward.size(); i++)
    {
        if ((bytes[2 * i] | (bytes[2 * i + 1] << 8)) != forward[i])
            return false;
    }
    return true;
}

void WriteLiteral(FILE* out, const std::string& name, const std::string& text)
{
    std::fprintf(out, "char %s[] =\n", name.c_str());
    constexpr size_t CHARS_PER_LINE = 96;
    for (size_t start = 0; start < text.size(); start += CHARS_PER_LINE)
    {
        std::string piece = TextBlobToCLiteral(text.substr(start, CHARS_PER_LINE));
        std::fprintf(out, "    \"%s\"%s\n", piece.c_str(), start + CHARS_PER_LINE >= text.size() ? ";" : "");
    }
    if (text.empty())
        std::fprintf(out, "    \"\";\n");
}

bool WriteSource(const char* path, const std::vector<PACKED_TABLE>& tables)
{
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
    {
        std::fprintf(stderr, "gencodetables: cannot write %s\n", path);
        return false;
    }
    std::fprintf(
        out, "// VuCharTablesData.cpp - the built-in forward conversion tables. GENERATED: do not edit.\n"
             "//\n"
             "// Written by Tools/gencodetables from glibc iconv (see docs/codesets.md). To regenerate:\n"
             "//     cmake --build BUILD --target gencodetables\n"
             "//     BUILD/Tools/gencodetables Source/Library/Main/VuCharTablesData.cpp\n"
             "//\n"
             "// Each table is the little-endian 16-bit forward table (code -> BMP code point, 0 = none),\n"
             "// LZ-compressed and written in the 7-bit text form of VuCompress.h. The arrays are writable\n"
             "// because BuildCodeTables unpacks them in place.\n"
             "//\n");
    for (const PACKED_TABLE& table : tables)
        std::fprintf(out, "//   %-5d %-12s %5d codes mapped, %6zu bytes packed, %6zu characters\n",
                     table.Source->CodeSet, table.Source->IconvName, table.Mapped, table.BlockBytes,
                     table.Text.size());
    std::fprintf(out, "\n// clang-format off\n#include \"VuCharTables.h\"\n\nnamespace\n{\n");
    for (const PACKED_TABLE& table : tables)
        WriteLiteral(out, "g_CodeTableText" + std::to_string(table.Source->CodeSet), table.Text);
    std::fprintf(out, "} // namespace\n\nCODE_TABLE_BLOB g_CodeTableBlobs[CODE_TABLE_COUNT] = {\n");
    for (const PACKED_TABLE& table : tables)
    {
        std::fprintf(
            out, "    {%d, %d, g_CodeTableText%d, static_cast<int>(sizeof(g_CodeTableText%d) - 1), 0},\n",
            table.Source->CodeSet, table.Source->Entries, table.Source->CodeSet, table.Source->CodeSet);
    }
    std::fprintf(out, "};\n// clang-format on\n");
    bool ok = std::ferror(out) == 0;
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "gencodetables: error writing %s\n", path);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: gencodetables OUTPUT.cpp\n");
        return 2;
    }
    std::vector<PACKED_TABLE> tables;
    for (const CODE_TABLE_SOURCE& source : CODE_TABLE_SOURCES)
    {
        std::vector<uint16_t> forward;
        if (!ReadForwardTable(source, forward))
            return 1;
        PACKED_TABLE table{&source, {}, 0, 0};
        for (uint16_t point : forward)
            table.Mapped += point != 0;
        table.Text = PackTable(forward, &table.BlockBytes);
        if (table.Text.empty() || !VerifyPacked(table.Text, forward))
        {
            std::fprintf(stderr, "gencodetables: packing the table of %d failed\n", source.CodeSet);
            return 1;
        }
        tables.push_back(std::move(table));
    }
    return WriteSource(argv[1], tables) ? 0 : 1;
}
