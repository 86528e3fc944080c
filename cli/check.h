// Assertions of the program. A failed check calls the process-wide hook,
// which `main` points at the crash reporter; the hook never returns.
#pragma once

#include <cstdint>
#include <version>
#if __has_include(<source_location>)
#include <source_location>
#endif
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

#ifdef __cpp_lib_source_location
inline Source_Position
source_position_here(std::source_location loc = std::source_location::current()) {
    return Source_Position{loc.file_name(), loc.line(), loc.column()};
}
#else
// clang 14 with libstdc++ 12 has no std::source_location; its builtins say the same.
inline Source_Position source_position_here(const char* file = __builtin_FILE(),
                                            uint32_t line = __builtin_LINE(),
                                            uint32_t column = __builtin_COLUMN()) {
    return Source_Position{file, line, column};
}
#endif

#define QEL_ASSERT(cond, msg)                                                                      \
    do {                                                                                           \
        if (!(cond)) assertion_fail("runtime assertion", (msg), source_position_here());           \
    } while (0)
