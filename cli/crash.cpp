/*
 * Writes crash reports to standard error with raw writes, for fatal signals and for failed
 * assertions. crash_install registers the alternate stack before the handlers, so SA_ONSTACK has a
 * stack from the first signal. On a fatal signal, crash_on_signal runs the hook set by
 * crash_set_hook, writes the signal number, version and hint, then restores the default action and
 * raises the signal again. An assertion runs the same hook and writes position, kind, message,
 * version, four environment variables, OS and architecture. It then traps, so the signal path
 * reports a second time and runs the hook again.
 */
#include "cli/crash.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "build_info.h"
#include "cli/constants.h"
#include "cli/version.h"

// One raw write per piece; a failed or short write is ignored, since there is
// nothing left to report it to.
static void crash_write(const char* text, std::size_t length) {
    if (write(STDERR_FILENO, text, length) < 0) {}
}

static void crash_write(std::string_view text) {
    crash_write(text.data(), text.size());
}

static void crash_write_cstr(const char* text) {
    crash_write(text, std::strlen(text));
}

// Decimal digits into a caller's buffer; safe inside a signal handler.
static std::size_t format_unsigned(char* buf, std::size_t size, unsigned long value) {
    // Digits come out least significant first and are reversed into buf: 139 fills tmp with "931"
    // and buf with "139". The do-while runs at least once, so 0 gives "0". 24 bytes hold every
    // digit of any unsigned long.
    char tmp[24];
    std::size_t n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < sizeof tmp);
    // When buf is smaller than the number, the leading digits are kept: 12345 into size 3 gives
    // "123".
    std::size_t len = n < size ? n : size;
    for (std::size_t i = 0; i < len; i++) buf[i] = tmp[n - 1 - i];
    return len;
}

// Both report paths end here, so every report closes with the same end marker.
static void crash_write_hint_text() {
    crash_write_cstr(
        "hint: check librns.log under the data dir and re-run with QEL_KEEP_STDERR=1\n");
    crash_write_cstr("=== end crash ===\n");
}

// Read from the signal handler; being lock-free, the load takes no lock that the interrupted code
// might already hold.
static std::atomic<Crash_Hook> crash_hook{nullptr};
static_assert(std::atomic<Crash_Hook>::is_always_lock_free, "read inside a signal handler");

void crash_set_hook(Crash_Hook hook) {
    crash_hook.store(hook);
}

static void crash_run_hook() {
    // A null hook, the starting value, means nothing runs.
    if (Crash_Hook hook = crash_hook.load()) hook();
}

void crash_on_signal(int signal_number) {
    crash_run_hook();
    // A signal number is only a few digits, so its digits and the newline fit here.
    char buf[24];
    crash_write_cstr("\n=== qel-tui fatal signal ===\n");
    crash_write_cstr("signal: ");
    std::size_t n = format_unsigned(buf, sizeof buf, static_cast<unsigned long>(signal_number));
    buf[n++] = '\n';
    crash_write(buf, n);
    crash_write_cstr("version: ");
    crash_write_cstr(APP_NAME);
    crash_write_cstr(" ");
    crash_write_cstr(APP_VERSION);
    crash_write_cstr(" (");
    crash_write_cstr(BUILD_COMMIT);
    crash_write_cstr(")\n");
    crash_write_hint_text();
    // Back to the default action, so the raised signal ends the process as if unhandled instead of
    // coming back into this handler.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The stack the handler runs on when the fault was the main stack running out.
alignas(16) static char crash_stack[64 * 1024];

void crash_install_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = crash_on_signal;
    sigemptyset(&action.sa_mask);
    // Only the delivered signal is blocked while the handler runs, since the mask is empty and
    // SA_NODEFER is not set.
    action.sa_flags = SA_ONSTACK;
    for (int sig : {SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS}) sigaction(sig, &action, nullptr);
}

void crash_install() {
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = crash_stack;
    stack.ss_size = sizeof crash_stack;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
    crash_install_handlers();
}

void crash_write_env_line(std::string_view name, const char* value) {
    std::string line(name);
    line += '=';
    // A null value and an empty value both print "(unset)".
    line += (value != nullptr && value[0] != '\0') ? value : "(unset)";
    line += '\n';
    crash_write(line);
}

static const char* arch_name() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "386";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    return "ppc64le";
#elif defined(__s390x__)
    return "s390x";
#else
    return "unknown";
#endif
}

void crash_write_assertion_report(std::string_view kind, std::string_view message,
                                  const Source_Position& where) {
    crash_write_cstr("\n=== qel-tui crash ===\n");

    std::string pos(where.file);
    pos += '(';
    pos += std::to_string(where.line);
    if (where.column != 0) pos += ':' + std::to_string(where.column);
    pos += ")\n";
    crash_write(pos);

    std::string what(kind);
    if (!message.empty()) {
        what += ": ";
        what += message;
    }
    what += '\n';
    crash_write(what);

    crash_write("version: " + version_long() + "\n");
    for (const char* name : {"TERM", "COLORTERM", "QEL_UI", "QEL_RNS_CONFIG"})
        crash_write_env_line(name, std::getenv(name));

    struct utsname uts;
    // When uname fails, "Linux" is written.
    std::string os = uname(&uts) == 0 ? uts.sysname : "Linux";
    crash_write("os: " + os + "  arch: " + arch_name() + "\n");
}

void crash_write_hint() {
    crash_write_hint_text();
}

void crash_assertion_hook(std::string_view kind, std::string_view message,
                          const Source_Position& where) {
    // The trap below comes back through crash_on_signal, which runs the hook again, so the hook
    // must tolerate being called twice.
    crash_run_hook();
    crash_write_assertion_report(kind, message, where);
    crash_write_hint();
    // The trap is reported once more as a fatal signal (SIGILL).
#if defined(__x86_64__) || defined(__i386__)
    __builtin_trap();
#else
    // Raising SIGILL directly gives the same reported signal on every architecture. The trap after
    // it keeps this [[noreturn]] function from returning should raise come back.
    raise(SIGILL);
    __builtin_trap();
#endif
}

void crash_noop() {}
