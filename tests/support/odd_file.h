// Something other than a regular file where a program keeps one of its own
// files: what a careless or hostile hand can leave at such a path.
#pragma once

#include <string>
#include <sys/stat.h>

struct Odd_File {
    const char* name;
    // S_IFDIR, S_IFLNK or S_IFIFO.
    mode_t type;
};

inline constexpr Odd_File ODD_FILES[] = {
    {"directory", S_IFDIR},
    {"symbolic link", S_IFLNK},
    {"FIFO", S_IFIFO},
};

// Makes it at `path`; a link names `target` (which the caller makes, so that
// it can see that nothing wrote through the link).
bool odd_file_make(const Odd_File& odd, const std::string& path, const std::string& target);
// It still stands at `path`, of its kind.
bool odd_file_stays(const Odd_File& odd, const std::string& path);
