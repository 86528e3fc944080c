// Standard output and standard error of the whole process sent to a log
// file, so that what the network library prints cannot disturb the screen;
// the terminal is still written through a saved duplicate of standard output.
#pragma once

#include <string>
#include <string_view>

struct Stderr_Redirect {
    // Descriptors 1 and 2 point to the log file.
    bool active = false;
    std::string log_path;
    // Where standard output and error went before (close-on-exec).
    int saved_stdout = -1;
    int saved_stderr = -1;
};

// Appends to the log (created 0600 with its missing directories; a symbolic
// link is refused). False, with nothing changed, for an empty path, when
// QEL_KEEP_STDERR is "1" or "true", or on any failure. Points output_fd at
// the saved standard output while active.
bool stderr_redirect_start(Stderr_Redirect& redirect, std::string_view log_path);
// Puts the saved descriptors back; output_fd returns to 1.
void stderr_redirect_stop(Stderr_Redirect& redirect);

bool stderr_redirect_start_plat(Stderr_Redirect& redirect, std::string_view log_path);
void stderr_redirect_stop_plat(Stderr_Redirect& redirect);
