/*
 * Gathers a page's form inputs into values kept in page order and merges them, or a link's own k=v
 * pairs, into a request. collect_form_fields builds Form_Values through put, whose index maps each
 * name to its position in entries. Both merges first build a key set from what the request already
 * holds and then add only pairs whose keys it lacks, so existing request entries are never
 * overwritten.
 */
#include "micron/form.h"

#include "micron/text.h"

#include <unordered_set>

namespace {

// Keys already present, so that merging thousands of fields stays linear.
using Key_Set = std::unordered_set<std::string, Text_Hash, std::equal_to<>>;

// Duplicate keys in the request collapse into one entry of the set.
Key_Set keys_of(const std::vector<Request_Pair>& pairs) {
    Key_Set keys;
    keys.reserve(pairs.size());
    for (const Request_Pair& p : pairs) keys.insert(p.key);
    return keys;
}

// Appends the pairs whose keys are not in `present`, and records them there.
void append_missing(std::vector<Request_Pair>& to, Key_Set& present,
                    const std::vector<Request_Pair>& from) {
    // Within `from` the first pair of a key wins, since later duplicates find it already recorded.
    for (const Request_Pair& p : from) {
        if (present.contains(p.key)) continue;
        to.push_back(p);
        present.insert(p.key);
    }
}

} // namespace

void put(Form_Values& values, std::string_view key, std::string_view value) {
    auto it = values.index.find(key);
    if (it != values.index.end()) {
        // Replacing a value keeps the entry's place in the page order.
        values.entries[it->second].value.assign(value);
        return;
    }
    // The index is written before the push, so entries.size() is the new entry's position.
    values.index.emplace(std::string(key), values.entries.size());
    values.entries.push_back({std::string(key), std::string(value)});
}

const std::string* form_values_find(const Form_Values& values, std::string_view key) {
    auto it = values.index.find(key);
    // The pointer is into entries, so a later put that adds an entry may move it.
    return it == values.index.end() ? nullptr : &values.entries[it->second].value;
}

Form_Values collect_form_fields(std::span<const Form_Input> inputs) {
    Form_Values values;
    for (const Form_Input& input : inputs) {
        // Inputs without a name are never collected.
        if (input.name.empty()) continue;
        switch (input.kind) {
        case Field_Kind::None:
        case Field_Kind::Text: put(values, input.name, input.value); break;
        case Field_Kind::Checkbox: {
            if (!input.checked) break;
            auto it = values.index.find(input.name);
            // An unchecked box adds nothing; the first checked box stores its value and later ones
            // append ",value", so "a" then "b" gives "a,b". An empty stored value is replaced, not
            // joined.
            if (it != values.index.end() && !values.entries[it->second].value.empty()) {
                std::string& joined = values.entries[it->second].value;
                joined.push_back(',');
                joined += input.value;
            } else {
                put(values, input.name, input.value);
            }
            break;
        }
        case Field_Kind::Radio:
            if (input.checked) put(values, input.name, input.value);
            break;
        }
    }
    return values;
}

void form_fields_map_destroy(Form_Values* values) {
    if (!values) return;
    *values = Form_Values{};
}

void merge_link_var_spec(Request_Data* rd, std::string_view spec) {
    if (!rd) return;
    // The spec is parsed into vars and fields, and each is merged into the matching list of the
    // request.
    Request_Data parsed = request_data_from_spec(spec);
    Key_Set vars = keys_of(rd->vars);
    append_missing(rd->vars, vars, parsed.vars);
    Key_Set fields = keys_of(rd->fields);
    append_missing(rd->fields, fields, parsed.fields);
}

void merge_form_fields_into_request(Request_Data* rd, const Form_Values& values,
                                    std::string_view spec) {
    if (!rd) return;
    if (trim_blanks(spec).empty()) return;
    Key_Set fields = keys_of(rd->fields);
    // A lone "*" is the list of one "*".
    for (const std::string& name : split_field_list_spec(spec)) {
        // A "*" adds every form value not yet present and ends the merge: names before it have
        // been added, names after it are ignored.
        if (name == "*") {
            append_missing(rd->fields, fields, values.entries);
            return;
        }
        // Entries with '=' are k=v pairs for merge_link_var_spec, not form names; names the
        // request holds or the form lacks are skipped.
        if (name.find('=') != std::string::npos || fields.contains(name)) continue;
        const std::string* value = form_values_find(values, name);
        if (!value) continue;
        rd->fields.push_back({name, *value});
        fields.insert(name);
    }
}
