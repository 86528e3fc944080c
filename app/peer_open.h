// What the Network tab calls in the page browser and the messaging feature.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/message_text.h"
#include "app/messaging.h"
#include "micron/request.h"

void page_fetch(App& app, const Hash& node, std::string_view path, const Request_Data& request,
                bool identify);

// Opens the node's page at `path` through the page browser.
void open_node_index_page(App& app, const Hash& node, std::string_view path);
