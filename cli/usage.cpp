// The two usage texts.
#include "cli/usage.h"

#include <string>

#include "cli/constants.h"
#include "cli/output.h"

// The whole text is built into one string, so a single write_stdout call carries it. A failed
// write is not returned here; write_stdout records it for the exit status.
void print_usage() {
    // The raw string that follows starts with a newline, so a blank line separates this title from
    // the usage section.
    std::string text =
        std::string(APP_NAME) + " " + APP_VERSION + " - terminal LXMF / NomadNet client\n";
    text += R"USAGE(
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

)USAGE";
    write_stdout(text);
}

// Unlike print_usage, the program name in the title is written out literally rather than taken
// from APP_NAME.
void print_usage_listen() {
    std::string text =
        std::string("qel-listen ") + APP_VERSION + " - listen for LXMF / NomadNet announces\n";
    text += R"USAGE(
Usage:
  qel-listen [options]

Options:
  -h, --help                 show this help
  -v, -V, --version          show version
      --paths                print resolved config paths and exit
  -t, --timeout SECONDS      listen duration (default )USAGE";
    // The raw string is split here so the default shown always matches LISTEN_TIMEOUT_DEFAULT, the
    // value Options.timeout starts from.
    text += std::to_string(LISTEN_TIMEOUT_DEFAULT);
    // Resumes right after the number, so the comma and closing parenthesis finish the same line.
    text += R"USAGE(, 0 = run forever with --server)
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

)USAGE";
    // As in print_usage, a failed write is left for output_failed to report.
    write_stdout(text);
}
