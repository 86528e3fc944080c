#include "store/make_dirs.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool make_dirs(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    if (is_dir(path)) return true;
    int error = 0;
    for (std::size_t i = 1; i <= path.size(); i++) {
        if (i != path.size() && path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        if (mkdir(prefix.c_str(), i == path.size() ? mode : 0700) == 0) continue;
        // Something else in a folder's place leaves no room for one below it.
        const int failed = errno == EEXIST ? ENOTDIR : errno;
        // A parent that cannot be made may still exist (no right to write its
        // own parent); the first one really missing says why the rest are
        // missing ("No space left on device", not their "No such file").
        if (error == 0 && !is_dir(prefix)) error = failed;
    }
    if (is_dir(path)) return true;
    errno = error != 0 ? error : EIO;
    return false;
}
