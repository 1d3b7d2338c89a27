// VuFileHandle.cpp - the "File" handle type: a handle that owns an open file of the file
// functions or a memory image, and lets go of it when the handle is deleted.

#include "VuFile.h"
#include "VuHandle.h"
#include "VuMemory.h"

// Ties an open file or a block of memory to a handle, so that deleting the handle lets go of the
// resource. FileHandleTypeRegister gives the handle system the record size and the delete
// callback. Each Add function then fills a new record and marks its kind. The delete callback and
// the Get functions go by that kind, so a handle made for a file is refused where memory is asked
// for, and the reverse.
struct FILE_HANDLE_RECORD
{
    HANDLE_HEADER Header;
    int Kind; // FILE_HANDLE_KIND_*
    FILE_HANDLE_RELEASE Release;
    void* ReleaseArgument;
    FILEHANDLE File;
    // Nonzero makes the record the owner of Data, which is then freed with VU_FREE, so the block
    // must come from the matching allocator.
    int FreeData;
    void* Data;
    uint64_t Size;
};

namespace
{
int DeleteFileHandleRecord(HANDLE_HEADER* header)
{
    // The cast relies on Header being the first member of the record.
    FILE_HANDLE_RECORD* record = reinterpret_cast<FILE_HANDLE_RECORD*>(header);
    if (record->Kind == FILE_HANDLE_KIND_FILE)
    {
        if (record->File != 0)
            FileClose(record->File);
        record->File = 0;
    }
    else if (record->Kind == FILE_HANDLE_KIND_MEMORY && record->Data != nullptr)
    {
        // The callback runs before the block is freed, so it can still use the data.
        if (record->Release != nullptr)
            record->Release(record->ReleaseArgument);
        if (record->FreeData)
            VU_FREE(record->Data);
        record->Data = nullptr;
        record->Release = nullptr;
    }
    return 0;
}

FILE_HANDLE_RECORD* NewRecord(int* handle)
{
    *handle = AddHandle(HANDLE_TYPE_FILE, 0, -1);
    if (*handle < 0)
        return nullptr;
    return HandleGet<FILE_HANDLE_RECORD>(HANDLE_TYPE_FILE, *handle);
}
} // namespace

int FileHandleTypeRegister()
{
    return RegisterStandardHandleType(HANDLE_TYPE_FILE, sizeof(FILE_HANDLE_RECORD), nullptr,
                                      DeleteFileHandleRecord);
}

int FileHandleTypeUnregister()
{
    return UnregisterHandleType(HANDLE_TYPE_FILE);
}

// On failure the file stays open and still belongs to the caller.
int AddFileHandleForFile(FILEHANDLE file)
{
    if (file == 0)
        return -1;
    int handle;
    FILE_HANDLE_RECORD* record = NewRecord(&handle);
    if (record == nullptr)
        return -1;
    record->Kind = FILE_HANDLE_KIND_FILE;
    record->File = file;
    return handle;
}

// On -1 nothing was taken over: the callback does not run and the data is not freed.
int AddFileHandleForMemory(void* data, uint64_t size, int freeData, FILE_HANDLE_RELEASE release,
                           void* argument)
{
    int handle;
    FILE_HANDLE_RECORD* record = NewRecord(&handle);
    if (record == nullptr)
        return -1;
    record->Kind = FILE_HANDLE_KIND_MEMORY;
    record->Data = data;
    record->Size = size;
    record->FreeData = freeData;
    record->Release = release;
    record->ReleaseArgument = argument;
    return handle;
}

int GetFileHandleFile(int handle, FILEHANDLE* file)
{
    FILE_HANDLE_RECORD* record = HandleGetReady<FILE_HANDLE_RECORD>(HANDLE_TYPE_FILE, handle);
    if (record == nullptr || record->Kind != FILE_HANDLE_KIND_FILE)
        return -1;
    *file = record->File;
    return 0;
}

// The pointer is only lent, and the record still lets go of the block when the handle is deleted.
int GetFileHandleMemory(int handle, void** data, uint64_t* size)
{
    FILE_HANDLE_RECORD* record = HandleGetReady<FILE_HANDLE_RECORD>(HANDLE_TYPE_FILE, handle);
    if (record == nullptr || record->Kind != FILE_HANDLE_KIND_MEMORY)
        return -1;
    *data = record->Data;
    *size = record->Size;
    return 0;
}
