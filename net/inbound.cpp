#include "net/inbound.h"

#include <string>

#include "lxmf/announce.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "lxmf/inbound.h"
#include "lxmf/msgpack.h"
#include "lxmf/router.h"
#include "lxmf/wall_clock.h"
#include "net/session.h"
#include "rns/identity.h"
#include "store/conversation_file.h"
#include "store/conversations.h"
#include "store/peer_directory.h"

namespace {

std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<int64_t> announced_cost(std::span<const uint8_t> app_data) {
    int64_t cost = 0;
    if (parse_announce_stamp_cost(app_data, cost)) return cost;
    return std::nullopt;
}

// The signing key of the identity that announced the destination, when the library can tell
// it and the destination is one made from that identity.
std::optional<Peer_Key> announced_key(const Session& session, const Hash& destination) {
    if (!session.node) return std::nullopt;
    std::array<uint8_t, 64> key{};
    if (identity_recall(session.node, destination, key) != rns_status::Ok) return std::nullopt;
    Digest digest{};
    sha256_digest(key, digest);
    if (destination_kind(destination, std::span<const uint8_t>(digest).first(16)) ==
        Destination_Kind::None)
        return std::nullopt;
    Peer_Key signing{};
    std::copy(key.begin() + 32, key.end(), signing.begin());
    return signing;
}

// An announce of this node's own identity: another program on the same data
// directory (the daemon beside the client), or the node itself.
bool is_own_announce(const Session& session, const Hash& destination, const Hash* identity) {
    const Hash& own = session.identity.hash;
    if (own == Hash{}) return false;
    if (identity != nullptr) return *identity == own;
    return destination == session.router.own_delivery_hash ||
           destination == node_destination_hash(own);
}

// The name is stored through the directory, which cleans it. The user's own
// destinations are never recorded as peers.
void handle_announce(const Session& session, const Rns_Event& event, Directory* directory) {
    if (!directory) return;
    auto destination_bytes = event_destination(event);
    // App data cut short by the buffer is not the announcer's app data.
    if (destination_bytes.size() != 16 || event.truncated != 0) return;
    Hash destination{};
    std::copy(destination_bytes.begin(), destination_bytes.end(), destination.begin());
    auto identity_bytes = event_identity_hash(event);
    const bool has_identity = identity_bytes.size() == 16;
    Hash identity{};
    if (has_identity) std::copy(identity_bytes.begin(), identity_bytes.end(), identity.begin());
    if (is_own_announce(session, destination, has_identity ? &identity : nullptr)) return;
    auto app_data = event_data(event);
    const uint8_t hops = event.hops;
    Directory& d = *directory;
    const std::optional<Peer_Key> key = announced_key(session, destination);

    const Destination_Kind kind = destination_kind(destination, identity);
    std::string name;
    if (kind == Destination_Kind::None && !has_identity) {
        // Without an identity only the app data can tell what was announced.
        if (parse_announce_display_name(app_data, name)) {
            directory_upsert(d, destination, Hash{}, Peer_Kind::Lxmf, name,
                             announced_cost(app_data), hops, key);
            return;
        }
        if (!app_data.empty()) {
            directory_upsert(d, destination, Hash{}, Peer_Kind::Node, as_text(app_data),
                             std::nullopt, hops, key);
            return;
        }
    }
    switch (kind) {
    case Destination_Kind::Delivery:
        parse_announce_display_name(app_data, name);
        directory_upsert(d, destination, identity, Peer_Kind::Lxmf, name, announced_cost(app_data),
                         hops, key);
        break;
    case Destination_Kind::Node:
        directory_upsert(d, destination, identity, Peer_Kind::Node, as_text(app_data), std::nullopt,
                         hops, key);
        break;
    case Destination_Kind::Propagation:
        directory_upsert(d, destination, identity, Peer_Kind::Propagation, "propagation",
                         std::nullopt, hops, key);
        break;
    default: d.other_count += 1; break;
    }
}

// The whole LXMF payload of an event; a cut one is reported, an empty one ignored.
bool lxmf_payload(Session& session, const Rns_Event& event, std::span<const uint8_t>& out) {
    if (event.truncated != 0) {
        session_event_push(session, Event_Error, "lxmf data truncated");
        return false;
    }
    out = event_data(event);
    return !out.empty();
}

void handle_packet(Session& session, const Rns_Event& event, Directory* directory,
                   Conversations* conversations, const Config* config) {
    auto destination = event_destination(event);
    if (destination.size() == 16 && !hash_equals(session.router.own_delivery_hash, destination))
        return;
    std::span<const uint8_t> payload;
    if (!lxmf_payload(session, event, payload)) return;
    Lxmf_Message message;
    if (!unpack_opportunistic(session.router.own_delivery_hash, payload, message)) {
        session_event_push(session, Event_Error, "lxmf unpack failed");
        return;
    }
    session_store_inbound(session, std::move(message), directory, conversations, config);
}

// The answered message's id, when field 8 holds exactly 32 bytes.
bool read_reply_to(const Lxmf_Message& message, Digest& out) {
    auto it = message.fields.find(REPLY_TO_FIELD);
    if (it == message.fields.end()) return false;
    std::span<const uint8_t> bytes;
    if (!value_as_bytes(it->second, bytes) || bytes.size() != out.size()) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

// A conversation kept on disk but not in memory (one a listener has not read,
// or one another of the user's programs began since this one loaded) is
// taken in from its file before a message joins it: a message delivered again
// is then known, and the file's names and unread count go on as they were.
void take_conversation_file(Conversations* conversations, const Config* config, const Hash& peer) {
    if (!conversations || !config || conversations_find(*conversations, peer) >= 0) return;
    conversations_take_peer_file(*conversations, *config, peer);
}

bool conversation_holds(Conversations* conversations, const Hash& peer, const Digest& id) {
    if (!conversations) return false;
    const int64_t index = conversations_find(*conversations, peer);
    if (index < 0) return false;
    for (const auto& stored : conversations->items[static_cast<std::size_t>(index)].messages) {
        if (stored.id == id) return true;
    }
    return false;
}

} // namespace

void session_handle_event(Session& session, const Rns_Event& event, Directory* directory,
                          Conversations* conversations, const Config* config) {
    switch (event_kind(event)) {
    case Rns_Event_Kind::Announce: handle_announce(session, event, directory); break;
    case Rns_Event_Kind::Link_Packet:
    case Rns_Event_Kind::Resource_Concluded:
        session_ingest_lxmf(session, event, directory, conversations, config);
        break;
    case Rns_Event_Kind::Request:
        page_server_serve(session.page_server, session.node, event);
        break;
    case Rns_Event_Kind::Packet:
        handle_packet(session, event, directory, conversations, config);
        break;
    default: break;
    }
}

void session_ingest_lxmf(Session& session, const Rns_Event& event, Directory* directory,
                         Conversations* conversations, const Config* config) {
    std::span<const uint8_t> payload;
    if (!lxmf_payload(session, event, payload)) return;
    Lxmf_Message message;
    if (!message_unpack(payload, Direct, message) &&
        !unpack_opportunistic(session.router.own_delivery_hash, payload, message)) {
        session_event_push(session, Event_Error,
                           "lxmf unpack failed (" + std::to_string(payload.size()) + " bytes)");
        return;
    }
    session_store_inbound(session, std::move(message), directory, conversations, config);
}

std::optional<Peer_Key> session_sender_key(const Session& session, const Directory* directory,
                                           const Hash& source) {
    Peer_Key key{};
    if (source == session.router.own_delivery_hash) {
        std::copy(session.identity.public_key.begin() + 32, session.identity.public_key.end(),
                  key.begin());
        return key;
    }
    if (directory) {
        if (auto stored = directory_find_key(*directory, source)) return stored;
    }
    // A peer the client never kept may still be known to the library.
    return announced_key(session, source);
}

void session_store_inbound(Session& session, Lxmf_Message&& message, Directory* directory,
                           Conversations* conversations, const Config* config) {
    Lxmf_Message msg = std::move(message);
    // Only messages addressed to this node are ours to keep.
    if (msg.destination_hash != session.router.own_delivery_hash) {
        session_event_push(session, Event_Error, "lxmf message for another destination");
        message_destroy(msg);
        return;
    }
    take_conversation_file(conversations, config, msg.source_hash);
    // A message delivered again (by another route or a retry) is kept once.
    if (conversation_holds(conversations, msg.source_hash, msg.message_id)) {
        message_destroy(msg);
        return;
    }
    if (!router_validate_inbound_stamp(session.router, msg)) {
        session_event_push(session, Event_Error, "stamp rejected");
        message_destroy(msg);
        return;
    }
    const std::optional<Peer_Key> key = session_sender_key(session, directory, msg.source_hash);
    if (!message_verify_if_key(msg,
                               key ? std::span<const uint8_t>(*key) : std::span<const uint8_t>())) {
        session_event_push(session, Event_Error, "signature rejected");
        message_destroy(msg);
        return;
    }
    const std::string name =
        directory ? directory_label(*directory, msg.source_hash) : hash_hex(msg.source_hash);

    Stored_Message stored{};
    stored.id = msg.message_id;
    stored.direction = Message_Direction::Incoming;
    stored.title = msg.title;
    stored.content = msg.content;
    stored.timestamp = msg.timestamp;
    stored.method = msg.method;
    stored.verified = msg.signature_validated;
    stored.stamped = !msg.stamp.empty();
    stored.hops = directory ? directory_hops(*directory, msg.source_hash) : 0;
    stored.state = Message_State::Delivered;
    stored.has_reply_to = read_reply_to(msg, stored.reply_to);
    stored.received = wall_clock_seconds();

    if (conversations) {
        conversations_add_message(*conversations, msg.source_hash, std::move(stored), name);
        // Saved with the pass's other messages when the poll's drain ends.
        if (config) session.messages_stored = true;
    }
    session_event_push(session, Event_Message_Received, "from " + hash_hex(msg.source_hash));
    message_destroy(msg);
}
