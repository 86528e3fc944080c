/*
 * Checks Request_Data, the vars and "field." fields that a link or form sends with a page request.
 * The tests read them from '|' specs, write and reread the suffix, and split link targets on the
 * backtick. They also collect form inputs by name, merge the inputs a link names, and encode the
 * result as a MessagePack map. Lists keep insertion order, so each check compares ordered pairs.
 */
#include <gtest/gtest.h>

#include "lxmf/hex.h"
#include "micron/form.h"
#include "micron/request.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const std::vector<Request_Pair>& list) {
    Pairs out;
    for (const Request_Pair& p : list) out.emplace_back(p.key, p.value);
    return out;
}

std::string encoded_hex(const Request_Data& rd) {
    return bytes_hex(encode_request_data(rd));
}

// A MessagePack str written by hand: fixstr below 32 bytes, else str8.
std::string str_hex(const std::string& s) {
    std::vector<uint8_t> b;
    // fixstr holds the length in its tag, 0xA0 plus size, while str8 adds one length byte, so this
    // helper writes only strings under 256 bytes correctly.
    if (s.size() < 32) {
        b.push_back(static_cast<uint8_t>(0xA0 + s.size()));
    } else {
        b.push_back(0xD9);
        b.push_back(static_cast<uint8_t>(s.size()));
    }
    b.insert(b.end(), s.begin(), s.end());
    return bytes_hex(b);
}

} // namespace

TEST(MicronRequest, SpecItemsBecomeVarsAndFields) {
    struct Case {
        const char* spec;
        Pairs vars;
        Pairs fields;
    };
    // Items are trimmed, and empty ones, "*", bare names and keys left empty, as in "=x" or
    // "field.=y", add nothing. The split is at the first '=', duplicates stay in order, and only
    // the lower-case "field." prefix makes a field.
    for (const Case& c : std::initializer_list<Case>{
             {" | * ||  ", {}, {}},
             {"a=", {{"a", ""}}, {}},
             {"=x|bare|field.=y", {}, {}},
             {"field.name  =  Bob ", {}, {{"name", "Bob"}}},
             {"k=1|k=2", {{"k", "1"}, {"k", "2"}}, {}},
             {"k=a=b", {{"k", "a=b"}}, {}},
             {" user | page = 2 |field.q=x|*", {{"page", "2"}}, {{"q", "x"}}},
             {"Field.x=1", {{"Field.x", "1"}}, {}},
         }) {
        Request_Data rd = request_data_from_spec(c.spec);
        EXPECT_EQ(pairs_of(rd.vars), c.vars) << c.spec;
        EXPECT_EQ(pairs_of(rd.fields), c.fields) << c.spec;
    }
}

TEST(MicronRequest, SuffixWritesAndReadsBack) {
    Request_Data rd;
    merge_request_pair(rd, "a", "1");
    merge_request_pair(rd, "b", "2");
    merge_request_pair(rd, "field.f", "x");
    std::string suffix = format_request_suffix(rd);
    // Items are joined with '|' and fields get their "field." prefix back, so
    // request_data_from_spec reads the suffix into the same lists.
    EXPECT_EQ(suffix, "a=1|b=2|field.f=x");
    Request_Data back = request_data_from_spec(suffix);
    EXPECT_EQ(pairs_of(back.vars), pairs_of(rd.vars));
    EXPECT_EQ(pairs_of(back.fields), pairs_of(rd.fields));
    EXPECT_EQ(format_request_suffix(Request_Data{}), "");

    Request_Data copy = request_data_clone(rd);
    EXPECT_EQ(pairs_of(copy.fields), pairs_of(rd.fields));
    // request_has_var and request_has_field search separate lists, so the field "f" is no var;
    // request_data_destroy empties the data and takes nullptr.
    EXPECT_TRUE(request_has_var(rd, "b"));
    EXPECT_FALSE(request_has_var(rd, "f"));
    EXPECT_TRUE(request_has_field(rd, "f"));
    request_data_destroy(&copy);
    EXPECT_TRUE(request_data_is_empty(copy));
    request_data_destroy(nullptr);
}

TEST(MicronRequest, SplitLinkTarget) {
    Link_Target t = split_link_target("  :/page/a.mu  ");
    EXPECT_EQ(t.destination, ":/page/a.mu");
    EXPECT_TRUE(request_data_is_empty(t.request));

    t = split_link_target(" :/page/a.mu `x=1|field.y=2");
    EXPECT_EQ(t.destination, ":/page/a.mu");
    EXPECT_EQ(pairs_of(t.request.vars), (Pairs{{"x", "1"}}));
    EXPECT_EQ(pairs_of(t.request.fields), (Pairs{{"y", "2"}}));

    // Trimming happens on both sides of the backtick, and a target that is only a request gives an
    // empty destination; split_field_list_spec trims items and drops empty ones, keeping "*".
    EXPECT_EQ(split_link_target("`x=1").destination, "");
    EXPECT_EQ(split_field_list_spec(" a | *| b=1 ||"), (std::vector<std::string>{"a", "*", "b=1"}));
    EXPECT_TRUE(split_field_list_spec("  ").empty());
}

TEST(MicronRequest, CollectFormFields) {
    struct Case {
        const char* name;
        std::vector<Form_Input> inputs;
        Pairs want;
    };
    using K = Field_Kind;
    for (const Case& c : std::initializer_list<Case>{
             {"checked boxes join in input order",
              {{K::Checkbox, "c", "1", true}, {K::Checkbox, "c", "2", true}},
              {{"c", "1,2"}}},
             {"an unchecked box adds nothing", {{K::Checkbox, "c", "1", false}}, {}},
             {"a text value then a box joins",
              {{K::Text, "c", "t", false}, {K::Checkbox, "c", "b", true}},
              {{"c", "t,b"}}},
             {"an empty text value is replaced by the box",
              {{K::Text, "c", "", false}, {K::Checkbox, "c", "b", true}},
              {{"c", "b"}}},
             {"a later text replaces",
              {{K::Text, "t", "1", false}, {K::None, "t", "2", false}},
              {{"t", "2"}}},
             {"the last checked radio wins",
              {{K::Radio, "r", "a", true}, {K::Radio, "r", "b", false}, {K::Radio, "r", "c", true}},
              {{"r", "c"}}},
             {"nameless inputs are skipped", {{K::Text, "", "x", false}}, {}},
         }) {
        // Form_Values keeps one merged entry per name, and form_fields_map_destroy empties it.
        Form_Values values = collect_form_fields(c.inputs);
        EXPECT_EQ(pairs_of(values.entries), c.want) << c.name;
        form_fields_map_destroy(&values);
        EXPECT_TRUE(values.entries.empty());
    }
}

TEST(MicronRequest, MergeFormFieldsNamedByTheLink) {
    using K = Field_Kind;
    std::vector<Form_Input> inputs = {{K::Text, "user", "ann", false},
                                      {K::Text, "pass", "pw", false},
                                      {K::Text, "x", "1", false}};
    Form_Values values = collect_form_fields(inputs);

    struct Case {
        const char* spec;
        Pairs pre_fields;
        Pairs vars;
        Pairs fields;
    };
    // Named fields already in the request keep their value and place, new ones follow in spec
    // order, and names with no input are skipped. A "*" adds every input not yet added, in input
    // order, so "pass|*|x" gives pass, user, x. Items with '=' become vars through
    // merge_link_var_spec.
    for (const Case& c : std::initializer_list<Case>{
             {"pass|user", {}, {}, {{"pass", "pw"}, {"user", "ann"}}},
             {"pass|user", {{"user", "old"}}, {}, {{"user", "old"}, {"pass", "pw"}}},
             {"missing|user", {}, {}, {{"user", "ann"}}},
             {"page=2|user", {}, {{"page", "2"}}, {{"user", "ann"}}},
             {" * ", {{"x", "0"}}, {}, {{"x", "0"}, {"user", "ann"}, {"pass", "pw"}}},
             {"pass|*|x", {}, {}, {{"pass", "pw"}, {"user", "ann"}, {"x", "1"}}},
             {"  ", {}, {}, {}},
         }) {
        Request_Data rd;
        for (const auto& [k, v] : c.pre_fields) rd.fields.push_back({k, v});
        merge_link_var_spec(&rd, c.spec);
        merge_form_fields_into_request(&rd, values, c.spec);
        EXPECT_EQ(pairs_of(rd.vars), c.vars) << c.spec;
        EXPECT_EQ(pairs_of(rd.fields), c.fields) << c.spec;
    }

    // Variables already present are not added twice.
    Request_Data rd;
    rd.vars.push_back({"page", "1"});
    merge_link_var_spec(&rd, "page=2|q=1|q=2|field.f=1");
    // Both a var already present ("page=1") and a repeat within the spec ("q=2") are skipped; a
    // nullptr request makes either merge do nothing.
    EXPECT_EQ(pairs_of(rd.vars), (Pairs{{"page", "1"}, {"q", "1"}}));
    EXPECT_EQ(pairs_of(rd.fields), (Pairs{{"f", "1"}}));
    merge_link_var_spec(nullptr, "a=1");
    merge_form_fields_into_request(nullptr, values, "*");
}

TEST(MicronRequest, EncodesTheRequestMap) {
    EXPECT_TRUE(encode_request_data(Request_Data{}).empty());

    Request_Data one;
    merge_request_pair(one, "a", "1");
    // One pair: fixmap tag 0x81, then the key with "var_" prepended as a five-byte fixstr, then
    // the value "1".
    EXPECT_EQ(encoded_hex(one), "81a57661725f61a131");

    Request_Data mixed;
    merge_request_pair(mixed, "a", "1");
    merge_request_pair(mixed, "a", "2");
    merge_request_pair(mixed, "field.f", "x");
    // Repeated keys are written as separate entries, and "field." becomes the "field_" key prefix.
    EXPECT_EQ(encoded_hex(mixed), "83" + str_hex("var_a") + str_hex("1") + str_hex("var_a") +
                                      str_hex("2") + str_hex("field_f") + str_hex("x"));

    Request_Data sixteen;
    // Sixteen pairs exceed fixmap's limit of 15, so the map switches to map16: tag 0xde and a
    // two-byte count 0x0010.
    std::string want = "de0010";
    for (int i = 0; i < 16; i++) {
        std::string k = "k" + std::to_string(i);
        merge_request_pair(sixteen, k, "v");
        want += str_hex("var_" + k) + str_hex("v");
    }
    EXPECT_EQ(encoded_hex(sixteen), want);

    Request_Data long_value;
    const std::string v32(32, 'z');
    merge_request_pair(long_value, "field.k", v32);
    // A 32-byte value is too long for fixstr and takes str8, 0xd9 then length 0x20, after the
    // fixstr key "field_k".
    EXPECT_EQ(encoded_hex(long_value), "81a76669656c645f6b"
                                       "d920" +
                                           bytes_hex(std::vector<uint8_t>(v32.begin(), v32.end())));
}

// Thousands of fields, half already in the request: every merge step looks the
// name up rather than walking the request.
TEST(MicronRequest, MergesManyFields) {
    std::vector<std::string> names;
    for (int i = 0; i < 20000; i++) names.push_back("f" + std::to_string(i));
    std::vector<Form_Input> inputs;
    std::string spec;
    for (const std::string& n : names) {
        inputs.push_back({Field_Kind::Text, n, "v", false});
        spec += n + "|";
    }
    Form_Values values = collect_form_fields(inputs);
    Request_Data rd;
    // The even-numbered names go in first with "old"; the merge keeps them and appends the 10000
    // odd ones, so index 10000 holds f1 with "v".
    for (int i = 0; i < 20000; i += 2)
        rd.fields.push_back({names[static_cast<std::size_t>(i)], "old"});
    merge_form_fields_into_request(&rd, values, spec);
    ASSERT_EQ(rd.fields.size(), 20000u);
    EXPECT_EQ(rd.fields[10000].key, "f1");
    EXPECT_EQ(rd.fields[10000].value, "v");

    Request_Data all;
    // With "*" and an empty request all 20000 inputs arrive in input order, ending at f19999.
    merge_form_fields_into_request(&all, values, "*");
    EXPECT_EQ(all.fields.size(), 20000u);
    EXPECT_EQ(all.fields.back().key, "f19999");
}
