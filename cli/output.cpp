/*
 * Writes whole texts to descriptors with a retrying loop. The standard-stream wrappers record only
 * the first failure in file-scope state, which output_failure and exit_code_after_output read
 * later to turn lost output into a failing exit status.
 */
#include "cli/output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "cli/constants.h"

namespace {

// The first failed write to a standard stream: its descriptor and errno.
int failed_fd = -1;
int failed_errno = 0;

// Only the first failure is kept, so a later one, such as the stderr line reporting it, does not
// replace the stream that failed first.
bool write_standard(int fd, std::string_view text) {
    if (write_fd(fd, text)) return true;
    if (failed_fd < 0) {
        failed_fd = fd;
        failed_errno = errno;
    }
    return false;
}

} // namespace

bool write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        // An interrupted call wrote nothing, so the same remaining slice is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write of zero bytes would otherwise loop for ever; setting EIO gives callers an errno
        // to report.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool write_stdout(std::string_view text) {
    return write_standard(STDOUT_FILENO, text);
}

bool write_stderr(std::string_view text) {
    return write_standard(STDERR_FILENO, text);
}

bool output_failed() {
    return failed_fd >= 0;
}

std::string output_failure() {
    if (failed_fd < 0) return "";
    return std::string(failed_fd == STDOUT_FILENO ? "standard output: " : "standard error: ") +
           std::strerror(failed_errno);
}

int exit_code_after_output(int code, std::string_view program) {
    if (!output_failed()) return code;
    write_stderr(std::string(program) + ": cannot write " + output_failure() + "\n");
    return EXIT_FAILURE;
}

void standard_streams_hold() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Skips open descriptors, and any whose check fails for a reason other than EBADF.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below it are open.
        const int null_fd = open("/dev/null", O_RDONLY);
        // When open fails, fd stays closed; when it already landed on fd, nothing more is needed.
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

void ignore_broken_pipes() {
    signal(SIGPIPE, SIG_IGN);
}
