// Choosing the propagation node (from a row or typed) and starting a sync.
#include "app/frame.h"
#include "app/net_tab.h"
#include "app/views.h"
#include "net/prop_node_rule.h"
#include "net/sync_job.h"
#include "store/config_load.h"

namespace {

// Stores the node, saves the configuration and shows the choice; the list is
// rebuilt so its "*" mark moves to the new node. A hash known as something
// else is refused with the reason: messages sent through it would be lost.
// False when refused.
bool choose_node(App& app, const Hash& node, std::string_view shown) {
    const Prop_Node_Misfit misfit = propagation_node_misfit(app.session, &app.directory, node);
    if (misfit == Prop_Node_Misfit::Own_Address) {
        set_status(app, "that is your own address", STATUS_MESSAGE_NS);
        return false;
    }
    if (misfit != Prop_Node_Misfit::None) {
        set_status(app,
                   "that is " + std::string(prop_node_misfit_name(misfit)) +
                       ", not a propagation node",
                   STATUS_MESSAGE_NS);
        return false;
    }
    config_set_propagation_node(app.config, node);
    std::string text = "propagation node set " + std::string(shown);
    std::string problem;
    // A configuration file that could not be read is written over only by
    // the Config tab's save, which the user asks for.
    if (!app.config.load_problem.empty())
        text += " (not saved: the config file was not read)";
    else if (!config_save(app.config, &problem))
        text += " (save failed)";
    else if (!problem.empty())
        text += "; Reticulum file not written: " + problem;
    set_status(app, text, STATUS_MESSAGE_NS);
    app.filter_gen += 1;
    refresh_all_views(app);
    return true;
}

} // namespace

void set_propagation_from_selection(App& app) {
    bool gone = false;
    const int64_t index = network_row_entry(app, app.net_list.selected, &gone);
    if (gone) {
        set_status(app, "peer no longer in the directory", STATUS_MESSAGE_NS);
        return;
    }
    if (index < 0) return;
    const Hash node = app.directory.entries[static_cast<std::size_t>(index)].hash;
    choose_node(app, node, hash_hex(node));
}

void propagation_hash_prompt(App& app) {
    input_clear(app.prop_hash_input);
    app.prop_hash_mode = true;
    set_status(app, "enter 32-hex propagation node hash", STATUS_MESSAGE_NS);
}

void apply_propagation_hash(App& app) {
    const std::string text(trim_unicode_space(input_text(app.prop_hash_input)));
    // A refused hash stays in the open line to be mended.
    Hash node{};
    if (!is_hex_hash(text) || !hex_to_hash(text, node)) {
        set_status(app, "need 32 hex digits", STATUS_MESSAGE_NS);
        return;
    }
    if (!choose_node(app, node, text)) return;
    app.prop_hash_mode = false;
    input_clear(app.prop_hash_input);
    update_title_and_status(app);
}

void sync_propagation_now(App& app) {
    if (!app.online) {
        set_status(app, "offline", STATUS_MESSAGE_NS);
        return;
    }
    if (!app.config.propagation_node) {
        set_status(app, "select a propagation node first (Enter in Propagation view)",
                   STATUS_MESSAGE_NS);
        return;
    }
    if (session_sync_begin(app.session, &app.config)) {
        set_status(app, "syncing with propagation node...", STATUS_MESSAGE_NS);
        mark_dirty(app);
        return;
    }
    const std::string line = session_sync_status_line(app.session, &app.config);
    set_status(app, line.empty() ? std::string_view("sync failed") : std::string_view(line),
               STATUS_MESSAGE_NS);
}
