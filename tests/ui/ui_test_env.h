// Helpers for the toolkit's tests: environment variables set for one scope,
// and terminal output caught in a file.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "ui/term.h"

// Sets (a value) or unsets (nullopt) variables; puts the old values back at
// the end of the scope.
struct Scoped_Env {
    explicit Scoped_Env(const std::map<std::string, std::optional<std::string>>& vars);
    ~Scoped_Env();
    Scoped_Env(const Scoped_Env&) = delete;
    Scoped_Env& operator=(const Scoped_Env&) = delete;
    std::map<std::string, std::optional<std::string>> saved;
};

// Points output_fd at a temporary file for the scope; take() returns what
// was written since the last take.
struct Output_Capture {
    Output_Capture();
    ~Output_Capture();
    Output_Capture(const Output_Capture&) = delete;
    Output_Capture& operator=(const Output_Capture&) = delete;
    std::string take();
    int fd = -1;
    int previous_fd = 1;
};

// A registered terminal that is not raw, at the size COLUMNS x LINES give
// (the capture file has no window size), with the given capabilities.
struct Test_Terminal {
    Test_Terminal(int width, int height, Term_Caps caps);
    ~Test_Terminal();
    Terminal term;
    Scoped_Env size;
};
