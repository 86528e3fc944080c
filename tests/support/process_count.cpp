/*
 * Counts the /proc entries whose names start with a digit from 1 to 9, which are the process
 * directories.
 */
#include "support/process_count.h"

#include <dirent.h>

int machine_processes() {
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int count = 0;
    while (const dirent* entry = readdir(proc))
        count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
    closedir(proc);
    return count;
}
