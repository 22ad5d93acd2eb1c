#pragma once

#include "IsolationProtocol.h"

#include <atomic>
#include <cstdint>

namespace tevalon::isolation
{
/** The shared block, mapped: the program makes it (a memfd it passes to each child it
    starts), the child maps the descriptor it was given. Unmapped and closed when it goes. */
class SharedMemory
{
public:
    /** A new, zeroed block; check isValid(). */
    static SharedMemory create();
    /** The block behind a descriptor the program passed (taken over: closed with this). */
    static SharedMemory attach (int descriptor);

    SharedMemory() = default;
    SharedMemory (SharedMemory&& other) noexcept;
    SharedMemory& operator= (SharedMemory&& other) noexcept;
    ~SharedMemory();

    bool isValid() const noexcept { return block != nullptr; }
    SharedBlock& get() const noexcept { return *block; }
    int descriptor() const noexcept { return fd; }

private:
    SharedMemory (int descriptor, SharedBlock* mapped) noexcept : fd (descriptor), block (mapped) {}
    void reset() noexcept;

    int fd = -1;
    SharedBlock* block = nullptr;
};

/** Wakes whoever waits on the word, in either process. */
void wakeWaiters (std::atomic<std::uint32_t>& word) noexcept;

/** Waits while the word holds `expected`, at most timeoutNanoseconds (a spurious or early
    return is possible: callers look at the word again). */
void waitWhileEqual (std::atomic<std::uint32_t>& word, std::uint32_t expected,
                     std::int64_t timeoutNanoseconds) noexcept;

/** A monotonic clock in nanoseconds (no system call on Linux: the vDSO answers). */
std::int64_t monotonicNanoseconds() noexcept;
} // namespace tevalon::isolation
