// VuArchiveSlots.cpp - the table of open archives: 4,096 slots, each an archive opened by its
// full name with a count of its users (open files, finds and lookups in progress).
//
// An archive is not closed when its last user goes: the next open below the same folder finds it
// still open. Idle archives are released at start-up, at shut-down and when the table is full.

#include "VuArchiveInternal.h"
#include "VuChar.h"
#include "VuFile.h"
#include "VuMemory.h"
#include "VuThread.h"

#include <cstring>

namespace
{
constexpr int KEY_STRING_BYTES = 256;

struct ARCHIVE_LAYER_STATE
{
    int Started;
    ARCHIVE_TABLE_SLOT* Slots[ARCHIVE_TABLE_SLOTS]; // null: free
    char KeyString[KEY_STRING_BYTES];
};
ARCHIVE_LAYER_STATE g_ArchiveLayer;

// Created on first use and kept for the process: the file layer may look into archives before
// the archive layer's start (tools, tests) and after its end.
LIB_CRITICAL_SECTION* ArchiveLock()
{
    static LIB_CRITICAL_SECTION* lock = []
    {
        static LIB_CRITICAL_SECTION section;
        CriticalSectionInit(&section);
        return &section;
    }();
    return lock;
}

ARCHIVE_TABLE_SLOT* SlotAt(int index)
{
    if (index < 0 || index >= ARCHIVE_TABLE_SLOTS)
        return nullptr;
    return g_ArchiveLayer.Slots[index];
}

// Call with the lock held. The number of archives closed.
int ReleaseIdleLocked()
{
    int closed = 0;
    for (ARCHIVE_TABLE_SLOT*& slot : g_ArchiveLayer.Slots)
    {
        if (slot == nullptr || slot->UseCount > 0)
            continue;
        CloseArchive(&slot->State);
        VU_FREE(slot);
        slot = nullptr;
        closed++;
    }
    return closed;
}

int FreeSlotLocked()
{
    for (int i = 0; i < ARCHIVE_TABLE_SLOTS; i++)
    {
        if (g_ArchiveLayer.Slots[i] == nullptr)
            return i;
    }
    return -1;
}

int ReleaseIdle()
{
    int closed;
    {
        CS_SCOPED_LOCK(ArchiveLock());
        closed = ReleaseIdleLocked();
    }
    // The file layer remembers the archive of its last lookup by index.
    if (closed > 0)
        ArchiveFileClearLookupCache();
    return closed;
}
} // namespace

int ArchiveInit()
{
    ArchiveLock();
    ReleaseIdle();
    g_ArchiveLayer.Started = 1;
    return 0;
}

int ArchiveEnd()
{
    ReleaseIdle();
    g_ArchiveLayer.Started = 0;
    return 0;
}

int OpenArchiveByName(const char16_t* fullName)
{
    if (fullName == nullptr || WideStrLength(fullName) >= ARCHIVE_TABLE_NAME_UNITS)
        return -1;
    bool released = false;
    int index;
    {
        CS_SCOPED_LOCK(ArchiveLock());
        for (int i = 0; i < ARCHIVE_TABLE_SLOTS; i++)
        {
            ARCHIVE_TABLE_SLOT* slot = g_ArchiveLayer.Slots[i];
            if (slot != nullptr && WideStrCompare(slot->Name, fullName) == 0)
            {
                slot->UseCount++;
                return i;
            }
        }
        index = FreeSlotLocked();
        if (index < 0)
        {
            released = ReleaseIdleLocked() > 0;
            index = FreeSlotLocked();
        }
        if (index >= 0)
        {
            ARCHIVE_TABLE_SLOT* slot =
                static_cast<ARCHIVE_TABLE_SLOT*>(VU_CALLOC(sizeof(ARCHIVE_TABLE_SLOT)));
            const char* key = g_ArchiveLayer.KeyString[0] != 0 ? g_ArchiveLayer.KeyString : nullptr;
            if (slot == nullptr || OpenArchiveFromFile(&slot->State, fullName, key) != 0)
            {
                VU_FREE(slot);
                index = -1;
            }
            else
            {
                WideStrCopy(slot->Name, fullName);
                slot->UseCount = 1;
                g_ArchiveLayer.Slots[index] = slot;
            }
        }
    }
    if (released)
        ArchiveFileClearLookupCache();
    return index;
}

int ArchiveReleaseUse(int index)
{
    CS_SCOPED_LOCK(ArchiveLock());
    ARCHIVE_TABLE_SLOT* slot = SlotAt(index);
    if (slot == nullptr)
        return -1;
    if (slot->UseCount > 0)
        slot->UseCount--;
    return 0;
}

int ReleaseIdleArchives()
{
    return ReleaseIdle();
}

ARC_STATE* GetArchiveState(int index)
{
    CS_SCOPED_LOCK(ArchiveLock());
    ARCHIVE_TABLE_SLOT* slot = SlotAt(index);
    return slot != nullptr ? &slot->State : nullptr;
}

int GetArchiveNameCodeSet(int index)
{
    CS_SCOPED_LOCK(ArchiveLock());
    ARCHIVE_TABLE_SLOT* slot = SlotAt(index);
    return slot != nullptr ? slot->State.NameCodeSet : -1;
}

int GetArchiveUseCount(int index)
{
    CS_SCOPED_LOCK(ArchiveLock());
    ARCHIVE_TABLE_SLOT* slot = SlotAt(index);
    return slot != nullptr ? slot->UseCount : -1;
}

int SetArchiveKeyString(const char* keyString)
{
    CS_SCOPED_LOCK(ArchiveLock());
    std::memset(g_ArchiveLayer.KeyString, 0, sizeof(g_ArchiveLayer.KeyString));
    if (keyString != nullptr)
        std::strncpy(g_ArchiveLayer.KeyString, keyString, sizeof(g_ArchiveLayer.KeyString) - 1);
    return 0;
}
