/*
 * Acts on the chosen search hit. A conversation hit is selected on the conversations tab, a peer
 * hit is selected on the network tab's view for its kind, a page hit is opened from disk, and a
 * file hit is copied into the download folder. The overlay is closed before any of these runs,
 * except when the editor holds back a page.
 */
#include <algorithm>

#include "app/dispatch.h"
#include "app/local_file.h"
#include "app/messaging.h"
#include "app/net_tab.h"
#include "app/page_editor.h"
#include "app/page_files.h"
#include "app/search.h"
#include "app/views.h"
#include "net/page_server.h"
#include "store/config.h"
#include "store/path.h"

namespace {

// Node peers go to the Nomad view and propagation peers to the Propagation view; every other kind
// goes to the Lxmf view.
Net_View view_for_kind(Peer_Kind kind) {
    switch (kind) {
    case Peer_Kind::Propagation: return Net_View::Propagation;
    case Peer_Kind::Node: return Net_View::Nomad;
    default: return Net_View::Lxmf;
    }
}

// "/a/b.txt" gives "/a", "/x" gives "/", and "x" with no slash gives "".
std::string_view directory_part(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// "/a/b.txt" gives "b.txt"; a path without a slash is returned whole.
std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

void search_activate(App& app) {
    const int64_t selected = app.search_list.selected;
    // With no hits, or a selection off the list, Enter just closes the overlay.
    if (selected < 0 || selected >= static_cast<int64_t>(app.search_results.size())) {
        search_close(app);
        return;
    }
    // Copied, not referenced: search_close below clears search_results, so a reference into it
    // would no longer be valid.
    const Search_Result hit = app.search_results[static_cast<std::size_t>(selected)];
    // A page the editor's lines or a typed page name hold back leaves the
    // search as it was, query and hits, for another choice or Esc.
    if (hit.kind == Search_Result_Kind::Page && page_edit_holds(app, Way_Out::Open)) return;
    search_close(app);
    switch (hit.kind) {
    case Search_Result_Kind::Conversation:
        // The conversation filter is cleared so the chosen conversation is in the rebuilt list
        // before it is selected.
        input_clear(app.conv_filter_input);
        set_tab(app, Tab::Conversations);
        refresh_conv_list(app);
        select_conversation(app, hit.peer_hash);
        break;
    case Search_Result_Kind::Peer: search_open_peer(app, hit.peer_hash); break;
    case Search_Result_Kind::Page: search_open_page(app, hit.path, hit.url); break;
    case Search_Result_Kind::File: search_save_file(app, hit.path); break;
    }
}

void search_open_peer(App& app, const Hash& peer) {
    // Runs before the lookup in entries, so the search below sees the directory after promotion.
    directory_promote_from_spill(app.directory, peer);
    const auto& entries = app.directory.entries;
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const Peer_Entry& e) { return e.hash == peer; });
    // A peer not found in entries falls back to the Lxmf view.
    app.net_view = view_for_kind(entry == entries.end() ? Peer_Kind::Lxmf : entry->kind);
    input_clear(app.peer_filter_input);
    app.filter_gen += 1;
    show_network_tab(app);
    // Each net_rows value is an index into entries. Out-of-range values are skipped, and if no row
    // holds the peer, the selection is left as it was.
    for (std::size_t row = 0; row < app.net_rows.size(); ++row) {
        const int64_t index = app.net_rows[row];
        if (index < 0 || index >= static_cast<int64_t>(entries.size())) continue;
        if (entries[static_cast<std::size_t>(index)].hash != peer) continue;
        app.net_list.selected = static_cast<int64_t>(row);
        list_ensure_visible(app.net_list, network_visible_rows(app));
        return;
    }
}

void search_open_page(App& app, const std::string& path, const std::string& url) {
    page_open_local_file(app, path, url);
}

void search_save_file(App& app, const std::string& path) {
    const std::string download = config_download_dir(app.config);
    // A file already inside the download folder is not copied onto itself; only its location is
    // reported.
    if (directory_part(path) == path_normalize(download)) {
        set_status(app, "already in downloads: " + path, STATUS_MESSAGE_NS);
        return;
    }
    // The read is capped at SERVED_FILE_MAX_BYTES, and a read that is not whole counts as a
    // failure, so no cut-off copy is written.
    const Local_File file = local_file_read(path, static_cast<std::size_t>(SERVED_FILE_MAX_BYTES));
    if (!file.ok || !file.whole) {
        set_status(app, "cannot open file", STATUS_MESSAGE_NS);
        return;
    }
    std::string written, why;
    // On success `written` holds the saved path; on failure `why` holds the reason shown.
    if (page_write_download(download, base_name(path), file.bytes, written, &why))
        set_status(app, "saved " + written, STATUS_MESSAGE_NS);
    else
        set_status(app, "file save failed: " + why, STATUS_MESSAGE_NS);
}
