/*
 * Creates a directory, symbolic link or FIFO at a path, and later checks, without following links,
 * that the same kind of file still stands there.
 */
#include "support/odd_file.h"

#include <sys/stat.h>
#include <unistd.h>

bool odd_file_make(const Odd_File& odd, const std::string& path, const std::string& target) {
    switch (odd.type) {
    case S_IFDIR: return mkdir(path.c_str(), 0755) == 0;
    case S_IFLNK: return symlink(target.c_str(), path.c_str()) == 0;
    case S_IFIFO: return mkfifo(path.c_str(), 0644) == 0;
    // Any other type creates nothing and reports failure.
    default: return false;
    }
}

bool odd_file_stays(const Odd_File& odd, const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == odd.type;
}
