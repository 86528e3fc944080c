/*
 * Checks that resolve_link turns link text into an Action: a page or file fetch on a node, an LXMF
 * address, an external URL, or a rejection with its reason. Text that names no node is resolved
 * against the current node. It also checks that the URL helpers behind this follow their rules.
 * describe() prints each Action as one comparable string, and action_destroy must leave it at
 * None.
 */
#include <gtest/gtest.h>

#include "lxmf/hex.h"
#include "micron/resolve.h"
#include "micron/url.h"

namespace {

// Two 32-digit hashes; OTHER is upper case to show that the resolved hash is printed in lower
// case.
const std::string NODE = "00112233445566778899aabbccddeeff";
const std::string OTHER = "FEDCBA9876543210FEDCBA9876543210";

Hash hash_of(const std::string& hex) {
    Hash h;
    hex_to_hash(hex, h);
    return h;
}

const char* kind_name(Action_Kind k) {
    switch (k) {
    case Action_Kind::None: return "None";
    case Action_Kind::Page: return "Page";
    case Action_Kind::File: return "File";
    case Action_Kind::Lxmf: return "Lxmf";
    case Action_Kind::External: return "External";
    case Action_Kind::Reject: return "Reject";
    }
    // Reached only for a value outside the listed kinds.
    return "?";
}

// "Page <node hex> <path>", "Lxmf <hash hex> <url>", "External <url>", "Reject <error> <url>".
std::string describe(const Action& a) {
    std::string out = kind_name(a.kind);
    switch (a.kind) {
    case Action_Kind::Page:
    case Action_Kind::File: out += " " + hash_hex(a.node) + " " + a.path; break;
    case Action_Kind::Lxmf: out += " " + hash_hex(a.lxmf_hash) + " " + a.url; break;
    case Action_Kind::External: out += " " + a.url; break;
    case Action_Kind::Reject: out += " " + a.error + (a.url.empty() ? "" : " " + a.url); break;
    case Action_Kind::None: break;
    }
    return out;
}

} // namespace

// A path must lie under /page/ or /file/, hold only the listed characters and contain no "..", and
// "/file/" paths resolve to File. A hash before ':' names another node: an empty or blank path
// there means /page/index.mu, and "file/" gains a leading '/', while ":file/" on its own is
// unsupported.
TEST(MicronResolve, LinkTextsBecomeActions) {
    const std::string node = NODE;
    const std::string other = "fedcba9876543210fedcba9876543210";
    struct Case {
        std::string text;
        bool has_node;
        std::string want;
    };
    for (const Case& c : std::vector<Case>{
             {" \t ", true, "Reject empty link"},
             {"nomadnetwork://", true, "Reject empty destination"},
             {"`x=1", true, "Reject empty destination"},
             {"JavaScript:alert(1)", true, "Reject blocked scheme JavaScript:alert(1)"},
             {"nomadnetwork://javascript:x", true,
              "Reject blocked scheme nomadnetwork://javascript:x"},
             {" DATA:text/html,x ", true, "Reject blocked scheme DATA:text/html,x"},
             {"HTTPS://Example.org/A", true, "External HTTPS://Example.org/A"},
             {"mailto:someone@example.org", true, "External mailto:someone@example.org"},
             {"lxmf:" + OTHER, true, "Lxmf " + other + " lxmf:" + OTHER},
             {"lxmf://" + OTHER, true, "Lxmf " + other + " lxmf://" + OTHER},
             {"LXMF:" + OTHER, true, "Lxmf " + other + " LXMF:" + OTHER},
             {"lxmf:bob@" + OTHER + "/tail", true,
              "Lxmf " + other + " lxmf:bob@" + OTHER + "/tail"},
             {"lxmf@" + OTHER, true, "Lxmf " + other + " lxmf@" + OTHER},
             {"LXMF.DELIVERY@" + OTHER, true, "Lxmf " + other + " LXMF.DELIVERY@" + OTHER},
             {"LXMF://" + OTHER, true, "Reject bad lxmf address"},
             {"lxmf@", true, "Reject bad lxmf address"},
             {"lxmf:abc", true, "Reject bad lxmf address"},
             {"/page/a.mu", true, "Page " + node + " /page/a.mu"},
             {"page/a.mu", true, "Page " + node + " /page/a.mu"},
             {"nomadnetwork://page/a.mu", true, "Page " + node + " /page/a.mu"},
             {"/page/a.mu", false, "Reject no current node"},
             // A path the client will not request says why.
             {"/page/../x.mu", true, "Reject bad path: \"..\" is not allowed"},
             {"/page/a b.mu", true, "Reject bad path: use only A-Z a-z 0-9 -._~/"},
             {"/file/with space.txt", true, "Reject bad path: use only A-Z a-z 0-9 -._~/"},
             {"/file/caf\xc3\xa9.txt", true, "Reject bad path: use only A-Z a-z 0-9 -._~/"},
             {"/etc/passwd", true, "Reject bad path: not under /page/ or /file/"},
             {":/file/f.txt", true, "File " + node + " /file/f.txt"},
             {":file/f.txt", true, "Reject unsupported link :file/f.txt"},
             {OTHER + ":", false, "Page " + other + " /page/index.mu"},
             {OTHER + ":file/x.bin", false, "File " + other + " /file/x.bin"},
             {OTHER + ":notes/x", false, "Reject bad path: not under /page/ or /file/"},
             {OTHER + ":/file/a..b", false, "Reject bad path: \"..\" is not allowed"},
             {OTHER + ":   ", false, "Page " + other + " /page/index.mu"},
             {OTHER, false, "Page " + other + " /page/index.mu"},
             {"gopher://host/x", true, "Reject unsupported link gopher://host/x"},
         }) {
        // has_node decides whether the NODE hash counts as the current node.
        Action a = resolve_link(c.text, hash_of(NODE), c.has_node);
        EXPECT_EQ(describe(a), c.want) << c.text;
        action_destroy(&a);
        // action_destroy resets the kind to None and also takes nullptr.
        EXPECT_EQ(a.kind, Action_Kind::None);
    }
    action_destroy(nullptr);
}

TEST(MicronResolve, RequestDataTravelsWithPagesOnly) {
    // With no path after the hash the request data is dropped, though the index page is still the
    // target.
    Action bare = resolve_link(OTHER + "`x=1", {}, false);
    EXPECT_EQ(bare.kind, Action_Kind::Page);
    EXPECT_EQ(bare.path, "/page/index.mu");
    EXPECT_TRUE(request_data_is_empty(bare.request));

    Action with_path = resolve_link(OTHER + ":/page/index.mu`x=1|field.f=2", {}, false);
    ASSERT_EQ(with_path.request.vars.size(), 1u);
    EXPECT_EQ(with_path.request.vars[0].key, "x");
    EXPECT_EQ(with_path.request.fields[0].value, "2");
    // An explicit path keeps the request, keeps the original text as url, and sets has_node for
    // the named hash.
    EXPECT_EQ(with_path.url, OTHER + ":/page/index.mu`x=1|field.f=2");
    EXPECT_TRUE(with_path.has_node);

    Action external = resolve_link("https://x.org`a=1", {}, false);
    EXPECT_EQ(external.kind, Action_Kind::External);
    EXPECT_TRUE(request_data_is_empty(external.request));
}

TEST(MicronUrl, Rules) {
    EXPECT_EQ(strip_nomad_scheme(" nomadnetwork://nomadnetwork:// x "), "x");
    EXPECT_EQ(normalize_page_path("  page/a "), "/page/a");
    EXPECT_EQ(normalize_page_path(" \t"), "");
    EXPECT_TRUE(is_safe_page_path("/file/a-b_c~d.e/f"));
    EXPECT_FALSE(is_safe_page_path("/file/a..b"));
    // A '%' is outside the allowed characters, so percent-escaped paths are refused.
    EXPECT_FALSE(is_safe_page_path("/page/%41"));
    // A scheme must start with a letter and be followed by "://"; url_scheme lowercases it and
    // gives "" when it is empty.
    EXPECT_TRUE(has_url_scheme("git+ssh://h"));
    EXPECT_FALSE(has_url_scheme("1abc://h"));
    EXPECT_FALSE(has_url_scheme("http:/h"));
    EXPECT_EQ(url_scheme("HTTP://x"), "http");
    EXPECT_EQ(url_scheme(":x"), "");

    struct Case {
        std::string in;
        std::string want;
    };
    for (const Case& c : std::vector<Case>{
             {"\xc2\xa0 :/page/a.mu \xe3\x80\x80", "nomadnetwork://:/page/a.mu"},
             {"https://x.org", "https://x.org"},
             {"javascript://x", "nomadnetwork://javascript://x"},
             {"lxmf:abc", "nomadnetwork://lxmf:abc"},
             {" \n ", ""},
         })
        EXPECT_EQ(format_nomadnetwork_url(c.in), c.want) << c.in;
}
