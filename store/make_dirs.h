// Creating a directory together with its missing parents.
#pragma once

#include <string>
#include <sys/types.h>

// mkdir -p: the directory itself is created with `mode`, missing parents with
// 0700 (both before umask), so a private directory (the data directory) is
// never opened up by whatever made a folder below it first. Existing
// directories keep their mode. True when the directory exists afterwards;
// else errno says why the first folder that could not be made was not
// (ENOTDIR for something else in its place).
bool make_dirs(const std::string& path, mode_t mode = 0777);
