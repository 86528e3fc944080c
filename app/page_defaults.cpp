// Defaults for what the page browser calls in features built elsewhere (the
// cache view, the local page editor, messaging). Each is weak, so the
// feature's own definition takes its place once it is linked in.
#include "app/dispatch.h"
#include "app/page.h"

__attribute__((weak)) void page_cache_view_fill(App&) {}

__attribute__((weak)) void page_edit_reset(App& app) {
    app.page.edit_active = false;
}

__attribute__((weak)) void draw_page_editor(App&, Cell_Buffer&, Rect) {}

// Without messaging, the conversation opens as a new message to the peer.
__attribute__((weak)) void open_lxmf_peer(App& app, const Hash& hash) {
    input_clear(app.compose_to);
    app.compose_to.text = hash_hex(hash);
    app.compose_to.cursor = static_cast<int64_t>(app.compose_to.text.size());
    app.compose_focus = 2;
    set_tab(app, Tab::Compose);
    set_status(app, "conversation " + hash_hex(hash), STATUS_MESSAGE_NS);
}
