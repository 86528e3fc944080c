// File operations on the data directory: creating it, and the resets.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "store/config.h"
#include "store/make_dirs.h"

bool config_ensure_data_dir(const Config& config) {
    return make_dirs(config.data_dir, 0700);
}

bool identity_file_remove(const Config& config) {
    if (config.identity_path.empty()) return false;
    struct stat st;
    if (lstat(config.identity_path.c_str(), &st) != 0) return true;
    return unlink(config.identity_path.c_str()) == 0;
}

// Removes `name` inside `dirfd` and, for a directory, everything below it.
// Entries are opened relative to their parent with O_NOFOLLOW, so a symbolic
// link inside the tree is removed itself and what it points at is untouched.
static bool remove_tree_at(int dirfd, const char* name) {
    struct stat st;
    // A missing entry, or a file where a parent directory should be, is
    // nothing to remove.
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;

    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (struct dirent* entry = readdir(dir)) {
        std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        if (!remove_tree_at(::dirfd(dir), child.c_str())) ok = false;
    }
    closedir(dir);
    if (!ok) return false;
    return unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

bool conversations_wipe(const Config& config) {
    const std::string path = conversations_dir(config);
    return remove_tree_at(AT_FDCWD, path.c_str());
}
