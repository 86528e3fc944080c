// Defaults for what the page browser calls in features built elsewhere (the
// cache view and the local page editor). Each is weak, so the
// feature's own definition takes its place once it is linked in.
#include "app/dispatch.h"
#include "app/page.h"

__attribute__((weak)) void page_cache_view_fill(App&) {}

__attribute__((weak)) void page_edit_reset(App& app) {
    app.page.edit_active = false;
}

__attribute__((weak)) void draw_page_editor(App&, Cell_Buffer&, Rect) {}
