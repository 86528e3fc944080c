/*
 * Keeps the conversations in memory, one per peer hash, found by a linear scan in creation order.
 * Adding, marking read, updating a message and renaming only flag a conversation unsaved;
 * conversations_add_and_save is the one that also saves. Each message taken in gets a serial that
 * lasts the run, so it can be found again after merges move it. Labels fall back from the custom
 * name to the directory's name, then the stored name, then the hash in hex.
 */
#include "store/conversations.h"

#include "store/conversation_file.h"
#include "store/display_label.h"
#include "store/peer_directory.h"

#include <algorithm>

namespace {

// Points into items, so it stays valid only until the next conversation is appended; null when the
// peer has none.
Conversation* find(Conversations& conversations, const Hash& peer) {
    int64_t i = conversations_find(conversations, peer);
    return i < 0 ? nullptr : &conversations.items[static_cast<std::size_t>(i)];
}

} // namespace

void conversations_init(Conversations& conversations) {
    conversations = Conversations{};
}

void conversations_destroy(Conversations& conversations) {
    conversations = Conversations{};
}

int64_t conversations_find(const Conversations& conversations, const Hash& peer) {
    for (std::size_t i = 0; i < conversations.items.size(); i++)
        if (conversations.items[i].peer_hash == peer) return static_cast<int64_t>(i);
    return -1;
}

Conversation& conversations_get_or_create(Conversations& conversations, const Hash& peer,
                                          std::string_view name) {
    // An existing conversation keeps its name, so the given name counts only on creation; a new
    // one is unsaved at once, even with no messages.
    if (Conversation* c = find(conversations, peer)) return *c;
    Conversation& c = conversations.items.emplace_back();
    c.peer_hash = peer;
    c.name = std::string(name);
    c.unsaved = true;
    return c;
}

void conversations_add_message(Conversations& conversations, const Hash& peer,
                               Stored_Message message, std::string_view name) {
    Conversation& c = conversations_get_or_create(conversations, peer, name);
    bool incoming = message.direction == Message_Direction::Incoming;
    // Serials start at 1 and rise by one per message, so 0 stays free to mean none given yet.
    message.serial = c.next_serial++;
    c.messages.push_back(std::move(message));
    if (incoming) c.unread++;
    c.unsaved = true;
}

bool conversations_add_and_save(Conversations& conversations, const Config& config,
                                const Hash& peer, Stored_Message message, std::string_view name) {
    conversations_add_message(conversations, peer, std::move(message), name);
    // Returns what the save of this peer reports; the message stays in memory either way.
    return conversations_save_peer(conversations, config, peer);
}

bool conversations_mark_read(Conversations& conversations, const Hash& peer) {
    Conversation* c = find(conversations, peer);
    if (!c) return false;
    bool changed = false;
    for (Stored_Message& m : c->messages) {
        // Outgoing messages keep their delivery state. The unread count is cleared on its own, so
        // a count that no longer matches the states is reset too.
        if (m.direction == Message_Direction::Incoming && m.state != Message_State::Read) {
            m.state = Message_State::Read;
            changed = true;
        }
    }
    if (c->unread != 0) {
        c->unread = 0;
        changed = true;
    }
    if (changed) c->unsaved = true;
    return changed;
}

int64_t conversation_message_count(const Conversations& conversations, const Hash& peer) {
    int64_t i = conversations_find(conversations, peer);
    if (i < 0) return -1;
    return static_cast<int64_t>(conversations.items[static_cast<std::size_t>(i)].messages.size());
}

int64_t conversation_message_position(const Conversation& conversation, uint64_t serial) {
    // Serial 0 belongs to no message taken in, so it never matches.
    if (serial == 0) return -1;
    // From the end: the messages looked up are mostly the newest.
    for (std::size_t i = conversation.messages.size(); i-- > 0;)
        if (conversation.messages[i].serial == serial) return static_cast<int64_t>(i);
    return -1;
}

bool conversations_update_message(Conversations& conversations, const Hash& peer, int64_t position,
                                  const Digest& id, Message_State state) {
    Conversation* c = find(conversations, peer);
    // A position that is stale or out of range changes nothing and gives false.
    if (!c || position < 0 || static_cast<uint64_t>(position) >= c->messages.size()) return false;
    Stored_Message& m = c->messages[static_cast<std::size_t>(position)];
    bool changed = false;
    // An id of all zero bytes leaves the stored id as it is; only a different nonzero id replaces
    // it.
    bool zero = std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
    if (!zero && id != m.id) {
        m.id = id;
        changed = true;
    }
    if (state != m.state) {
        m.state = state;
        changed = true;
    }
    if (changed) c->unsaved = true;
    return changed;
}

bool conversations_set_custom_name(Conversations& conversations, const Hash& peer,
                                   std::string_view text) {
    Conversation* c = find(conversations, peer);
    if (!c) return false;
    // An empty cleaned name clears the custom name, so the label falls back again.
    c->custom_name = sanitize_display_label(text);
    c->unsaved = true;
    return true;
}

std::string conversation_label(const Directory& directory, const Conversation& conversation) {
    std::string_view directory_name;
    // The directory is scanned only when there is no custom name, since that would win anyway.
    if (conversation.custom_name.empty()) {
        for (const Peer_Entry& e : directory.entries) {
            if (e.hash == conversation.peer_hash && !e.name.empty()) {
                directory_name = e.name;
                break;
            }
        }
    }
    return conversation_label_named(conversation, directory_name);
}

std::string conversation_label_named(const Conversation& conversation,
                                     std::string_view directory_name) {
    if (!conversation.custom_name.empty()) return conversation.custom_name;
    if (!directory_name.empty()) return std::string(directory_name);
    if (!conversation.name.empty()) return conversation.name;
    // Example: with no custom name, no directory name and no stored name, the label is the peer
    // hash in hex.
    return hash_hex(conversation.peer_hash);
}
