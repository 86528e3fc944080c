// An advisory lock on a directory, held while a file in it is read, merged and
// replaced, so that two processes on one data directory (the daemon and the
// client) take turns instead of writing over each other.
#pragma once

#include <string>

struct Dir_Lock {
    std::string path; // empty: nothing held
    Dir_Lock() = default;
    Dir_Lock(const Dir_Lock&) = delete;
    Dir_Lock& operator=(const Dir_Lock&) = delete;
    ~Dir_Lock();
};

// Takes the lock on `dir`, waiting a short while (2 s) for another process to
// finish. Taking it again in the same process nests. False when it could not
// be taken; callers then go on without it.
bool dir_lock_take(Dir_Lock& lock, const std::string& dir);
void dir_lock_release(Dir_Lock& lock);
