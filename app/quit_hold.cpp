// Quitting, and the one rule by which unkept work holds a way out back once:
// the hold lasts exactly as long as the status line says it, and what it says
// is what going would lose when the user next acts.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/messaging.h"
#include "app/page_editor.h"
#include "net/save_trouble.h"
#include "store/config_load.h"
#include "store/display_label.h"
#include "store/file_read.h"
#include "ui/utf8.h"

namespace {

constexpr std::string_view NOTHING_LEFT = "nothing left unsaved: Ctrl+Q quits";
constexpr std::string_view SAID_AFTER = "; ";
// What a held text keeps of the status buffer when what is said after it is
// long: enough to say how to quit; a held quit is drawn from what it names,
// so its start only needs to be known again.
constexpr std::size_t HELD_ROOM_MIN = 64;
constexpr std::size_t QUIT_HELD_ROOM_MIN = 32;

bool has_words(const Text_Input& input) {
    return !trim_unicode_space(input_text(input)).empty();
}

// The tab showing a message typed and not sent: the current one when it
// shows one, else Compose's message before the reply line.
std::optional<Tab> unsent_message_tab(const App& app) {
    const bool compose = has_words(app.compose_message);
    const bool reply = has_words(app.reply_input);
    if ((app.tab == Tab::Compose && compose) || (app.tab == Tab::Conversations && reply))
        return app.tab;
    if (compose) return Tab::Compose;
    if (reply) return Tab::Conversations;
    return std::nullopt;
}

Quit_Losses quit_losses(const App& app) {
    Quit_Losses losses;
    losses.edited = page_edit_unsaved(app);
    losses.unsent = unsent_message_tab(app).has_value();
    // The words of a send left their line at Enter; quitting now ends their
    // send as failed.
    losses.sending = session_send_busy(app.session);
    if (save_trouble_standing(app.session.conversation_trouble))
        for (const Conversation& c : app.conversations.items)
            if (c.unsaved) losses.conversations.push_back(c.peer_hash);
    losses.peers = save_trouble_standing(app.session.peer_trouble);
    return losses;
}

bool quit_loses_nothing(const Quit_Losses& losses) {
    return !losses.edited && !losses.unsent && !losses.sending && losses.conversations.empty() &&
           !losses.peers;
}

// Everything `losses` holds is named by `named`.
bool quit_losses_named(const Quit_Losses& losses, const Quit_Losses& named) {
    const auto among = [&](const Hash& peer) {
        return std::find(named.conversations.begin(), named.conversations.end(), peer) !=
               named.conversations.end();
    };
    return (!losses.edited || named.edited) && (!losses.unsent || named.unsent) &&
           (!losses.sending || named.sending) && (!losses.peers || named.peers) &&
           std::all_of(losses.conversations.begin(), losses.conversations.end(), among);
}

// The hold's one text: what a quit now would lose and how to quit anyway.
// With a save failing the keys come first, so that a narrow line still shows
// them, and each failure is named as the status line words it, so that the
// line does not say it twice.
std::string quit_held_text(const Quit_Losses& losses, const Save_Troubles& troubles) {
    std::vector<std::string_view> work;
    if (losses.edited) work.push_back("unsaved changes");
    if (losses.unsent) work.push_back("unsent message");
    if (losses.sending)
        work.push_back(work.empty() ? "message still sending" : "a message still sending");
    std::string named;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (i > 0) named += i + 1 == work.size() ? " and " : ", ";
        named += work[i];
    }
    const std::string keys =
        losses.edited ? "Ctrl+S save, Ctrl+Q again quits" : "Ctrl+Q again quits";
    if (troubles.count == 0) return named + ": " + keys;
    // One failing save may stand for several conversations.
    const std::size_t conversations = losses.conversations.size();
    const bool one =
        work.size() + troubles.count + (conversations > 1 ? conversations - 1 : 0) == 1;
    std::string text = keys + (one ? " without it: " : " without them: ");
    if (!named.empty()) text += named + "; ";
    for (std::size_t i = 0; i < troubles.count; ++i) {
        if (i > 0) text += "; ";
        text += troubles.texts[i];
    }
    return text;
}

// What the held quit names, in the words its shorter forms use.
Quit_Held quit_held_parts(const App& app, const Quit_Losses& losses, std::string text) {
    Quit_Held held;
    held.text = std::move(text);
    held.edited = losses.edited;
    held.unsent = losses.unsent;
    held.sending = losses.sending;
    for (const Hash& peer : losses.conversations) {
        const int64_t at = conversations_find(app.conversations, peer);
        if (at < 0) continue;
        const Conversation& c = app.conversations.items[static_cast<std::size_t>(at)];
        held.names.push_back(sanitize_display_label(conversation_label(app.directory, c)));
        if (held.reason.empty() && c.save_error != 0) held.reason = file_error_text(c.save_error);
    }
    if (losses.peers) held.peers_trouble = app.session.peer_trouble.text;
    quit_held_measure(held);
    return held;
}

// The held text as the status buffer keeps it.
std::string_view held_in_buffer(const App& app) {
    return std::string_view(app.way_out_text).substr(0, app.way_out_len);
}

std::string_view status_message(const App& app) {
    return {app.status_buffer.data(), static_cast<std::size_t>(app.status_len)};
}

// What was said after the held text, while its time lasts.
std::string said_after_hold(const App& app) {
    const std::string_view message = status_message(app);
    const std::size_t held = app.way_out_len + SAID_AFTER.size();
    if (message.size() <= held || app_now_ns() >= app.status_deadline) return "";
    return std::string(message.substr(held));
}

// `text` as the whole message until `deadline`, with no held text put before it.
void say_whole(App& app, std::string_view text, int64_t deadline) {
    const Way_Out asked = std::exchange(app.way_out_asked, Way_Out::None);
    set_status(app, text, 0);
    app.status_deadline = deadline;
    app.way_out_asked = asked;
}

// The held text leaves the line; what was said after it stays its time.
void unsay_hold(App& app) {
    if (!way_out_said(app)) return;
    const std::string after = said_after_hold(app);
    app.way_out_asked = Way_Out::None;
    if (after.empty()) {
        app.status_len = 0;
        app.status_deadline = 0;
        mark_dirty(app);
        return;
    }
    say_whole(app, after, app.status_deadline);
}

// What was said after the hold less what `text` names: a word of it inside
// another ("sent" in "unsent") names nothing.
std::string not_named_by(std::string_view said, std::string_view text) {
    std::string kept;
    while (!said.empty()) {
        const std::size_t end = std::min(said.find(SAID_AFTER), said.size());
        const std::string_view one = said.substr(0, end);
        if (!said_among(text, one, true)) kept.append(kept.empty() ? "" : SAID_AFTER).append(one);
        said.remove_prefix(std::min(end + SAID_AFTER.size(), said.size()));
    }
    return kept;
}

// The line says `text` as the hold, with what was said after the hold before
// unless the hold now names it.
void say_hold(App& app, std::string_view text) {
    const std::string after = way_out_said(app) ? not_named_by(said_after_hold(app), text) : "";
    app.way_out_text = text;
    if (after.empty())
        say_whole(app, held_then(app, ""), app_now_ns() + STATUS_MESSAGE_NS);
    else
        say_whole(app, held_then(app, after), app.status_deadline);
}

} // namespace

bool way_out_said(const App& app) {
    if (app.way_out_asked == Way_Out::None || app.way_out_len == 0) return false;
    return status_message(app).starts_with(held_in_buffer(app));
}

std::string held_then(App& app, std::string_view after) {
    const std::string_view held = app.way_out_text;
    const std::size_t room = app.status_buffer.size();
    if (after.empty()) {
        app.way_out_len = utf8_cut(held, room);
        return std::string(held.substr(0, app.way_out_len));
    }
    const std::size_t kept = std::min(
        held.size(), app.way_out_asked == Way_Out::Quit ? QUIT_HELD_ROOM_MIN : HELD_ROOM_MIN);
    const std::size_t after_room = room - SAID_AFTER.size() - kept;
    const std::string_view said = after.substr(0, utf8_cut(after, after_room));
    app.way_out_len = utf8_cut(held, room - SAID_AFTER.size() - said.size());
    std::string text(held.substr(0, app.way_out_len));
    return text.append(SAID_AFTER).append(said);
}

bool quit_held_said(const App& app) {
    return app.way_out_asked == Way_Out::Quit && way_out_said(app) &&
           app.quit_held.text == app.way_out_text;
}

std::string_view status_after_held(const App& app) {
    const std::string_view status = app.status_text;
    const std::size_t from = app.way_out_len + SAID_AFTER.size();
    return status.size() > from ? status.substr(from) : std::string_view();
}

bool said_among(std::string_view joined, std::string_view text, bool or_named) {
    for (std::size_t at = joined.find(text); at != std::string_view::npos;
         at = joined.find(text, at + 1)) {
        const std::string_view before = joined.substr(0, at);
        const std::string_view behind = joined.substr(at + text.size());
        if ((at == 0 || before.ends_with(SAID_AFTER) || (or_named && before.ends_with(": "))) &&
            (behind.empty() || behind.starts_with(SAID_AFTER)))
            return true;
    }
    return false;
}

void way_out_key_seen(App& app) {
    const Way_Out asked = app.way_out_asked;
    unsay_hold(app);
    app.way_out_before = asked;
    app.way_out_asked = Way_Out::None;
}

void way_out_hold(App& app, Way_Out asked, Tab tab, std::string_view text) {
    app.way_out_asked = Way_Out::None;
    app.way_out_text = text;
    set_tab(app, tab);
    app.way_out_asked = asked;
    say_whole(app, held_then(app, ""), app_now_ns() + STATUS_MESSAGE_NS);
}

void way_out_follow(App& app) {
    if (app.way_out_asked == Way_Out::None) return;
    if (!way_out_said(app)) {
        // Its text is gone, and so is the hold.
        app.way_out_asked = Way_Out::None;
        return;
    }
    // What was said after the held text is over: the hold alone stays, whole.
    if (app_now_ns() >= app.status_deadline &&
        static_cast<std::size_t>(app.status_len) > app.way_out_len)
        say_whole(app, held_then(app, ""), app.status_deadline);
    if (app.way_out_asked != Way_Out::Quit) return;
    const Quit_Losses losses = quit_losses(app);
    if (quit_loses_nothing(losses)) {
        const std::string after = said_after_hold(app);
        unsay_hold(app);
        // The words that end the hold first: a narrow line cuts what came with them.
        set_status(app,
                   after.empty() ? std::string(NOTHING_LEFT)
                                 : std::string(NOTHING_LEFT) + std::string(SAID_AFTER) + after,
                   STATUS_MESSAGE_NS);
        return;
    }
    // A loss the line does not name: the next press holds again, naming it.
    if (!quit_losses_named(losses, app.quit_named)) {
        unsay_hold(app);
        return;
    }
    const std::string text = quit_held_text(losses, session_save_troubles(app.session));
    if (text == app.way_out_text) return;
    say_hold(app, text);
    app.quit_named = losses;
    app.quit_held = quit_held_parts(app, losses, text);
}

bool app_quit_allowed(App& app) {
    const bool again = app.way_out_asked == Way_Out::Quit && way_out_said(app);
    way_out_key_seen(app);
    // Whatever the quit would save is saved now, so that what cannot be is
    // named while the user may still keep it.
    session_save_now(app.session, &app.directory, &app.conversations, &app.config);
    const Quit_Losses losses = quit_losses(app);
    if (quit_loses_nothing(losses)) return true;
    if (again && quit_losses_named(losses, app.quit_named)) return true;

    Tab shown = app.tab;
    const std::optional<Tab> unsent = unsent_message_tab(app);
    if (losses.edited) {
        shown = Tab::Page;
    } else if (unsent) {
        shown = *unsent;
        // Words waiting in the closed reply line are shown as typed ones are;
        // a filter being typed there keeps its text.
        if (*unsent == Tab::Conversations && !app.reply_mode) {
            app.conv_filter_mode = false;
            reply_open_waiting(app);
        }
    }
    const std::string text = quit_held_text(losses, session_save_troubles(app.session));
    way_out_hold(app, Way_Out::Quit, shown, text);
    app.quit_named = losses;
    app.quit_held = quit_held_parts(app, losses, text);
    update_title_and_status(app);
    return false;
}
