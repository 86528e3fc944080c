/*
 * Reads and writes the link request suffix, "|"-separated key=value items, as a Request_Data whose
 * "field."-prefixed keys go to the fields and the rest to the vars; it also splits link targets
 * and field lists. Pairs are kept in reading order, and formatting writes the vars first, then the
 * fields.
 */
#include "micron/request.h"

#include "micron/text.h"

#include <algorithm>

namespace {

constexpr std::string_view FIELD_KEY_PREFIX = "field.";

bool holds_key(const std::vector<Request_Pair>& pairs, std::string_view key) {
    return std::any_of(pairs.begin(), pairs.end(),
                       [&](const Request_Pair& p) { return p.key == key; });
}

void append_items(std::string& out, const std::vector<Request_Pair>& pairs,
                  std::string_view prefix) {
    for (const Request_Pair& p : pairs) {
        // The "|" goes before every item but the first of the whole output, so vars {a=1} and
        // fields {f=x} give "a=1|field.f=x".
        if (!out.empty()) out.push_back('|');
        out += prefix;
        out += p.key;
        out.push_back('=');
        out += p.value;
    }
}

} // namespace

Request_Data request_data_init() {
    return {};
}

void request_data_destroy(Request_Data* rd) {
    if (!rd) return;
    *rd = Request_Data{};
}

bool request_data_is_empty(const Request_Data& rd) {
    return rd.vars.empty() && rd.fields.empty();
}

Request_Data request_data_clone(const Request_Data& rd) {
    return rd;
}

bool request_has_var(const Request_Data& rd, std::string_view key) {
    return holds_key(rd.vars, key);
}

bool request_has_field(const Request_Data& rd, std::string_view key) {
    return holds_key(rd.fields, key);
}

// Appends without looking for an existing key, so a repeated key is held twice.
void merge_request_pair(Request_Data& rd, std::string_view key, std::string_view value) {
    std::string_view k = trim_blanks(key);
    std::string_view v = trim_blanks(value);
    if (k.empty()) return;
    if (k.starts_with(FIELD_KEY_PREFIX)) {
        k.remove_prefix(FIELD_KEY_PREFIX.size());
        if (k.empty()) return;
        rd.fields.push_back({std::string(k), std::string(v)});
        return;
    }
    rd.vars.push_back({std::string(k), std::string(v)});
}

Request_Data request_data_from_spec(std::string_view spec) {
    Request_Data rd = request_data_init();
    if (trim_blanks(spec).empty()) return rd;
    for (;;) {
        Byte_Cut item_cut;
        bool more = cut_at_byte(spec, '|', item_cut);
        std::string_view item = trim_blanks(item_cut.before);
        // Bare names, "*" and items starting "=" carry no pair; the value is everything after the
        // first "=", so "k=a=b" sets k to "a=b", and " field.f = x " adds field f with value x.
        if (!item.empty() && item != "*") {
            std::size_t eq = item.find('=');
            if (eq != std::string_view::npos && eq > 0)
                merge_request_pair(rd, item.substr(0, eq), item.substr(eq + 1));
        }
        if (!more) break;
        spec = item_cut.after;
    }
    return rd;
}

std::string format_request_suffix(const Request_Data& rd) {
    std::string out;
    append_items(out, rd.vars, "");
    append_items(out, rd.fields, FIELD_KEY_PREFIX);
    return out;
}

Link_Target split_link_target(std::string_view text) {
    Byte_Cut cut;
    // With no backtick the whole trimmed text is the destination and the request is empty.
    if (!cut_at_byte(text, '`', cut)) return {trim_blanks(text), request_data_init()};
    return {trim_blanks(cut.before), request_data_from_spec(cut.after)};
}

std::vector<std::string> split_field_list_spec(std::string_view spec) {
    std::vector<std::string> names;
    spec = trim_blanks(spec);
    if (spec.empty()) return names;
    names.reserve(4);
    for (;;) {
        Byte_Cut cut;
        bool more = cut_at_byte(spec, '|', cut);
        std::string_view item = trim_blanks(cut.before);
        // Blank items are dropped: " a || b " gives "a" and "b".
        if (!item.empty()) names.emplace_back(item);
        if (!more) break;
        spec = cut.after;
    }
    return names;
}
