#include "app/local_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Local_File local_file_read(const std::string& path, std::size_t limit) {
    Local_File result;
    // O_NONBLOCK: a FIFO put in the folder must not hang the client.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return result;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return result;
    }
    std::string& bytes = result.bytes;
    bytes.reserve(std::min<std::size_t>(limit, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0))));
    char chunk[65536];
    bool failed = false;
    while (bytes.size() < limit) {
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    result.whole = !failed;
    if (!failed && bytes.size() == limit) {
        // One byte more tells a file of exactly the limit from a longer one.
        char extra;
        ssize_t n;
        do n = read(fd, &extra, 1);
        while (n < 0 && errno == EINTR);
        result.whole = n == 0;
    }
    close(fd);
    result.ok = !failed;
    return result;
}
