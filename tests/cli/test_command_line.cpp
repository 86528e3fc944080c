// The command line of both programs, run as real processes.
#include <gtest/gtest.h>
#include <regex>

#include "run_process.h"
#include "support/child_process.h"

namespace {

// The exact standard output qel-tui must give for help and after any rejected line, compared byte
// for byte including the final blank line, so a change to the program's usage text needs the same
// change here.
const char* const CLIENT_USAGE = R"TEXT(qel-tui 0.3.1 - terminal LXMF / NomadNet client

Usage:
  qel-tui [options]

Options:
  -h, --help                 show this help
  -v, -V, --version          show version
  -d, --daemon               run in background (no TUI, POSIX)
      --paths                print resolved config paths and exit
      --config PATH          app config file (default ~/.config/qel-tui/config)
      --data-dir PATH        data directory (default ~/.config/qel-tui)
  -c, --rns-config PATH      Reticulum config file
      --reset-config         rewrite app config with defaults
      --reset-conversations  delete stored conversations
      --reset-identity       delete local identity (regenerated on next start)
      --reset                reset config and conversations (not identity)

Daemon:
  Writes pid to data_dir/qel-tui.pid and logs to data_dir/daemon.log.
  Stop with kill $(cat ~/.config/qel-tui/qel-tui.pid) or SIGTERM.

Environment:
  QEL_RNS_CONFIG            override Reticulum config path
  QEL_UI                   force UI color mode (full/256/compat/dumb)
  NO_COLOR                 disable color
  HOME                     used to resolve ~/.config/qel-tui

Files:
  ~/.config/qel-tui/config
  ~/.config/qel-tui/identity
  ~/.config/qel-tui/conversations/
  ~/.config/qel-tui/pages/
  ~/.config/qel-tui/librns.log

)TEXT";

// The listener's usage differs from the client's: no -d or daemon and files sections, and it has
// -t/--timeout and --server.
const char* const LISTEN_USAGE = R"TEXT(qel-listen 0.3.1 - listen for LXMF / NomadNet announces

Usage:
  qel-listen [options]

Options:
  -h, --help                 show this help
  -v, -V, --version          show version
      --paths                print resolved config paths and exit
  -t, --timeout SECONDS      listen duration (default 30, 0 = run forever with --server)
      --server               serve pages and files as a nomadnetwork.node
  -c, --rns-config PATH      Reticulum config file
      --config PATH          app config file
      --data-dir PATH        data directory
      --reset-config         rewrite app config with defaults
      --reset-conversations  delete stored conversations
      --reset-identity       delete local identity (regenerated on next start)
      --reset                reset config and conversations (not identity)

Environment:
  QEL_RNS_CONFIG           override Reticulum config path

)TEXT";

// Must match the whole version output: name and version, a quoted lowercase-hex commit or the word
// unknown, a quoted UTC time to the minute, and one newline. regex_match needs the full string to
// match, so any extra line fails.
const std::regex
    VERSION_LINE(R"RE(qel-tui 0\.3\.1 \("([0-9a-f]+|unknown)" "\d{4}-\d\d-\d\dT\d\d:\d\dZ"\)\n)RE");

// How a case checks standard output: Empty must be empty, Usage must equal the program's usage
// text, Version must match VERSION_LINE, and Text must equal out_text.
enum class Out { Empty, Usage, Version, Text };

// One command line: listener picks qel-listen over qel-tui, then the arguments, the expected exit
// status, the kind of standard output and the exact standard error.
struct Case {
    const char* name;
    bool listener;
    std::vector<std::string> args;
    int status;
    Out out;
    std::string err;
    // Read only when out is Out::Text.
    std::string out_text = "";
};

// Words are taken left to right, and the results depend on that order. After "--config" the next
// word is its path even when it is "--paths". An unknown word rejects the line even after "-h".
// "--deamon" is taken by the client as its daemon flag but refused by the listener. The timeout
// overflow value is one past the largest signed 64-bit integer.
const Case CASES[] = {
    // Help and version, under both rule sets.
    {"client_h", false, {"-h"}, 0, Out::Usage, ""},
    {"client_help", false, {"--help"}, 0, Out::Usage, ""},
    {"listen_help", true, {"--help"}, 0, Out::Usage, ""},
    {"client_v", false, {"-v"}, 0, Out::Version, ""},
    {"client_V", false, {"-V"}, 0, Out::Version, ""},
    {"listen_version", true, {"--version"}, 0, Out::Version, ""},
    {"help_wins_over_version", false, {"--version", "--help"}, 0, Out::Usage, ""},
    {"help_then_reset_only_helps", false, {"--help", "--reset"}, 0, Out::Usage, ""},
    {"daemon_flag_then_help", false, {"--deamon", "-h"}, 0, Out::Usage, ""},
    // No one-shot command: the client's main mode starts (making its data
    // directory) and finds no terminal on standard input.
    {"client_no_args", false, {}, 1, Out::Text, "qel-tui: failed to start UI\n"},
    {"config_takes_next_word",
     false,
     {"--config", "--paths"},
     1,
     Out::Text,
     "qel-tui: failed to start UI\n"},
    // The listener's accepted lines start its listening mode; tests/listen
    // runs them on a bus of their own.
    {"listen_accepts_resets", true, {"--reset-identity"}, 0, Out::Text, "", "identity reset\n"},
    // Rejected lines: reason on stderr, usage on stdout, status 2.
    {"later_word_rejects_help",
     false,
     {"-h", "--bogus"},
     2,
     Out::Usage,
     "qel-tui: unknown option --bogus\n"},
    {"case_matters", false, {"-H"}, 2, Out::Usage, "qel-tui: unknown option -H\n"},
    {"no_equals_form",
     false,
     {"--config=x"},
     2,
     Out::Usage,
     "qel-tui: unknown option --config=x\n"},
    {"no_bundling", false, {"-hv"}, 2, Out::Usage, "qel-tui: unknown option -hv\n"},
    {"no_end_marker", false, {"--"}, 2, Out::Usage, "qel-tui: unknown option --\n"},
    {"empty_word", false, {""}, 2, Out::Usage, "qel-tui: unknown option \n"},
    {"config_needs_path", false, {"--config"}, 2, Out::Usage, "qel-tui: --config needs a path\n"},
    {"data_dir_needs_path",
     false,
     {"--paths", "--data-dir"},
     2,
     Out::Usage,
     "qel-tui: --data-dir needs a path\n"},
    {"c_needs_path", false, {"-c"}, 2, Out::Usage, "qel-tui: -c/--rns-config needs a path\n"},
    {"rns_config_needs_path",
     true,
     {"--rns-config"},
     2,
     Out::Usage,
     "qel-listen: -c/--rns-config needs a path\n"},
    {"client_has_no_timeout", false, {"-t", "5"}, 2, Out::Usage, "qel-tui: unknown option -t\n"},
    {"client_has_no_server",
     false,
     {"--server"},
     2,
     Out::Usage,
     "qel-tui: unknown option --server\n"},
    {"listen_has_no_daemon",
     true,
     {"-d"},
     2,
     Out::Usage,
     "qel-listen: -d/--daemon is for qel-tui only\n"},
    {"listen_has_no_deamon",
     true,
     {"--deamon"},
     2,
     Out::Usage,
     "qel-listen: -d/--daemon is for qel-tui only\n"},
    {"listen_unknown", true, {"--bogus"}, 2, Out::Usage, "qel-listen: unknown option --bogus\n"},
    {"timeout_needs_value",
     true,
     {"-t"},
     2,
     Out::Usage,
     "qel-listen: -t/--timeout needs seconds\n"},
    {"timeout_negative", true, {"-t", "-1"}, 2, Out::Usage, "qel-listen: bad -t/--timeout value\n"},
    {"timeout_empty", true, {"-t", ""}, 2, Out::Usage, "qel-listen: bad -t/--timeout value\n"},
    {"timeout_suffix", true, {"-t", "30s"}, 2, Out::Usage, "qel-listen: bad -t/--timeout value\n"},
    {"timeout_no_digit",
     true,
     {"-t", "0x_"},
     2,
     Out::Usage,
     "qel-listen: bad -t/--timeout value\n"},
    {"timeout_overflow",
     true,
     {"-t", "9223372036854775808"},
     2,
     Out::Usage,
     "qel-listen: bad -t/--timeout value\n"},
    {"rejected_word_stops_before_reset",
     false,
     {"--reset-identity", "--nope", "--paths"},
     2,
     Out::Usage,
     "qel-tui: unknown option --nope\n"},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Command_Line : public ::testing::TestWithParam<Case> {};

TEST_P(Command_Line, StatusAndOutput) {
    const Case& c = GetParam();
    Temp_Dir home;
    Process_Spec spec;
    spec.program = c.listener ? QEL_LISTEN_BIN : QEL_TUI_BIN;
    spec.args = c.args;
    // HOME is the temporary directory, so default paths under ~/.config/qel-tui land inside it;
    // QEL_RNS_CONFIG is unset, so a value inherited from the test's own environment cannot change
    // paths or output.
    spec.env = {{"HOME", home.path}, {"QEL_RNS_CONFIG", std::nullopt}};
    // Relative paths on the line (a config named "--paths") land in the
    // temporary home, not in the build tree.
    spec.cwd = home.path;
    Process_Result r = run_process(spec);
    // A signal means a crash, and status then stays at -1 and fails too.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    switch (c.out) {
    case Out::Empty: EXPECT_EQ(r.out, ""); break;
    case Out::Usage: EXPECT_EQ(r.out, c.listener ? LISTEN_USAGE : CLIENT_USAGE); break;
    case Out::Version: EXPECT_TRUE(std::regex_match(r.out, VERSION_LINE)) << r.out; break;
    case Out::Text: EXPECT_EQ(r.out, c.out_text); break;
    }
    // Only the listed resets may touch the data directory; nothing here makes one.
    if (c.out != Out::Text) {
        EXPECT_FALSE(exists(home.path + "/.config"))
            << "a rejected or informational line wrote files";
    }
}

// Each test is named after Case::name, so a failure reads as
// Table/Command_Line.StatusAndOutput/no_bundling rather than a parameter index.
INSTANTIATE_TEST_SUITE_P(Table, Command_Line, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The listener takes the resets, so its usage text names them.
TEST(Listener_Usage, NamesTheResetsItTakes) {
    const Process_Result r = run_process(QEL_LISTEN_BIN, {"--help"}, {});
    // Each reset must start an option line (a newline, then six spaces) and be followed by a
    // space, so "--reset " cannot be satisfied by the text of "--reset-config".
    EXPECT_EQ(r.status, 0);
    for (const char* reset :
         {"--reset-config ", "--reset-conversations ", "--reset-identity ", "--reset "})
        EXPECT_NE(r.out.find(std::string("\n      ") + reset), std::string::npos) << reset;
}

// A one-shot command whose output cannot be written (a full disk, a closed
// stream) failed: status 1, and standard error says why.
struct Lost_Output {
    const char* name;
    bool listener;
    std::vector<std::string> args;
    // Shell redirection syntax for standard output: ">/dev/full" makes each write fail with
    // ENOSPC, and ">&-" closes the stream so writes fail with EBADF.
    const char* redirect;
    // The error text the program must append to its "cannot write standard output" message.
    const char* reason;
};

// The strerror texts for ENOSPC and EBADF, expected verbatim in the program's message.
const char* const FULL = "No space left on device";
const char* const CLOSED = "Bad file descriptor";

// Each one-shot command (version, help, paths and resets, for both programs) must notice a failed
// write instead of exiting 0.
const Lost_Output LOST_OUTPUTS[] = {
    {"tui_version", false, {"--version"}, ">/dev/full", FULL},
    {"tui_help", false, {"--help"}, ">/dev/full", FULL},
    {"tui_paths", false, {"--paths"}, ">/dev/full", FULL},
    {"tui_resets", false, {"--reset", "--reset-identity"}, ">/dev/full", FULL},
    {"tui_version_closed", false, {"-v"}, ">&-", CLOSED},
    {"listen_version", true, {"--version"}, ">/dev/full", FULL},
    {"listen_help", true, {"--help"}, ">/dev/full", FULL},
    {"listen_paths", true, {"--paths"}, ">/dev/full", FULL},
    {"listen_reset_config", true, {"--reset-config"}, ">/dev/full", FULL},
    {"listen_reset_conversations_closed", true, {"--reset-conversations"}, ">&-", CLOSED},
};

void PrintTo(const Lost_Output& c, std::ostream* os) {
    *os << c.name;
}

class One_Shot_Output : public ::testing::TestWithParam<Lost_Output> {};

TEST_P(One_Shot_Output, NotWrittenExitsWithOne) {
    const Lost_Output& c = GetParam();
    Temp_Dir home;
    // QEL_RNS_CONFIG points inside the temporary home, so paths and resets never read or touch a
    // real Reticulum config.
    Child run = child_start_shell(c.listener ? QEL_LISTEN_BIN : QEL_TUI_BIN, c.args,
                                  {{"HOME", home.path}, {"QEL_RNS_CONFIG", home.path + "/rns"}},
                                  c.redirect, home.path);
    const Child_Result r = child_finish(run, 20);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    // Nothing can reach standard output, so its capture is empty; the only signs of failure are
    // the status and the message on standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.listener ? "qel-listen" : "qel-tui") +
                         ": cannot write standard output: " + c.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, One_Shot_Output, ::testing::ValuesIn(LOST_OUTPUTS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
