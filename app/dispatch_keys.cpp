#include <algorithm>
#include <string>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/messaging.h"
#include "app/net_tab.h"
#include "app/page.h"
#include "app/page_editor.h"
#include "app/page_files.h"
#include "app/search.h"
#include "app/views.h"
#include "net/page_job.h"
#include "ui/loop.h"

namespace {

bool is_list_key(Event_Kind kind) {
    return kind == Event_Kind::Up || kind == Event_Kind::Down || kind == Event_Kind::Page_Up ||
           kind == Event_Kind::Page_Down;
}

// Most entry modes: Enter applies the line, Escape leaves it emptied, every
// other event edits it.
void line_mode(App& app, const Input_Event& event, bool& open, Text_Input& input,
               void (*apply)(App&)) {
    if (event.kind == Event_Kind::Enter) {
        apply(app);
    } else if (event.kind == Event_Kind::Escape) {
        open = false;
        input_clear(input);
    } else {
        input_handle(input, event);
    }
}

// The lines that take typed text, in the order they take the keys.
enum class Entry_Line {
    None,
    Search,
    Config,
    Rename,
    Reply,
    Url,
    Peer_Filter,
    Conv_Filter,
    Prop_Hash,
    New_Page,
    Editor,
    Compose_Field,
    Page_Field,
};

// The line the user is typing into: the first open one drawn on the current
// tab (search draws over every tab). Left open on another tab, a line keeps
// its text for the user's return and no key goes into it unseen.
Entry_Line entry_line(const App& app) {
    const Tab tab = app.tab;
    const bool on_conversations = tab == Tab::Conversations;
    const bool on_network = tab == Tab::Network;
    const bool on_page = tab == Tab::Page;
    if (app.search_active) return Entry_Line::Search;
    if (app.config_edit_mode && tab == Tab::Config) return Entry_Line::Config;
    if (app.rename_mode && on_conversations) return Entry_Line::Rename;
    if (app.reply_mode && on_conversations) return Entry_Line::Reply;
    // "g" opens the URL entry on the Network tab too.
    if (app.url_edit_mode && (on_page || on_network)) return Entry_Line::Url;
    if (app.peer_filter_mode && on_network) return Entry_Line::Peer_Filter;
    if (app.conv_filter_mode && on_conversations) return Entry_Line::Conv_Filter;
    if (app.prop_hash_mode && on_network) return Entry_Line::Prop_Hash;
    if (app.page.new_page_mode && on_page) return Entry_Line::New_Page;
    if (app.page.edit_active && on_page) return Entry_Line::Editor;
    // The method field takes no text.
    if (tab == Tab::Compose && app.compose_focus != 1) return Entry_Line::Compose_Field;
    if (const Page_Form_Field* field = page_field_with_keys(app))
        if (field->kind != Field_Kind::Checkbox && field->kind != Field_Kind::Radio)
            return Entry_Line::Page_Field;
    return Entry_Line::None;
}

// The open entry mode takes the event; Compose's fields and the page's form
// fields take theirs later in the dispatch. False when no mode took it.
bool entry_modes_take(App& app, const Input_Event& event) {
    const Event_Kind kind = event.kind;
    switch (entry_line(app)) {
    case Entry_Line::Search: search_handle_event(app, event); return true;
    case Entry_Line::Config:
        line_mode(app, event, app.config_edit_mode, app.config_input, apply_config_edit);
        return true;
    case Entry_Line::Rename:
        line_mode(app, event, app.rename_mode, app.rename_input, apply_conv_rename);
        return true;
    case Entry_Line::Reply:
        if (kind == Event_Kind::Enter) {
            send_reply(app);
        } else if (kind == Event_Kind::Escape) {
            app.reply_mode = false;
            app.reply_to_set = false;
            input_clear(app.reply_input);
        } else if (is_list_key(kind)) {
            // The list and the message pane still move.
            return false;
        } else {
            input_handle_lines(app.reply_input, event);
        }
        return true;
    case Entry_Line::Url:
        line_mode(app, event, app.url_edit_mode, app.url_input, page_apply_url_edit);
        return true;
    case Entry_Line::Peer_Filter:
        if (kind == Event_Kind::Enter) {
            app.peer_filter_mode = false;
            app.filter_gen += 1;
            refresh_network_if_changed(app);
        } else if (kind == Event_Kind::Escape) {
            // "Esc cancel": the list is whole again; Enter keeps a filter.
            app.peer_filter_mode = false;
            input_clear(app.peer_filter_input);
            app.filter_gen += 1;
            refresh_network_if_changed(app);
        } else {
            input_handle(app.peer_filter_input, event);
            app.filter_gen += 1;
            refresh_network_if_changed(app);
        }
        return true;
    case Entry_Line::Conv_Filter:
        if (kind == Event_Kind::Enter) {
            app.conv_filter_mode = false;
            refresh_conv_list(app);
        } else if (kind == Event_Kind::Escape) {
            app.conv_filter_mode = false;
            input_clear(app.conv_filter_input);
            refresh_conv_list(app);
        } else {
            input_handle(app.conv_filter_input, event);
            refresh_conv_list(app);
        }
        return true;
    case Entry_Line::Prop_Hash:
        line_mode(app, event, app.prop_hash_mode, app.prop_hash_input, apply_propagation_hash);
        return true;
    case Entry_Line::New_Page:
        line_mode(app, event, app.page.new_page_mode, app.page.new_page_input, page_new_apply);
        return true;
    case Entry_Line::Editor: page_edit_handle_event(app, event); return true;
    case Entry_Line::Compose_Field:
    case Entry_Line::Page_Field:
    case Entry_Line::None: return false;
    }
    return false;
}

void set_net_view(App& app, Net_View view) {
    app.net_view = view;
    app.filter_gen += 1;
    refresh_network_if_changed(app);
}

void switch_to(App& app, Tab tab) {
    set_tab(app, tab);
    prepare_tab(app, tab);
}

// The Page tab's runes for the cache view, saving and the editor; false
// for the others.
bool page_file_rune_keys(App& app, int32_t rune) {
    const bool url_closed = !app.url_edit_mode;
    switch (rune) {
    case 'c':
    case 'C':
        if (url_closed) page_cache_toggle(app);
        return true;
    case 'd':
    case 'D': page_download(app); return true;
    case 'e':
    case 'E':
        if (url_closed) page_edit_try_start(app);
        return true;
    case 'N':
        if (url_closed) page_new_prompt(app);
        return true;
    default: return false;
    }
}

void rune_keys(App& app, int32_t rune) {
    const Tab tab = app.tab;
    switch (rune) {
    case '1': switch_to(app, Tab::Conversations); return;
    case '2': show_network_tab(app); return;
    case '3': switch_to(app, Tab::Page); return;
    case '4': switch_to(app, Tab::Interfaces); return;
    case '5': switch_to(app, Tab::Compose); return;
    case '6': switch_to(app, Tab::Config); return;
    case '7':
    case '?': switch_to(app, Tab::Guide); return;
    case '8':
    case 'S': switch_to(app, Tab::Server); return;
    default: break;
    }
    if (tab == Tab::Conversations && (rune == ',' || rune == '.')) {
        select_message(app, rune == ',' ? -1 : 1);
        return;
    }
    if (tab == Tab::Conversations && (rune == 'r' || rune == 'R')) {
        start_conv_rename(app);
        return;
    }
    if (rune == '/') {
        if (tab == Tab::Conversations) {
            app.conv_filter_mode = true;
            app.reply_mode = false;
            app.reply_to_set = false;
            set_status(app, "search conversations  Enter done  Esc cancel", STATUS_MESSAGE_NS);
        } else if (tab == Tab::Network) {
            app.peer_filter_mode = true;
            set_status(app, "search peers  Enter done  Esc cancel", STATUS_MESSAGE_NS);
        } else {
            search_open(app);
        }
        return;
    }
    if (page_rune_keys(app, rune)) return;
    if (tab == Tab::Page && page_file_rune_keys(app, rune)) return;
    if (tab == Tab::Server) {
        if (rune == 'r' || rune == 'R') server_rescan(app);
        if (rune == 'x' || rune == 'X') server_remove_selected(app);
        return;
    }
    if ((rune == 'u' || rune == 'U') && (tab == Tab::Conversations || tab == Tab::Network)) {
        sync_propagation_now(app);
        return;
    }
    if (tab == Tab::Network) {
        if (rune == 'l' || rune == 'L') set_net_view(app, Net_View::Lxmf);
        if (rune == 'n' || rune == 'N') set_net_view(app, Net_View::Nomad);
        if (rune == 'p' || rune == 'P') set_net_view(app, Net_View::Propagation);
        return;
    }
    if (rune != '[' && rune != ']') return;
    const int64_t step = rune == '[' ? -1 : 1;
    if (tab == Tab::Page) {
        if (app.page.cache_view_open)
            list_move(app.page.cache_list, step, list_page_step(app));
        else
            page_scroll_to(app, app.page.scroll + step);
    } else if (tab == Tab::Interfaces) {
        app.path_scroll = std::max<int64_t>(0, app.path_scroll + step);
    }
}

// Tab and Back_Tab: the Compose fields, else the next or previous tab.
void tab_switching(App& app, Event_Kind kind) {
    if (app.tab == Tab::Page && !app.page.show_source && !app.url_edit_mode &&
        page_focusable_count(app) > 0) {
        page_focus_cycle(app, kind == Event_Kind::Tab ? 1 : -1);
        return;
    }
    if (kind == Event_Kind::Tab && app.tab == Tab::Compose) {
        app.compose_focus = (app.compose_focus + 1) % 3;
        return;
    }
    const int64_t step = kind == Event_Kind::Tab ? 1 : TAB_COUNT - 1;
    const Tab next = static_cast<Tab>((static_cast<int64_t>(app.tab) + step) % TAB_COUNT);
    if (next == Tab::Network) {
        show_network_tab(app);
        return;
    }
    switch_to(app, next);
}

void tab_keys(App& app, const Input_Event& event) {
    switch (app.tab) {
    case Tab::Conversations: conversations_keys(app, event); break;
    case Tab::Network: network_keys(app, event); break;
    case Tab::Page:
        if (!page_cache_keys(app, event)) page_keys(app, event);
        break;
    case Tab::Interfaces: interfaces_keys(app, event); break;
    case Tab::Compose: compose_keys(app, event); break;
    case Tab::Config: config_keys(app, event); break;
    case Tab::Guide: guide_keys(app, event); break;
    case Tab::Server: server_keys(app, event); break;
    }
}

} // namespace

bool entry_line_here(const App& app) {
    return entry_line(app) != Entry_Line::None;
}

int64_t list_page_step(const App& app) {
    return std::max<int64_t>(1, app.list_rect.h);
}

void set_tab(App& app, Tab tab) {
    const bool changed = tab != app.tab;
    app.tab = tab;
    mark_dirty(app);
    if (!changed) return;
    // Open entry lines stay with their text: the program switches tabs on
    // its own (a page result, a link), and the user may come back.
    term_request_clear(app.terminal);
    // A list shows from its top as far as its selection allows: the scroll
    // may have been set against another tab's pane.
    List_View* list = tab == Tab::Conversations ? &app.conv_list
                      : tab == Tab::Network     ? &app.net_list
                                                : nullptr;
    if (list == nullptr) return;
    list->scroll = 0;
    list_ensure_visible(*list, body_list_rows(app));
}

void prepare_tab(App& app, Tab tab) {
    switch (tab) {
    case Tab::Conversations: refresh_conv_list(app); break;
    case Tab::Network: show_network_tab(app); break;
    case Tab::Config: refresh_config_entries(app); break;
    case Tab::Server: refresh_server_list(app); break;
    // The cards' counters are read afresh: the cache may be from long ago.
    case Tab::Interfaces:
        refresh_iface_cache(app);
        refresh_path_cache(app);
        break;
    default: break;
    }
}

void app_dispatch(App& app, const Input_Event& event) {
    const Event_Kind kind = event.kind;
    if (kind != Event_Kind::None) way_out_key_seen(app);
    if (kind == Event_Kind::Paste && event.cut)
        set_status(app, "paste cut: only the first " + format_bytes(PASTE_BYTES_MAX) + " kept",
                   STATUS_MESSAGE_NS);
    if (kind == Event_Kind::Ctrl_R) {
        if (!app.online) return;
        session_announce(app.session);
        set_status(app, "announced (#" + std::to_string(app.session.announces_sent) + ")",
                   STATUS_MESSAGE_NS);
        return;
    }
    if (kind == Event_Kind::Mouse) {
        handle_mouse(app, event);
        return;
    }
    // No key of the client is an Alt combination. Taken as Escape or as the
    // plain key, one would close a line and drop its text, or run a command.
    // (Ctrl+C and Ctrl+Q with Alt still quit: the loop ends before this.)
    if (event.alt) return;
    if (entry_modes_take(app, event)) return;
    if (kind == Event_Kind::Ctrl_F) {
        if (app.tab != Tab::Compose) search_open(app);
        return;
    }
    if (kind == Event_Kind::Escape && session_page_busy(app.session)) {
        session_page_cancel(app.session);
        page_fetch_texts_done(app);
        page_set_error(app, "page fetch cancelled");
        set_status(app, "page fetch cancelled", STATUS_MESSAGE_NS);
        return;
    }
    if (page_field_takes(app, event)) return;
    if (kind == Event_Kind::Rune && app.tab != Tab::Compose) {
        rune_keys(app, event.rune);
        return;
    }
    if (kind == Event_Kind::Tab || kind == Event_Kind::Back_Tab) {
        tab_switching(app, kind);
        return;
    }
    tab_keys(app, event);
}
