/*
 * Builds version lines from the constants and the build_info.h values. print_version writes the
 * long line through write_stdout, so a failed write counts against the exit status.
 */
#include "cli/version.h"

#include "build_info.h"
#include "cli/constants.h"
#include "cli/output.h"

std::string version_long() {
    return std::string(APP_NAME) + " " + APP_VERSION + " (" + BUILD_COMMIT + " " + BUILD_TIME + ")";
}

std::string version_short() {
    return std::string(APP_NAME) + " " + APP_VERSION;
}

void print_version() {
    write_stdout(version_long() + "\n");
}

std::string build_commit() {
    return BUILD_COMMIT;
}

std::string build_time() {
    return BUILD_TIME;
}
