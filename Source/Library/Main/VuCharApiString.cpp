// VuCharApiString.cpp - conversion of the 8-bit string arguments of public functions.

#include "VuChar.h"
#include "VuLog.h"
#include "VuMemory.h"

ApiStringToWide::ApiStringToWide(const char* text, const char* file, int line)
{
    if (text == nullptr)
        return;
    int apiSet = GetApiCodeSet();
    // Units of the argument plus a margin; a 4-byte unit may become a surrogate pair.
    int64_t units = static_cast<int64_t>(CsStrLength(apiSet, text)) + API_STRING_MARGIN_UNITS;
    int64_t bytes =
        units * static_cast<int64_t>(sizeof(char16_t)) * (GetCodeSetUnitSize(apiSet) == 4 ? 2 : 1);
    char16_t* buffer = Stack;
    if (bytes > API_STRING_STACK_BYTES)
    {
        if (bytes > static_cast<int64_t>(VU_MAX_ALLOCATION_SIZE))
        {
            AllocationFailed = true;
            LogWrite(u"文字列が長すぎます in ApiStringToWide\n");
            return;
        }
        Heap = static_cast<char16_t*>(AllocTagged(static_cast<size_t>(bytes), file, line));
        if (Heap == nullptr)
        {
            AllocationFailed = true;
            return;
        }
        buffer = Heap;
    }
    if (ConvertString(text, apiSet, buffer, static_cast<int>(bytes), GetInternalCodeSet()) <= 0)
        buffer[0] = 0;
    Text = buffer;
}

ApiStringToWide::~ApiStringToWide()
{
    if (Heap != nullptr)
        FreeTagged(Heap);
}
