// Creating a directory together with its missing parents.
#pragma once

#include <string>

// mkdir -p with mode 0777 (before umask). True when the directory exists afterwards.
bool make_dirs(const std::string& path);
