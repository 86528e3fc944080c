// What the network library writes on standard error during one call. Its C
// interface returns no reason with a failure; the line it writes there is the
// only one, and the caller shows it where the failure is shown.
#pragma once

#include <functional>
#include <string>

// Runs `call` with standard error caught. What the library wrote still goes
// where standard error went before (after the call), and the last line it wrote
// is returned as it stands (no prefix removed, nothing cleaned), "" for none.
// When standard error cannot be caught the call simply runs.
std::string stderr_catch(const std::function<void()>& call);
