// Unbuffered output to the standard descriptors. Programs end with an
// immediate exit, so nothing may wait in a stdio buffer.
#pragma once

#include <string>
#include <string_view>

// Writes all of `text` to `fd`, retrying short writes; false when a write
// failed (the rest is dropped).
bool write_fd(int fd, std::string_view text);
// The same on standard output and standard error; a failure is remembered
// for output_failed.
bool write_stdout(std::string_view text);
bool write_stderr(std::string_view text);

// Whether a write to standard output or standard error failed (a closed
// pipe, a full disk, a stream closed at start), and which and why:
// "standard output: Broken pipe". Empty while none failed.
bool output_failed();
std::string output_failure();
// `code`, or EXIT_FAILURE after a line on standard error when the program's
// output was not written: a run whose output was lost did not succeed.
int exit_code_after_output(int code, std::string_view program);

// Called first thing: puts /dev/null, read-only, on whichever of descriptors
// 0 to 2 is closed, so that no file the program opens takes a standard
// stream's place (what is printed there would land in it). A write to a
// stream closed at start still fails.
void standard_streams_hold();
// A closed pipe or socket fails the write instead of ending the process.
void ignore_broken_pipes();
