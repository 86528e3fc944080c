// Reading a whole file, telling "not there" apart from "there but unreadable".
#pragma once

#include <string>

enum class File_Read_Status {
    Ok,
    Missing, // nothing at the path
    Failed,  // something is there but could not be read (permission, I/O, not a file)
};

File_Read_Status file_read_all(const std::string& path, std::string& out);

// Renames a file that could not be decoded to "<path>.bad-<unix seconds>" (with a
// counter added when that name is taken), so that it is kept before anything is
// written in its place. False when the rename failed.
bool file_set_aside(const std::string& path);
