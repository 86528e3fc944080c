// Assertions of the program. A failed check calls the process-wide hook,
// which `main` points at the crash reporter; the hook never returns.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

struct Source_Position {
    std::string_view file;
    uint32_t line = 0;
    // 0 when unknown.
    uint32_t column = 0;
};

using Assertion_Hook = void (*)(std::string_view kind, std::string_view message,
                                const Source_Position& where);

void assertion_hook_set(Assertion_Hook hook);
// Calls the hook; traps when there is none or it returns.
[[noreturn]] void assertion_fail(std::string_view kind, std::string_view message,
                                 const Source_Position& where);

inline Source_Position
source_position_here(std::source_location loc = std::source_location::current()) {
    return Source_Position{loc.file_name(), loc.line(), loc.column()};
}

#define QEL_ASSERT(cond, msg)                                                                      \
    do {                                                                                           \
        if (!(cond)) assertion_fail("runtime assertion", (msg), source_position_here());           \
    } while (0)
