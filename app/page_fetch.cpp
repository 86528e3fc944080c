// The page browser's state: installing, clearing and fetching pages and
// files, and taking the session's finished fetch once per tick.
#include <algorithm>

#include "app/dispatch.h"
#include "app/net_tab.h"
#include "app/page.h"
#include "app/views.h"
#include "micron/parse.h"
#include "net/page_job.h"
#include "net/session_event.h"
#include "store/config.h"

namespace {

// The session's status text, or the fallback when it has none.
std::string session_text_or(const App& app, std::string_view fallback) {
    if (app.session.status_text.empty()) return std::string(fallback);
    return app.session.status_text;
}

} // namespace

void page_clear(App& app) {
    Page_State& page = app.page;
    page_edit_reset(app);
    page.local_path.clear();
    doc_destroy(&page.doc);
    page.hits.clear();
    page.focused_link = -1;
    page_form_clear(app);
    page.source_text.clear();
    page.page_path.clear();
    // The fetch under way keeps its request: it is the page's only once its
    // page is shown.
    request_data_destroy(&page.request);
    page.request_masked.clear();
    page.error_text.clear();
    page.node = Hash{};
    page.has_node = false;
    page.show_source = false;
    page.scroll = 0;
}

std::vector<uint8_t> page_sanitize_bytes(std::span<const uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), PAGE_TEXT_LIMIT);
    std::vector<uint8_t> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0) continue;
        if (b == '\t' || b == '\n' || b == '\r' || (b >= 32 && b != 127))
            out.push_back(b);
        else
            out.push_back(' ');
    }
    return out;
}

void page_apply_content(App& app, const Hash& node, std::string_view path,
                        std::span<const uint8_t> bytes) {
    Page_State& page = app.page;
    // Installed with no request: only the fetch that brought these bytes
    // may give it one (a cached copy was asked for by nobody).
    page_clear(app);
    page.node = node;
    page.has_node = true;
    page.page_path.assign(path);
    const std::vector<uint8_t> clean = page_sanitize_bytes(bytes);
    page.source_text.assign(clean.begin(), clean.end());
    page_parse_source(app);
}

void page_parse_source(App& app) {
    Page_State& page = app.page;
    // The hits view into the old doc's spans.
    page.hits.clear();
    page.doc = parse_page(page.source_text);
    page.focused_link = doc_link_count(page.doc) > 0 ? 0 : -1;
    page_form_init_from_doc(app);
}

void page_set_request(App& app, const Request_Data& request, std::span<const std::string> masked) {
    Request_Data copy;
    std::vector<std::string> masked_copy;
    if (!request_data_is_empty(request)) {
        copy = request_data_clone(request);
        masked_copy.assign(masked.begin(), masked.end());
    }
    request_data_destroy(&app.page.request);
    app.page.request = std::move(copy);
    app.page.request_masked = std::move(masked_copy);
}

void page_set_error(App& app, std::string_view text) {
    app.page.error_text.assign(text);
    mark_dirty(app);
}

void page_fetch(App& app, const Hash& node, std::string_view path, const Request_Data& request,
                bool identify, std::span<const std::string> masked) {
    if (!app.online) {
        // A cached copy answers no form: the page with its typed fields stays.
        if (request.fields.empty() && page_cache_try_open(app, node, true, path)) return;
        page_set_error(app, "offline");
        set_status(app, request.fields.empty() ? "offline" : "submit failed: offline",
                   STATUS_MESSAGE_NS);
        return;
    }
    if (!page_path_valid(path)) {
        page_set_error(app, "bad page path");
        set_status(app, "bad page path", STATUS_MESSAGE_NS);
        return;
    }
    directory_promote_from_spill(app.directory, node);
    if (session_page_busy(app.session)) session_page_cancel(app.session);
    app.page.error_text.clear();
    const std::vector<uint8_t> data = encode_request_data(request);
    if (!session_page_begin(app.session, node, path, identify, data)) {
        const std::string text = session_text_or(app, "fetch failed");
        page_set_error(app, text);
        set_status(app, text, STATUS_MESSAGE_NS);
        return;
    }
    // The marks are copied first: they may be the page's own.
    std::vector<std::string> masked_copy(masked.begin(), masked.end());
    request_data_destroy(&app.page.fetch_request);
    app.page.fetch_request = request_data_clone(request);
    app.page.fetch_masked = std::move(masked_copy);
    set_tab(app, Tab::Page);
    set_status(app, session_status_line(app.session), PAGE_PROGRESS_NS);
}

void file_fetch(App& app, const Hash& node, std::string_view path, const Request_Data& request) {
    if (!app.online) {
        if (!file_cache_copy(app, node, path)) set_status(app, "offline", STATUS_MESSAGE_NS);
        return;
    }
    if (!file_path_valid(path)) {
        set_status(app, "bad file path", STATUS_MESSAGE_NS);
        return;
    }
    directory_promote_from_spill(app.directory, node);
    if (session_page_busy(app.session)) session_page_cancel(app.session);
    const std::vector<uint8_t> data = encode_request_data(request);
    if (session_page_begin(app.session, node, path, false, data))
        set_status(app, session_status_line(app.session), PAGE_PROGRESS_NS);
    else
        set_status(app, session_text_or(app, "file fetch failed"), STATUS_MESSAGE_NS);
}

namespace {

void report_file(App& app, const Page_Result& result) {
    const Hash& node = result.destination;
    if (!result.ok) {
        if (!file_cache_copy(app, node, result.path))
            set_status(app, session_text_or(app, "file download failed"), STATUS_MESSAGE_NS);
        return;
    }
    const std::string_view name = page_download_name(result.path);
    // A file under a refused name is not kept anywhere, the cache included.
    if (download_name_safe(name)) {
        page_cache_save(app.config, node, result.path, result.data);
        if (app.page.cache_view_open) page_cache_view_fill(app);
    }
    // The name written may differ from the one asked for ("a-1.txt" beside
    // an "a.txt"), and a refused name or a full disk writes nothing: the
    // status says which, and whether the file was cut at the size limit.
    std::string full, why;
    if (page_write_bytes(config_download_dir(app.config), name, result.data, full, &why))
        set_status(app, "downloaded " + full + (result.truncated ? " truncated" : ""),
                   STATUS_MESSAGE_NS);
    else
        set_status(app, "file save failed: " + why, STATUS_MESSAGE_NS);
}

// What is open that a page must not replace, as a status names it; empty
// when nothing is.
std::string_view typing_line(const App& app) {
    if (app.page.edit_active) return "the editor";
    if (app.page.new_page_mode) return "the new page line";
    return {};
}

void report_page(App& app, const Page_Result& result) {
    const Hash& node = result.destination;
    Page_State& page = app.page;
    // The request this result answers; it is the page's only if shown.
    Request_Data sent = std::move(page.fetch_request);
    std::vector<std::string> sent_masked = std::move(page.fetch_masked);
    request_data_destroy(&page.fetch_request);
    page.fetch_masked.clear();
    // Showing a page ends the editor and the new page line: what the user
    // typed there would go, so the page only reaches the cache meanwhile.
    const std::string_view typing = typing_line(app);
    if (result.ok) {
        const bool cached = page_cache_save(app.config, node, result.path, result.data);
        if (page.cache_view_open) page_cache_view_fill(app);
        if (!typing.empty()) {
            set_status(app,
                       "page " + result.path +
                           (cached ? " is in the cache; " : " could not be cached; ") +
                           std::string(typing) + " stays open",
                       STATUS_MESSAGE_NS);
            return;
        }
        page_apply_content(app, node, result.path, result.data);
        page_set_request(app, sent, sent_masked);
        if (!entry_line_here(app)) set_tab(app, Tab::Page);
        const bool cut = result.truncated || result.data.size() >= PAGE_TEXT_LIMIT;
        set_status(app,
                   "page " + result.path + (cut ? " truncated" : "") +
                       (cached ? "" : " (cache save failed)"),
                   STATUS_MESSAGE_NS);
        return;
    }
    const std::string text = session_text_or(app, "page fetch failed");
    // A form that was sent and failed says so: what was typed is still in
    // the page shown (or in the request that `i` sends again).
    const std::string told = sent.fields.empty() ? text : "submit failed: " + text;
    if (!typing.empty()) {
        set_status(app, told, STATUS_MESSAGE_NS);
        return;
    }
    // The page asked for is still shown (a form posting to itself): it
    // stays with what was typed into it, its own request and its node.
    const bool asked_is_shown = !page.source_text.empty() && page.has_node && page.node == node &&
                                page.page_path == result.path;
    // Otherwise only this node's own copy stands in, and only for a page
    // asked for without fields: a cached copy is the answer to another
    // request, and replacing the form would lose what was typed into it.
    // Another node's page under the same path is another page (every node
    // has an index). The copy, like the failure screen, holds the request
    // that was sent for it, so `i` sends it again; a page still shown keeps
    // its own node, path and variables, which its header, URL, saved name
    // and relative links go by.
    if (!asked_is_shown && sent.fields.empty() &&
        page_cache_try_open(app, node, true, result.path)) {
        page_set_request(app, sent, sent_masked);
        return;
    }
    if (page.source_text.empty()) {
        page.node = node;
        page.has_node = true;
        if (!result.path.empty()) page.page_path = result.path;
        page_set_request(app, sent, sent_masked);
    }
    page_set_error(app, text);
    set_status(app, told, STATUS_MESSAGE_NS);
}

} // namespace

Page_Take page_poll_result(App& app) {
    if (session_page_busy(app.session)) {
        set_status(app, session_status_line(app.session), PAGE_PROGRESS_NS);
        return Page_Take::None;
    }
    Page_Result result;
    const bool is_file = session_page_take(app.session, result);
    if (!result.taken) return Page_Take::None;
    if (is_file)
        report_file(app, result);
    else
        report_page(app, result);
    page_fetch_texts_done(app);
    return is_file ? Page_Take::File : Page_Take::Page;
}

void page_fetch_texts_done(App& app) {
    // The fetch's progress and outcome texts are reported (or moot after a
    // cancel); left as the session's status they would stand for the
    // connection long after, and name the file asked for, not the one
    // written.
    session_set_status_text(app.session, "online");
}

void page_toggle_source(App& app) {
    Page_State& page = app.page;
    if (page.source_text.empty()) {
        set_status(app, "no page loaded", STATUS_MESSAGE_NS);
        return;
    }
    page.show_source = !page.show_source;
    page.scroll = 0;
    set_status(app, page.show_source ? "source view" : "rendered view", STATUS_MESSAGE_NS);
}

const Peer_Entry* selected_network_node(const App& app) {
    const int64_t sel = app.net_list.selected;
    if (sel < 0 || sel >= static_cast<int64_t>(app.net_rows.size())) return nullptr;
    // The row's peer, found again by its hash in the current directory.
    const int64_t index = network_row_entry(app, sel);
    if (index < 0) return nullptr;
    const Peer_Entry& entry = app.directory.entries[static_cast<std::size_t>(index)];
    return entry.kind == Peer_Kind::Node ? &entry : nullptr;
}

bool current_page_target(const App& app, Hash& node, std::string_view& path,
                         const Request_Data*& request) {
    static const Request_Data empty_request;
    if (app.page.has_node) {
        node = app.page.node;
        path = app.page.page_path.empty() ? DEFAULT_PAGE_PATH : app.page.page_path;
        request = &app.page.request;
        return true;
    }
    if (const Peer_Entry* entry = selected_network_node(app)) {
        node = entry->hash;
        path = DEFAULT_PAGE_PATH;
        request = &empty_request;
        return true;
    }
    node = Hash{};
    path = {};
    request = &empty_request;
    return false;
}

void page_identify_reload(App& app) {
    if (!app.online) {
        set_status(app, "offline", STATUS_MESSAGE_NS);
        return;
    }
    Hash node;
    std::string_view path;
    const Request_Data* request = nullptr;
    if (!current_page_target(app, node, path, request)) {
        set_status(app, "select a NomadNet node or open a page first", STATUS_MESSAGE_NS);
        return;
    }
    set_status(app, "identify: linking then reload (librns link_identify not available yet)",
               STATUS_MESSAGE_NS);
    // The fetch may replace the page's own request and path; work on copies.
    const std::string path_copy(path);
    const Request_Data request_copy = request_data_clone(*request);
    std::vector<std::string> masked;
    if (request == &app.page.request) masked = app.page.request_masked;
    page_fetch(app, node, path_copy, request_copy, true, masked);
}
