// What Enter does on a row of the Network tab, and the tab's keys.
#include "app/messaging.h"
#include "app/net_tab.h"
#include "app/page.h"
#include "app/views.h"

// A row whose peer has left the directory only gets a status. A heading or message row on the
// Propagation view with no node set asks for a hash. Otherwise the entry's kind decides: a Node
// fetches its default page, a Propagation node becomes the chosen one, and any other kind opens
// its conversation.
void network_activate_selected(App& app) {
    bool gone = false;
    const int64_t index = network_row_entry(app, app.net_list.selected, &gone);
    if (gone) {
        set_status(app, "peer no longer in the directory", STATUS_MESSAGE_NS);
        return;
    }
    if (index < 0) {
        if (app.net_view == Net_View::Propagation && !app.config.propagation_node)
            propagation_hash_prompt(app);
        return;
    }
    // The index was just found by hash in the current directory, so it is in range.
    const Peer_Entry& entry = app.directory.entries[static_cast<std::size_t>(index)];
    const Hash hash = entry.hash;
    switch (entry.kind) {
    case Peer_Kind::Node:
        directory_promote_from_spill(app.directory, hash);
        page_fetch(app, hash, DEFAULT_PAGE_PATH, Request_Data{}, false);
        break;
    case Peer_Kind::Propagation:
        set_propagation_from_selection(app);
        break;
    default:
        directory_promote_from_spill(app.directory, hash);
        open_lxmf_peer(app, hash);
        break;
    }
}

// Page keys move by the number of rows the pane shows.
void network_keys(App& app, const Input_Event& event) {
    const int64_t rows = network_visible_rows(app);
    switch (event.kind) {
    case Event_Kind::Up: network_move(app, -1, rows); break;
    case Event_Kind::Down: network_move(app, 1, rows); break;
    case Event_Kind::Page_Up: network_move(app, -rows, rows); break;
    case Event_Kind::Page_Down: network_move(app, rows, rows); break;
    case Event_Kind::Enter: network_activate_selected(app); break;
    default: break;
    }
}
