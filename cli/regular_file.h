// Opening the program's own files in the data directory (pid file, logs,
// lock) so that something else put at their path can neither be written
// through nor hang the program.
#pragma once

#include <string>
#include <sys/types.h>

// Never through a symbolic link, never waiting on a FIFO, and only a regular
// file; the descriptor is close-on-exec. -1 with errno set, EINVAL when
// something other than a regular file stands at the path (file_error_text
// says so to the user).
int regular_file_open(const std::string& path, int flags, mode_t mode = 0);
