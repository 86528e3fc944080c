#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "cli/clock.h"

namespace {

// The offset written in the test clock file; 0 when there is none or it does
// not hold a plain decimal number.
int64_t test_clock_offset_ns() {
    const char* path = std::getenv("QEL_TEST_CLOCK");
    if (path == nullptr || *path == '\0') return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    int64_t value = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (text[i] == '\n') break;
        if (text[i] < '0' || text[i] > '9') return 0;
        if (value > (INT64_MAX - 9) / 10) return 0;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

int64_t clock_now_ns() {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    return now + test_clock_offset_ns();
}
