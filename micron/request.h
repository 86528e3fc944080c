// The data a page request carries: the variables written in a link and the
// form fields it names. Two outside forms: the link request suffix, a text
// after a backtick in link targets and typed addresses ("k=v|field.f=x"), and
// the request data map, the MessagePack body of a page or file request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Request_Pair {
    std::string key;
    std::string value;
};

// Keys may repeat: adding a pair never replaces one; the merges skip a key
// that is already present instead.
struct Request_Data {
    std::vector<Request_Pair> vars;
    std::vector<Request_Pair> fields;
};

Request_Data request_data_init();
// Releases every pair and leaves the record empty; a null record is ignored.
void request_data_destroy(Request_Data* rd);
bool request_data_is_empty(const Request_Data& rd);
Request_Data request_data_clone(const Request_Data& rd);
bool request_has_var(const Request_Data& rd, std::string_view key);
bool request_has_field(const Request_Data& rd, std::string_view key);

// Adds one pair, key and value trimmed: "field." keys go to the fields without
// that prefix, the others to the vars; an empty key (or a bare "field.") adds nothing.
void merge_request_pair(Request_Data& rd, std::string_view key, std::string_view value);
// Reads "|"-separated items; only items written key=value carry a pair, so the
// bare names and "*" of a link's field list are passed over.
Request_Data request_data_from_spec(std::string_view spec);
// The link request suffix: vars as k=v, then fields as field.k=v, joined by "|".
std::string format_request_suffix(const Request_Data& rd);

struct Link_Target {
    // Trimmed; a view into the text.
    std::string_view destination;
    Request_Data request;
};
// Cuts a link text at its first backtick into destination and request suffix.
Link_Target split_link_target(std::string_view text);
// The non-empty trimmed items of a link's field list, "*" and k=v items included.
std::vector<std::string> split_field_list_spec(std::string_view spec);

// The request data map: nothing at all for an empty request, else a map of
// "var_"+key and "field_"+key strings to value strings.
std::vector<uint8_t> encode_request_data(const Request_Data& rd);
