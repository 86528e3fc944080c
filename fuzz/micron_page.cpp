// Parses any input as a Micron page, lays it out at several widths and
// resolves every link it holds, checking what the painter and the page
// browser rely on: no control character in any shown text, rows no wider than
// their width, link and field numbers that find their rows, and request
// bodies that decode as maps of the pairs they were made from.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lxmf/msgpack.h"
#include "micron/form.h"
#include "micron/layout.h"
#include "micron/parse.h"
#include "micron/resolve.h"

namespace {

// Flags bytes below 0x20 and 0x7F, plus the two-byte UTF-8 forms C2 80 to C2 9F, which encode the
// C1 controls. For example "a\xC2\x85b" returns true at i = 1, while a lone C2 as the last byte
// passes because the i + 1 bound fails first.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); i++) {
        auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
            static_cast<uint8_t>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// With no vars and no fields the encoding must be empty. Otherwise it must decode as one map whose
// pair count is the sum of both lists; for example 2 vars and 1 field need exactly 3 pairs.
void check_request_encoding(const Request_Data& rd) {
    std::vector<uint8_t> bytes = encode_request_data(rd);
    const std::size_t pairs = rd.vars.size() + rd.fields.size();
    if (pairs == 0) {
        if (!bytes.empty()) abort();
        return;
    }
    Msgpack_Reader reader;
    reader_init(reader, bytes);
    Msgpack_Value value;
    if (decode_value(reader, value) != Msgpack_Error::None) abort();
    if (value.kind != Msgpack_Kind::Map || value.map_pairs.size() != pairs) abort();
    // Trailing bytes after the map leave the reader's position short of the end and abort.
    if (static_cast<std::size_t>(reader.position) != bytes.size()) abort();
}

// True when any segment of the row yields n through pick. The same helper serves both link and
// field indices.
template <typename Pick> bool row_holds(const Layout_Row& row, int64_t n, Pick pick) {
    for (const Layout_Segment& s : row.segments)
        if (pick(s) == n) return true;
    return false;
}

// Lays the page out at one width, then checks three things: each row's display width, that the
// highest link and field index seen is in range, and that the row lookups for that width land on a
// row that holds it.
void check_layout(const Doc& doc, int64_t width, int64_t fields) {
    // Kept across calls and inputs; the checks below read it as holding only this doc laid out at
    // this width.
    static Doc_Layout layout;
    layout_doc_into(layout, doc, width);
    // A width of 0 or below is checked as one column.
    const int64_t working = width <= 0 ? 1 : width;
    // Every source line must give at least one row, so fewer rows than lines aborts.
    if (layout.rows.size() < doc.lines.size()) abort();
    int64_t last_link = -1;
    int64_t last_field = -1;
    for (const Layout_Row& row : layout.rows) {
        // For example, width 9 with indent 4 leaves 5 columns. An indent at or past the width
        // leaves 0 or less, which is raised to 1, so the bound below becomes indent + 2.
        int64_t available = working - row.indent;
        if (available <= 0) available = 1;
        // A single rune two columns wide is the only piece that may pass a
        // one-column row.
        if (row_display_width(row) > row.indent + (available < 2 ? 2 : available)) abort();
        for (const Layout_Segment& s : row.segments) {
            // Only the highest index is kept. Starting at -1 means a page without links or fields
            // skips the lookups below.
            if (s.link_index > last_link) last_link = s.link_index;
            if (s.field_index > last_field) last_field = s.field_index;
        }
    }
    // Indices count from 0, so the highest must be below the doc's link count and below the number
    // of field inputs; for example 3 fields allow indices 0 to 2.
    if (last_link >= doc_link_count(doc) || last_field >= fields) abort();
    auto link_of = [](const Layout_Segment& s) { return s.link_index; };
    auto field_of = [](const Layout_Segment& s) { return s.field_index; };
    if (last_link >= 0) {
        // The lookup gets the same width the layout used. A negative result becomes a huge size_t
        // and fails the bound check.
        auto row = static_cast<std::size_t>(layout_row_of_link(doc, width, last_link));
        if (row >= layout.rows.size() || !row_holds(layout.rows[row], last_link, link_of)) abort();
    }
    if (last_field >= 0) {
        auto row = static_cast<std::size_t>(layout_row_of_field(doc, width, last_field));
        if (row >= layout.rows.size() || !row_holds(layout.rows[row], last_field, field_of))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Doc doc = parse_page(text);
    // The count stored while parsing must equal a recount over the parsed doc.
    if (doc.link_count != doc_link_count(doc)) abort();

    std::vector<Form_Input> inputs;
    std::vector<const Span*> links;
    for (const Doc_Line& line : doc.lines)
        for (const Span& span : line.spans) {
            // Divider text is exempt; every other span's text must hold no control character.
            if (span.kind != Span_Kind::Divider && has_control(span.text)) abort();
            if (span.kind == Span_Kind::Field) {
                // Each field span adds one form input, so the number of inputs is the bound
                // check_layout applies to field indices.
                if (span.field.width < 1 || span.field.width > 256) abort();
                inputs.push_back({span.field.kind, span.field.name, span.field.value, true});
            }
            // Partial spans carry URLs as links do and are resolved the same way.
            if (span.kind == Span_Kind::Link || span.kind == Span_Kind::Partial)
                links.push_back(&span);
        }

    // Width 0 exercises the one-column floor; the others run from very narrow to wide.
    for (int64_t width : {0, 2, 9, 40, 120})
        check_layout(doc, width, static_cast<int64_t>(inputs.size()));

    Form_Values values = collect_form_fields(inputs);
    // The current node used when resolving links: a hash with only its first byte set.
    Hash node{};
    node[0] = 0x42;
    for (const Span* link : links) {
        Action action = resolve_link(link->url, node, true);
        // Resolution must always pick some action, and a rejection must carry a reason.
        if (action.kind == Action_Kind::None) abort();
        if (action.kind == Action_Kind::Reject && action.error.empty()) abort();
        if (action.kind == Action_Kind::Page || action.kind == Action_Kind::File) {
            // Page and file actions must stay under /page/ or /file/. The link's field spec then
            // merges its variables and the collected form values into the request before the
            // encoding check.
            if (!action.path.starts_with("/page/") && !action.path.starts_with("/file/")) abort();
            merge_link_var_spec(&action.request, link->link_field_spec);
            merge_form_fields_into_request(&action.request, values, link->link_field_spec);
            check_request_encoding(action.request);
        }
        action_destroy(&action);
    }

    // The input itself as a typed address, with and without a current node.
    std::string_view typed = text.substr(0, 1024);
    // With and without a current node the result must be an action. Its request is formatted as a
    // suffix and parsed back, and that result is not checked.
    for (bool has_node : {false, true}) {
        Action action = resolve_link(typed, node, has_node);
        if (action.kind == Action_Kind::None) abort();
        check_request_encoding(action.request);
        request_data_from_spec(format_request_suffix(action.request));
        action_destroy(&action);
    }
    return 0;
}
