// Link resolution: a link text or a typed address, relative to the node of the
// page that holds it, becomes what the client should do. Pure: it starts nothing.
#pragma once

#include "lxmf/hex.h"
#include "micron/request.h"

#include <cstdint>
#include <string>
#include <string_view>

enum class Action_Kind : int64_t {
    None = 0,
    Page = 1,
    File = 2,
    Lxmf = 3,
    External = 4,
    Reject = 5,
};

struct Action {
    Action_Kind kind = Action_Kind::None;
    // Page and File.
    Hash node{};
    bool has_node = false;
    // "/page/..." or "/file/..." for Page and File.
    std::string path;
    Hash lxmf_hash{};
    // Page, File, Lxmf: the trimmed link text; External: the destination;
    // Reject: the trimmed link text for "blocked scheme" and "unsupported link".
    std::string url;
    // Why a link was refused.
    std::string error;
    // Variables and form fields for Page and File.
    Request_Data request;
};

Action resolve_link(std::string_view text, const Hash& current_node, bool has_current_node);
// Releases everything and leaves the action zeroed; a null action is ignored.
void action_destroy(Action* action);
// File when the path is under "/file/", else Page; takes over the request.
Action make_nomad_action(const Hash& node, bool has_node, std::string_view path,
                         Request_Data request, std::string_view link_text);
