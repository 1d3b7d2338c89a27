// VuSoftImage.cpp - the "SoftImage" handle type: handles that each own one RAW_IMAGE.

#include "VuHandle.h"
#include "VuMemImg.h"

#include <cstring>

namespace
{
// Keeps decoded images behind integer handles. SoftImageStart registers the record size and a
// delete callback; until then SoftImageAdd fails and SoftImageDeleteAll and SoftImageEnd do
// nothing. SoftImageAdd moves the caller's image into a new record, and SoftImageGet lends a
// pointer into that record, not a copy.
struct SOFT_IMAGE
{
    // Must stay the first member: the delete callback gets a HANDLE_HEADER pointer and casts it to
    // the whole record.
    HANDLE_HEADER Header;
    RAW_IMAGE Image;
};

int DeleteSoftImageRecord(HANDLE_HEADER* record)
{
    ReleaseRawImage(&reinterpret_cast<SOFT_IMAGE*>(record)->Image);
    return 0;
}

bool Registered()
{
    const HANDLE_TYPE* table = GetHandleType(HANDLE_TYPE_SOFT_IMAGE);
    return table != nullptr && table->SetUp != 0;
}
} // namespace

int SoftImageStart()
{
    if (Registered())
        return 0;
    return RegisterStandardHandleType(HANDLE_TYPE_SOFT_IMAGE, sizeof(SOFT_IMAGE), nullptr,
                                      DeleteSoftImageRecord);
}

int SoftImageDeleteAll()
{
    if (!Registered())
        return 0;
    return DeleteAllHandles(HANDLE_TYPE_SOFT_IMAGE, nullptr);
}

int SoftImageEnd()
{
    if (!Registered())
        return 0;
    return UnregisterHandleType(HANDLE_TYPE_SOFT_IMAGE);
}

int SoftImageAdd(RAW_IMAGE* image)
{
    if (image == nullptr || !Registered())
        return -1;
    const int handle = AddHandle(HANDLE_TYPE_SOFT_IMAGE, 0, -1);
    if (handle < 0)
        return -1;
    SOFT_IMAGE* record = HandleGet<SOFT_IMAGE>(HANDLE_TYPE_SOFT_IMAGE, handle);
    if (record == nullptr)
        return -1;
    record->Image = *image;
    // The record now owns the pixels, so the caller's copy is cleared to leave one owner. A failed
    // call returns earlier, with the image still the caller's.
    std::memset(image, 0, sizeof(*image));
    return handle;
}

RAW_IMAGE* SoftImageGet(int handle)
{
    SOFT_IMAGE* record = HandleGetReady<SOFT_IMAGE>(HANDLE_TYPE_SOFT_IMAGE, handle);
    return record != nullptr ? &record->Image : nullptr;
}

int SoftImageDelete(int handle)
{
    if (HandleGet<SOFT_IMAGE>(HANDLE_TYPE_SOFT_IMAGE, handle) == nullptr)
        return -1;
    return DeleteHandle(handle);
}
