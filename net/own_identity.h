// The user's own identity file: loaded, or made on the first start.
#pragma once

#include <string>

#include "lxmf/identity.h"

struct Config;

struct Own_Identity_Failure {
    // The session's status text: "identity load failed PATH", "identity
    // generate failed", "could not create config dir" or "identity save failed".
    std::string status;
    // Why, for the user: "not a regular file", "Permission denied", ...
    std::string reason;
};

// Loads the identity at the configured path, or makes and saves a new one when
// nothing stands there. Anything else there that does not load (a link, a
// directory, a FIFO, a file that cannot be read or is damaged) is the user's
// identity all the same: it is never followed, waited on or replaced.
bool own_identity_load_or_make(const Config& config, Lxmf_Identity& out,
                               Own_Identity_Failure& failure);
