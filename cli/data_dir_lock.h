// Marks a data directory as in use by a running client or daemon, so that a
// reset from another process cannot delete files that they will write back.
#pragma once

#include <string>
#include <sys/types.h>

// Clients and daemons share the directory ("<data dir>/qel-tui.lock", a read
// lock held until the process ends); a reset wants it alone (a write lock).
// These are record locks: closing any descriptor of the lock file drops
// them, so nothing else in the process opens it.
bool data_dir_lock_shared(const std::string& data_dir);

struct Data_Dir_Lock {
    bool taken = false;
    // The process that holds the directory when it was not taken.
    pid_t holder = 0;
};

// Takes the directory for a reset, held until the process ends. A directory
// or lock file that cannot be opened counts as taken: no client runs there.
Data_Dir_Lock data_dir_lock_exclusive(const std::string& data_dir);
