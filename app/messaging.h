// Messaging in the client: the conversation list of the Conversations tab,
// the selection of a conversation and of one of its messages, read marks,
// the reply and rename lines, Compose's send, opening a conversation from
// elsewhere, and the age texts every list shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

// The sort key of one conversation, made afresh for each rebuild.
struct Conv_Order_Key {
    int64_t index = 0;
    double last_time = 0;
};

// A message time that can be shown and sorted: finite, after the epoch and
// before the year 10000. Anything else counts as no time at all.
bool message_time_usable(double t);
// A message time more than this ahead of when it was received counts as the
// time it was received.
inline constexpr double FUTURE_TIME_SLACK = 86400;
// The timestamp of the conversation's last stored message (array order), or
// 0 when it has none or its time is not usable; its receive time when the
// timestamp is more than FUTURE_TIME_SLACK ahead of that.
double conversation_last_time(const Conversation& conversation);
// The peer as the lists name it (its conversation's name, else the directory's,
// else its hash), made safe to show.
std::string peer_label(const App& app, const Hash& peer);
// Newest first; equal times keep the lower storage index first.
bool conv_order_less(const Conv_Order_Key& a, const Conv_Order_Key& b);

// The conversation behind the selected row, or -1 (null).
int64_t selected_conversation_index(const App& app);
const Conversation* selected_conversation(const App& app);
// Selects the first row of the peer's conversation, when it has one.
void select_conversation_row(App& app, const Hash& peer);
// Selects the peer's conversation (rebuilding the list once when it has no
// row), marks it read and puts its address into Compose unless Compose
// holds a draft.
void select_conversation(App& app, const Hash& peer);
// Marks the selected conversation read (saving it when that changed
// anything) and puts its address into Compose unless Compose holds a draft.
void conv_mark_selected_read(App& app);
// Moves the selected message by delta, newest when none is selected.
void select_message(App& app, int64_t delta);
// The id of the selected message (the newest when none is), or false with
// an all-zero id when no conversation with messages is selected.
bool reply_target_id(const App& app, Digest& out);
// The reply-to id a reply sends: the target when it is a message of the
// reply's conversation, else all zero (answering nothing).
Digest reply_send_id(const App& app);
// The conversation the reply line was opened on, or null.
const Conversation* reply_conversation(const App& app);
// Opens the reply line on the words waiting in it, with the message they
// answer, which is marked when their conversation is shown.
void reply_open_waiting(App& app);

// The Conversations tab's Enter: opens the reply line on the selected
// conversation, answering its selected message.
void start_reply(App& app);
void compose_send(App& app);
// The peer Compose's address names: its text, trimmed, as 32 hex digits.
std::optional<Hash> compose_address(const App& app);
// The outcome of send number `attempt`: nothing unless it is the running
// send, whose words left their line at Enter (a refusal, numbered 0, and an
// outcome of a send already ended answer none). Sent: a reply's target is
// used up (unless another was chosen since); the reply line stays as it was
// with what was typed meanwhile. Failed: the words go back in front of what
// was typed since, into the line they came from when it is still written to
// that peer or holds nothing, else into the other line on the same terms; no
// line is opened and no key moves; the result says where ("" when sent).
std::string send_finished(App& app, uint64_t attempt, bool sent);
// Ends the running send now (a restart of the network stack, a quit): its
// message is marked failed and its words come back as from any failure; the
// result says where ("" when no send was running).
std::string send_end(App& app);
// send_reply and apply_conv_rename are declared with the other entry modes.
void start_conv_rename(App& app);
// Opens (creating when needed) the conversation with a peer, shows it on the
// Conversations tab and opens the reply line on it; a reply already begun
// keeps its text and its conversation, and Compose's address changes only
// while Compose's message is empty. Used by the Network tab and by LXMF
// links of pages.
void open_lxmf_peer(App& app, const Hash& peer);

// "just now", "5m ago", "3h ago", "yesterday", "2d ago", "1w ago", or the
// UTC date "2024-01-31"; empty for a time that is not usable. Ages are
// taken against the wall clock, or against `now` (seconds since the epoch).
std::string relative_time_ago(double t);
std::string relative_time_ago_at(double t, double now);

// The method a send uses: Compose's, or the configured one when that is 0.
uint8_t send_method_in_use(const App& app);
