// The configuration and stored records as the client starts and ends with
// them, the same with a screen and as a daemon.
#pragma once

#include "cli/options.h"
#include "store/config.h"
#include "store/conversations.h"
#include "store/peer_directory.h"

#include <string>
#include <vector>

// Defaults, then the options (when given), then the file, which is written
// when there is none yet.
void client_config_load(Config& config, const Options* options);
// The peer directory (bound to its spill file) and the conversations, loaded;
// the directory keeps the peers of the conversations (both records must stay
// where they are). The data directory is held against resets until the process
// ends. Returns why it could not be held, else "". What went wrong with the peer
// file is in the directory's load_problem.
std::string client_records_load(Directory& directory, Conversations& conversations,
                                const Config& config);
// Saves both; returns one line for the peer file when it could not be written,
// "could not save peers to <path>: <reason>", and one for each conversation whose
// changes could still not be written: "could not save conversation with <label>
// (<hex>): <reason>".
std::vector<std::string> client_records_save(Directory& directory, Conversations& conversations,
                                             const Config& config);
