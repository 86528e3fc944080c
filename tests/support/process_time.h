// How a process of the test spends the machine, from /proc: its CPU time, and its own time: the
// clock less what its main thread waited for a CPU while it could run (the kernel's run delay).
// A loaded machine stretches the clock but not a program's own time, so a bound on the latter holds
// however busy the machine is.
#pragma once

#include <sys/types.h>

struct Process_Time {
    bool read = false;
    double cpu = 0; // user and system seconds, all its threads'
    double own = 0; // seconds: the steady clock less the run delay, when read
};

Process_Time process_time(pid_t pid);
// Waits, without reaping it, until the child has ended or `seconds` pass; its time then, read while
// it is a zombie so that the figures are its last (its own time gains the few milliseconds until
// the test sees it), or read=false when it still runs.
Process_Time process_time_at_end(pid_t pid, int seconds);
