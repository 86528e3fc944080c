// What the Network tab calls in the messaging and page features, and the
// texts it shares with their views.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.h"
#include "micron/request.h"

void open_lxmf_peer(App& app, const Hash& peer);
void page_fetch(App& app, const Hash& node, std::string_view path, const Request_Data& request,
                bool identify);
// "just now", "5m ago", ..., a date; empty for a time of 0 or less.
std::string relative_time_ago(double t);
// The first `count` bytes of the text; empty for a count of 0 or less.
std::string_view clip_text(std::string_view text, int64_t count);

// Opens the node's page at `path` through the page browser.
void open_node_index_page(App& app, const Hash& node, std::string_view path);
