// Crash reports, from a child process that installs the reporter and fails.
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

#include "cli/crash.h"
#include "run_process.h"

namespace {

#if defined(__x86_64__)
// The architecture name that the crash report prints after "arch:", chosen at compile time.
const char* const ARCH = "amd64";
#elif defined(__aarch64__)
const char* const ARCH = "arm64";
#else
const char* const ARCH = "unknown";
#endif

const std::string CHILD = std::string(QEL_TEST_BIN_DIR) + "/crash_child";

// The last two lines of every report, both the fatal signal report and the assertion report.
const std::string SIGNAL_TAIL =
    "hint: check librns.log under the data dir and re-run with QEL_KEEP_STDERR=1\n"
    "=== end crash ===\n";

// Builds the full fatal signal report; commit must already carry its quotes, e.g. signal 11 and
// "abc" give a version line reading qel-tui 0.3.1 ("abc").
std::string signal_report(int sig, const std::string& commit) {
    return "\n=== qel-tui fatal signal ===\nsignal: " + std::to_string(sig) +
           "\nversion: qel-tui 0.3.1 (" + commit + ")\n" + SIGNAL_TAIL;
}

// The quoted commit as the version line prints it.
std::string quoted_commit() {
    Process_Result r = run_process(QEL_TUI_BIN, {"--version"}, {});
    std::smatch m;
    // Captures the first quoted string that follows an opening parenthesis and ends before a
    // space, quotes included: from qel-tui 0.3.1 ("abc" "...") it yields "abc" with quotes. With
    // no match the empty result makes the report comparisons fail.
    std::regex re(R"RE(\((".*?") )RE");
    return std::regex_search(r.out, m, re) ? m[1].str() : "";
}

std::map<std::string, std::optional<std::string>> crash_env() {
    // COLORTERM is set but empty, and the report must still print it as (unset); the space in
    // QEL_RNS_CONFIG checks that values are printed as they are, unquoted.
    return {{"TERM", "xterm-256color"},
            {"COLORTERM", ""},
            {"QEL_UI", std::nullopt},
            {"QEL_RNS_CONFIG", "/tmp/rns config"}};
}

TEST(Crash, FatalSignalIsReportedAndEndsTheProcess) {
    // Both a plain fault and the overflow mode must end by SIGSEGV, whose number on Linux is 11,
    // with the same report.
    for (const char* mode : {"segv", "overflow"}) {
        Process_Result r = run_process(CHILD, {mode}, crash_env());
        EXPECT_EQ(r.signal, SIGSEGV) << mode;
        EXPECT_EQ(r.err, signal_report(11, quoted_commit())) << mode;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Crash, FailedAssertionReportsThenTraps) {
    struct {
        const char* mode;
        const char* what;
    } cases[] = {{"assert", "runtime assertion: peer table full\n"},
                 {"assert-empty", "runtime assertion\n"}};
    Process_Result version = run_process(QEL_TUI_BIN, {"--version"}, {});
    for (const auto& c : cases) {
        Process_Result r = run_process(CHILD, {c.mode}, crash_env());
        // The assertion report is followed by a trap; SIGILL (4 on Linux) ends the process, and
        // its own signal report closes the output.
        EXPECT_EQ(r.signal, SIGILL) << c.mode;
        // The source position is the check's file and line (and column).
        std::regex position(
            R"RE(\n=== qel-tui crash ===\n[^\n]*crash_child\.cpp\(\d+(:\d+)?\)\n)RE");
        EXPECT_TRUE(std::regex_search(r.err, position)) << r.err;
        // Everything after the first ")\n", the end of the position line, is compared exactly: the
        // message (or the bare kind when the message is empty), the real --version line, the four
        // environment values, os and arch, the tail, and then the SIGILL report.
        std::string after_position = r.err.substr(r.err.find(")\n") + 2);
        EXPECT_EQ(after_position, std::string(c.what) + "version: " + version.out +
                                      "TERM=xterm-256color\n"
                                      "COLORTERM=(unset)\n"
                                      "QEL_UI=(unset)\n"
                                      "QEL_RNS_CONFIG=/tmp/rns config\n"
                                      "os: Linux  arch: " +
                                      ARCH + "\n" + SIGNAL_TAIL + signal_report(4, quoted_commit()))
            << c.mode;
    }
}

TEST(Crash, HookRunsBeforeTheReport) {
    Process_Result segv = run_process(CHILD, {"hook-segv"}, crash_env());
    EXPECT_EQ(segv.signal, SIGSEGV);
    // The hook's output must come before the report's opening blank line.
    EXPECT_EQ(segv.err, "hook ran\n" + signal_report(11, quoted_commit()));
    // An assertion runs it before its own report and again for the trap.
    Process_Result assertion = run_process(CHILD, {"hook-assert"}, crash_env());
    EXPECT_EQ(assertion.signal, SIGILL);
    EXPECT_TRUE(assertion.err.starts_with("hook ran\n\n=== qel-tui crash ===\n")) << assertion.err;
    EXPECT_NE(assertion.err.find("hook ran\n\n=== qel-tui fatal signal ===\n"), std::string::npos);
}

} // namespace

// The position and kind lines of the assertion report, written in this process
// with standard error caught in a file.
TEST(Crash, AssertionReportPositionAndKindLines) {
    // A column of 0 prints no column: file(12) rather than file(12:7); an empty message prints the
    // kind alone, without a colon.
    struct {
        Source_Position where;
        const char* kind;
        const char* message;
        const char* lines;
    } cases[] = {
        {{"src/a.cpp", 12, 7},
         "runtime assertion",
         "bad",
         "src/a.cpp(12:7)\nruntime assertion: bad\n"},
        {{"src/a.cpp", 12, 0},
         "runtime assertion",
         "bad",
         "src/a.cpp(12)\nruntime assertion: bad\n"},
        {{"b.h", 1, 0}, "bounds check", "", "b.h(1)\nbounds check\n"},
    };
    Temp_Dir dir;
    for (const auto& c : cases) {
        const std::string path = dir.path + "/report";
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        // Standard error is pointed at the file for the one call and then restored from the saved
        // copy; the copy is closed only after restoring, so the test's own standard error
        // survives.
        int saved = dup(STDERR_FILENO);
        dup2(file, STDERR_FILENO);
        crash_write_assertion_report(c.kind, c.message, c.where);
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(file);
        const std::string report = read_file(path);
        // Only the head is compared, since the version line and what follows it depend on the
        // build and environment.
        const std::string head = "\n=== qel-tui crash ===\n" + std::string(c.lines) + "version: ";
        EXPECT_EQ(report.substr(0, head.size()), head) << c.lines;
    }
}
