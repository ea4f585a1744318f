#pragma once

// The clock of the benchmarks that time other programs: the harness and the
// programs it starts (FirstPaint, the page programs) read it alike.

#include <ctime>

// The monotonic clock in nanoseconds. Every process of a measurement reads
// the same clock, so a time taken in one can be subtracted from another's.
inline long long MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
