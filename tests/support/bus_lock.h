// Another program of the user holding a bus directory's lock, as the user's own tools can:
// `flock BUSDIR sleep 300`, the same with its `sleep` stopped, a program spinning with the lock
// until told to let go, `flock BUSDIR COMMAND` whose command works 0.1 s of CPU time and sleeps
// 0.9 s in turns for 15 s, a shell under `flock BUSDIR` looping on `sleep 0.5` or `sleep 0.3`
// (each `sleep` a new holder), or one that left `sleep 300` holding it and ended, as `flock` did
// after it (the kernel names no living taker then).
#pragma once

#include <string>
#include <sys/types.h>

enum class Bus_Lock_Holder {
    Sleeps,
    Stopped_Child,
    Spins,
    Works_In_Turns,
    Loops_On_Sleep_0_5,
    Loops_On_Sleep_0_3,
    Left_A_Sleeper,
};

struct Bus_Lock {
    pid_t pid = -1;  // the holder, leading a process group of its own
    int let_go = -1; // a spinner's: see bus_lock_let_go
    Bus_Lock() = default;
    // Ends the holder and any process it started.
    ~Bus_Lock();
    Bus_Lock(const Bus_Lock&) = delete;
    Bus_Lock& operator=(const Bus_Lock&) = delete;
};

// Makes the bus directory when it is missing (closed to others, as a bus must be) and returns once
// the holder holds its lock (with its `sleep` stopped for Stopped_Child, and `flock` ended and
// reaped for Left_A_Sleeper); false when it did not within 20 s.
bool bus_lock_take(Bus_Lock& lock, const std::string& bus_dir, Bus_Lock_Holder how);
// A spinner spins on for `seconds` from now, then lets go.
void bus_lock_let_go(Bus_Lock& lock, int seconds);
// A readable name of the holder, for test names.
const char* bus_lock_holder_name(Bus_Lock_Holder how);
