/*
 * Holds the process-wide assertion hook; a failed check calls it, then traps if it returns.
 */
#include "cli/check.h"

static Assertion_Hook assertion_hook = nullptr;

void assertion_hook_set(Assertion_Hook hook) {
    assertion_hook = hook;
}

void assertion_fail(std::string_view kind, std::string_view message, const Source_Position& where) {
    if (assertion_hook != nullptr) assertion_hook(kind, message, where);
    __builtin_trap();
}
