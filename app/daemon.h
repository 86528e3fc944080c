// The client without a screen: detached, logging one line per session event,
// receiving and storing messages until a stop signal.
#pragma once

#include "cli/options.h"

constexpr int64_t DAEMON_SAVE_INTERVAL_NS = 30'000'000'000;
constexpr int64_t DAEMON_SLEEP_NS = 100'000'000;

// 0 after an orderly stop, 1 after a failure. The starting process ends with
// 0 inside, once the daemon has detached, and returns 1 when the pid file, the
// identity or the log cannot be used.
int run_daemon(const Options& options);
