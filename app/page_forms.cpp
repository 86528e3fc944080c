// The form of the loaded page: its live field values, their edit and toggle
// rules, and the values a followed link sends.
#include <algorithm>

#include "app/page.h"
#include "micron/form.h"
#include "micron/markup.h"
#include "ui/text_width.h"

namespace {


// Returns the record at focused_field, or null when the index is -1 or past the end. A focus left
// over from a longer form therefore never reaches outside the vector.
Page_Form_Field* focused_record(App& app) {
    Page_State& page = app.page;
    if (page.focused_field < 0 || page.focused_field >= static_cast<int64_t>(page.form_fields.size()))
        return nullptr;
    return &page.form_fields[static_cast<std::size_t>(page.focused_field)];
}

} // namespace

// page_form_init_from_doc calls this first, so records from the previous page never mix with the
// new page's records.
void page_form_clear(App& app) {
    app.page.form_fields.clear();
    app.page.focused_field = -1;
}

// Builds one record per Field span in document order, so record k belongs to the k-th Field span
// that page_form_sync_spans walks. A width of zero or less takes FIELD_DEFAULT_WIDTH. The first
// field gets the focus only when no link already holds it.
void page_form_init_from_doc(App& app) {
    Page_State& page = app.page;
    page_form_clear(app);
    for (const Doc_Line& line : page.doc.lines) {
        for (const Span& span : line.spans) {
            if (span.kind != Span_Kind::Field) continue;
            const Span_Field& f = span.field;
            page.form_fields.push_back({f.kind, f.name, f.value, f.label, f.checked,
                                        f.width > 0 ? f.width : FIELD_DEFAULT_WIDTH, f.masked});
        }
    }
    page_form_sync_spans(app);
    if (!page.form_fields.empty() && page.focused_link < 0) page.focused_field = 0;
}

// Walks the Field spans and the records together in the same order and rewrites each span's text
// from its record. It stops at the first span that has no record, which leaves later spans as they
// were parsed.
void page_form_sync_spans(App& app) {
    Page_State& page = app.page;
    std::size_t k = 0;
    for (Doc_Line& line : page.doc.lines) {
        for (Span& span : line.spans) {
            if (span.kind != Span_Kind::Field) continue;
            if (k >= page.form_fields.size()) return;
            const Page_Form_Field& f = page.form_fields[k++];
            span.text = field_display_text(f.kind, f.label, f.value, f.width, f.masked, f.checked);
        }
    }
}

// The records keep their order; label, width and mask are dropped.
std::vector<Form_Input> page_form_as_micron_inputs(const App& app) {
    std::vector<Form_Input> inputs;
    inputs.reserve(app.page.form_fields.size());
    for (const Page_Form_Field& f : app.page.form_fields)
        inputs.push_back({f.kind, f.name, f.value, f.checked});
    return inputs;
}

// Only checkbox and radio fields change; a text field returns without repainting. For a radio,
// every radio record with the same name becomes checked exactly when its value equals the focused
// one. With radios "size"="s" and "size"="m", toggling "m" checks "m" and clears "s". Toggling a
// radio that is already checked keeps it checked.
void page_form_toggle_field(App& app) {
    Page_Form_Field* focused = focused_record(app);
    if (!focused) return;
    if (focused->kind == Field_Kind::Checkbox) {
        focused->checked = !focused->checked;
    } else if (focused->kind == Field_Kind::Radio) {
        // Copies: the loop writes the records these came from.
        const std::string name = focused->name;
        const std::string value = focused->value;
        for (Page_Form_Field& f : app.page.form_fields)
            if (f.kind == Field_Kind::Radio && f.name == name) f.checked = f.value == value;
    } else {
        return;
    }
    page_form_sync_spans(app);
    mark_dirty(app);
}

// The value seeds a Text_Input with the cursor at its end, so edits act only at the end. The
// result is then cut to the field's width; at width 5, typing after "hello" leaves "hello".
// Returning false for checkboxes, radios or ignored events lets the key go on to other handlers.
bool page_field_edit_rune(App& app, const Input_Event& event) {
    Page_Form_Field* f = focused_record(app);
    if (!f || f->kind == Field_Kind::Checkbox || f->kind == Field_Kind::Radio) return false;
    Text_Input input{};
    input.text = f->value;
    input.cursor = static_cast<int64_t>(input.text.size());
    if (!input_handle(input, event)) return false;
    const int64_t width = f->width > 0 ? f->width : FIELD_DEFAULT_WIDTH;
    f->value = std::string(text_truncate_to_width(input.text, width));
    page_form_sync_spans(app);
    mark_dirty(app);
    return true;
}

// A hit matches when its page row, shifted by page_body_top and the scroll, equals y and x lies in
// [x0, x1). The click moves focus from any link to the field and then toggles it.
bool page_form_click(App& app, int64_t x, int64_t y) {
    Page_State& page = app.page;
    for (const Page_Hit& hit : page.hits) {
        if (hit.field_index < 0) continue;
        if (y != page_body_top(app) + hit.row - page.scroll) continue;
        if (x < hit.x0 || x >= hit.x1) continue;
        page.focused_field = hit.field_index;
        page.focused_link = -1;
        page_form_toggle_field(app);
        return true;
    }
    return false;
}

// Returns the names of request fields added from the form whose name matches a masked field, so
// the fetch can hide them. The list is empty when there is no request or no spec.
std::vector<std::string> page_link_merge_request(App& app, Request_Data* request,
                                                 std::string_view field_spec) {
    std::vector<std::string> masked;
    if (!request || field_spec.empty()) return masked;
    merge_link_var_spec(request, field_spec);
    const std::vector<Form_Input> inputs = page_form_as_micron_inputs(app);
    Form_Values values = collect_form_fields(inputs);
    // The fields added past this point carry the form's values; those the
    // link itself wrote are on the page for anyone to read.
    const std::size_t from_form = request->fields.size();
    merge_form_fields_into_request(request, values, field_spec);
    form_fields_map_destroy(&values);
    // A name shared with a masked field is masked whichever field's value won.
    for (std::size_t i = from_form; i < request->fields.size(); ++i) {
        const std::string& key = request->fields[i].key;
        const bool secret =
            std::any_of(app.page.form_fields.begin(), app.page.form_fields.end(),
                        [&](const Page_Form_Field& f) { return f.masked && f.name == key; });
        if (secret) masked.push_back(key);
    }
    return masked;
}
