// Stands in for the desktop's opener in the install benchmark: it notes the
// moment it runs (CLOCK_MONOTONIC, nanoseconds) on descriptor 9, which the
// benchmark holds open, and ends.

#include <cstdint>
#include <ctime>
#include <unistd.h>

int main()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t stamp = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    return ::write(9, &stamp, sizeof stamp) == sizeof stamp ? 0 : 1;
}
