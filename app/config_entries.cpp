/*
 * Builds the Config tab's rows from app.config and carries out Enter on the selected row: text
 * rows open the value editor, flag rows toggle, color and theme cycle through fixed word lists,
 * row 8 clears the propagation node, row 11 restarts the session and row 12 writes the file. The
 * editor remembers the row it opened on in config_edit_row, so apply_config_edit writes to that
 * setting whatever row is selected when Enter comes. A refused value leaves the editor open and
 * records its text and row in config_refusal, and the next value accepted on that row ends that
 * message. After a successful save, config_apply_to_session pushes the saved values to the
 * session, Compose and the theme.
 */
#include <algorithm>
#include <array>
#include <span>

#include "app/config_screen.h"
#include "app/frame.h"
#include "app/messaging.h"
#include "app/views.h"
#include "store/config_load.h"
#include "store/parse_integer.h"
#include "store/peer_directory.h"
#include "ui/text_width.h"
#include "ui/theme.h"
#include "ui/utf8.h"

namespace {

// The order cycle_color_mode steps through; a stored color that is none of these becomes "256".
constexpr std::array<std::string_view, 5> COLOR_MODES = {"auto", "256", "full", "compat", "dumb"};

const char* yes_no(bool flag) {
    return flag ? "yes" : "no";
}

void status(App& app, std::string_view text) {
    set_status(app, text, STATUS_MESSAGE_NS);
}

// A refused value stays in the open editor to be mended.
void refuse(App& app, std::string_view text) {
    // close_editor is not called, so the typed value stays open to be mended; the text and row are
    // kept so a later accepted value on this row can end the message.
    status(app, text);
    app.config_refusal.assign(text);
    app.config_refusal_row = app.config_edit_row;
}

void close_editor(App& app) {
    app.config_edit_mode = false;
    app.config_edit_row = -1;
    input_clear(app.config_input);
}

// The word after `current` in the list, wrapping; `unknown` when it is none of them.
std::string next_word(std::span<const std::string_view> words, std::string_view current,
                      std::string_view unknown) {
    // For example, "full" gives "compat", and "dumb", the last word, wraps to "auto".
    const auto at = std::find(words.begin(), words.end(), current);
    if (at == words.end()) return std::string(unknown);
    return std::string(std::next(at) == words.end() ? words.front() : *std::next(at));
}

} // namespace

std::string clean_config_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // Each rune's bytes are copied whole; a control rune becomes one blank, so "a\tb" becomes
        // "a b", and blanks left at the ends by control runes are trimmed afterwards.
        const Utf8_Rune r = utf8_decode(text);
        if (is_control_rune(r.rune))
            out.push_back(' ');
        else
            out.append(text.substr(0, r.length));
        text.remove_prefix(r.length);
    }
    return std::string(trim_unicode_space(out));
}

std::string_view config_setting_name(int64_t row) {
    // Only rows 0, 2 and 7 hold typed values; these names prefix their row texts.
    switch (row) {
    case 0: return "Name";
    case 2: return "Announce interval";
    case 7: return "Download dir";
    default: return "";
    }
}

std::string config_row_text(const App& app, int64_t row) {
    const Config& c = app.config;
    const std::string name(config_setting_name(row));
    switch (row) {
    case 0: return name + ": " + c.display_name;
    case 1: return std::string("Auto announce: ") + yes_no(c.auto_announce);
    case 2: return name + ": " + std::to_string(c.announce_interval_sec) + "s";
    case 3: return "Color: " + c.color;
    case 4: return "Theme: " + c.theme;
    case 5: return std::string("Mouse: ") + yes_no(c.mouse);
    case 6: return std::string("Obfuscate hops: ") + yes_no(c.obfuscate_hops);
    case 7:
        return name + ": " +
               (c.download_dir.empty() ? "(default " + c.data_dir + "/downloads)" : c.download_dir);
    case 8: return "Propagation node: " + config_propagation_label(c, app.directory);
    case 9: return std::string("Try prop on send fail: ") + yes_no(c.try_propagation_on_send_fail);
    case 10: return "Send method: " + std::string(method_display_name(c.send_method));
    case 11: return "Restart Network Stack";
    case 12: return "Save config";
    default: return "";
    }
}

void refresh_config_entries(App& app) {
    // The list is rebuilt, so the selection is saved first and then clamped: a negative value
    // becomes 0, and 20 becomes 12, the last row.
    const int64_t kept = app.config_list.selected;
    list_clear(app.config_list);
    for (int64_t row = 0; row < CONFIG_ROW_COUNT; ++row)
        list_push(app.config_list, config_row_text(app, row));
    app.config_list.selected = kept < 1 ? 0 : std::min<int64_t>(kept, CONFIG_ROW_COUNT - 1);
}

void start_config_edit(App& app, std::string_view text) {
    // What the file held may carry control characters; the editor never shows them.
    input_set_text(app.config_input, clean_config_value(text));
    app.config_edit_mode = true;
    // Captured now, so that Enter applies the value to this row even if the selection moves while
    // the editor is open.
    app.config_edit_row = app.config_list.selected;
}

void apply_config_edit(App& app) {
    const std::string value = clean_config_value(input_text(app.config_input));
    switch (app.config_edit_row) {
    case 0:
        // An empty name is ignored and the old name kept; the editor still closes.
        if (!value.empty()) {
            app.config.display_name = value;
            session_set_display_name(app.session, value);
        }
        break;
    case 2: {
        const std::optional<int64_t> seconds = parse_integer(value);
        if (!seconds) {
            // Not a number, or one past any integer.
            refuse(app, "not a whole number of seconds");
            return;
        }
        // Only a lower bound is checked here; a value at or above the minimum goes to both the
        // configuration and the running session.
        if (*seconds < ANNOUNCE_INTERVAL_MIN_SEC) {
            refuse(app, "interval min " + std::to_string(ANNOUNCE_INTERVAL_MIN_SEC));
            return;
        }
        app.config.announce_interval_sec = *seconds;
        session_set_announce_interval(app.session, *seconds);
        break;
    }
    // An empty value is accepted and means the default directory, as the row text shows.
    case 7: app.config.download_dir = value; break;
    default: break;
    }
    // The value is in: what was refused before it no longer stands.
    if (app.config_refusal_row == app.config_edit_row) {
        // end_status_message leaves alone any message said after the refusal.
        end_status_message(app, app.config_refusal);
        app.config_refusal.clear();
        app.config_refusal_row = -1;
    }
    // Closed before the refresh, so the redrawn rows no longer show the editor.
    close_editor(app);
    refresh_all_views(app);
    update_title_and_status(app);
}

void cycle_color_mode(App& app) {
    app.config.color = next_word(COLOR_MODES, app.config.color, "256");
    refresh_all_views(app);
}

void cycle_theme(App& app) {
    // An unknown theme name falls back to "slate"; the theme is applied at once, before the
    // redraw.
    app.config.theme = next_word(theme_names(), app.config.theme, "slate");
    apply_configured_theme(app.config);
    refresh_all_views(app);
}

void config_apply_to_session(App& app) {
    session_set_display_name(app.session, app.config.display_name);
    session_set_announce_interval(app.session, app.config.announce_interval_sec);
    // Compose follows the saved default method again, discarding a per-message choice.
    app.compose_method = static_cast<Delivery_Method>(app.config.send_method);
    apply_configured_theme(app.config);
    update_title_and_status(app);
}

void restart_network_stack(App& app) {
    // A send under way ends with the stack, as a failure said now.
    const std::string back = send_end(app);
    // online takes the restart's result; on failure the session's status text, when set, gives the
    // reason.
    app.online = session_restart(app.session, app.config);
    std::string text = "network stack restarted";
    if (!app.online)
        text = app.session.status_text.empty() ? "restart failed" : app.session.status_text;
    // For example: "network stack restarted; send ended: message back in Compose".
    if (!back.empty()) text += "; send ended: " + back;
    status(app, text);
    refresh_all_views(app);
    update_title_and_status(app);
}

void config_activate_entry(App& app) {
    Config& c = app.config;
    switch (app.config_list.selected) {
    case 0: start_config_edit(app, c.display_name); break;
    case 1:
        c.auto_announce = !c.auto_announce;
        refresh_all_views(app);
        break;
    case 2: start_config_edit(app, std::to_string(c.announce_interval_sec)); break;
    case 3: cycle_color_mode(app); break;
    case 4: cycle_theme(app); break;
    case 5:
        c.mouse = !c.mouse;
        refresh_all_views(app);
        break;
    case 6:
        c.obfuscate_hops = !c.obfuscate_hops;
        refresh_all_views(app);
        // The toggle only changes the configuration in memory; as the status says, Save writes it
        // to the Reticulum setting.
        status(app, "obfuscate hops toggled (Save writes RNS local_hops_delta)");
        break;
    case 7:
        start_config_edit(app, c.download_dir.empty() ? config_download_dir(c) : c.download_dir);
        break;
    case 8:
        // This row can only clear a node; a node is set from the Network tab's propagation list.
        if (c.propagation_node) {
            config_clear_propagation_node(c);
            status(app, "propagation node cleared (Save to persist)");
        } else {
            status(app, "select a node in Network > Propagation (Enter)");
        }
        refresh_all_views(app);
        break;
    case 9:
        c.try_propagation_on_send_fail = !c.try_propagation_on_send_fail;
        refresh_all_views(app);
        break;
    case 10:
        c.send_method = method_next(c.send_method);
        // Unlike a save, this also switches Compose's method at once.
        app.compose_method = static_cast<Delivery_Method>(c.send_method);
        refresh_all_views(app);
        break;
    case 11: restart_network_stack(app); break;
    case 12: {
        std::string problem;
        // problem may be set even on success, when only the Reticulum file failed to be written.
        if (config_save(c, &problem)) {
            // The file now holds these settings, whatever was wrong with it.
            c.load_problem.clear();
            config_apply_to_session(app);
            status(app, problem.empty() ? "config saved"
                                        : "config saved; Reticulum file not written: " + problem);
        } else {
            status(app, "config save failed");
        }
        break;
    }
    default: break;
    }
}
