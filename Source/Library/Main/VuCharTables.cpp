// VuCharTables.cpp - building the conversion tables from the built-in forward data.
//
// The tables are built once per process. The first caller builds them; callers on other threads
// wait for it. A log line written while building converts text and so comes back here on the
// same thread: that call returns at once and converts with what is built so far.

#include "VuCharTables.h"
#include "VuChar.h"
#include "VuCompress.h"
#include "VuLog.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

uint16_t g_CodeForward[CODE_TABLE_COUNT][CODE_TABLE_ENTRIES];
uint16_t g_CodeReverse[CODE_TABLE_COUNT][CODE_TABLE_ENTRIES];

namespace
{
std::once_flag g_BuildOnce;
std::atomic<int> g_TablesBuilt{0};
int g_BuildResult = 0;
thread_local bool t_Building = false;

int BuildAllTables()
{
    int result = 0;
    for (int i = 0; i < CODE_TABLE_COUNT; i++)
    {
        CODE_TABLE_BLOB* blob = &g_CodeTableBlobs[i];
        if (CodeTableExpandBlob(blob, g_CodeForward[i]) != 0)
        {
            LogWriteFormat(u"文字コード %d の変換テーブルが壊れています in BuildCodeTables\n", blob->CodeSet);
            result = -1;
            continue;
        }
        CodeTableBuildReverse(g_CodeForward[i], blob->Entries, g_CodeReverse[i]);
    }
    return result;
}
} // namespace

int CodeTableExpandBlob(CODE_TABLE_BLOB* blob, uint16_t* forward)
{
    std::memset(forward, 0, CODE_TABLE_ENTRIES * sizeof(uint16_t));
    if (blob->Text == nullptr || blob->TextChars < 0 || blob->Entries < 0 ||
        blob->Entries > CODE_TABLE_ENTRIES)
        return -1;
    if (blob->Unpacked == 0)
    {
        int bytes = UnpackTextBlobBounded(blob->Text, static_cast<size_t>(blob->TextChars), blob->Text,
                                          static_cast<size_t>(blob->TextChars));
        if (bytes <= 0)
            return -1;
        blob->Unpacked = bytes;
    }
    size_t tableBytes = static_cast<size_t>(blob->Entries) * sizeof(uint16_t);
    int decoded =
        DecodeCompressedBounded(blob->Text, static_cast<size_t>(blob->Unpacked), forward, tableBytes);
    if (decoded < 0 || static_cast<size_t>(decoded) != tableBytes)
    {
        std::memset(forward, 0, CODE_TABLE_ENTRIES * sizeof(uint16_t));
        return -1;
    }
    // The data holds little-endian entries.
    if constexpr (std::endian::native == std::endian::big)
    {
        for (int i = 0; i < blob->Entries; i++)
            forward[i] = static_cast<uint16_t>((forward[i] >> 8) | (forward[i] << 8));
    }
    return 0;
}

void CodeTableBuildReverse(const uint16_t* forward, int entries, uint16_t* reverse)
{
    std::memset(reverse, 0, CODE_TABLE_ENTRIES * sizeof(uint16_t));
    for (int code = 1; code < entries; code++)
    {
        uint16_t point = forward[code];
        if (point != 0)
            reverse[point] = static_cast<uint16_t>(code);
    }
}

int BuildCodeTables()
{
    if (g_TablesBuilt.load(std::memory_order_acquire) != 0)
        return g_BuildResult;
    if (t_Building)
        return 0;
    std::call_once(g_BuildOnce,
                   []
                   {
                       t_Building = true;
                       g_BuildResult = BuildAllTables();
                       t_Building = false;
                       g_TablesBuilt.store(1, std::memory_order_release);
                   });
    return g_BuildResult;
}

int CodeTablesBuilt()
{
    return g_TablesBuilt.load(std::memory_order_acquire);
}
