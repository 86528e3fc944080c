// What the benchmarks that write files share: a fresh folder and the
// process's own count of bytes written.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

// A new folder in QEL_BENCH_DIR when set, else in /tmp; empty when none could be made.
inline std::string bench_dir() {
    const char* base = std::getenv("QEL_BENCH_DIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-bench-XXXXXX";
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

// Bytes this process has handed to write() so far.
inline int64_t bytes_written() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}
