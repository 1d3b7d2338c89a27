// VuFileLoad.cpp - whole files into memory.

#include "VuFile.h"
#include "VuChar.h"
#include "VuLog.h"
#include "VuMemory.h"

namespace
{
// Reads a whole file into one tagged block that passes to the caller only on success, while guard
// objects close the file and free the block on each early return.
class FileCloser
{
public:
    explicit FileCloser(FILEHANDLE file) : File(file) {}
    ~FileCloser() { FileClose(File); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    FILEHANDLE File;
};
} // namespace

int LoadFileToMemory(const char16_t* path, void** data, int64_t* size, int reportMissing)
{
    if (data == nullptr || size == nullptr)
        return -1;
    *data = nullptr;
    *size = 0;
    if (path == nullptr)
        return -1;
    // From here a failure leaves *data null and *size 0, as both were cleared first.
    FILEHANDLE file = FileOpen(path, 0, 1, 0);
    if (file == 0)
    {
        if (reportMissing)
            LogWriteFormat(u"File Open Error : %s", path);
        return -1;
    }
    FileCloser closer(file);
    int64_t total = -1;
    // The size is the position after seeking to the end; a failed seek leaves total at -1, which
    // the next test catches.
    if (FileSeek(file, 0, 2) == 0)
        total = FileTell(file);
    if (total < 0 || FileSeek(file, 0, 0) != 0)
        return LogWriteFormat(u"File Load : Read Error : %s", path);
    if (static_cast<uint64_t>(total) > VU_MAX_ALLOCATION_SIZE)
        return LogWriteFormat(u"File Load : Memory Alloc Error : %s", path);

    // An empty file still gets a block of its own, so a caller can free what it was given.
    TaggedBuffer<uint8_t> buffer(total > 0 ? static_cast<size_t>(total) : 1, __FILE__, __LINE__);
    if (!buffer)
        return LogWriteFormat(u"File Load : Memory Alloc Error : %s", path);
    // Asks for one element of total bytes, so a partial read does not count as success: 1000 bytes
    // must arrive as 1 element.
    if (total > 0 && FileRead(buffer.Get(), static_cast<size_t>(total), 1, file) != 1)
        return LogWriteFormat(u"File Load : Read Error : %s", path);
    *data = buffer.Release();
    *size = total;
    return 0;
}
