#pragma once

namespace tevalon::test
{
/** Counts every heap allocation the constructing thread makes until stop(): the runner's
    malloc family is replaced by one that counts (glibc allows that; every operator new goes
    through it). Not available in sanitizer builds, whose runtime owns malloc. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    /** Stops counting; the allocations since construction. */
    long stop();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};
} // namespace tevalon::test
