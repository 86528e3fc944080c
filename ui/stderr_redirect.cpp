#include "ui/stderr_redirect.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/term_output.h"

bool stderr_redirect_start(Stderr_Redirect& redirect, std::string_view log_path) {
    return stderr_redirect_start_plat(redirect, log_path);
}

void stderr_redirect_stop(Stderr_Redirect& redirect) {
    stderr_redirect_stop_plat(redirect);
}

// Creates every missing directory above the file; failures show up when the
// file is opened.
static void make_parent_dirs(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return;
    }
}

static void close_if_open(int fd) {
    if (fd >= 0) close(fd);
}

bool stderr_redirect_start_plat(Stderr_Redirect& redirect, std::string_view log_path) {
    redirect = Stderr_Redirect{};
    output_fd = 1;
    if (log_path.empty()) return false;
    const char* keep = std::getenv("QEL_KEEP_STDERR");
    if (keep && (std::strcmp(keep, "1") == 0 || std::strcmp(keep, "true") == 0)) return false;

    std::string path(log_path);
    make_parent_dirs(path);
    // Never through a link, never waiting on a FIFO, and only into a regular
    // file: anything else at the path leaves the streams where they are.
    int log = open(path.c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (log < 0) return false;
    struct stat st {};
    if (fstat(log, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(log, F_SETFL, O_WRONLY | O_APPEND) != 0) {
        close(log);
        return false;
    }
    int saved_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    int saved_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_out < 0 || saved_err < 0) {
        close_if_open(saved_out);
        close_if_open(saved_err);
        close(log);
        return false;
    }
    // What stdio still holds belongs where it was written before.
    std::fflush(nullptr);
    if (dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0) {
        dup2(saved_out, STDOUT_FILENO);
        dup2(saved_err, STDERR_FILENO);
        close(log);
        close(saved_out);
        close(saved_err);
        return false;
    }
    close(log);
    redirect.active = true;
    redirect.saved_stdout = saved_out;
    redirect.saved_stderr = saved_err;
    redirect.log_path = path;
    output_fd = saved_out;
    return true;
}

void stderr_redirect_stop_plat(Stderr_Redirect& redirect) {
    if (redirect.active) {
        // Output buffered while redirected goes to the log, not the terminal.
        std::fflush(nullptr);
        dup2(redirect.saved_stdout, STDOUT_FILENO);
        dup2(redirect.saved_stderr, STDERR_FILENO);
        close(redirect.saved_stdout);
        close(redirect.saved_stderr);
        redirect = Stderr_Redirect{};
    }
    output_fd = 1;
}
