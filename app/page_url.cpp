// Page addresses: the "hash:/page/path`suffix" text of the URL entry, and the
// request paths a fetch accepts.
#include <algorithm>

#include "app/dispatch.h"
#include "app/page.h"
#include "micron/resolve.h"
#include "store/config_load.h"

bool nomad_path_valid(std::string_view path, bool file) {
    return path.starts_with(file ? FILE_PREFIX : PAGE_PREFIX) && is_safe_page_path(path);
}

bool page_path_valid(std::string_view path) {
    return nomad_path_valid(path, false);
}

bool file_path_valid(std::string_view path) {
    return nomad_path_valid(path, true);
}

namespace {

// Whether the pair, written into an address, reads back as itself. The
// suffix splits at "|", the first "=" ends the key, and blanks at either end
// go: a value such as "a|b=c" would come back as another request.
bool reads_back_whole(const Request_Pair& pair, bool field) {
    const std::string item = (field ? "field." : "") + pair.key + "=" + pair.value;
    const Request_Data back = request_data_from_spec(item);
    const std::vector<Request_Pair>& same = field ? back.fields : back.vars;
    if (back.vars.size() + back.fields.size() != 1 || same.size() != 1) return false;
    // The entry's own trim takes more than blanks off the end.
    return same[0].key == pair.key && same[0].value == pair.value &&
           trim_unicode_space(pair.value) == pair.value;
}

} // namespace

std::string page_url_default(const App& app) {
    const Page_State& page = app.page;
    std::string path = page.page_path.empty() ? std::string(DEFAULT_PAGE_PATH) : page.page_path;
    // What was typed into a masked field stays off the screen; the request
    // itself keeps it for a reload. So does a pair the address cannot carry.
    Request_Data shown = page.request;
    std::erase_if(shown.vars,
                  [&](const Request_Pair& var) { return !reads_back_whole(var, false); });
    std::erase_if(shown.fields, [&](const Request_Pair& field) {
        return std::ranges::find(page.request_masked, field.key) != page.request_masked.end() ||
               !reads_back_whole(field, true);
    });
    const std::string suffix = format_request_suffix(shown);
    if (!suffix.empty()) path += "`" + suffix;
    if (page.has_node) return hash_hex(page.node) + ":" + path;
    if (const Peer_Entry* entry = selected_network_node(app))
        return hash_hex(entry->hash) + ":" + std::string(DEFAULT_PAGE_PATH);
    return path;
}

bool page_parse_url(std::string_view text, Hash& node, bool& has_node, std::string& path) {
    node = Hash{};
    has_node = false;
    path.clear();
    std::string_view t = trim_unicode_space(text);
    if (t.empty()) return false;
    t = t.substr(0, t.find('`'));
    std::string candidate;
    Hash parsed{};
    const bool with_node = t.find(':') == 32;
    if (with_node) {
        if (!hex_to_hash(t.substr(0, 32), parsed)) return false;
        t.remove_prefix(33);
        if (t.empty()) t = DEFAULT_PAGE_PATH;
    }
    if (!t.starts_with('/')) candidate.push_back('/');
    candidate += t;
    if (!page_path_valid(candidate)) return false;
    node = parsed;
    has_node = with_node;
    path = std::move(candidate);
    return true;
}

void page_start_url_edit(App& app) {
    input_clear(app.url_input);
    app.url_input.text = page_url_default(app);
    app.url_input.cursor = static_cast<int64_t>(app.url_input.text.size());
    app.url_edit_mode = true;
    set_status(app, "enter page URL  Esc cancel", STATUS_MESSAGE_NS);
}

namespace {

// The line has done its work: it closes, emptied, before what it asked for
// starts (a page shown then is not held back for an open line).
void url_edit_used(App& app) {
    app.url_edit_mode = false;
    input_clear(app.url_input);
}

// Starts what a resolved link asks for when it is a page or a file.
bool fetch_action(App& app, const Action& action) {
    if (action.kind == Action_Kind::Page) {
        url_edit_used(app);
        page_fetch(app, action.node, action.path, action.request, false);
        return true;
    }
    if (action.kind == Action_Kind::File) {
        url_edit_used(app);
        file_fetch(app, action.node, action.path, action.request);
        return true;
    }
    return false;
}

} // namespace

// A text that leads nowhere stays in the open line with the reason in the
// status, for the user to mend or leave with Esc.
void page_apply_url_edit(App& app) {
    const std::string t(trim_unicode_space(input_text(app.url_input)));
    const std::string u =
        t.find("://") != std::string::npos ? t : std::string(NOMAD_URL_SCHEME) + t;
    Action a = resolve_link(u, app.page.node, app.page.has_node);
    if (fetch_action(app, a)) {
        action_destroy(&a);
        return;
    }
    if (a.kind == Action_Kind::Reject && !app.page.has_node) {
        if (const Peer_Entry* entry = selected_network_node(app)) {
            Action b = resolve_link(u, entry->hash, true);
            const bool done = fetch_action(app, b);
            action_destroy(&b);
            if (done) {
                action_destroy(&a);
                return;
            }
        }
    }
    Link_Target target = split_link_target(t);
    Hash node{};
    bool has_node = false;
    std::string path;
    if (!page_parse_url(t, node, has_node, path)) {
        set_status(app, a.error.empty() ? "bad URL (hash:/path or /path)" : a.error,
                   STATUS_MESSAGE_NS);
    } else {
        if (!has_node && app.page.has_node) {
            node = app.page.node;
            has_node = true;
        }
        if (!has_node) {
            if (const Peer_Entry* entry = selected_network_node(app)) {
                node = entry->hash;
                has_node = true;
            }
        }
        if (has_node) {
            url_edit_used(app);
            page_fetch(app, node, path, target.request, false);
        } else {
            const Text_Input typed = app.url_input;
            url_edit_used(app);
            if (!page_cache_try_open(app, Hash{}, false, path)) {
                app.url_input = typed;
                app.url_edit_mode = true;
                set_status(app, "select a NomadNet node first", STATUS_MESSAGE_NS);
            }
        }
    }
    request_data_destroy(&target.request);
    action_destroy(&a);
}
