// Programs under test as child processes: started with a chosen
// environment, their output collected while they run.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct Child {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string out;
    std::string err;
};

struct Child_Result {
    std::string out;
    std::string err;
    // The exit status, or -1 when a signal ended the process.
    int status = -1;
    // The signal that ended the process, or 0.
    int signal = 0;
};

// Starts the program with the inherited environment plus `env`; standard
// input is /dev/null, standard output and error are pipes. When the tests run
// as root, a non-zero `user` runs it as that user and the group of that number.
Child child_start(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, unsigned user = 0);
// Starts the program as a user's shell would with `redirect` after it (">&-",
// "2>&-", "<&-", ">/dev/full"), from the folder `cwd` (the test's own when
// empty); otherwise as child_start.
Child child_start_shell(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::string& redirect, const std::string& cwd = "");
// Collects output until standard output holds `text`, the pipes close or
// `seconds` pass; true when the text was seen.
bool child_wait_output(Child& child, std::string_view text, int seconds);
// The same for standard error.
bool child_wait_error(Child& child, std::string_view text, int seconds);
// Collects the rest of the output and waits for the end; a child still
// running after `seconds` is killed.
Child_Result child_finish(Child& child, int seconds);
bool child_running(const Child& child);
// Reaps a detached daemon that a subreaper adopts: its pid can show up
// before the process that forked it has gone, so it is not yet ours to wait
// on. The raw wait status, or -1 when it did not end within `seconds`.
int child_reap_adopted(pid_t pid, int seconds);
// The processes whose parent is this one, zombies and those a subreaper
// adopted included.
std::set<pid_t> child_pids();
