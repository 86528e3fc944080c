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

namespace {

constexpr std::string_view NOTHING_LEFT = "nothing left unsaved: Ctrl+Q quits";
constexpr std::string_view SAID_AFTER = "; ";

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

// The held text as the status buffer keeps it.
std::string_view held_in_buffer(const App& app) {
    return std::string_view(app.way_out_text).substr(0, app.status_buffer.size());
}

std::string_view status_message(const App& app) {
    return {app.status_buffer.data(), static_cast<std::size_t>(app.status_len)};
}

// What was said after the held text, while its time lasts.
std::string said_after_hold(const App& app) {
    const std::string_view message = status_message(app);
    const std::size_t held = held_in_buffer(app).size() + SAID_AFTER.size();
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

// The line says `text` as the hold, with what was said after the hold before
// unless the hold now names it.
void say_hold(App& app, std::string_view text) {
    std::string after = way_out_said(app) ? said_after_hold(app) : std::string();
    if (text.find(after) != std::string_view::npos) after.clear();
    app.way_out_text = text;
    if (after.empty())
        say_whole(app, text, app_now_ns() + STATUS_MESSAGE_NS);
    else
        say_whole(app, app.way_out_text + std::string(SAID_AFTER) + after, app.status_deadline);
}

} // namespace

bool way_out_said(const App& app) {
    if (app.way_out_asked == Way_Out::None || app.way_out_text.empty()) return false;
    return status_message(app).starts_with(held_in_buffer(app));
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
    say_whole(app, text, app_now_ns() + STATUS_MESSAGE_NS);
}

void way_out_follow(App& app) {
    if (app.way_out_asked == Way_Out::None) return;
    if (!way_out_said(app)) {
        // Its text is gone, and so is the hold.
        app.way_out_asked = Way_Out::None;
        return;
    }
    // What was said after the held text is over: the hold alone stays.
    if (app_now_ns() >= app.status_deadline &&
        static_cast<std::size_t>(app.status_len) > held_in_buffer(app).size()) {
        app.status_len = static_cast<int64_t>(held_in_buffer(app).size());
        mark_dirty(app);
    }
    if (app.way_out_asked != Way_Out::Quit) return;
    const Quit_Losses losses = quit_losses(app);
    if (quit_loses_nothing(losses)) {
        const std::string after = said_after_hold(app);
        unsay_hold(app);
        set_status(app,
                   after.empty() ? std::string(NOTHING_LEFT)
                                 : after + std::string(SAID_AFTER) + std::string(NOTHING_LEFT),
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
    way_out_hold(app, Way_Out::Quit, shown,
                 quit_held_text(losses, session_save_troubles(app.session)));
    app.quit_named = losses;
    update_title_and_status(app);
    return false;
}
