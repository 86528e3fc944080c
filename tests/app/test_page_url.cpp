#include <gtest/gtest.h>

#include "app/page.h"
#include "app/views.h"
#include "app_fixture.h"

namespace {

const std::string HEX = "00112233445566778899aabbccddeeff";

Hash hash_of(const std::string& hex) {
    Hash h{};
    EXPECT_TRUE(hex_to_hash(hex, h));
    return h;
}

struct Url_Case {
    std::string text;
    bool ok;
    bool has_node;
    std::string path;
};

TEST(Page_Url, ParseTable) {
    const std::string upper = "00112233445566778899AABBCCDDEEFF";
    const std::vector<Url_Case> cases = {
        {HEX + ":/page/index.mu", true, true, "/page/index.mu"},
        {upper + ":/page/a.mu", true, true, "/page/a.mu"},
        {HEX + ":", true, true, "/page/index.mu"},
        {HEX + ":page/x.mu", true, true, "/page/x.mu"},
        {"  " + HEX + ":/page/x.mu`k=v  ", true, true, "/page/x.mu"},
        {"/page/about.mu", true, false, "/page/about.mu"},
        {"page/about.mu", true, false, "/page/about.mu"},
        {HEX + ":/file/a.bin", false, false, ""},
        {"/page/../etc", false, false, ""},
        {"/page/a b.mu", false, false, ""},
        {"0011:/page/a.mu", false, false, ""},
        {"zz112233445566778899aabbccddeeff:/page/a.mu", false, false, ""},
        {"", false, false, ""},
        {" \t", false, false, ""},
        {"lxmf@" + HEX, false, false, ""},
        {"https://example.org/", false, false, ""},
    };
    for (const Url_Case& c : cases) {
        Hash node{};
        node[0] = 9;
        bool has_node = true;
        std::string path = "junk";
        EXPECT_EQ(page_parse_url(c.text, node, has_node, path), c.ok) << c.text;
        EXPECT_EQ(has_node, c.has_node) << c.text;
        EXPECT_EQ(path, c.path) << c.text;
        EXPECT_EQ(node, c.has_node ? hash_of(HEX) : Hash{}) << c.text;
    }
}

TEST(Page_Url, PathRules) {
    EXPECT_TRUE(page_path_valid("/page/a-b_c~d.mu"));
    EXPECT_FALSE(page_path_valid("/file/a"));
    EXPECT_TRUE(file_path_valid("/file/sub/a.bin"));
    EXPECT_FALSE(file_path_valid("/file/a..b"));
    EXPECT_FALSE(page_path_valid("/page/a`b"));
    EXPECT_FALSE(page_path_valid(""));
}

using Page_Url_App = App_Test;

TEST_F(Page_Url_App, DefaultPrefillAndRoundTrip) {
    EXPECT_EQ(page_url_default(*app), "/page/index.mu");
    const std::string page = "hello";
    page_apply_content(*app, hash_of(HEX),
                       "/page/p.mu", std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()));
    app->page.request.vars.push_back({"k", "v"});
    const std::string url = page_url_default(*app);
    EXPECT_EQ(url, HEX + ":/page/p.mu`k=v");
    // Applied unchanged, it asks for the same page with the same variable;
    // offline with no cached copy that ends as "offline".
    app->url_input.text = url;
    page_apply_url_edit(*app);
    EXPECT_EQ(app->page.error_text, "offline");
    EXPECT_EQ(app->status_text, "offline");
}

// The prefill shows the request of the page shown, less the fields that came
// from masked form fields; vars and other fields stay, in order.
TEST_F(Page_Url_App, PrefillLeavesMaskedFieldsOut) {
    struct Case {
        std::vector<Request_Pair> vars;
        std::vector<Request_Pair> fields;
        std::vector<std::string> masked;
        std::string prefill;
    };
    const std::string url = HEX + ":/page/p.mu";
    const std::vector<Case> cases = {
        {{{"k", "v"}},
         {{"user", "ann"}, {"pw", "s3"}},
         {},
         url + "`k=v|field.user=ann|field.pw=s3"},
        {{{"k", "v"}}, {{"user", "ann"}, {"pw", "s3"}}, {"pw"}, url + "`k=v|field.user=ann"},
        {{},
         {{"pw", "s3"}, {"user", "ann"}, {"pin", "12"}},
         {"pw", "pin"},
         url + "`field.user=ann"},
        {{}, {{"pw", "s3"}}, {"pw"}, url},
        // A variable of the same name is the link's own, on the page.
        {{{"pw", "open"}}, {{"pw", "s3"}}, {"pw"}, url + "`pw=open"},
        {{}, {{"user", "ann"}}, {"pw"}, url + "`field.user=ann"},
        // What the address cannot carry is left out as a masked value is:
        // a "|", blanks at an end, a key that holds "=" or reads as a field.
        {{}, {{"wide", "a|b=c"}, {"user", "ann"}}, {}, url + "`field.user=ann"},
        {{}, {{"eq", "x=y"}, {"pad", " p "}, {"nb", "q\xc2\xa0"}}, {}, url + "`field.eq=x=y"},
        {{{"k=j", "v"}, {"field.f", "v"}, {"ok", "1"}}, {{"na=me", "v"}}, {}, url + "`ok=1"},
    };
    const std::string page = "hello";
    page_apply_content(*app, hash_of(HEX), "/page/p.mu",
                       std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()));
    for (const Case& c : cases) {
        page_set_request(*app, Request_Data{c.vars, c.fields}, c.masked);
        EXPECT_EQ(page_url_default(*app), c.prefill) << c.prefill;
        // The request itself is sent whole.
        EXPECT_EQ(app->page.request.fields.size(), c.fields.size());
    }
}

// From a form to the prefill: the fields the link sends from masked form
// fields are marked; what the link writes itself is not a secret. The marks
// stay with the request that the shown page was fetched with, and go with
// it.
TEST_F(Page_Url_App, FormSendMarksMaskedFieldsForThePrefill) {
    struct Case {
        std::string spec;
        std::string prefill_suffix;
    };
    const std::vector<Case> cases = {
        {"*", "`field.user=al|field.opt=a"},
        {"user|pw|k=v", "`k=v|field.user=al"},
        {"pw", ""},
        {"field.pw=lit|*", "`field.pw=lit|field.user=al|field.opt=a"},
        {"user", "`field.user=al"},
    };
    const std::string form = "`<user`al> `<!|pw`pw1> `<?|opt|a|*`A>";
    const auto load = [&](std::string_view text) {
        page_apply_content(*app, hash_of(HEX), "/page/r.mu",
                           std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    for (const Case& c : cases) {
        load(form);
        Request_Data rd;
        const std::vector<std::string> masked = page_link_merge_request(*app, &rd, c.spec);
        load("result");
        page_set_request(*app, rd, masked);
        EXPECT_EQ(page_url_default(*app), HEX + ":/page/r.mu" + c.prefill_suffix) << c.spec;
        EXPECT_EQ(app->page.request.fields.size(), rd.fields.size()) << c.spec;
    }
    page_set_request(*app, Request_Data{}, std::vector<std::string>{"user"});
    EXPECT_TRUE(app->page.request_masked.empty());
    page_set_request(*app, Request_Data{{}, {{"pw", "x"}}}, std::vector<std::string>{"pw"});
    page_clear(*app);
    EXPECT_TRUE(app->page.request_masked.empty());
}

// A refused text stays in the open line with the reason in the status.
TEST_F(Page_Url_App, BadUrlTexts) {
    for (const auto& [typed, reason] :
         {std::pair<std::string, std::string>{"https://example.org/x", "bad URL (hash:/path or /path)"},
          {"/page/none.mu", "select a NomadNet node first"},
          {"0123456789abcdef0123456789abcde", "unsupported link"}}) {
        app->url_edit_mode = true;
        input_set_text(app->url_input, typed);
        page_apply_url_edit(*app);
        EXPECT_EQ(app->status_text, reason);
        EXPECT_TRUE(app->url_edit_mode) << typed;
        EXPECT_EQ(input_text(app->url_input), typed);
    }
}

} // namespace
