/*
 * Gives files a stamp from stat, reads a whole regular file under a byte limit, and moves or
 * copies a file aside under a name not yet taken. A stamp holds device, inode, size and both
 * change times, so a file renamed over the path or rewritten in place gets another one. Reading
 * checks the type and size on the open descriptor before it allocates anything.
 */
#include "store/file_read.h"

#include "store/file_write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

File_Stamp stamp_from(const struct stat& st) {
    File_Stamp s;
    s.valid = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

// "<path>.bad-<unix seconds>", with "-<n>" added while that name is taken.
bool free_aside_name(const std::string& path, std::string& out) {
    std::string base =
        path + std::string(FILE_ASIDE_MARK) + std::to_string(static_cast<long long>(time(nullptr)));
    out = base;
    struct stat st;
    // lstat, so even a dangling link takes a name; after the plain name and 1000 numbered ones are
    // taken it gives up.
    for (int i = 1; lstat(out.c_str(), &st) == 0; i++) {
        if (i > 1000) return false;
        out = base + "-" + std::to_string(i);
    }
    return true;
}

} // namespace

bool file_stamp_equal(const File_Stamp& a, const File_Stamp& b) {
    // An invalid stamp equals nothing, not even another invalid one.
    return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec &&
           a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
}

File_Stamp file_stamp_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return stamp_from(st);
}

File_Read_Status file_read_all(const std::string& path, std::string& out, std::size_t max_bytes) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return File_Read_Status::Missing;
        // A folder or a FIFO that may not be opened is named for what it is.
        const int error = errno;
        struct stat st;
        // So a non-regular file that could not be opened, for example for lack of permission,
        // reports EINVAL rather than the open's error.
        errno = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? EINVAL : error;
        return File_Read_Status::Failed;
    }
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        const int error = stated ? EINVAL : errno;
        close(fd);
        errno = error;
        return File_Read_Status::Failed;
    }
    // Refused on the size fstat gives, before any buffer is allocated.
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
        close(fd);
        return File_Read_Status::Too_Large;
    }
    // Read straight into the result; a file that grows meanwhile is read to its
    // end, but never past the limit.
    std::size_t length = 0;
    // One byte more than the file shows, so its end is seen without growing.
    std::size_t first = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 4096;
    // Example: a 10-byte file with no limit gets an 11-byte buffer; the first read gives 10, the
    // next 0, and the result is cut back to 10. A file that shows size 0 starts at 4097.
    if (first < max_bytes) first++;
    out.resize(std::min(first, max_bytes));
    for (;;) {
        if (length == out.size()) {
            if (length >= max_bytes) {
                // One byte more tells a file that grew past the limit.
                char extra;
                ssize_t n;
                do {
                    n = read(fd, &extra, 1);
                } while (n < 0 && errno == EINTR);
                // End of file right at the limit still counts as a whole read.
                if (n == 0) break;
                close(fd);
                out.clear();
                return n > 0 ? File_Read_Status::Too_Large : File_Read_Status::Failed;
            }
            // Doubles, but stops at the limit; comparing with half the limit first keeps length *
            // 2 from overflowing.
            out.resize(length > max_bytes / 2 ? max_bytes : length * 2);
        }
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

std::string file_error_text(int error) {
    if (error == EINVAL) return "not a regular file";
    return std::strerror(error);
}

bool file_set_aside(const std::string& path, std::string* aside) {
    std::string target;
    // The file leaves its path, so a later write there cannot touch it; aside is set only when the
    // rename worked.
    if (!free_aside_name(path, target) || rename(path.c_str(), target.c_str()) != 0) return false;
    if (aside != nullptr) *aside = target;
    return true;
}

bool file_keep_copy(const std::string& path, std::string_view bytes, std::string* aside) {
    std::string target;
    if (!free_aside_name(path, target)) return false;
    // The hard link keeps the file as it now stands on disk; the caller's bytes are written only
    // when linking fails.
    if (link(path.c_str(), target.c_str()) != 0 && !file_write_atomic(target, bytes, 0600))
        return false;
    if (aside != nullptr) *aside = target;
    return true;
}
