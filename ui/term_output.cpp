/*
 * Every terminal byte goes through fd_write_all, which loops until everything is written. It waits
 * on a full non-blocking descriptor in 100 ms polls and gives up after STALL_LIMIT_MS with no
 * progress.
 */
#include "ui/term_output.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

std::atomic<int> output_fd{1};

// How long a terminal may take nothing before a write gives up.
constexpr int STALL_LIMIT_MS = 5000;

bool fd_write_all(int fd, const char* data, std::size_t length) {
    int stalled_ms = 0;
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<std::size_t>(n);
            // Any progress resets the stall count, so only 5 s in a row without a byte accepted
            // fails.
            stalled_ms = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            constexpr int step_ms = 100;
            struct pollfd p = {fd, POLLOUT, 0};
            int ready = poll(&p, 1, step_ms);
            if (ready < 0 && errno != EINTR) return false;
            // Only timeouts add up; a poll woken by readiness or EINTR retries the write without
            // counting.
            if (ready == 0) stalled_ms += step_ms;
            if (stalled_ms >= STALL_LIMIT_MS) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool output_write(std::string_view bytes) {
    return fd_write_all(output_fd.load(), bytes.data(), bytes.size());
}
