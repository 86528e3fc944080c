// The programs' monotonic clock.
#pragma once

#include <cstdint>

// Monotonic nanoseconds. When QEL_TEST_CLOCK names a file, the decimal
// nanosecond count in it is added, so tests move a program's time by
// writing that file instead of waiting. A count led by "@" is the reading
// itself: the clock then stands still between the test's writes, however
// slowly the machine runs.
int64_t clock_now_ns();
