// The version lines.
#pragma once

#include <string>

// "qel-tui 0.3.1 ("<commit>" "<build time>")"; the quotes are printed.
std::string version_long();
// "qel-tui 0.3.1"
std::string version_short();
// The commit and the time of this build, as the long version line has them.
std::string build_commit();
std::string build_time();
// version_long and a line feed on standard output.
void print_version();
