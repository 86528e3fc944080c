// Form values of a page and their merge into the request of an activated link.
#pragma once

#include "micron/request.h"
#include "micron/types.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One form value handed in by the application; views into its form fields.
struct Form_Input {
    Field_Kind kind = Field_Kind::None;
    std::string_view name;
    std::string_view value;
    bool checked = false;
};

struct Text_Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

// Field name to value, in the order the names first came (page order).
struct Form_Values {
    std::vector<Request_Pair> entries;
    std::unordered_map<std::string, std::size_t, Text_Hash, std::equal_to<>> index;
};

// Text fields: the last value of a name wins; checked checkboxes of one name
// join their values with ","; the last checked radio button wins.
Form_Values collect_form_fields(std::span<const Form_Input> inputs);
// Inserts the entry, or replaces the value of the one already there.
void put(Form_Values& values, std::string_view key, std::string_view value);
// The value stored for a name, or null.
const std::string* form_values_find(const Form_Values& values, std::string_view key);
void form_fields_map_destroy(Form_Values* values);

// Adds the k=v pairs of a link's field list whose keys the request does not
// hold yet. Nothing for a null request.
void merge_link_var_spec(Request_Data* rd, std::string_view spec);
// Adds the form values that a link's field list names ("*" for all of them)
// as fields, skipping names the request already holds as fields.
void merge_form_fields_into_request(Request_Data* rd, const Form_Values& values,
                                    std::string_view spec);
