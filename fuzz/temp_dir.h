// A private folder for targets whose reader takes a path: made once per process
// (in memory when /dev/shm is there, so the writers' fsync costs nothing) and
// removed with what is left in it when the process ends normally.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

inline const std::string& fuzz_temp_dir() {
    // Plain arrays: the exit handler runs after static strings are destroyed.
    static char in_memory[] = "/dev/shm/qel-fuzz-XXXXXX";
    static char on_disk[] = "/tmp/qel-fuzz-XXXXXX";
    static const char* made = nullptr;
    static const std::string dir = [] {
        made = mkdtemp(in_memory);
        if (made == nullptr) made = mkdtemp(on_disk);
        if (made == nullptr) abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return std::string(made);
    }();
    return dir;
}

// Replaces the file with the bytes; aborts when it cannot.
inline void fuzz_write_file(const std::string& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) abort();
}
