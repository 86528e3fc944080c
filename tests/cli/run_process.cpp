/*
 * Runs a program as a child process with standard input on /dev/null and standard output and error
 * caught in unlinked temporary files, which are read back once the child has been reaped.
 * run_process builds the argument vector, forks, and in the child applies the environment
 * overrides, working directory and optional user and group before exec; the parent decodes the
 * wait status into Process_Result. Temp_Dir makes a scratch directory and removes it with
 * everything in it. child_holding forks a child that takes something and sleeps until child_end
 * kills and reaps it.
 */
#include "run_process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The child wrote through the same open file, so the shared offset now sits at the end; rewinding
// first is what makes the read see the output. Reading stops at end of file or on an error.
static std::string slurp_fd(int fd) {
    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// The name is unlinked at once, so the file has no path and disappears when its last descriptor
// closes, while the open descriptor is still inherited by the child.
static int temp_fd() {
    char name[] = "/tmp/qel-test-out-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) unlink(name);
    return fd;
}

Process_Result run_process(const Process_Spec& spec) {
    Process_Result result;
    int out_fd = temp_fd();
    int err_fd = temp_fd();

    // argv_store owns the strings, so the char pointers in argv stay valid until execv; argv[0] is
    // the program path and the list ends with nullptr as execv requires.
    std::vector<std::string> argv_store;
    argv_store.push_back(spec.program);
    argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    // In the child: standard input reads /dev/null, so a program that waits for input sees end of
    // file at once and finds no terminal there.
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        for (const auto& [name, value] : spec.env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // Status 126 reports a failed directory or identity change and 127 a failed exec (execv
        // only returns on failure), matching shell conventions, so a test can tell these apart
        // from the program's own codes.
        if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
        // The group is set before the user, because once root is given up setgid would be refused.
        if (spec.uid != 0 && geteuid() == 0) {
            if (setgid(spec.gid) != 0 || setuid(spec.uid) != 0) _exit(126);
        }
        execv(spec.program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // If the child neither exited nor was killed by a signal, the defaults stay: status -1 and
    // signal 0.
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    // Read only after waitpid, so every write the child made is already in the files.
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    return result;
}

Process_Result run_process(const std::string& program, std::vector<std::string> args,
                           std::map<std::string, std::optional<std::string>> env) {
    Process_Spec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.env = std::move(env);
    return run_process(spec);
}

Temp_Dir::Temp_Dir() {
    char name[] = "/tmp/qel-test-XXXXXX";
    // mkdtemp replaces the X characters with a unique suffix; on failure path stays empty and the
    // destructor does nothing.
    if (mkdtemp(name) != nullptr) path = name;
}

static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
    // Make read-only directories left by a test removable again.
    struct stat st;
    if (lstat(p, &st) == 0 && S_ISDIR(st.st_mode)) chmod(p, 0700);
    return remove(p);
}

static int open_up(const char* p, const struct stat* st, int, struct FTW*) {
    if (S_ISDIR(st->st_mode)) chmod(p, 0700);
    return 0;
}

Temp_Dir::~Temp_Dir() {
    if (path.empty()) return;
    // Two passes: the first, top-down, makes each directory accessible before nftw descends into
    // it, so an unreadable directory left by a test does not stop the walk. The second uses
    // FTW_DEPTH so entries are removed before their directory. FTW_PHYS keeps symbolic links from
    // being followed, so a link is removed rather than what it names.
    nftw(path.c_str(), open_up, 16, FTW_PHYS);
    nftw(path.c_str(), remove_entry, 16, FTW_PHYS | FTW_DEPTH);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

pid_t child_holding(const std::function<bool()>& take) {
    int ready[2];
    // The pipe carries one byte from the child once take() has finished, so when this returns a
    // positive pid the child already holds what it took.
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        char ok = take() ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        // pause keeps the child alive, holding what it took, until child_end sends SIGKILL.
        pause();
        _exit(0);
    }
    // The parent closes its write end so that a child dying before it writes makes read return 0
    // instead of blocking; a zero byte or a short read means take failed, and that child is killed
    // and reaped before -1 is returned.
    close(ready[1]);
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1 || ok != 1) {
        if (child > 0) child_end(child);
        child = -1;
    }
    close(ready[0]);
    return child;
}

void child_end(pid_t child) {
    // SIGKILL cannot be caught, so pause always ends; waitpid then reaps the child so no zombie
    // remains.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
