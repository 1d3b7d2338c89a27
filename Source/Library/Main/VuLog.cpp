// VuLog.cpp - the log file: every subsystem's progress and failures as UTF-16 lines.
//
// Each write opens the file, appends and closes it, so the log is complete on disk after every
// line. Writes from several threads are serialised; a long line's work buffer is allocated
// before the log's lock is taken, so logging from inside the memory manager cannot deadlock with
// a thread that holds the log's lock and waits for memory.

#include "VuLog.h"
#include "VuApiText.h"
#include "VuChar.h"
#include "VuFile.h"
#include "VuFormat.h"
#include "VuLibrary.h"
#include "VuMemory.h"
#include "VuPlatformFunctions.h"
#include "VuSystemInfo.h"

#include <cstring>
#include <mutex>

// Turns wide or 8-bit text into log lines and appends them to one file, with LogOutput as the
// single point that writes. Text in another code set goes through a WideCopy first, and the format
// functions build a bounded line that ends in a line feed. The first LogOutput opens the file
// through LogOpen, which fixes the file name and the start time, so a name set after that has no
// effect on an open log. g_Log carries the indent and the open-line flag from one call to the
// next, and error codes reach g_Library even while the log is disabled.
LOG_STATE g_Log;

namespace
{
constexpr int STACK_UNITS = 1024;
constexpr int PATH_UNITS = 1536; // 3,072 bytes
constexpr int OPEN_PATH_UNITS = 1024;

// A function-local static is built on first use, so logging works even while other files' globals
// are still being constructed. It is recursive because a call made under the lock may log again on
// the same thread.
std::recursive_mutex& LogMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

size_t Length16(const char16_t* text)
{
    size_t length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

// Appends `text` at `*length` when it fits with a terminator; false otherwise.
bool Append16(char16_t* buffer, size_t capacity, size_t* length, const char16_t* text)
{
    size_t add = Length16(text);
    // The 1 is the terminator: with a capacity of 256 the text may reach 255 units. On failure the
    // buffer and the length stay as they were.
    if (*length + add + 1 > capacity)
        return false;
    std::memcpy(buffer + *length, text, add * sizeof(char16_t));
    *length += add;
    buffer[*length] = 0;
    return true;
}

// Joins the folder, a backslash if the folder does not end in one, and the chosen file name. It
// runs again for each write, so a change of g_Log.Directory or of the current folder takes effect
// on the next line. False means the path did not fit or the current folder could not be read.
bool BuildLogPath(char16_t* path, size_t capacity)
{
    size_t length = 0;
    path[0] = 0;
    if (g_Log.Directory[0] != 0)
    {
        if (!Append16(path, capacity, &length, g_Log.Directory))
            return false;
    }
    else
    {
        char16_t current[PATH_UNITS];
        if (OsFileGetDirSized(current, sizeof(current)) != 0)
            return false;
        if (!Append16(path, capacity, &length, current))
            return false;
    }
    if (length == 0 || path[length - 1] != u'\\')
    {
        if (!Append16(path, capacity, &length, u"\\"))
            return false;
    }
    return Append16(path, capacity, &length, g_Log.FileName);
}

// File calls depend on the platform function table, and the log may be used before start-up has
// loaded it, so it is loaded here on demand. A null Winmm entry is the sign that it is not loaded.
bool PlatformReady()
{
    if (g_PlatformFunctions.Winmm == nullptr)
        LoadPlatformFunctions();
    return g_PlatformFunctions.Winmm != nullptr;
}

// A name from the application wins over the dated one, and "Log.txt" is the fallback. LogOpen is
// the only caller, so a dated name keeps the time of opening and does not change from line to
// line.
void ChooseFileName()
{
    size_t length = 0;
    g_Log.FileName[0] = 0;
    if (g_Log.UserFileName[0] != 0)
    {
        Append16(g_Log.FileName, 256, &length, g_Log.UserFileName);
        return;
    }
    if (g_Log.DatedName)
    {
        DATE_TIME now;
        ReadLocalDateTime(&now);
        FormatWide(g_Log.FileName, 256, u"Log%d_%d_%d_%d_%d_%d.txt", now.Year, now.Month, now.Day, now.Hour,
                   now.Minute, now.Second);
        return;
    }
    Append16(g_Log.FileName, 256, &length, u"Log.txt");
}

void WriteToFile(const char16_t* buffer, size_t units)
{
    char16_t path[PATH_UNITS];
    if (!BuildLogPath(path, PATH_UNITS))
        return;
    // The length is passed in bytes and leaves out the terminator. The debug output gets no length
    // and relies on the terminator that LogOutput puts after the text.
    OsFileAppend(path, buffer, units * sizeof(char16_t));
    SystemDebugOutput(buffer);
}

// Keeps the last error for the application, cut to 4,095 units so that the terminator fits in the
// 4,096 of LastErrorText.
void RecordError(int code, const char16_t* text)
{
    g_Library.LastErrorCode = code;
    size_t length = Length16(text);
    if (length > 4095)
        length = 4095;
    std::memcpy(g_Library.LastErrorText, text, length * sizeof(char16_t));
    g_Library.LastErrorText[length] = 0;
}

// The copy into the library's wide code set that the writers make before LogOutput.
class WideCopy
{
public:
    WideCopy(const void* text, int codeSet)
    {
        if (text == nullptr)
            text = u"";
        // This first pass has no destination and only measures: the result is in bytes, hence the
        // division by 2. A result of 0 or less counts as one unit, and the second pass then
        // decides whether the text is empty.
        int needed = ConvertString(text, codeSet, nullptr, 0x7FFFFFFF, GetInternalCodeSet());
        int units = needed > 0 ? needed / 2 : 1;
        Text = Stack;
        // The 16 units are slack on top of the measured size. A measure of 1,000 bytes gives 500
        // units, and 516 is over 512, so that text goes to the heap.
        if (units + 16 > 512)
        {
            Heap = static_cast<char16_t*>(AllocTagged(static_cast<size_t>(units + 16) * 2, nullptr, -1));
            Text = Heap;
            // Text stays null here, and callers must test Get() for null before they use it.
            if (Heap == nullptr)
                return;
        }
        int capacity = Heap ? (units + 16) * 2 : static_cast<int>(sizeof(Stack));
        if (ConvertString(text, codeSet, Text, capacity, GetInternalCodeSet()) <= 0)
            Text[0] = 0;
    }
    ~WideCopy() { FreeTagged(Heap); }
    const char16_t* Get() const { return Text; }

private:
    char16_t Stack[512];
    char16_t* Heap = nullptr;
    char16_t* Text = nullptr;
};

// Formats into `buffer` (capacity units) and appends a line feed within the bound.
void FormatLine(char16_t* buffer, int capacity, const char16_t* format, va_list arguments)
{
    // A failed format becomes an empty line. With a capacity of 1,024 at most 1,022 units of text
    // are kept, the line feed then goes to index 1,022 and the terminator to 1,023.
    int length = VFormatWide(buffer, capacity, format, arguments);
    if (length < 0)
        length = 0;
    if (length > capacity - 2)
        length = capacity - 2;
    buffer[length] = u'\n';
    buffer[length + 1] = 0;
}
} // namespace

int LogOpen()
{
    std::lock_guard<std::recursive_mutex> lock(LogMutex());
    // Tested under the lock, so when two threads log first at the same time the second finds the
    // file open and does not start it over. A disabled log also returns 0, though nothing was
    // opened.
    if (g_Log.Opened || g_Log.Disabled)
        return 0;
    if (!PlatformReady())
        return -1;
    ChooseFileName();
    char16_t path[OPEN_PATH_UNITS];
    if (!BuildLogPath(path, OPEN_PATH_UNITS))
        return -1;
    // The UTF-16 little-endian byte-order mark is the whole content at this point; lines are
    // appended after it.
    static const unsigned char bom[2] = {0xFF, 0xFE};
    if (OsFileReplace(path, bom, sizeof(bom)) != 0)
        return -1;
    g_Log.Indent = 0;
    g_Log.LineOpen = 0;
    g_Log.StartTime = CurrentMilliseconds();
    // Set last, so that after a failure above the log still counts as closed and the next
    // LogOutput tries to open it again.
    g_Log.Opened = 1;
    return 0;
}

int LogOutput(int code, const char16_t* text)
{
    if (text == nullptr)
        text = u"";
    // Comes before the tests for a disabled or unopened log, so the last error is available to the
    // application even when no line is written.
    if (code != 0)
        RecordError(code, text);
    if (g_Log.Disabled)
        return -1;
    if (!g_Log.Opened && LogOpen() != 0)
        return -1;

    // Room for the text with a CR before every LF, the time stamp and the tabs.
    size_t length = Length16(text);
    size_t lineFeeds = 0;
    for (size_t i = 0; i < length; i++)
        lineFeeds += text[i] == u'\n';
    int indentSnapshot = g_Log.Indent;
    // The 16 covers the time stamp, at most 15 units, and the terminator. "abc\n" without indent
    // needs 4 + 1 + 0 + 16 = 21 units and stays on the stack.
    size_t needed = length + lineFeeds + static_cast<size_t>(indentSnapshot) + 16;
    char16_t stackBuffer[STACK_UNITS];
    char16_t* heapBuffer = nullptr;
    char16_t* buffer = stackBuffer;
    size_t capacity = STACK_UNITS;
    if (needed > STACK_UNITS - 1)
    {
        if (needed * 2 > VU_MAX_ALLOCATION_SIZE)
            return -1;
        heapBuffer = static_cast<char16_t*>(AllocTagged(needed * 2, nullptr, -1));
        if (heapBuffer == nullptr)
            return -1;
        buffer = heapBuffer;
        capacity = needed * 2 / 2;
    }

    {
        std::lock_guard<std::recursive_mutex> lock(LogMutex());
        size_t out = 0;
        // Only the start of a line gets a stamp and tabs. After a write without a final line feed
        // the next text continues the same line.
        if (!g_Log.LineOpen)
        {
            if (!g_Log.NoTimeStamp)
            {
                int elapsed = MillisecondsSince(g_Log.StartTime, CurrentMilliseconds());
                int written = FormatWide(buffer, 16, u"%d:", elapsed);
                out = written > 0 ? static_cast<size_t>(written) : 0;
            }
            // Another thread may have indented since the buffer was sized: the tabs that do not
            // fit are dropped rather than the text.
            size_t tabs = static_cast<size_t>(g_Log.Indent < 0 ? 0 : g_Log.Indent);
            // Cannot wrap below zero: the 16 spare units counted above hold the stamp and the
            // terminator, so the text always keeps its place.
            size_t room = capacity - 1 - out - (length + lineFeeds);
            if (tabs > room)
                tabs = room;
            for (size_t i = 0; i < tabs; i++)
                buffer[out++] = u'\t';
        }

        // Each pass copies one line and ends it with CR LF, so "a\nb" becomes "a\r\nb". What is
        // left after the last line feed is copied below the loop.
        size_t position = 0;
        while (position < length)
        {
            size_t next = position;
            while (next < length && text[next] != u'\n')
                next++;
            if (next == length)
                break;
            if (next > 0 && text[next - 1] == u'\r')
                break; // the text already has CR LF: copied unchanged from here on
            std::memcpy(buffer + out, text + position, (next - position) * sizeof(char16_t));
            out += next - position;
            buffer[out++] = u'\r';
            buffer[out++] = u'\n';
            position = next + 1;
        }
        std::memcpy(buffer + out, text + position, (length - position) * sizeof(char16_t));
        out += length - position;
        buffer[out] = 0;

        // An empty text on an open line gives out == 0 and leaves the line open.
        g_Log.LineOpen = (out == 0 || buffer[out - 1] != u'\n') ? 1 : 0;
        if (PlatformReady())
            WriteToFile(buffer, out);
    }
    FreeTagged(heapBuffer);
    // Success returns -1 as well, so the result says nothing about whether the line was written.
    return -1;
}

int LogWrite(const char16_t* text)
{
    WideCopy copy(text, CODESET_UTF16LE);
    if (copy.Get() == nullptr)
        return -1;
    return LogOutput(0, copy.Get());
}

int LogWriteDirect(const char16_t* text)
{
    return LogOutput(0, text);
}

int LogWriteSjis(const char* text)
{
    WideCopy copy(text, CODESET_SHIFT_JIS);
    if (copy.Get() == nullptr)
        return -1;
    return LogOutput(0, copy.Get());
}

int LogWriteA(const char* text)
{
    WideCopy copy(text, GetApiCodeSet());
    if (copy.Get() == nullptr)
        return -1;
    return LogOutput(0, copy.Get());
}

int LogWriteFormatV(const char16_t* format, va_list arguments)
{
    char16_t buffer[1024];
    FormatLine(buffer, 1024, format, arguments);
    return LogWrite(buffer);
}

int LogWriteFormat(const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    LogWriteFormatV(format, arguments);
    va_end(arguments);
    return -1;
}

// Without memory for the copy the line is lost, but the code and the text are still recorded for
// the application.
int LogWriteError(int code, const char16_t* text)
{
    WideCopy copy(text, CODESET_UTF16LE);
    if (copy.Get() == nullptr)
    {
        RecordError(code, text ? text : u"");
        return -1;
    }
    return LogOutput(code, copy.Get());
}

int LogWriteErrorFormat(int code, const char16_t* format, ...)
{
    char16_t buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    FormatLine(buffer, 1024, format, arguments);
    va_end(arguments);
    return LogWriteError(code, buffer);
}

namespace
{
// Formats an 8-bit line in the API code set into `buffer` (2,048 bytes) with a line feed.
void FormatApiLine(char (&buffer)[2048], const char* format, va_list arguments)
{
    int length = VFormatApi(buffer, 2048, format, arguments);
    if (length < 0)
        length = 0;
    if (length > 2046)
        length = 2046;
    buffer[length] = '\n';
    buffer[length + 1] = 0;
}
} // namespace

int LogPrintfA(const char* format, ...)
{
    char buffer[2048];
    va_list arguments;
    va_start(arguments, format);
    FormatApiLine(buffer, format, arguments);
    va_end(arguments);
    return LogWriteSjis(buffer);
}

int LogPrintfW(const char16_t* format, ...)
{
    char16_t buffer[2048];
    va_list arguments;
    va_start(arguments, format);
    FormatLine(buffer, 2048, format, arguments);
    va_end(arguments);
    // The line is already wide text, so it skips the WideCopy that LogWriteFormatV goes through.
    return LogOutput(0, buffer);
}

int LogIndent()
{
    // LogOutput reads the indent under the same lock, and the lock also keeps two threads from
    // losing a step.
    std::lock_guard<std::recursive_mutex> lock(LogMutex());
    g_Log.Indent++;
    return 0;
}

int LogUnindent()
{
    std::lock_guard<std::recursive_mutex> lock(LogMutex());
    // Stops at 0, so an unindent too many does not eat into later indents.
    if (g_Log.Indent > 0)
        g_Log.Indent--;
    return 0;
}

namespace
{
// A null value clears the setting. A value that is too long is refused whole and the old setting
// stays, so a path is never cut short.
int CopySetting(char16_t* field, size_t capacity, const char16_t* value)
{
    size_t length = value ? Length16(value) : 0;
    if (length + 1 > capacity)
        return -1;
    if (length)
        std::memcpy(field, value, length * sizeof(char16_t));
    field[length] = 0;
    return 0;
}
} // namespace

int SetLogDisabled(int disabled)
{
    g_Log.Disabled = disabled ? 1 : 0;
    return 0;
}
int SetLogNoTimeStamp(int noTimeStamp)
{
    g_Log.NoTimeStamp = noTimeStamp ? 1 : 0;
    return 0;
}
int SetLogDatedName(int dated)
{
    g_Log.DatedName = dated ? 1 : 0;
    return 0;
}
int SetLogFileName(const VU_WCHAR* fileName)
{
    return CopySetting(g_Log.UserFileName, 256, VuFromApi(fileName));
}
int SetLogDirectory(const VU_WCHAR* directory)
{
    return CopySetting(g_Log.Directory, 1536, VuFromApi(directory));
}

// ---- Public wrappers ----

int LogWriteW(const VU_WCHAR* text)
{
    return LogWrite(VuFromApi(text));
}
int LogWriteText(const char* text)
{
    return LogWriteA(text);
}
int LogFormatW(const VU_WCHAR* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    LogWriteFormatV(VuFromApi(format), arguments);
    va_end(arguments);
    return -1;
}
int LogFormat(const char* format, ...)
{
    char buffer[2048];
    va_list arguments;
    va_start(arguments, format);
    FormatApiLine(buffer, format, arguments);
    va_end(arguments);
    return LogWriteA(buffer);
}
int LogIndentW()
{
    return LogIndent();
}
int LogUnindentW()
{
    return LogUnindent();
}
