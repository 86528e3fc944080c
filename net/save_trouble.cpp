#include "net/save_trouble.h"

#include "net/conversation_saves.h"
#include "net/peer_saves.h"
#include "net/session.h"

#include <string>

void save_trouble_failed(Session& session, Save_Trouble& trouble, std::string_view text,
                         int64_t count) {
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

Save_Troubles session_save_troubles(const Session& session) {
    Save_Troubles troubles;
    for (const Save_Trouble* trouble : {&session.conversation_trouble, &session.peer_trouble})
        if (trouble->failures != 0 && !trouble->text.empty())
            troubles.texts[troubles.count++] = trouble->text;
    return troubles;
}

void session_retry_failed_saves(Session& session, Directory* directory,
                                Conversations* conversations, const Config* config) {
    if (session.conversation_trouble.failures != 0) {
        session.save_retry_ns = 0;
        session_save_conversations(session, directory, conversations, config);
    }
    if (session.peer_trouble.failures != 0) {
        session.peer_save_check_ns = 0;
        session_save_peers(session, directory);
    }
}
