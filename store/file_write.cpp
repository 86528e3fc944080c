#include "store/file_write.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file a symbolic link at `path` leads to, when it is a regular file.
static std::string link_target(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string target = real;
    free(real);
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
    return target;
}

bool file_write_atomic(const std::string& given_path, std::string_view bytes, mode_t mode,
                       File_Mode_Policy policy) {
    if (given_path.empty()) return false;

    std::string path = given_path;
    bool keep_mode = false;
    mode_t kept = 0;
    if (policy == File_Mode_Policy::Keep_Existing) {
        path = link_target(given_path);
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            keep_mode = true;
            kept = st.st_mode & 07777;
            mode = kept;
        }
    }

    // O_EXCL|O_NOFOLLOW: never write through something already standing at
    // the temporary name. One left by an interrupted write (or a link planted
    // there) is unlinked, which removes the entry itself, and the create is
    // tried once more.
    const std::string tmp = path + ".tmp";
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(tmp.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST && unlink(tmp.c_str()) == 0) fd = open(tmp.c_str(), flags, mode);
    if (fd < 0) return false;

    bool ok = write_all(fd, bytes);
    // A kept mode must survive the umask that open applied.
    if (ok && keep_mode) ok = fchmod(fd, kept) == 0;
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        // errno keeps why the write failed, for the caller to say.
        const int error = errno;
        unlink(tmp.c_str());
        errno = error;
    }
    return ok;
}
