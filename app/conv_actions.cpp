#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/dispatch.h"
#include "app/messaging.h"
#include "app/views.h"
#include "store/config_load.h"
#include "store/conversation_file.h"

namespace {

void status(App& app, std::string_view text) {
    set_status(app, text, STATUS_MESSAGE_NS);
}

// Where the message is in the conversation, or -1.
int64_t message_position(const Conversation& conversation, const Digest& id) {
    const auto& messages = conversation.messages;
    const auto at = std::find_if(messages.begin(), messages.end(),
                                 [&](const Stored_Message& m) { return m.id == id; });
    return at == messages.end() ? -1 : static_cast<int64_t>(at - messages.begin());
}

// Where in the reply's conversation the message it answers is, or -1.
int64_t reply_target_position(const App& app, const Conversation& reply_conversation) {
    const Digest id = reply_send_id(app);
    return id == Digest{} ? -1 : message_position(reply_conversation, id);
}

// The checks both sends share once the text is there; false (with the
// status set) when the send cannot go.
bool can_send(App& app, uint8_t method) {
    if (!app.online) {
        status(app, "offline");
        return false;
    }
    if (method == Propagated && !app.config.propagation_node) {
        status(app, "select a propagation node in Network > Propagation first");
        return false;
    }
    return true;
}

Text_Input& line_of(App& app, Send_Origin origin) {
    return origin == Send_Origin::Reply ? app.reply_input : app.compose_message;
}

// The peer a line's words are written to, when it names one.
std::optional<Hash> line_peer(const App& app, Send_Origin line) {
    if (line == Send_Origin::Compose) return compose_address(app);
    if (reply_conversation(app) == nullptr) return std::nullopt;
    return app.reply_peer;
}

// The words in front of what was typed since, the cursor kept on the
// typed words; a line of only blanks is replaced.
void put_in_front(Text_Input& input, std::string_view words, std::string_view separator) {
    if (trim_unicode_space(input_text(input)).empty()) {
        input_set_text(input, words);
        return;
    }
    const std::string typed(input_text(input));
    const int64_t cursor = std::clamp<int64_t>(input.cursor, 0, static_cast<int64_t>(typed.size()));
    std::string joined(words);
    joined += separator;
    joined += typed;
    input_set_text(input, joined);
    input.cursor = cursor + static_cast<int64_t>(words.size() + separator.size());
}

// A failed send's words back in a line written to their peer, or in one
// holding nothing, which is then written to that peer again.
std::string give_back(App& app, Send_Origin origin, std::string_view words) {
    const Send_Origin other =
        origin == Send_Origin::Reply ? Send_Origin::Compose : Send_Origin::Reply;
    for (const Send_Origin line : {origin, other}) {
        Text_Input& input = line_of(app, line);
        const bool blank = trim_unicode_space(input_text(input)).empty();
        if (!blank && line_peer(app, line) != app.send_peer) continue;
        if (line == Send_Origin::Compose) {
            // An address the user is typing is not written over.
            const bool typing_address = app.tab == Tab::Compose && app.compose_focus == 0;
            if (blank && typing_address && line_peer(app, line) != app.send_peer) continue;
            put_in_front(input, words, "\n");
            if (blank) input_set_text(app.compose_to, hash_hex(app.send_peer));
            return "message back in Compose";
        }
        put_in_front(input, words, " ");
        // Words typed since keep the target chosen for them.
        if (blank) {
            app.reply_peer = app.send_peer;
            app.reply_to = app.send_reply_to;
            app.reply_to_set = app.send_reply_to != Digest{};
            app.reply_to_kept = !app.reply_mode;
        }
        // The line is not opened: the keys stay where the user is typing.
        return "message back in the reply line to " + peer_label(app, app.send_peer);
    }
    return "message left failed in its conversation";
}

void begin_send(App& app, Send_Origin origin, const Hash& to, std::string_view text,
                uint8_t method, const Digest& reply_to) {
    if (session_send_begin(app.session, to, "", &app.conversations, text, &app.directory,
                           &app.config, method, reply_to)) {
        app.send_origin = origin;
        // The send may have ended already (a packet sent at once): its
        // outcome, still to be read, carries this number.
        app.send_attempt = app.session.sends_begun;
        app.send_text.assign(text);
        app.send_peer = to;
        app.send_reply_to = reply_to;
        // The words are on their way: what is typed from now on is the next
        // message, never joined to these.
        input_clear(line_of(app, origin));
        status(app, "sending (" + std::string(method_display_name(method)) + ")...");
        mark_dirty(app);
        return;
    }
    const std::string& reason = app.session.status_text;
    status(app, reason.empty() ? std::string_view("send failed") : std::string_view(reason));
}

// A message to oneself cannot be sent: the send would hold the job for a
// minute and then fail. True, with the reason shown, for the own address
// (known once the session has its identity).
bool refused_as_own(App& app, const Hash& peer) {
    const Hash& own = app.session.router.own_delivery_hash;
    if (own == Hash{} || peer != own) return false;
    status(app, "that is your own address");
    return true;
}

} // namespace

std::optional<Hash> compose_address(const App& app) {
    const std::string_view to = trim_unicode_space(input_text(app.compose_to));
    Hash hash{};
    if (to.size() != 32 || !hex_to_hash(to, hash)) return std::nullopt;
    return hash;
}

Digest reply_send_id(const App& app) {
    const Conversation* c = reply_conversation(app);
    if (c == nullptr || !app.reply_to_set || message_position(*c, app.reply_to) < 0)
        return Digest{};
    return app.reply_to;
}

void reply_open_waiting(App& app) {
    app.reply_mode = true;
    app.reply_to_kept = false;
    // In their conversation the mark goes to what the words answer, none
    // when they answer nothing; selecting it scrolls it into view.
    const Conversation* c = reply_conversation(app);
    if (c == nullptr || c != selected_conversation(app)) return;
    app.selected_message = reply_target_position(app, *c);
    conv_note_message_places(app);
    if (app.selected_message >= 0) select_message(app, 0);
}

const Conversation* reply_conversation(const App& app) {
    const int64_t index = conversations_find(app.conversations, app.reply_peer);
    if (index < 0) return nullptr;
    return &app.conversations.items[static_cast<std::size_t>(index)];
}

uint8_t send_method_in_use(const App& app) {
    return app.compose_method != 0 ? static_cast<uint8_t>(app.compose_method)
                                   : app.config.send_method;
}

void compose_send(App& app) {
    const std::string_view to = trim_unicode_space(input_text(app.compose_to));
    const std::string text(trim_unicode_space(input_text(app.compose_message)));
    if (to.size() != 32 || text.empty()) {
        status(app, "need 32 hex address and message");
        return;
    }
    const std::optional<Hash> destination = compose_address(app);
    if (!destination) {
        status(app, "bad LXMF address");
        return;
    }
    if (refused_as_own(app, *destination)) return;
    const uint8_t method = send_method_in_use(app);
    if (!can_send(app, method)) return;
    begin_send(app, Send_Origin::Compose, *destination, text, method, Digest{});
}

std::string send_finished(App& app, uint64_t attempt, bool sent) {
    if (attempt == 0 || attempt != app.send_attempt) return {};
    app.send_attempt = 0;
    const Send_Origin origin = std::exchange(app.send_origin, Send_Origin::None);
    const std::string text = std::exchange(app.send_text, {});
    if (origin == Send_Origin::None) return {};
    // A failed send's words are given back for another try.
    if (!sent) return give_back(app, origin, text);
    // The reply line stays open for the next words, which answer nothing
    // unless the user chose a message for them since.
    if (origin == Send_Origin::Reply && app.reply_peer == app.send_peer &&
        app.reply_to == app.send_reply_to)
        app.reply_to_set = false;
    return {};
}

std::string send_end(App& app) {
    return send_finished(app, session_send_cancel(app.session), false);
}

void start_reply(App& app) {
    const Conversation* c = selected_conversation(app);
    if (c == nullptr) return;
    // Words waiting in the line (typed there, or given back by a failed
    // send) stay written to their own conversation, which the box names;
    // words given back answer what they answered, unless another message
    // was chosen for them since.
    const Conversation* waiting = reply_conversation(app);
    if (waiting != nullptr && (waiting != c || app.reply_to_kept) &&
        !trim_unicode_space(input_text(app.reply_input)).empty()) {
        reply_open_waiting(app);
        if (waiting != c) {
            status(app, "the reply line holds words for " + peer_label(app, app.reply_peer) +
                            "  Enter send  Esc cancel");
            return;
        }
        const int64_t at = reply_target_position(app, *c);
        status(app, at < 0 ? std::string("reply mode  Enter send  Esc cancel")
                           : "reply to message " + std::to_string(at + 1) + "/" +
                                 std::to_string(c->messages.size()) + "  Enter send  Esc cancel");
        return;
    }
    app.reply_peer = c->peer_hash;
    // The conversation is already the selected one: selecting it again would
    // scroll to the newest message and answer that instead of the one the
    // user chose with "," and ".".
    conv_mark_selected_read(app);
    app.reply_mode = true;
    Digest id{};
    if (reply_target_id(app, id)) {
        app.reply_to = id;
        app.reply_to_set = true;
        status(app, "reply to selected message  Enter send  Esc cancel");
    } else {
        app.reply_to_set = false;
        status(app, "reply mode  Enter send  Esc cancel");
    }
}

void send_reply(App& app) {
    // Whatever the list shows now, the words were typed for this one.
    const Conversation* c = reply_conversation(app);
    if (c == nullptr) {
        status(app, "select a conversation");
        return;
    }
    const std::string text(trim_unicode_space(input_text(app.reply_input)));
    if (text.empty()) {
        status(app, "need a message");
        return;
    }
    const uint8_t method = send_method_in_use(app);
    if (!can_send(app, method)) return;
    const Hash peer = c->peer_hash;
    begin_send(app, Send_Origin::Reply, peer, text, method, reply_send_id(app));
}

void open_lxmf_peer(App& app, const Hash& peer) {
    // No conversation with oneself.
    if (refused_as_own(app, peer)) return;
    directory_promote_from_spill(app.directory, peer);
    // A new conversation is on disk at once; a known one is written only when
    // it changed, as its file's time stands in for when its messages came.
    if (conversations_get_or_create(app.conversations, peer, directory_label(app.directory, peer))
            .unsaved)
        conversations_save_peer(app.conversations, app.config, peer);
    // A filter that hides the conversation would leave nothing selected.
    input_clear(app.conv_filter_input);
    app.conv_filter_mode = false;
    refresh_conv_list(app);
    // Selecting it also names the peer in Compose, unless a draft there is
    // written for someone: the reply line is where this peer is written to.
    select_conversation(app, peer);
    set_tab(app, Tab::Conversations);
    // Words typed for another conversation stay its own.
    if (input_text(app.reply_input).empty()) {
        app.reply_peer = peer;
        app.reply_to_set = false;
    }
    app.reply_mode = true;
    app.reply_to_kept = false;
    status(app, "opened LXMF conversation");
}

void start_conv_rename(App& app) {
    const Conversation* c = selected_conversation(app);
    if (c == nullptr) {
        status(app, "select a conversation");
        return;
    }
    input_set_text(app.rename_input,
                   c->custom_name.empty() ? conversation_label(app.directory, *c) : c->custom_name);
    app.rename_peer = c->peer_hash;
    app.rename_mode = true;
    app.reply_mode = false;
    app.reply_to_set = false;
    status(app, "rename contact  Enter save  Esc cancel (empty clears)");
}

void apply_conv_rename(App& app) {
    app.rename_mode = false;
    const std::string text(trim_unicode_space(input_text(app.rename_input)));
    input_clear(app.rename_input);
    const Hash peer = app.rename_peer;
    if (conversations_find(app.conversations, peer) < 0) return;
    conversations_set_custom_name(app.conversations, peer, text);
    conversations_save_peer(app.conversations, app.config, peer);
    refresh_conv_list(app);
    select_conversation_row(app, peer);
    app.reply_to_set = false;
    status(app, text.empty() ? "custom name cleared" : "contact renamed");
}
