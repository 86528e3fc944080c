#include "cli/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int regular_file_open(const std::string& path, int flags, mode_t mode) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        // A link (ELOOP), a directory opened for writing (EISDIR), a FIFO
        // without a reader or a socket (ENXIO).
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO) errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}
