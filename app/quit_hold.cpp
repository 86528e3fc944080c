// Quitting, and the one rule by which unkept work holds a way out back once.
#include <optional>
#include <utility>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/messaging.h"
#include "app/page_editor.h"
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

} // namespace

void way_out_key_seen(App& app) {
    app.way_out_before = std::exchange(app.way_out_asked, Way_Out::None);
}

void way_out_hold(App& app, Way_Out asked, Tab tab, std::string_view text) {
    app.way_out_asked = asked;
    set_tab(app, tab);
    set_status(app, text, STATUS_MESSAGE_NS);
}

bool app_quit_allowed(App& app) {
    way_out_key_seen(app);
    if (app.way_out_before == Way_Out::Quit) return true;
    if (!page_edit_holds(app, Way_Out::Quit)) {
        const std::optional<Tab> unsent = unsent_message_tab(app);
        // The words of a send left their line at Enter; quitting now ends
        // their send as failed.
        const bool sending = session_send_busy(app.session);
        if (unsent) {
            // Words waiting in the closed reply line are shown as typed ones
            // are; a filter being typed there keeps its text.
            if (*unsent == Tab::Conversations && !app.reply_mode) {
                app.conv_filter_mode = false;
                reply_open_waiting(app);
            }
            way_out_hold(app, Way_Out::Quit, *unsent,
                         sending ? "unsent message and a message still sending: Ctrl+Q again quits"
                                 : "unsent message: Ctrl+Q again quits");
        } else if (sending) {
            way_out_hold(app, Way_Out::Quit, app.tab, "message still sending: Ctrl+Q again quits");
        } else {
            return true;
        }
    }
    update_title_and_status(app);
    return false;
}
