// VuModel.cpp - the model handle types. Their records hold only the common header for now.

#include "VuModel.h"
#include "VuHandle.h"

namespace
{
// Registers the two handle types once and removes them again; the flag makes repeated start or end
// calls harmless and is set only when both registrations succeeded.
int g_ModelTypesRegistered = 0;
}

int ModelStart()
{
    if (g_ModelTypesRegistered)
        return 0;
    if (RegisterHandleType(HANDLE_TYPE_MODEL_BASE, sizeof(HANDLE_HEADER), 32768, nullptr, nullptr,
                           u"ModelBase") < 0)
        return -1;
    if (RegisterHandleType(HANDLE_TYPE_MODEL, sizeof(HANDLE_HEADER), 32768, nullptr, nullptr, u"Model") < 0)
    {
        // Undoes the first registration, so a failed start leaves neither type behind and can be
        // tried again.
        UnregisterHandleType(HANDLE_TYPE_MODEL_BASE);
        return -1;
    }
    g_ModelTypesRegistered = 1;
    return 0;
}

int ModelEnd()
{
    if (!g_ModelTypesRegistered)
        return 0;
    // Handles go before their types are unregistered.
    DeleteAllHandles(HANDLE_TYPE_MODEL, nullptr);
    DeleteAllHandles(HANDLE_TYPE_MODEL_BASE, nullptr);
    UnregisterHandleType(HANDLE_TYPE_MODEL);
    UnregisterHandleType(HANDLE_TYPE_MODEL_BASE);
    g_ModelTypesRegistered = 0;
    return 0;
}
