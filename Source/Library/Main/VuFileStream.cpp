// VuFileStream.cpp - the stream operations over the current file functions. The stream's data
// is the file handle itself.

#include "VuFile.h"

namespace
{
// Lets code that works on a STREAM read files opened with FileOpen. OpenFileStream copies the
// operation table into the stream and stores the handle in its data pointer; each operation casts
// that pointer back and forwards the call, so it must never be dereferenced as an address.
FILEHANDLE HandleOf(void* data)
{
    return reinterpret_cast<FILEHANDLE>(data);
}

int64_t StreamFileTell(void* data)
{
    return FileTell(HandleOf(data));
}

int StreamFileSeek(void* data, int64_t offset, int origin)
{
    return FileSeek(HandleOf(data), offset, origin);
}

size_t StreamFileRead(void* buffer, size_t elementSize, size_t count, void* data)
{
    int64_t read = FileRead(buffer, elementSize, count, HandleOf(data));
    // A negative result would become a huge size_t, so a failed read is reported as 0 elements.
    return read > 0 ? static_cast<size_t>(read) : 0;
}

int StreamFileEof(void* data)
{
    return FileEof(HandleOf(data));
}

int StreamFileIdleCheck(void* data)
{
    return FileIdleCheck(HandleOf(data));
}

int StreamFileClose(void* data)
{
    return FileClose(HandleOf(data));
}

const STREAM_OPS g_FileStreamOps = {StreamFileTell, StreamFileSeek,      StreamFileRead,
                                    StreamFileEof,  StreamFileIdleCheck, StreamFileClose};
} // namespace

const STREAM_OPS* GetFileStreamOps()
{
    return &g_FileStreamOps;
}

int OpenFileStream(STREAM* stream, const char16_t* path)
{
    FILEHANDLE file = FileOpen(path, 0, 1, 0);
    // A failed open resets the stream, so no earlier operations or handle stay in it.
    if (file == 0)
    {
        *stream = {};
        return -1;
    }
    stream->Ops = g_FileStreamOps;
    stream->Data = reinterpret_cast<void*>(file);
    return 0;
}
