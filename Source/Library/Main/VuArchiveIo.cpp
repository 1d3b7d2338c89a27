// VuArchiveIo.cpp - how streamed archives reach their file: by default the operating-system
// file set of the file access layer (synchronous, uncached; files opened for background reads
// get a reading thread there).

#include "VuArchiveInternal.h"
#include "VuFile.h"

namespace
{
uintptr_t DefaultOpen(const char16_t* path, int async)
{
    return OsFileOpen(path, 0, 1, async);
}
int DefaultClose(uintptr_t file)
{
    return OsFileClose(file);
}
int64_t DefaultSize(uintptr_t file)
{
    return OsFileSize(file);
}
int DefaultSeek(uintptr_t file, uint64_t position)
{
    if (position > static_cast<uint64_t>(INT64_MAX))
        return -1;
    return OsFileSeek(file, static_cast<int64_t>(position), 0);
}
int64_t DefaultRead(uintptr_t file, void* buffer, uint64_t bytes)
{
    if (bytes == 0)
        return 0;
    return OsFileRead(buffer, 1, static_cast<size_t>(bytes), file);
}
int DefaultIdleCheck(uintptr_t file)
{
    return OsFileIdleCheck(file);
}

ARC_FILE_IO g_ArchiveIo = {DefaultOpen, DefaultClose, DefaultSize,
                           DefaultSeek, DefaultRead,  DefaultIdleCheck};
} // namespace

const ARC_FILE_IO g_ArchiveDefaultIo = {DefaultOpen, DefaultClose, DefaultSize,
                                        DefaultSeek, DefaultRead,  DefaultIdleCheck};

void ArchiveSetFileIo(const ARC_FILE_IO* io)
{
    g_ArchiveIo = io != nullptr ? *io : g_ArchiveDefaultIo;
}

const ARC_FILE_IO* ArchiveGetFileIo()
{
    return &g_ArchiveIo;
}
