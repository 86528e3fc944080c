#include "store/file_read.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

File_Read_Status file_read_all(const std::string& path, std::string& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? File_Read_Status::Missing
                                                   : File_Read_Status::Failed;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return File_Read_Status::Failed;
    }
    // Read straight into the result; a file that grows meanwhile is read to its end.
    std::size_t length = 0;
    out.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
    for (;;) {
        if (length == out.size()) out.resize(out.size() * 2);
        ssize_t n = read(fd, out.data() + length, out.size() - length);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            out.clear();
            return File_Read_Status::Failed;
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    out.resize(length);
    close(fd);
    return File_Read_Status::Ok;
}

bool file_set_aside(const std::string& path) {
    std::string base = path + ".bad-" + std::to_string(static_cast<long long>(time(nullptr)));
    std::string target = base;
    struct stat st;
    for (int i = 1; lstat(target.c_str(), &st) == 0; i++) {
        if (i > 1000) return false;
        target = base + "-" + std::to_string(i);
    }
    return rename(path.c_str(), target.c_str()) == 0;
}
