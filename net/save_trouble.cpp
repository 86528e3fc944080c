/*
 * Tracks failures of each save in a Save_Trouble. The first failure pushes an error event, later
 * ones only update the status text, and the first write after them pushes one Saved event with the
 * count of tries. session_save_now forces both saves at once and reports them the same way.
 */
#include "net/save_trouble.h"

#include "net/conversation_saves.h"
#include "net/peer_saves.h"
#include "net/session.h"
#include "store/peer_directory.h"

#include <string>

void save_trouble_failed(Session& session, Save_Trouble& trouble, std::string_view text,
                         int64_t count) {
    // A zero or negative count changes nothing, so callers may pass a difference of failure
    // counters that did not grow.
    if (count <= 0) return;
    if (trouble.failures == 0)
        session_event_push(session, Event_Error, text);
    else
        session_set_status_text(session, text);
    trouble.failures += count;
    trouble.text.assign(text);
}

void save_trouble_ended(Session& session, Save_Trouble& trouble, std::string_view what) {
    if (trouble.failures == 0) return;
    // Every try after the first that failed is a retry, the one that wrote too.
    const int64_t retries = trouble.failures;
    trouble.failures = 0;
    trouble.text.clear();
    session_event_push(session, Event_Saved,
                       std::string(what) + " saved after " + std::to_string(retries) +
                           (retries == 1 ? " retry" : " retries"));
}

bool save_trouble_standing(const Save_Trouble& trouble) {
    return trouble.failures != 0 && !trouble.text.empty();
}

Save_Troubles session_save_troubles(const Session& session) {
    Save_Troubles troubles;
    for (const Save_Trouble* trouble : {&session.conversation_trouble, &session.peer_trouble})
        if (save_trouble_standing(*trouble)) troubles.texts[troubles.count++] = trouble->text;
    return troubles;
}

void session_save_now(Session& session, Directory* directory, Conversations* conversations,
                      const Config* config) {
    session.save_retry_ns = 0;
    session_save_conversations(session, directory, conversations, config);
    if (!directory || directory->spill_path.empty()) return;
    directory_save_all(*directory);
    // Only to say how that went: the file was just written, or failed.
    session.peer_save_check_ns = session_now_ns(session) + PEER_SAVE_CHECK_NS;
    session_save_peers(session, directory);
}
