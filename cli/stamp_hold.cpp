/*
 * Reports whether the test hold file exists, checked afresh on each call.
 */
#include "cli/stamp_hold.h"

#include <cstdlib>
#include <unistd.h>

bool stamp_hold_requested() {
    const char* path = std::getenv("QEL_TEST_STAMP_HOLD");
    return path != nullptr && *path != '\0' && access(path, F_OK) == 0;
}
