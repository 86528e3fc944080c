/*
 * Reads one inline link, "[label`target`fields]", into a Link span. The closing "]" comes from a
 * Byte_Finder held in a Markup_Scan shared by the whole line, so failed openers on one line reuse
 * one forward search. The target, plus any key=value items from the fields, becomes the span's
 * nomadnetwork URL, and the label, or the target when there is none, becomes its shown text.
 */
#include "micron/markup.h"

#include "micron/request.h"
#include "micron/text.h"
#include "micron/url.h"

// A cached hit stays valid while queries move forward without passing it: with the byte found at
// 10 from 3, a query from 7 reuses 10 and one from 11 searches again. A cached miss answers every
// later query.
std::size_t byte_finder_next(Byte_Finder& finder, std::size_t from) {
    if (finder.searched && from >= finder.searched_from &&
        (finder.found == std::string_view::npos || finder.found >= from))
        return finder.found;
    finder.searched = true;
    finder.searched_from = from;
    finder.found = finder.text.find(finder.byte, from);
    return finder.found;
}

Markup_Scan markup_scan_init(std::string_view line) {
    Markup_Scan scan;
    scan.bracket = {line, ']'};
    scan.angle = {line, '>'};
    scan.backtick = {line, '`'};
    return scan;
}

Markup_Result parse_link(std::string_view text, std::size_t index, const Style& style) {
    Markup_Scan scan = markup_scan_init(text);
    return parse_link(text, index, style, scan);
}

Markup_Result parse_link(std::string_view text, std::size_t index, const Style& style,
                         Markup_Scan& scan) {
    Markup_Result result;
    if (index >= text.size() || text[index] != '[') return result;
    std::size_t close = byte_finder_next(scan.bracket, index + 1);
    if (close == std::string_view::npos) return result;
    std::string_view body = text.substr(index + 1, close - index - 1);

    std::string_view label;
    std::string_view target = body;
    std::string_view fields;
    Byte_Cut cut;
    // "[Home`:/page/x.mu`user=1]" gives label "Home", target ":/page/x.mu" and fields "user=1";
    // with no backtick the whole body is the target.
    if (cut_at_byte(body, '`', cut)) {
        label = cut.before;
        Byte_Cut rest;
        cut_at_byte(cut.after, '`', rest);
        target = rest.before;
        fields = rest.after;
    }
    if (target.empty()) return result;

    std::string full_target(target);
    Request_Data request = request_data_from_spec(fields);
    if (!request_data_is_empty(request)) {
        std::string suffix = format_request_suffix(request);
        if (!suffix.empty()) {
            full_target.push_back('`');
            full_target += suffix;
        }
    }

    Span& span = result.span;
    span.kind = Span_Kind::Link;
    span.text = sanitize_text_runes(label.empty() ? target : label);
    span.url = format_nomadnetwork_url(full_target);
    span.style = clone_style(style);
    if (!trim_blanks(fields).empty()) span.link_field_spec.assign(fields);
    result.ok = true;
    result.consumed = close - index + 1;
    return result;
}
