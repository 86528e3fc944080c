#include "net/conversation_saves.h"

#include "net/session.h"
#include "store/conversation_file.h"
#include "store/conversations.h"
#include "store/file_read.h"
#include "store/peer_directory.h"

namespace {

constexpr std::string_view SAVE_FAILED_PREFIX = "could not save ";

bool any_unsaved(const Conversations& conversations) {
    for (const Conversation& c : conversations.items)
        if (c.unsaved) return true;
    return false;
}

// "could not save conversation with <label>: <reason>"; several at once are
// counted instead of named.
std::string save_failure_text(const Directory* directory, const Conversations& conversations) {
    const Conversation* first = nullptr;
    int64_t failed = 0;
    for (const Conversation& c : conversations.items) {
        if (!c.unsaved || c.save_error == 0) continue;
        if (!first) first = &c;
        failed++;
    }
    if (!first) return "";
    const std::string reason = file_error_text(first->save_error);
    if (failed > 1)
        return std::string(SAVE_FAILED_PREFIX) + std::to_string(failed) +
               " conversations: " + reason;
    const std::string label =
        directory ? conversation_label(*directory, *first) : conversation_label_named(*first, "");
    return std::string(SAVE_FAILED_PREFIX) + "conversation with " + label + ": " + reason;
}

} // namespace

void session_save_conversations(Session& session, const Directory* directory,
                                Conversations* conversations, const Config* config) {
    const bool stored = session.messages_stored;
    session.messages_stored = false;
    if (!conversations || !config) return;
    if (!any_unsaved(*conversations)) {
        // Written since, by whichever save.
        save_trouble_ended(session, session.conversation_trouble, "conversations");
        session.save_retry_ns = 0;
        return;
    }
    // After a failure, only a new message or the timer tries again: the disk
    // is not asked on every pass while it stays full.
    const int64_t now = session_now_ns(session);
    if (!stored && session.save_retry_ns != 0 && now < session.save_retry_ns) return;
    if (conversations_save_unsaved(*conversations, *config)) {
        save_trouble_ended(session, session.conversation_trouble, "conversations");
        session.save_retry_ns = 0;
        return;
    }
    session.save_retry_ns = now + SAVE_RETRY_NS;
    save_trouble_failed(session, session.conversation_trouble,
                        save_failure_text(directory, *conversations));
}
