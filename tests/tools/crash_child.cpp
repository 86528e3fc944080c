// Installs the crash reporter like both programs do, then fails in the way
// named by its argument: segv, overflow, assert, assert-empty; hook-segv and
// hook-assert register a crash hook first.
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "cli/check.h"
#include "cli/crash.h"

// Recursion that the optimiser cannot turn into a loop or drop.
static volatile bool keep_going = true;
static int overflow(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (keep_going) return overflow(depth + 1) + pad[0];
    return pad[0];
}

static void hook() {
    static const char text[] = "hook ran\n";
    if (write(STDERR_FILENO, text, sizeof text - 1) < 0) {}
}

int main(int argc, char** argv) {
    crash_install();
    assertion_hook_set(crash_assertion_hook);
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strncmp(mode, "hook-", 5) == 0) {
        crash_set_hook(hook);
        mode += 5;
    }
    if (std::strcmp(mode, "segv") == 0)
        raise(SIGSEGV);
    else if (std::strcmp(mode, "overflow") == 0)
        return overflow(0);
    else if (std::strcmp(mode, "assert") == 0)
        QEL_ASSERT(argc < 2, "peer table full");
    else if (std::strcmp(mode, "assert-empty") == 0)
        QEL_ASSERT(argc < 2, "");
    return 0;
}
