// The page browser's keys that come before the tab's own: the focused form
// field, and the runes of the URL entry, the identify reload and the source
// view.
#include "app/page.h"

const Page_Form_Field* page_field_with_keys(const App& app) {
    const Page_State& page = app.page;
    if (app.tab != Tab::Page || page.show_source || app.url_edit_mode || page.cache_view_open ||
        page.focused_field < 0 ||
        page.focused_field >= static_cast<int64_t>(page.form_fields.size()))
        return nullptr;
    return &page.form_fields[static_cast<std::size_t>(page.focused_field)];
}

bool page_field_takes(App& app, const Input_Event& event) {
    const Page_Form_Field* field = page_field_with_keys(app);
    if (field == nullptr) return false;
    const Field_Kind kind = field->kind;
    if (kind == Field_Kind::Checkbox || kind == Field_Kind::Radio) {
        if (event.kind != Event_Kind::Rune || event.rune != ' ') return false;
        page_form_toggle_field(app);
        return true;
    }
    return page_field_edit_rune(app, event);
}

bool page_rune_keys(App& app, int32_t rune) {
    const bool page_tab = app.tab == Tab::Page;
    if (!page_tab && app.tab != Tab::Network) return false;
    if (rune == 'g' || rune == 'G') {
        page_start_url_edit(app);
        return true;
    }
    if (rune == 'i' || rune == 'I') {
        page_identify_reload(app);
        return true;
    }
    if (page_tab && rune == 's' && !app.page.cache_view_open) {
        page_toggle_source(app);
        return true;
    }
    return false;
}
