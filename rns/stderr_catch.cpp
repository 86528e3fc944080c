#include "rns/stderr_catch.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The end of what was written that is kept: more than one line of a reason.
constexpr std::size_t KEPT_MAX = 4096;

void pass_on(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string last_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const std::size_t start = text.find_last_of('\n');
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

} // namespace

std::string stderr_catch(const std::function<void()>& call) {
    // A file in memory, not a pipe: a library that writes much would fill a
    // pipe that nobody reads until the call returns.
    const int caught = memfd_create("librns-stderr", MFD_CLOEXEC);
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    std::fflush(stderr);
    if (caught < 0 || saved < 0 || dup2(caught, STDERR_FILENO) < 0) {
        if (caught >= 0) close(caught);
        if (saved >= 0) close(saved);
        call();
        return "";
    }
    call();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    // All of it is passed on; only its end is kept, for the last line.
    std::string text;
    char chunk[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(caught, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += n;
        pass_on(STDERR_FILENO, {chunk, static_cast<std::size_t>(n)});
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > KEPT_MAX) text.erase(0, text.size() - KEPT_MAX);
    }
    close(caught);
    return last_line(text);
}
