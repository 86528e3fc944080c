// Small things the process tests share: a network configuration on a bus of
// the test's own, reading a whole file, and waiting on another process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A Reticulum configuration at `path` with one enabled UnixBus at `bus_dir`.
void write_bus_config(const std::string& path, const std::string& bus_dir);
// Writes the test clock file a program under test reads (QEL_TEST_CLOCK):
// `seconds` past its real time. Written aside and renamed, so that a reader
// never sees half a number and steps back in time.
void write_test_clock(const std::string& path, int64_t seconds);
// Stops the clock of a program that reads the file at `ns`, a reading of the
// steady clock: its time then moves only when the test writes the file again.
void write_stopped_test_clock(const std::string& path, int64_t ns);
// The steady clock, as every process on this machine reads it.
int64_t steady_now_ns();
// Appends to the file at `path` until a write fails, as on a full file system;
// the error that stopped it (ENOSPC once full).
int fill_file_system(const std::string& path);
// The file's bytes; empty when it cannot be read.
std::string file_text(const std::string& path);
// Polls until `ready` holds or `seconds` of real time have passed; for what
// other processes do, never for a deadline of the program under test.
bool wait_until(const std::function<bool()>& ready, int seconds = 20);
// A tmpfs of the size (as mount takes it, "64k") on the directory, in a mount namespace of this
// process's own (the processes it starts later see it too); why not when it cannot be.
std::string mount_tmpfs(const std::string& dir, const std::string& size);
