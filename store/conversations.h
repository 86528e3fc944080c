// Conversations in memory: one per peer, with its messages, names and unread count.
#pragma once

#include "lxmf/delivery_method.h"
#include "lxmf/hex.h"
#include "store/file_read.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Config;
struct Directory;

enum class Message_Direction : int64_t { Incoming = 0, Outgoing = 1 };

enum class Message_State : uint8_t {
    None = 0,
    Sending = 1,
    Sent = 2,
    Delivered = 3,
    Failed = 4,
    Read = 5,
};

struct Stored_Message {
    Digest id{}; // all zero while not known
    Message_Direction direction = Message_Direction::Incoming;
    std::string title;
    std::string content;
    double timestamp = 0;
    Delivery_Method method = static_cast<Delivery_Method>(0);
    bool verified = false;
    bool stamped = false;
    uint8_t hops = 0;
    Message_State state = Message_State::None;
    Digest reply_to{};
    bool has_reply_to = false;
    // Wall-clock seconds by which this run had the message: when it arrived,
    // or when the file it was read from was written; 0 when not known. Not
    // stored. A sender's clock far ahead of it must not order the list.
    double received = 0;
    // Which message this is for as long as the run lasts, wherever a merge
    // moves it; given when a conversation takes the message in (0: not yet).
    // Not stored.
    uint64_t serial = 0;
};

struct Conversation {
    Hash peer_hash{};
    std::string name;
    std::string custom_name; // always cleaned by sanitize_display_label
    std::vector<Stored_Message> messages;
    int64_t unread = 0;

    // Bookkeeping of the conversation files, not shown to anyone.
    // The file in the peer's folder as this run last read or wrote it, with the
    // unread count and custom name it held then. A file with another stamp was
    // written by another process since, and a save merges it first.
    File_Stamp file_stamp;
    int64_t synced_unread = 0;
    std::string synced_custom_name;
    // Folders of another spelling (upper-case hex) merged into this conversation;
    // removed once the merged conversation is saved.
    std::vector<std::string> merged_folders;
    // Changed since its file was last written: the save is still to come, or
    // failed (then save_error holds the errno) and is tried again.
    bool unsaved = false;
    int save_error = 0;
    // The serial the next message taken in gets, and how many merges have
    // moved messages (putting theirs before held ones): whoever keeps a
    // message's position looks it up again by its serial when this count moved.
    uint64_t next_serial = 1;
    uint64_t reorders = 0;
};

struct Conversations {
    std::vector<Conversation> items; // in the order created
    // Conversation files loading found but could not read, as "<path>:
    // <reason>": they stay, and no save writes over them until it can merge them.
    std::vector<std::string> unreadable_files;
};

void conversations_init(Conversations& conversations);
void conversations_destroy(Conversations& conversations);

int64_t conversations_find(const Conversations& conversations, const Hash& peer);
// The reference stays valid until the next conversation is appended.
Conversation& conversations_get_or_create(Conversations& conversations, const Hash& peer,
                                          std::string_view name);
void conversations_add_message(Conversations& conversations, const Hash& peer,
                               Stored_Message message, std::string_view name);
bool conversations_add_and_save(Conversations& conversations, const Config& config,
                                const Hash& peer, Stored_Message message, std::string_view name);
bool conversations_mark_read(Conversations& conversations, const Hash& peer);
int64_t conversation_message_count(const Conversations& conversations, const Hash& peer);
// Where the message with that serial is now; -1 when none has it.
int64_t conversation_message_position(const Conversation& conversation, uint64_t serial);
bool conversations_update_message(Conversations& conversations, const Hash& peer, int64_t position,
                                  const Digest& id, Message_State state);
bool conversations_set_custom_name(Conversations& conversations, const Hash& peer,
                                   std::string_view text);
std::string conversation_label(const Directory& directory, const Conversation& conversation);
// The same with the directory's name for the peer already looked up (empty
// when it has none), for callers that label many conversations at once.
std::string conversation_label_named(const Conversation& conversation,
                                     std::string_view directory_name);
