/*
 * Turns a link text into an Action by trying its forms in a fixed order: web and mail schemes,
 * LXMF addresses, paths on the current node, "hash:path" addresses and bare node hashes. Anything
 * else, and any text with a blocked scheme, is rejected with a reason. Page and file actions carry
 * the request data read from the text after the first backtick.
 */
#include "micron/resolve.h"

#include "micron/text.h"
#include "micron/url.h"

namespace {

Action reject(std::string_view error, std::string_view url = {}) {
    Action a;
    a.kind = Action_Kind::Reject;
    a.error.assign(error);
    a.url.assign(url);
    return a;
}

std::string_view before_byte(std::string_view text, char byte) {
    return text.substr(0, text.find(byte));
}

// A page or file path the client will not request, with the reason.
Action reject_path(std::string_view problem) {
    return reject("bad path: " + std::string(problem));
}

Action lxmf_action(std::string_view address, std::string_view link_text) {
    Hash hash;
    if (!parse_node_hash(address, hash)) return reject("bad lxmf address");
    Action a;
    a.kind = Action_Kind::Lxmf;
    a.lxmf_hash = hash;
    a.url.assign(link_text);
    return a;
}

// A path relative to the current node, already normalised as it should be.
Action current_node_action(const std::string& path, Request_Data& request, const Hash& node,
                           bool has_node, std::string_view link_text) {
    // The path is checked before the node, so a bad path is reported even when there is no current
    // node.
    if (auto problem = page_path_problem(path); !problem.empty()) return reject_path(problem);
    if (!has_node) return reject("no current node");
    return make_nomad_action(node, true, path, std::move(request), link_text);
}

} // namespace

Action make_nomad_action(const Hash& node, bool has_node, std::string_view path,
                         Request_Data request, std::string_view link_text) {
    Action a;
    a.kind = path.starts_with(FILE_PREFIX) ? Action_Kind::File : Action_Kind::Page;
    a.node = node;
    a.has_node = has_node;
    a.path.assign(path);
    a.url.assign(link_text);
    a.request = std::move(request);
    return a;
}

void action_destroy(Action* action) {
    if (!action) return;
    *action = Action{};
}

Action resolve_link(std::string_view text, const Hash& current_node, bool has_current_node) {
    std::string_view t = trim_blanks(text);
    if (t.empty()) return reject("empty link");
    std::string_view s = strip_nomad_scheme(t);
    Link_Target target = split_link_target(s);
    std::string_view d = target.destination;
    if (d.empty()) return reject("empty destination");
    // Both the destination and the trimmed whole text are tested, before any scheme is chosen.
    if (is_blocked_scheme(d) || is_blocked_scheme(t)) return reject("blocked scheme", t);

    std::string scheme = url_scheme(d);
    // External actions carry only the destination; any request suffix is dropped.
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        Action a;
        a.kind = Action_Kind::External;
        a.url.assign(d);
        return a;
    }
    if (scheme == "lxmf") {
        std::string_view address = d.substr(d.starts_with("lxmf://") ? 7 : 5);
        address = trim_blanks(address);
        std::size_t at = address.find('@');
        if (at != std::string_view::npos) address = address.substr(at + 1);
        return lxmf_action(before_byte(address, '/'), t);
    }
    if (starts_with_ascii_lower(d, "lxmf@") || starts_with_ascii_lower(d, "lxmf.delivery@")) {
        std::size_t at = d.find('@');
        // Nothing after the "@" leaves no address to read.
        if (at + 1 >= d.size()) return reject("bad lxmf address");
        return lxmf_action(trim_blanks(before_byte(d.substr(at + 1), '/')), t);
    }

    // A path starting "/" always goes to the current node; any other text without "://" does so
    // only when it normalises to a page or file path, and falls through otherwise.
    if (d[0] == '/' || d.find("://") == std::string_view::npos) {
        std::string path = normalize_page_path(d);
        if (d[0] == '/' || path.starts_with(PAGE_PREFIX) || path.starts_with(FILE_PREFIX))
            return current_node_action(path, target.request, current_node, has_current_node, t);
    }
    // ":/path" hands the path after the colon to the checks without normalising it.
    if (d.starts_with(":/"))
        return current_node_action(std::string(d.substr(1)), target.request, current_node,
                                   has_current_node, t);

    std::size_t colon = d.find(':');
    // Exactly HASH_LENGTH*2 hex digits before the first colon name the node; an empty tail opens
    // the default page.
    if (colon == HASH_LENGTH * 2 && is_hex_hash(d.substr(0, colon))) {
        Hash node;
        hex_to_hash(d.substr(0, colon), node);
        std::string_view tail = d.substr(colon + 1);
        std::string path =
            tail.empty() ? std::string(DEFAULT_PAGE_PATH) : normalize_page_path(tail);
        if (auto problem = page_path_problem(path); !problem.empty()) return reject_path(problem);
        return make_nomad_action(node, true, path, std::move(target.request), t);
    }
    // A bare node hash opens the default page, and no request data is carried.
    if (is_hex_hash(d)) {
        Hash node;
        hex_to_hash(d, node);
        return make_nomad_action(node, true, DEFAULT_PAGE_PATH, request_data_init(), t);
    }
    return reject("unsupported link", t);
}
