#include <array>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/client_data.h"
#include "app/daemon.h"
#include "app/dispatch.h"
#include "app/frame.h"
#include "app/messaging.h"
#include "app/page_editor.h"
#include "app/page_files.h"
#include "app/search.h"
#include "app/views.h"
#include "cli/crash.h"
#include "cli/daemon.h"
#include "cli/output.h"
#include "cli/stamp_hold.h"
#include "store/config_load.h"
#include "store/conversation_file.h"
#include "ui/loop.h"
#include "ui/term_signals.h"
#include "ui/theme.h"

const std::string_view TAB_LABELS[TAB_COUNT] = {
    "Conversations", "Network", "Page", "Interfaces", "Compose", "Config", "Guide", "Server",
};

const std::string_view NET_VIEW_LABELS[3] = {"LXMF", "NomadNet", "Propagation"};

namespace {

void loop_draw(Cell_Buffer& buffer, void* user) {
    app_draw(buffer, *static_cast<App*>(user));
}

bool loop_event(Input_Event& event, void* user) {
    return app_on_event(*static_cast<App*>(user), event);
}

bool loop_redraw(void* user) {
    return app_take_dirty(*static_cast<App*>(user));
}

bool loop_quit(void* user) {
    return app_quit_allowed(*static_cast<App*>(user));
}

} // namespace

namespace {

// Every widget of the App, so that making and releasing them cannot miss one.
std::array<List_View*, 6> app_lists(App& app) {
    return {&app.conv_list,   &app.net_list,        &app.config_list,
            &app.server_list, &app.page.cache_list, &app.search_list};
}

std::array<Text_Input*, 11> app_inputs(App& app) {
    return {&app.compose_to,          &app.compose_message,   &app.reply_input,
            &app.rename_input,        &app.config_input,      &app.url_input,
            &app.peer_filter_input,   &app.conv_filter_input, &app.prop_hash_input,
            &app.page.new_page_input, &app.search_input};
}

} // namespace

void app_init_widgets(App& app) {
    for (List_View* list : app_lists(app)) list_init(*list);
    for (Text_Input* input : app_inputs(app)) input_init(*input);
    app.compose_method = static_cast<Delivery_Method>(app.config.send_method);
}

void app_release_widgets(App& app) {
    search_clear_results(app);
    app.search_texts.clear();
    page_cache_view_clear(app);
    page_edit_reset(app);
    for (Text_Input* input : app_inputs(app)) input_destroy(*input);
    for (List_View* list : app_lists(app)) list_destroy(*list);
    app.page = Page_State{};
    app.conv_rows.clear();
    app.net_rows.clear();
    app.net_row_hashes.clear();
    app.iface_cache.clear();
    app.path_views.clear();
}

namespace {

// Notices of the start are shown together once the screen is up.
void add_start_notice(App& app, const std::string& text) {
    if (text.empty()) return;
    if (!app.start_notice.empty()) app.start_notice += "; ";
    app.start_notice += text;
}

// A daemon on the same data directory saves the same conversation and peer
// files and answers as the same identity; the user should know it is there.
void note_running_daemon(App& app) {
    const Pid_Read running = daemon_running_in(app.config.data_dir);
    if (!running.ok) return;
    add_start_notice(app, "daemon also running (pid " + std::to_string(running.pid) + ")");
}

// A conversation file that could not be read is not shown, but kept: the
// user should know why it is missing.
void note_unreadable_conversations(App& app) {
    const std::vector<std::string>& files = app.conversations.unreadable_files;
    if (files.empty()) return;
    std::string notice = "cannot read " + files.front();
    if (files.size() > 1) notice += " (and " + std::to_string(files.size() - 1) + " more)";
    add_start_notice(app, notice);
}

} // namespace

int app_run(const Options* options) {
    if (options != nullptr && options->daemon) return run_daemon(*options);

    // Large (it holds every widget), so not on the stack.
    auto app = std::make_unique<App>();
    if (!app_init(*app, options)) {
        // The redirection has ended, so this reaches the user's terminal.
        write_stderr("qel-tui: failed to start UI\n");
        return 1;
    }
    loop_run(app->terminal, loop_draw, loop_event, app.get(), loop_redraw, loop_quit);
    return app_close(*app) ? 0 : 1;
}

bool app_init(App& app, const Options* options) {
    client_config_load(app.config, options);
    // Shown once the screen is up: resets no longer wait for this client.
    const std::string unlocked = client_records_load(app.directory, app.conversations, app.config);
    if (!unlocked.empty()) app.start_notice = "qel-tui.lock: " + unlocked;
    note_unreadable_conversations(app);
    add_start_notice(app, app.directory.load_problem);

    app_init_widgets(app);
    app.tab = Tab::Network;
    app.net_view = Net_View::Nomad;
    app.selected_message = -1;
    app.page.focused_link = -1;
    app.page.focused_field = -1;
    app.dirty = true;

    stderr_redirect_start(app.redirect, app.config.data_dir + "/librns.log");
    if (!term_open(app.terminal, app.config.color, app.config.mouse)) {
        stderr_redirect_stop(app.redirect);
        return false;
    }
    // The terminal raises its quit flag on SIGTERM, SIGHUP and SIGINT; a
    // crash puts it back before the report.
    crash_set_hook(term_emergency_restore);
    apply_configured_theme(app.config);

    // The session's deadlines run on the client's clock, which tests move.
    app.session.clock = app_now_ns;
    app.session.stamp_hold = stamp_hold_requested;
    if (session_create(app.session, app.config, app.config.display_name, false))
        app.online = session_start(app.session);
    if (app.online) {
        set_status(app, "online announced", STATUS_MESSAGE_NS);
    } else {
        const std::string& reason = app.session.status_text;
        set_status(app, reason.empty() ? std::string_view("offline") : std::string_view(reason),
                   STATUS_MESSAGE_NS);
    }
    note_running_daemon(app);

    update_title_and_status(app);
    refresh_all_views(app);
    // The conversation selected at start is shown at its newest message, as
    // after any selection.
    conv_scroll_to_latest(app);
    return true;
}

bool app_close(App& app) {
    // A send under way ends here: its message is saved as failed.
    send_end(app);
    // Whatever failed to save while running is tried once more here.
    const std::vector<std::string> lost =
        client_records_save(app.directory, app.conversations, app.config);
    // The screen is given back first: the network's stop may wait for another
    // program writing the bus's keys file, and Ctrl+C then ends that wait
    // rather than ending the client before it says what it lost.
    crash_set_hook(nullptr);
    term_shutdown(app.terminal);
    term_stop_signals_install();
    session_close(app.session);
    term_stop_signals_restore();
    app_release_widgets(app);
    conversations_destroy(app.conversations);
    directory_destroy(app.directory);
    stderr_redirect_stop(app.redirect);
    config_destroy_strings(app.config);
    // After the terminal is given back, so the user reads it.
    for (const std::string& line : lost) write_stderr("qel-tui: " + line + "\n");
    return lost.empty();
}

bool app_take_dirty(App& app) {
    if (!app.dirty) return false;
    app.dirty = false;
    return true;
}

void mark_dirty(App& app) {
    app.dirty = true;
}

void set_status(App& app, std::string_view text, int64_t duration_ns) {
    // A held way out keeps its text first: what is said meanwhile comes after
    // it, never in its place.
    std::string after_hold;
    if (way_out_said(app)) {
        after_hold = held_then(app, text);
        text = after_hold;
    }
    std::size_t count = 0;
    app.status_text = copy_into_fixed(app.status_buffer, &count, text);
    app.status_len = static_cast<int64_t>(count);
    app.status_said_len = count;
    app.status_deadline = app_now_ns() + duration_ns;
    mark_dirty(app);
}

bool status_message_live(const App& app) {
    return app.status_len > 0 && (app_now_ns() < app.status_deadline || way_out_said(app));
}

void end_status_message(App& app, std::string_view text) {
    if (!status_message_live(app) || text.empty()) return;
    const std::string_view held(app.status_buffer.data(), static_cast<std::size_t>(app.status_len));
    if (held != text.substr(0, app.status_buffer.size())) return;
    app.status_len = 0;
    app.status_deadline = 0;
    mark_dirty(app);
}

void refresh_all_views(App& app) {
    refresh_conv_list(app);
    refresh_network_if_changed(app);
    refresh_iface_cache(app);
    refresh_path_cache(app);
    refresh_config_entries(app);
    refresh_server_list(app);
    app.dirty = true;
}

void apply_configured_theme(const Config& config) {
    std::string_view overrides[THEME_OVERRIDE_COUNT];
    for (std::size_t i = 0; i < THEME_OVERRIDE_COUNT; ++i)
        overrides[i] = theme_override_at(config.theme_overrides, i);
    theme_apply(config.theme, overrides);
}
