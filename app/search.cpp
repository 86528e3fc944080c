/*
 * Builds the search overlay's hits again on each refresh: it clears the old results, then fills
 * them from conversations (newest first), then directory peers, then files in the data folder's
 * pages and files folders and the download folder, and stops once SEARCH_MAX_RESULTS is reached.
 * Every hit goes through search_push, which appends the result and its list row together, so
 * result i is always row i of the list. Message text is matched against a folded copy of each
 * conversation, cached in app.search_texts. That copy is built again only when the peer, the
 * message count, or the last message's time or size changes. File hits share a Search_Seen set, so
 * a kind and name pair appears once across all searched folders.
 */
#include "app/search.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>

#include "app/dispatch.h"
#include "app/list_filter.h"
#include "app/message_text.h"
#include "app/messaging.h"
#include "app/page_files.h"
#include "app/net_tab.h"
#include "store/config_load.h"
#include "app/views.h"
#include "store/config.h"
#include "store/page_cache.h"
#include "store/path.h"

namespace {

// Every producer checks this before it pushes, so the combined list stops at the cap no matter
// which source fills it.
bool results_full(const App& app) {
    return app.search_results.size() >= SEARCH_MAX_RESULTS;
}

// The first line of a message, cut to the snippet's bytes at a character's end.
std::string_view snippet_of(std::string_view text) {
    // With no newline, find gives npos and substr keeps the whole text, so "hi\nthere" gives "hi"
    // and "hello" stays "hello".
    text = text.substr(0, text.find('\n'));
    return clip_text(text, static_cast<int64_t>(SEARCH_SNIPPET_BYTES));
}

// The page cache's own files and half-written files, which the cache view
// and the writers own.
bool working_file(std::string_view name) {
    // For example, "notes.txt.tmp" is skipped, and so are "cache.index" and any name the page
    // cache accepts as one of its own.
    return name == "cache.index" || page_cache_name_valid(name) || name.ends_with(".tmp");
}

// Calls `visit` with the name of every regular file in the directory, in
// listing order, until it returns false. Links and everything else that is
// not a regular file are skipped, never followed.
template <typename Visit>
void for_each_regular_file(const std::string& directory, Visit visit) {
    // An empty path means no folder is set up, so nothing is listed and opendir is never called
    // with it.
    if (directory.empty()) return;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
    // Names are stat'ed relative to the open directory's descriptor, so each check applies to the
    // folder being listed, with no path joining.
    const int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || working_file(name)) continue;
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW a symlink reports itself, not its target, so it fails S_ISREG.
        // An entry whose stat fails is skipped as well.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Break rather than return, so closedir below still runs when the visitor stops early.
        if (!visit(name)) break;
    }
    closedir(dir);
}

// The conversation's folded text, made again when its messages changed.
const Search_Conv_Text& conversation_text(App& app, std::size_t index) {
    // Keeps one cache slot per conversation index. A slot left from another conversation after the
    // list shifts is caught by the peer check below.
    if (app.search_texts.size() != app.conversations.items.size())
        app.search_texts.resize(app.conversations.items.size());
    const Conversation& conversation = app.conversations.items[index];
    Search_Conv_Text& text = app.search_texts[index];
    const std::vector<Stored_Message>& messages = conversation.messages;
    // The last message's time and its title-plus-content size act as a cheap fingerprint. A
    // replaced last message with the same count still counts as changed if either differs.
    const double last_time = messages.empty() ? 0 : messages.back().timestamp;
    const std::size_t last_size =
        messages.empty() ? 0 : messages.back().title.size() + messages.back().content.size();
    // The last clause also requires the cached offsets to exist exactly when the conversation has
    // messages.
    if (text.peer == conversation.peer_hash && text.count == messages.size() &&
        text.last_time == last_time && text.last_size == last_size && !text.ends.empty() == !messages.empty())
        return text;
    text.peer = conversation.peer_hash;
    text.count = messages.size();
    text.last_time = last_time;
    text.last_size = last_size;
    text.folded.clear();
    text.ends.clear();
    std::string part;
    for (const Stored_Message& message : messages) {
        fold_lower_into(part, message.title);
        text.folded += part;
        // Each NUL ends a part, so a query without NUL can never span title and content or two
        // messages. Title "ab", content "cd" give "ab\0cd\0" and ends [6].
        text.folded.push_back('\0');
        fold_lower_into(part, message.content);
        text.folded += part;
        text.folded.push_back('\0');
        // One offset per message, strictly increasing, which the binary search in
        // first_message_with relies on.
        text.ends.push_back(text.folded.size());
    }
    return text;
}

// The first message whose title or content holds the query, or null.
const Stored_Message* first_message_with(App& app, std::size_t index, std::string_view query) {
    const std::vector<Stored_Message>& messages = app.conversations.items[index].messages;
    // A query with a NUL could match across the parts; it reads them one by one.
    if (query.find('\0') != std::string_view::npos) {
        for (const Stored_Message& message : messages)
            if (contains_fold(message.title, query) || contains_fold(message.content, query))
                return &message;
        return nullptr;
    }
    const Search_Conv_Text& text = conversation_text(app, index);
    // One find over the whole block gives the earliest hit in message order.
    const std::size_t at = std::string_view(text.folded).find(query);
    if (at == std::string_view::npos) return nullptr;
    // The first end past the match marks its message. With ends [6, 11], a match at 7 gives index
    // 1, the second message, and a match at 4 gives index 0.
    const auto end = std::upper_bound(text.ends.begin(), text.ends.end(), at);
    const std::size_t message = static_cast<std::size_t>(end - text.ends.begin());
    // An index equal to the message count, when no end lies past the match, yields null.
    return message < messages.size() ? &messages[message] : nullptr;
}

} // namespace

// These are the short kind labels in peer rows; any value outside the listed cases is shown as
// "peer".
std::string_view peer_kind_name(Peer_Kind kind) {
    switch (kind) {
    case Peer_Kind::Lxmf: return "lxmf";
    case Peer_Kind::Node: return "nomad";
    case Peer_Kind::Propagation: return "prop";
    }
    return "peer";
}

// Refreshes at once so the list reflects whatever the input holds when the overlay opens.
void search_open(App& app) {
    app.search_active = true;
    set_status(app, "search all  Enter open  Esc close", STATUS_MESSAGE_NS);
    search_refresh(app);
    mark_dirty(app);
}

// Clearing the input and results here means the next open starts from an empty query.
void search_close(App& app) {
    app.search_active = false;
    input_clear(app.search_input);
    search_clear_results(app);
    mark_dirty(app);
}

// Before the list is first drawn its height is unknown, so the screen height less 8 is used
// instead. For example, 30 rows gives 22, and a tiny screen still gives at least 1.
int64_t search_visible_rows(const App& app) {
    if (app.search_list_rect.h > 1) return app.search_list_rect.h;
    if (app.screen_height > 0) return std::max<int64_t>(app.screen_height - 8, 1);
    return 1;
}

// Navigation keys only move the selection. Every other event goes to the input, and the search
// runs again only when input_handle reports it took the event.
void search_handle_event(App& app, const Input_Event& event) {
    const int64_t rows = search_visible_rows(app);
    switch (event.kind) {
    case Event_Kind::Enter: search_activate(app); break;
    case Event_Kind::Escape: search_close(app); break;
    case Event_Kind::Up: list_move(app.search_list, -1, rows); break;
    case Event_Kind::Down: list_move(app.search_list, 1, rows); break;
    case Event_Kind::Page_Up: list_move(app.search_list, -rows, rows); break;
    case Event_Kind::Page_Down: list_move(app.search_list, rows, rows); break;
    default:
        if (input_handle(app.search_input, event)) search_refresh(app);
        break;
    }
}

void search_clear_results(App& app) {
    app.search_results.clear();
    list_clear(app.search_list);
}

// A full list drops the hit and its row together, keeping results and rows the same length.
void search_push(App& app, Search_Result result, std::string_view row) {
    if (results_full(app)) return;
    app.search_results.push_back(std::move(result));
    list_push(app.search_list, row);
}

// The previous selection is remembered across the clear and then clamped: selected 5 with 3 new
// hits becomes 2.
void search_refresh(App& app) {
    List_View& list = app.search_list;
    const int64_t remembered = list.selected;
    search_clear_results(app);
    const std::string query = list_filter_text(app.search_input);
    // An empty query shows no hits and puts the selection and scroll back at the top.
    if (query.empty()) {
        list.selected = 0;
        list.scroll = 0;
        return;
    }
    // The call order sets the list order, and since the cap is shared, conversations can fill it
    // before peers or files get a turn.
    search_conversations(app, query);
    search_peers(app, query);
    search_served_dirs(app, query);
    const int64_t count = static_cast<int64_t>(app.search_results.size());
    // With no hits the cleared list keeps its old selection and scroll values untouched.
    if (count == 0) return;
    list.selected = std::min(std::max<int64_t>(remembered, 0), count - 1);
    // Scroll is held between 0 and the last index, and list_ensure_visible then brings the
    // selected row into view.
    list.scroll = std::min(std::max<int64_t>(list.scroll, 0), std::max<int64_t>(count - 1, 0));
    list_ensure_visible(list, search_visible_rows(app));
}

void search_conversations(App& app, std::string_view query) {
    const std::vector<Conversation>& items = app.conversations.items;
    std::vector<std::size_t> order(items.size());
    // Indexes are sorted instead of the conversations, so first_message_with and the text cache
    // still address conversations by their stored index.
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps conversations with equal last times in their stored order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return conversation_last_time(items[a]) > conversation_last_time(items[b]);
    });
    for (const std::size_t index : order) {
        if (results_full(app)) return;
        const Conversation& conversation = items[index];
        const std::string label = conversation_label(app.directory, conversation);
        bool match = contains_fold(label, query) || contains_fold(conversation.name, query) ||
                     contains_fold(conversation.custom_name, query) ||
                     hash_hex(conversation.peer_hash).find(query) != std::string::npos;
        std::string_view snippet;
        // Messages are scanned only when no name or hash matched, so a name hit's row has no
        // snippet.
        if (!match) {
            const Stored_Message* hit = first_message_with(app, index, query);
            if (hit != nullptr) {
                match = true;
                // The snippet comes from the title, or from the content when the title is empty.
                snippet = snippet_of(hit->title.empty() ? hit->content : hit->title);
            }
        }
        if (!match) continue;
        // For example, "[conv] " + label + "  | " + snippet.
        std::string row = "[conv] " + label;
        if (!snippet.empty()) {
            row += "  | ";
            row += snippet;
        }
        search_push(app, Search_Result{Search_Result_Kind::Conversation, conversation.peer_hash, {}, {}},
                    row);
    }
}

void search_peers(App& app, std::string_view query) {
    const std::vector<Peer_Entry>& entries = app.directory.entries;
    std::vector<int64_t> matches;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Peer_Entry& entry = entries[i];
        // Matching indexes are collected first and then reordered by sort_by_last_seen before any
        // rows are pushed.
        if (contains_fold(entry.name, query) || hash_hex(entry.hash).find(query) != std::string::npos)
            matches.push_back(static_cast<int64_t>(i));
    }
    sort_by_last_seen(entries, matches);
    for (const int64_t i : matches) {
        if (results_full(app)) return;
        const Peer_Entry& entry = entries[static_cast<std::size_t>(i)];
        std::string row = "[peer] ";
        // A peer with no name shows "-" in its row.
        row += entry.name.empty() ? std::string_view("-") : std::string_view(entry.name);
        row += "  ";
        row += peer_kind_name(entry.kind);
        row += " ";
        // Only the first 16 hex characters of the hash are shown.
        row += hash_hex(entry.hash).substr(0, 16);
        row += "  ";
        row += peer_hops_label(entry);
        search_push(app, Search_Result{Search_Result_Kind::Peer, entry.hash, {}, {}}, row);
    }
}

void search_served_dirs(App& app, std::string_view query) {
    Search_Seen seen;
    // The two served folders are searched before the download folder, so a name already listed
    // from them is skipped there by `seen`.
    const std::string pages = path_join({app.config.data_dir, "pages"});
    const std::string files = path_join({app.config.data_dir, "files"});
    search_dir_files(app, pages, "/page/", Search_Result_Kind::Page, query, seen);
    search_dir_files(app, files, "/file/", Search_Result_Kind::File, query, seen);
    const std::string download = config_download_dir(app.config);
    const std::string download_dir = download.empty() ? download : path_normalize(download);
    // The download folder is skipped when its normalized path equals the pages or files path, so
    // the same folder is not listed twice.
    if (!download.empty() && download_dir != pages && download_dir != files)
        search_download_dir(app, download, query, seen);
}

void search_dir_files(App& app, const std::string& directory, std::string_view prefix,
                      Search_Result_Kind kind, std::string_view query, Search_Seen& seen) {
    for_each_regular_file(directory, [&](std::string_view name) {
        if (results_full(app)) return false;
        if (contains_fold(name, query)) search_push_file(app, directory, name, kind, prefix, seen);
        return true;
    });
}

// Pages and files can share this folder, so each name's kind is chosen on its own:
// page_name_is_micron names become pages, all others files.
void search_download_dir(App& app, const std::string& directory, std::string_view query,
                         Search_Seen& seen) {
    for_each_regular_file(directory, [&](std::string_view name) {
        if (results_full(app)) return false;
        if (!contains_fold(name, query)) return true;
        if (page_name_is_micron(name))
            search_push_file(app, directory, name, Search_Result_Kind::Page, "/page/", seen);
        else
            search_push_file(app, directory, name, Search_Result_Kind::File, "/file/", seen);
        return true;
    });
}

void search_push_file(App& app, const std::string& directory, std::string_view name,
                      Search_Result_Kind kind, std::string_view prefix, Search_Seen& seen) {
    // The key is kind number and name: a Page "index.mu" is "2:index.mu" and a File "index.mu" is
    // "3:index.mu", so both are listed, but a second Page "index.mu" is not.
    std::string key = std::to_string(static_cast<int64_t>(kind)) + ":";
    key += name;
    if (!seen.insert(key).second) return;
    // For example, pages folder "/d/pages" and name "index.mu" give path "/d/pages/index.mu" and
    // url "/page/index.mu".
    Search_Result result{kind, {}, path_join({directory, name}), std::string(prefix) + std::string(name)};
    std::string row = kind == Search_Result_Kind::Page ? "[page] " : "[file] ";
    row += name;
    search_push(app, std::move(result), row);
}
