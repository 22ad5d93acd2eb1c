/*
 * Replaces glibc's malloc family for the whole program with versions that note the call and pass
 * it on to glibc's own __libc_ functions. The switch and the count are thread-local: constructing
 * an AllocationCounter zeroes and starts them on its thread, and stop() must run on that same
 * thread to read the right count. In address and thread sanitizer builds the replacements are
 * compiled out, so the count stays 0.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <malloc.h>

// The sanitizers own malloc in their builds: there the counter counts nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TEVALON_COUNTS_ALLOCATIONS 0
#else
#define TEVALON_COUNTS_ALLOCATIONS 1
#endif

namespace
{
// Shared by all counters on one thread, so a second counter constructed while the first still
// counts resets the first one's count.
thread_local bool countingAllocations = false;
thread_local long allocationCount = 0;

void noteAllocation() noexcept
{
    if (countingAllocations)
        ++allocationCount;
}
} // namespace

#if TEVALON_COUNTS_ALLOCATIONS
// glibc lets a program replace these; every operator new goes through malloc.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);

    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // Counts one per call, even when the block shrinks or stays in place. free is not replaced, so
    // releases are not counted.
    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }
}
#endif

namespace tevalon::test
{
AllocationCounter::AllocationCounter()
{
    allocationCount = 0;
    countingAllocations = true;
}

AllocationCounter::~AllocationCounter()
{
    stop();
}

long AllocationCounter::stop()
{
    countingAllocations = false;
    return allocationCount;
}
} // namespace tevalon::test
