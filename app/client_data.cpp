#include "app/client_data.h"

#include "cli/data_dir_lock.h"
#include "store/config_load.h"
#include "store/conversation_file.h"
#include "store/file_read.h"

void client_config_load(Config& config, const Options* options) {
    config = config_default();
    if (options != nullptr) apply_options(config, *options);
    config_ensure_data_dir(config);
    // The file keeps the Reticulum path it names (none when it names none); a
    // new file names only a path the user gave, made absolute so that a start
    // from another folder reads the same one: one merely found would stay in
    // use after the user makes another.
    const std::string given = options != nullptr ? options->rns_config : "";
    config.rns_config_saved = std::string();
    std::string problem;
    if (!config_load(config, &problem)) config.rns_config_saved = config_given_path_to_save(given);
    if (!problem.empty()) config.load_problem = problem + "; using the default settings";
    // The command line wins over the file.
    if (!given.empty()) config.rns_config = given;
    config_write_if_missing(config);
}

std::string client_records_load(Directory& directory, Conversations& conversations,
                                const Config& config) {
    // From here on this process writes the records back: a reset must wait.
    std::string unlocked;
    data_dir_lock_shared(config.data_dir, &unlocked);
    conversations_init(conversations);
    conversations_load(conversations, config);
    directory_init(directory);
    // Known before the peer file is first trimmed, which loading may do.
    directory.conversations = &conversations;
    directory_bind_spill(directory, config);
    directory_load_all(directory, config);
    return unlocked;
}

std::vector<std::string> client_records_save(Directory& directory, Conversations& conversations,
                                             const Config& config) {
    // Only what changed: rewriting the rest would wear the disk out and move
    // the write times that stand in for when their messages came.
    conversations_save_unsaved(conversations, config);
    std::vector<std::string> lost;
    // A file left as it could not be read was said at start; a write that fails is said here.
    if (!directory_save_all(directory) && directory.save_error != 0)
        lost.push_back(directory_save_failure_text(directory, directory.spill_path));
    for (const Conversation& c : conversations.items) {
        if (!c.unsaved) continue;
        lost.push_back("could not save conversation with " + conversation_label(directory, c) +
                       " (" + hash_hex(c.peer_hash) + "): " + file_error_text(c.save_error));
    }
    return lost;
}
