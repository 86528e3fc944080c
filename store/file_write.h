// The one way data files are written: whole, through a temporary file in the
// same directory that is renamed over the target, so a failed write never
// leaves a half-written file behind.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

enum class File_Mode_Policy {
    // The file gets `mode` (before umask), also when it replaces another.
    Use_Given,
    // For files the user owns and may arrange (configuration files): a
    // replaced file keeps its permission bits, and when the path is a
    // symbolic link to a file, that file is replaced and the link stays.
    // A new file gets `mode`.
    Keep_Existing,
};

// Writes `bytes` to "<path>.tmp" (created exclusively, never through a
// symbolic link), then renames it over `path`. On failure the temporary file
// is removed, `path` is left as it was and errno says why.
bool file_write_atomic(const std::string& path, std::string_view bytes, mode_t mode,
                       File_Mode_Policy policy = File_Mode_Policy::Use_Given);
