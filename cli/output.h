// Unbuffered output to the standard descriptors. Programs end with an
// immediate exit, so nothing may wait in a stdio buffer.
#pragma once

#include <string_view>

// Writes all of `text` to `fd`, retrying short writes; failures are ignored.
void write_fd(int fd, std::string_view text);
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
