// Program name, version and exit statuses shared by both programs.
#pragma once

#include <cstdint>
#include <cstdlib>

inline constexpr const char* APP_NAME = "qel-tui";
inline constexpr const char* APP_VERSION = "0.3.1";
// Default listening time of qel-listen, in seconds.
inline constexpr int64_t LISTEN_TIMEOUT_DEFAULT = 30;

// Exit statuses. EXIT_FAILURE (1, from <cstdlib>): a one-shot command
// failed, or the main mode could not start.
inline constexpr int EXIT_OK = 0;
static_assert(EXIT_FAILURE == 1);
// The command line was rejected.
inline constexpr int EXIT_USAGE = 2;
