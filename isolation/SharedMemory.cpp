/*
 * Creates, maps and releases the memory both processes see, and wraps the futex calls and the
 * clock used to time waits on it. create() sizes a new memfd and stamps it with the magic number;
 * attach() accepts a descriptor only if its size and magic fit. The object then owns descriptor
 * and mapping as a pair, which reset() gives up together.
 */
#include "SharedMemory.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace tevalon::isolation
{
namespace
{
SharedBlock* mapBlock (int fd)
{
    void* mapped = ::mmap (nullptr, sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<SharedBlock*> (mapped);
}
} // namespace

SharedMemory SharedMemory::create()
{
    const int fd = (int) ::memfd_create ("tevalon-isolated-block", MFD_CLOEXEC);
    if (fd < 0)
        return {};
    // A new memfd is empty, and touching mapped pages beyond a file's end raises SIGBUS, so the
    // length is set before mapping.
    if (::ftruncate (fd, (off_t) sharedBytes) != 0)
    {
        ::close (fd);
        return {};
    }
    auto* block = mapBlock (fd);
    if (block == nullptr)
    {
        ::close (fd);
        return {};
    }
    // A new memfd reads as zeros, which every atomic of the block starts from.
    block->magic = layoutMagic;
    return {fd, block};
}

SharedMemory SharedMemory::attach (int descriptor)
{
    // The size the program gave it: a smaller file would fault on its last pages.
    const auto size = ::lseek (descriptor, 0, SEEK_END);
    // A failed lseek returns -1, which is below sharedBytes and so ends as a refusal too.
    auto* block = size >= (off_t) sharedBytes ? mapBlock (descriptor) : nullptr;
    // The descriptor is taken over even when refused: it is closed here, and the caller must not
    // close it again.
    if (block == nullptr || block->magic != layoutMagic)
    {
        if (block != nullptr)
            ::munmap (block, sharedBytes);
        ::close (descriptor);
        return {};
    }
    return {descriptor, block};
}

SharedMemory::SharedMemory (SharedMemory&& other) noexcept
    : fd (std::exchange (other.fd, -1)), block (std::exchange (other.block, nullptr))
{
}

SharedMemory& SharedMemory::operator= (SharedMemory&& other) noexcept
{
    if (this != &other)
    {
        // Lets go of the old pair first, or it would leak.
        reset();
        fd = std::exchange (other.fd, -1);
        block = std::exchange (other.block, nullptr);
    }
    return *this;
}

SharedMemory::~SharedMemory()
{
    reset();
}

void SharedMemory::reset() noexcept
{
    if (block != nullptr)
        ::munmap (block, sharedBytes);
    if (fd >= 0)
        ::close (fd);
    block = nullptr;
    fd = -1;
}

// The words live in memory shared between processes, so these are the shared (not the
// process-private) futex operations.
void wakeWaiters (std::atomic<std::uint32_t>& word) noexcept
{
    ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// The kernel compares the word and falls asleep as one step, so a change made just before the call
// is not slept through.
void waitWhileEqual (std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeoutNanoseconds) noexcept
{
    if (timeoutNanoseconds <= 0)
        return;
    timespec timeout{};
    // 1500000000 ns splits into 1 s and 500000000 ns, as tv_nsec must stay below one billion.
    timeout.tv_sec = (time_t) (timeoutNanoseconds / 1000000000);
    timeout.tv_nsec = (long) (timeoutNanoseconds % 1000000000);
    ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

std::int64_t monotonicNanoseconds() noexcept
{
    timespec now{};
    ::clock_gettime (CLOCK_MONOTONIC, &now);
    return (std::int64_t) now.tv_sec * 1000000000 + now.tv_nsec;
}
} // namespace tevalon::isolation
