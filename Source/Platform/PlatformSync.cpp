// PlatformSync.cpp - critical sections (a recursive pthread mutex kept inside the record) and the
// interlocked operations.

#include "Win32Kernel.h"

#include <atomic>
#include <new>
#include <pthread.h>

// Builds critical sections on a recursive pthread mutex constructed inside the caller's record,
// and the interlocked calls on sequentially consistent atomic operations over plain LONGs. A
// section must be initialised before it is entered, and deleted when no thread holds it. Beside
// the mutex the record carries an owner id and a depth, which entering and leaving update while
// the mutex is held, so that a leave from a thread that is not the owner can be told apart.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Storage),
              "the host mutex must fit the record");
static_assert(alignof(pthread_mutex_t) <= 16, "the record aligns its storage to 16 bytes");

namespace
{
pthread_mutex_t* MutexOf(LPCRITICAL_SECTION section)
{
    return std::launder(reinterpret_cast<pthread_mutex_t*>(section->Storage));
}

// The owner is read by other threads (LeaveCriticalSection's check), so it is kept atomically.
std::atomic_ref<DWORD> OwnerOf(LPCRITICAL_SECTION section)
{
    return std::atomic_ref<DWORD>(section->OwningThread);
}

// Runs with the mutex already held, so the depth needs no atomic: one thread at a time changes it.
void NoteEntered(LPCRITICAL_SECTION section)
{
    OwnerOf(section).store(GetCurrentThreadId(), std::memory_order_relaxed);
    section->RecursionCount++;
}

// Adds in unsigned arithmetic, where overflow wraps instead of being undefined: 2147483647 plus 1
// gives -2147483648, the same value the atomic stored.
LONG Wrapped(LONG value, int delta)
{
    return static_cast<LONG>(static_cast<ULONG>(value) + static_cast<ULONG>(delta));
}
} // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t* mutex = new (section->Storage) pthread_mutex_t;
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    section->RecursionCount = 0;
    section->OwningThread = 0;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_lock(MutexOf(section));
    NoteEntered(section);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (pthread_mutex_trylock(MutexOf(section)) != 0)
        return FALSE;
    NoteEntered(section);
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    // Leaving a section the thread does not hold would break the lock for its owner: ignore it.
    if (OwnerOf(section).load(std::memory_order_relaxed) != GetCurrentThreadId() ||
        section->RecursionCount <= 0)
        return;
    // The owner is cleared at the outermost leave and before the unlock; done afterwards, the
    // store could wipe the id of the thread that entered next.
    if (--section->RecursionCount == 0)
        OwnerOf(section).store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(MutexOf(section));
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_destroy(MutexOf(section));
    section->RecursionCount = 0;
    section->OwningThread = 0;
}

LONG WINAPI InterlockedIncrement(volatile LONG* value)
{
    return Wrapped(std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_add(1), 1);
}

LONG WINAPI InterlockedDecrement(volatile LONG* value)
{
    return Wrapped(std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_sub(1), -1);
}

LONG WINAPI InterlockedExchange(volatile LONG* target, LONG value)
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).exchange(value);
}

LONG WINAPI InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand)
{
    // On failure this writes the value it found into comparand; on success comparand already
    // equals the old value. Returning it therefore gives the previous value either way.
    std::atomic_ref<LONG>(*const_cast<LONG*>(target)).compare_exchange_strong(comparand, exchange);
    return comparand;
}
