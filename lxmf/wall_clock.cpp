/*
 * Reads the system clock and turns its nanoseconds since the epoch into fractional seconds.
 */
#include "lxmf/wall_clock.h"

#include <chrono>

double wall_clock_seconds() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return static_cast<double>(ns) / 1e9;
}
