/*
 * Writes the files that processes under test read (a bus configuration and a clock file), reads
 * files whole, polls on other processes, fills a file system and mounts a tmpfs in a namespace of
 * this process's own.
 */
#include "support/test_env.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

void write_bus_config(const std::string& path, const std::string& bus_dir) {
    std::ofstream(path) << "[interfaces]\n  [[Local Bus]]\n    type = UnixBus\n"
                           "    enabled = yes\n    path = "
                        << bus_dir << "\n";
}

void write_test_clock(const std::string& path, int64_t seconds) {
    // The file holds nanoseconds, so 5 seconds is written as 5000000000. The '.new' file sits in
    // the same folder, so the rename replaces the old file in one step.
    std::ofstream(path + ".new") << seconds * 1'000'000'000 << "\n";
    std::filesystem::rename(path + ".new", path);
}

void write_stopped_test_clock(const std::string& path, int64_t ns) {
    // The '@' marks a fixed steady-clock reading rather than an offset.
    std::ofstream(path + ".new") << "@" << ns << "\n";
    std::filesystem::rename(path + ".new", path);
}

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that failed to open gives nothing to copy, so the result is empty.
    out << in.rdbuf();
    return out.str();
}

bool wait_until(const std::function<bool()>& ready, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // ready is checked before the deadline, so a condition that already holds succeeds even with
    // zero seconds; after that it is rechecked every 10 ms.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int fill_file_system(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return errno;
    const std::string block(4096, 'x');
    // Short writes keep the loop going; only a write that returns 0 or -1 ends it.
    while (write(fd, block.data(), block.size()) > 0) {}
    // errno is saved before close, which could change it.
    const int error = errno;
    close(fd);
    return error;
}

std::string mount_tmpfs(const std::string& dir, const std::string& size) {
    // Making every mount below / private keeps the tmpfs inside the new namespace instead of
    // spreading to the one this process left.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("no mount namespace: ") + std::strerror(errno);
    const std::string options = "size=" + size + ",mode=0700";
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return "";
}
