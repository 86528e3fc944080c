/*
 * Provides the user's identity from the configured path. It loads the identity there, or, only
 * when lstat reports nothing at the path (ENOENT or ENOTDIR), generates a key, makes the data
 * directory and saves the key. Any other load failure stops with the path in the status and the
 * loader's reason, so an existing entry is never overwritten. Each failure fills status and reason
 * and returns false.
 */
#include "net/own_identity.h"

#include <cerrno>
#include <sys/stat.h>

#include "store/config.h"

namespace {

bool nothing_at(const std::string& path) {
    struct stat st {};
    // lstat rather than stat, so a dangling link counts as something present and is not replaced.
    return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool failed(Own_Identity_Failure& failure, std::string status, std::string reason) {
    failure.status = std::move(status);
    failure.reason = std::move(reason);
    return false;
}

} // namespace

bool own_identity_load_or_make(const Config& config, Lxmf_Identity& out,
                               Own_Identity_Failure& failure) {
    const std::string& path = config.identity_path;
    std::string reason;
    if (identity_load_file(path, out, &reason)) return true;
    if (!nothing_at(path)) return failed(failure, "identity load failed " + path, reason);
    if (!identity_generate(out))
        return failed(failure, "identity generate failed", "no new key could be made");
    if (!config_ensure_data_dir(config))
        return failed(failure, "could not create config dir", "its directory cannot be made");
    if (!identity_save_file(out, path, &reason))
        return failed(failure, "identity save failed", reason);
    return true;
}
