/*
 * Implements the test helpers. Scoped_Env records each variable's old value, or its absence,
 * before setting or unsetting it, and its destructor restores them. Output_Capture points
 * output_fd at an unlinked temporary file and puts the old descriptor back afterwards.
 * Test_Terminal sets COLUMNS and LINES through its size member before its body asks the terminal
 * for its size.
 */
#include "ui_test_env.h"

#include <cstdlib>
#include <unistd.h>

#include "ui/term_output.h"

Scoped_Env::Scoped_Env(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name.c_str());
        saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

Scoped_Env::~Scoped_Env() {
    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

Output_Capture::Output_Capture() {
    char path[] = "/tmp/qel-ui-output-XXXXXX";
    fd = mkstemp(path);
    // Unlinking at once leaves the file reachable only through fd, so it disappears when fd is
    // closed.
    if (fd >= 0) unlink(path);
    previous_fd = output_fd.exchange(fd);
}

Output_Capture::~Output_Capture() {
    output_fd = previous_fd;
    if (fd >= 0) close(fd);
}

std::string Output_Capture::take() {
    off_t end = lseek(fd, 0, SEEK_END);
    std::string bytes(static_cast<std::size_t>(end > 0 ? end : 0), '\0');
    // A short read returns an empty string rather than a partial one.
    if (end > 0 && pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(end))
        bytes.clear();
    // Truncating to zero makes the next take() return only bytes written after this one.
    if (ftruncate(fd, 0) != 0) bytes.clear();
    lseek(fd, 0, SEEK_SET);
    return bytes;
}

Test_Terminal::Test_Terminal(int width, int height, Term_Caps caps)
    : size({{"COLUMNS", std::to_string(width)}, {"LINES", std::to_string(height)}}) {
    term.theme = theme_by_name("field");
    term.caps = caps;
    term_register_current(term);
    term_update_size(term);
    term.back = buffer_create(term.width, term.height);
}

Test_Terminal::~Test_Terminal() {
    term_shutdown(term);
}
