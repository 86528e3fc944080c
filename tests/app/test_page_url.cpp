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

TEST_F(Page_Url_App, BadUrlTexts) {
    app->url_input.text = "https://example.org/x";
    page_apply_url_edit(*app);
    EXPECT_EQ(app->status_text, "bad URL (hash:/path or /path)");
    EXPECT_FALSE(app->url_edit_mode);
    app->url_input.text = "/page/none.mu";
    page_apply_url_edit(*app);
    EXPECT_EQ(app->status_text, "select a NomadNet node first");
}

} // namespace
