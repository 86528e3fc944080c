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
        // A parent that cannot be made may still exist; the last check decides.
        if (mkdir(prefix.c_str(), i == path.size() ? mode : 0700) != 0 && errno != EEXIST)
            error = errno;
    }
    if (is_dir(path)) return true;
    // Why the last folder could not be made (a full disk), not the check's "not there".
    if (error != 0) errno = error;
    return false;
}
