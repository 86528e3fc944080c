// The programs' monotonic clock.
#pragma once

#include <cstdint>

// Monotonic nanoseconds. When QEL_TEST_CLOCK names a file, the decimal
// nanosecond count in it is added, so tests move a program's time by
// writing that file instead of waiting.
int64_t clock_now_ns();
