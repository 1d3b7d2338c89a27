// VuHeapReport.cpp - what the heap says about its blocks: the dump line of a tag, the heap dump,
// and the corruption report that stops the process.
//
// The report goes to the log first (where the shut-down dump of the application's other runs
// lands too), then to stderr in UTF-8, so a crash seen from a terminal or a test harness names
// the block as well.

#include "VuChar.h"
#include "VuFormat.h"
#include "VuHeap.h"
#include "VuHeapInternal.h"
#include "VuLog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace
{
// The message goes unused here because HeapFail has already written it to stderr. Aborting means
// that, with this handler in place, HeapFail does not return to its caller.
void DefaultFatal(const char* messageUtf8)
{
    (void)messageUtf8;
    std::fflush(stderr);
    std::abort();
}

// Atomic, so the handler can be replaced while another thread is reporting. It is never null:
// SetHeapFatalFunction stores DefaultFatal in place of null, so HeapFail calls it without a test.
std::atomic<HEAP_FATAL_FUNCTION> g_HeapFatal{DefaultFatal};

// UTF-16 to UTF-8, bounded and terminated; unpaired surrogates become U+FFFD.
void ToUtf8(const char16_t* text, char* destination, size_t capacity)
{
    size_t out = 0;
    auto put = [&](uint32_t byte)
    {
        // Keeps one byte free for the terminator written after the loop.
        if (out + 1 < capacity)
            destination[out++] = static_cast<char>(byte);
    };
    for (size_t i = 0; text[i] != 0; i++)
    {
        uint32_t code = text[i];
        // Reading text[i + 1] stays inside the string: at worst it is the terminator, which fails
        // the low-surrogate range test.
        if (code >= 0xD800 && code < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
        {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra i++
            // steps over the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        else if (code >= 0xD800 && code < 0xE000)
        {
            code = 0xFFFD;
        }
        int length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        // Stops before a character that would not fit whole, so a truncated text never ends in the
        // middle of a UTF-8 sequence.
        if (out + length + 1 > capacity)
            break;
        if (length == 1)
        {
            put(code);
        }
        else if (length == 2)
        {
            put(0xC0 | (code >> 6));
            put(0x80 | (code & 0x3F));
        }
        else if (length == 3)
        {
            put(0xE0 | (code >> 12));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
        else
        {
            put(0xF0 | (code >> 18));
            put(0x80 | ((code >> 12) & 0x3F));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }
    destination[out] = 0;
}
} // namespace

namespace vuheap
{
int FormatTagLine(const MemTag* tag, char* destination, int units, const uint8_t* dataLow,
                  const uint8_t* dataHigh)
{
    // A damaged tag may have lost its terminator.
    char name[MEMTAG_NAME_LENGTH];
    std::memcpy(name, tag->Name, sizeof(name));
    name[MEMTAG_NAME_LENGTH - 1] = 0;
    int length =
        CsFormat(CODESET_SHIFT_JIS, 0, CODESET_SHIFT_JIS, CODESET_UTF16LE, destination, units,
                 "\tsize:%10u(%10.3fkb)  user size:%10u(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  "
                 "ID:%-5d  addr:%08llx  data:[",
                 tag->Size, tag->Size / 1024.0, tag->UserSize, tag->UserSize / 1024.0, tag->Time, name,
                 TagLine(tag), tag->ID, static_cast<unsigned long long>(AddressOf(tag->UserAddress)));
    // A failed format counts as an empty line, so the code below can use length as an index.
    if (length < 0)
        length = 0;

    const uint8_t* data = tag->UserAddress;
    // Only blocks in use show their bytes, at most the first 16.
    uint32_t count = IsUsed(tag) ? std::min<uint32_t>(tag->UserSize, 16) : 0;
    // The bytes are read only when they lie wholly inside the given range, since a damaged tag may
    // hold a wild address or size. The order matters: the subtraction comes after data > dataHigh
    // is ruled out, so its cast to unsigned cannot wrap.
    if (data == nullptr || dataLow == nullptr || data < dataLow || data > dataHigh ||
        static_cast<uint64_t>(dataHigh - data) < count)
        count = 0;
    static const char digits[] = "0123456789abcdef";
    // Each byte takes three characters, for example 0x4F becomes "4f ".
    for (uint32_t i = 0; i < count && length + 4 < units; i++)
    {
        destination[length++] = digits[data[i] >> 4];
        destination[length++] = digits[data[i] & 15];
        destination[length++] = ' ';
    }
    // "]" takes the place of the last byte's space.
    if (count > 0 && destination[length - 1] == ' ')
        length--;
    // Room for the bracket, the newline and the terminator, or neither character is added.
    if (length + 3 <= units)
    {
        destination[length++] = ']';
        destination[length++] = '\n';
    }
    // A line that filled the buffer gets its terminator in the last unit.
    destination[length < units ? length : units - 1] = 0;
    return length;
}

int HeapFail(HEAP_INFO* heap, const MemTag* tag, const char16_t* format, ...)
{
    char16_t text[1024];
    va_list arguments;
    va_start(arguments, format);
    // The limit of 1022 leaves the last two of the 1024 units for the newline and the terminator.
    int length = VFormatWide(text, 1022, format, arguments);
    va_end(arguments);
    if (length < 0)
        length = 0;
    text[length] = u'\n';
    text[length + 1] = 0;
    LogWrite(text);

    // Zeroed so that the strcat below adds nothing when there is no tag.
    char line[512] = {};
    if (tag != nullptr)
    {
        // Without a heap, or when no region holds the tag, the limits stay null and FormatTagLine
        // prints no data bytes.
        HeapMemInfo* region = heap != nullptr ? RegionHolding(heap, tag, HEAP_TAG_SIZE) : nullptr;
        const uint8_t* low = region != nullptr ? region->FirstTagAddress : nullptr;
        const uint8_t* high = region != nullptr ? RegionEnd(region) : nullptr;
        FormatTagLine(tag, line, sizeof(line), low, high);
        LogWriteSjis(line);
    }

    char message[4096];
    // Holding back the size of line leaves room for the strcat: at most 3583 bytes of text plus
    // 511 of the tag line and a terminator fit in 4096.
    ToUtf8(text, message, sizeof(message) - sizeof(line));
    std::strcat(message, line);
    std::fputs(message, stderr);
    std::fflush(stderr);
    // The message lives on this stack frame, so a handler must copy what it wants to keep. If the
    // handler returns, the caller gets -1.
    g_HeapFatal.load()(message);
    return -1;
}
} // namespace vuheap

int HeapReportForeignPointer(const char16_t* operation)
{
    // With no heap and no tag, the report holds only the text and the operation's name.
    return vuheap::HeapFail(nullptr, nullptr,
                            u"%s Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                            u"メモリが破壊されています",
                            operation);
}

void SetHeapFatalFunction(HEAP_FATAL_FUNCTION function)
{
    g_HeapFatal.store(function != nullptr ? function : DefaultFatal);
}
