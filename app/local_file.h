// Reading a file the user picked from disk: a regular file only, never
// through a symbolic link, and never more than the caller's limit.
#pragma once

#include <cstddef>
#include <string>

struct Local_File {
    bool ok = false;
    std::string bytes;
    // The file held no more than the limit: `bytes` is all of it.
    bool whole = false;
};

Local_File local_file_read(const std::string& path, std::size_t limit);
