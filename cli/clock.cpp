#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "cli/clock.h"

namespace {

struct Test_Clock {
    int64_t value = 0;
    bool stopped = false; // the value is the reading itself
};

// What the test clock file says: an offset, or with a leading "@" a stopped
// reading. No offset when there is no file or it holds anything else.
Test_Clock test_clock_read() {
    const char* path = std::getenv("QEL_TEST_CLOCK");
    if (path == nullptr || *path == '\0') return {};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return {};
    Test_Clock clock;
    ssize_t i = 0;
    if (text[0] == '@') {
        clock.stopped = true;
        i = 1;
    }
    const ssize_t first_digit = i;
    for (; i < n; ++i) {
        if (text[i] == '\n') break;
        if (text[i] < '0' || text[i] > '9') return {};
        if (clock.value > (INT64_MAX - 9) / 10) return {};
        clock.value = clock.value * 10 + (text[i] - '0');
    }
    if (i == first_digit) return {};
    return clock;
}

} // namespace

int64_t clock_now_ns() {
    const Test_Clock test = test_clock_read();
    if (test.stopped) return test.value;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    return now + test.value;
}
