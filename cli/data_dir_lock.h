// Marks a data directory as in use by a running client or daemon, so that a
// reset from another process cannot delete files that they will write back.
#pragma once

#include <string>
#include <sys/types.h>

// Clients and daemons share the directory ("<data dir>/qel-tui.lock", a read
// lock held until the process ends); a reset wants it alone (a write lock).
// These are record locks: closing any descriptor of the lock file drops
// them, so nothing else in the process opens it.
std::string data_dir_lock_path(const std::string& data_dir);

// False when the lock could not be taken, with the reason ("not a regular
// file" when something else stands at its path) in `problem`.
bool data_dir_lock_shared(const std::string& data_dir, std::string* problem = nullptr);

struct Data_Dir_Lock {
    bool taken = false;
    // The process that holds the directory when it was not taken.
    pid_t holder = 0;
    // When not taken and no process holds it: why the lock could not be used.
    std::string problem;
};

// Takes the directory for a reset, held until the process ends. A missing
// data directory counts as taken: no client runs there. A lock file that
// cannot be used (something other than a regular file at its path) is not.
Data_Dir_Lock data_dir_lock_exclusive(const std::string& data_dir);

// Which of the programs a holder of the lock is: "qel-listen" for a listener
// on a client's directory, else "qel-tui".
std::string data_dir_holder_program(pid_t holder);
