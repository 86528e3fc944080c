// Quitting, and the one rule by which unkept work holds a way out back once.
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

// The hold's one text: what a quit now would lose and how to quit anyway.
// With a save still failing the keys come first, so that a narrow line still
// shows them, and each failure is named as the status line words it, so that
// the line does not say it twice.
std::string quit_held_text(std::span<const std::string_view> work, const Save_Troubles& troubles,
                           bool edited) {
    std::string named;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (i > 0) named += i + 1 == work.size() ? " and " : ", ";
        named += work[i];
    }
    const std::string keys = edited ? "Ctrl+S save, Ctrl+Q again quits" : "Ctrl+Q again quits";
    if (troubles.count == 0) return named + ": " + keys;
    const bool one = work.size() + troubles.count == 1;
    std::string text = keys + (one ? " without it: " : " without them: ");
    if (!named.empty()) text += named + "; ";
    for (std::size_t i = 0; i < troubles.count; ++i) {
        if (i > 0) text += "; ";
        text += troubles.texts[i];
    }
    return text;
}

} // namespace

void way_out_key_seen(App& app) {
    app.way_out_before = std::exchange(app.way_out_asked, Way_Out::None);
}

void way_out_hold(App& app, Way_Out asked, Tab tab, std::string_view text) {
    app.way_out_asked = asked;
    app.way_out_text = text;
    set_tab(app, tab);
    set_status(app, text, STATUS_MESSAGE_NS);
}

bool app_quit_allowed(App& app) {
    way_out_key_seen(app);
    if (app.way_out_before == Way_Out::Quit) return true;
    // Room freed since a save failed lets the quit go as usual.
    session_retry_failed_saves(app.session, &app.directory, &app.conversations, &app.config);
    const Save_Troubles troubles = session_save_troubles(app.session);
    const bool edited = page_edit_unsaved(app);
    const std::optional<Tab> unsent = unsent_message_tab(app);
    // The words of a send left their line at Enter; quitting now ends their
    // send as failed.
    const bool sending = session_send_busy(app.session);

    std::vector<std::string_view> work;
    if (edited) work.push_back("unsaved changes");
    if (unsent) work.push_back("unsent message");
    if (sending) work.push_back(work.empty() ? "message still sending" : "a message still sending");
    if (work.empty() && troubles.count == 0) return true;

    Tab shown = app.tab;
    if (edited) {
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
    way_out_hold(app, Way_Out::Quit, shown, quit_held_text(work, troubles, edited));
    update_title_and_status(app);
    return false;
}
