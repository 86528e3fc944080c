#include "app/peer_open.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/dispatch.h"
#include "lxmf/wall_clock.h"

void open_node_index_page(App& app, const Hash& node, std::string_view path) {
    page_fetch(app, node, path, Request_Data{}, false);
}

// A stand-in until the page browser is linked in; weak, so its own
// definition takes its place.
__attribute__((weak)) void page_fetch(App& app, const Hash& node, std::string_view path,
                                      const Request_Data&, bool) {
    set_tab(app, Tab::Page);
    set_status(app, "finding path for " + hash_hex(node) + std::string(path) + "...",
               STATUS_MESSAGE_NS);
}
