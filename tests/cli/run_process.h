// Runs a program as a child process and collects what it wrote and how it
// ended.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct Process_Result {
    std::string out;
    std::string err;
    // The exit status, or -1 when a signal ended the process.
    int status = -1;
    // The signal that ended the process, or 0.
    int signal = 0;
};

struct Process_Spec {
    std::string program;
    std::vector<std::string> args;
    // Variables to set (a value) or unset (nullopt); the rest is inherited.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;
    // Run as this user and group when the test runs as root (0: unchanged).
    unsigned uid = 0;
    unsigned gid = 0;
};

Process_Result run_process(const Process_Spec& spec);
Process_Result run_process(const std::string& program, std::vector<std::string> args,
                           std::map<std::string, std::optional<std::string>> env);

// A fresh temporary directory, removed with everything in it on destruction.
struct Temp_Dir {
    std::string path;
    Temp_Dir();
    ~Temp_Dir();
    Temp_Dir(const Temp_Dir&) = delete;
    Temp_Dir& operator=(const Temp_Dir&) = delete;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// A forked child that runs `take` (say, taking a lock) and then waits until it
// is killed, as a running program holds what it took; -1 when `take` failed.
pid_t child_holding(const std::function<bool()>& take);
// Kills and reaps such a child.
void child_end(pid_t child);
