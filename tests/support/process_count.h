// How many processes the machine runs: what reading every process's descriptors costs grows
// with it.
#pragma once

// The processes in /proc now, every user's; 0 when it cannot be read.
int machine_processes();
