// The path every byte to the terminal takes.
#pragma once

#include <atomic>
#include <string_view>

// Where terminal output goes: 1, or the saved duplicate of standard output
// while standard output and error are redirected to a log. Atomic because the
// crash path reads it from a signal handler.
extern std::atomic<int> output_fd;

// Writes every byte to output_fd: short writes continue, EINTR is retried
// and a full descriptor is waited on. False when the write failed or the
// terminal took nothing for several seconds.
bool output_write(std::string_view bytes);
// The same on any descriptor; safe inside a signal handler.
bool fd_write_all(int fd, const char* data, std::size_t length);
