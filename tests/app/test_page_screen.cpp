// The Page tab in a real terminal (tmux) against a node process on a fresh
// bus: pages painted, links followed, a form sent, downloads, failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/page.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "micron/request.h"
#include "store/config.h"
#include "store/page_cache.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "support/tmux_session.h"
#include "node_screen_fixture.h"

namespace {

class Page_Screen : public Node_Screen_Test {
protected:
    void TearDown() override {
        stop(other_node);
        Node_Screen_Test::TearDown();
    }
    void write_page(const std::string& name, std::string_view text) {
        std::ofstream(node_data + "/pages/" + name, std::ios::binary) << text;
    }
    // The node serves its pages and records the requests it gets.
    ::testing::AssertionResult start_node() {
        return Node_Screen_Test::start_node({"record", root + "/requests"});
    }
    ::testing::AssertionResult start_client(int width = 160, int height = 30) {
        return Node_Screen_Test::start_client(tmux, data, width, height);
    }
    std::vector<std::string> screen_rows() {
        std::istringstream lines(tmux_capture_text(tmux));
        std::vector<std::string> rows;
        for (std::string line; std::getline(lines, line);) rows.push_back(line);
        return rows;
    }
    std::string requests() { return file_text(root + "/requests"); }
    // A copy of a node's page in the client's page cache, as an earlier
    // fetch would have left it.
    void cache_page(const std::string& node, const std::string& path, const std::string& text) {
        Hash hash{};
        ASSERT_TRUE(hex_to_hash(node, hash));
        Config config = config_default();
        config_apply_cli_overrides(config, data, "", rns_config);
        ASSERT_TRUE(page_cache_save(config, hash, path, std::vector<uint8_t>(text.begin(), text.end())));
        config_destroy_strings(config);
    }
    // A fetch from a node no path leads to, run out on the client's clock.
    void fail_fetch(const std::string& path) {
        open_url(GONE_NODE + ":" + path);
        ASSERT_TRUE(shows("finding path"));
        set_clock(60);
    }
    static inline const std::string GONE_NODE = "0123456789abcdef0123456789abcdef";
    // Opens the cache view's row of the node's copy of the path.
    void open_cached(const std::string& hex, const std::string& path) {
        keys({"c"});
        const std::string row = hex.substr(0, 8) + "  " + path + " ";
        ASSERT_TRUE(shows(row));
        // The view's rows, in order: each starts with a node's 8 digits.
        int64_t index = -1, rows = 0;
        for (const std::string& line : screen_rows()) {
            const std::size_t start = line.find("  /page/");
            if (start == std::string::npos || start < 8) continue;
            if (line.substr(start - 8).starts_with(row)) index = rows;
            ++rows;
        }
        ASSERT_GE(index, 0) << tmux_capture_text(tmux);
        keys({"Home"});
        for (int64_t i = 0; i < index; ++i) keys({"Down"});
        keys({"Enter"});
    }
    // The lines a node recorded, once there are at least n.
    static std::vector<std::string> recorded(const std::string& file, std::size_t n) {
        std::vector<std::string> lines;
        wait_until(
            [&] {
                std::istringstream in(file_text(file));
                lines.clear();
                for (std::string line; std::getline(in, line);) lines.push_back(line);
                return lines.size() >= n;
            },
            20);
        return lines;
    }
    static std::string request_line(const std::string& path, const Request_Data& request) {
        return path + " " + bytes_hex(encode_request_data(request));
    }
    Child other_node;
    // The pane's title: a page must not be able to set it.
    std::string tmux_command_title() {
        Child child = child_start("/usr/bin/tmux",
                                  {"-S", tmux.dir + "/sock", "display", "-p", "#{pane_title}"}, {});
        std::string out = child_finish(child, 10).out;
        if (out.ends_with("\n")) out.pop_back();
        return out == "title" ? out : "";
    }
};

TEST_F(Page_Screen, BrowsesPagesLinksFilesAndSource) {
    write_page("index.mu", "`c`Ff00Red Title`f\n"
                           "`a`[Other`:/page/other.mu]\n"
                           "`[File`:/file/a.bin]\n"
                           "`[Web`https://example.org/very/long/address/that/goes/on/and/on]\n"
                           "`[Chat`lxmf@00112233445566778899aabbccddeeff]\n");
    write_page("other.mu", "`rRight side\nOther page body\n");
    std::ofstream(node_data + "/files/a.bin") << "new bytes";
    std::filesystem::create_directories(data + "/downloads");
    std::ofstream(data + "/downloads/a.bin") << "old";
    ASSERT_TRUE(start_node());
    ASSERT_TRUE(start_client());

    // The fetch box is not looked for here: a fast fetch is over before a
    // capture can see it (ShowsTheFailureOfANodeThatIsGone holds one open).
    open_url(node_hex);
    ASSERT_TRUE(shows("Red Title"));
    ASSERT_TRUE(shows(node_hex.substr(0, 12) + "  /page/index.mu  [view]"));
    // Centred in red; the focused first link reversed.
    const std::string painted = tmux_capture_escapes(tmux);
    EXPECT_NE(painted.find("\033[38;2;255;0;0m"), std::string::npos) << painted;
    EXPECT_NE(painted.find("Red Title"), std::string::npos);
    // The body as a small expected screen: centred, then left-aligned links.
    const std::vector<std::string> want = {
        "│" + std::string(74, ' ') + "Red Title" + std::string(75, ' ') + "│",
        "│Other" + std::string(153, ' ') + "│",
        "│File" + std::string(154, ' ') + "│",
    };
    const std::vector<std::string> rows = screen_rows();
    ASSERT_GE(rows.size(), 6u);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows[3 + i], want[i]);

    keys({"Enter"});
    ASSERT_TRUE(shows("Other page body"));
    ASSERT_TRUE(shows("/page/other.mu  [view]"));
    EXPECT_EQ(screen_rows().at(3), "│" + std::string(148, ' ') + "Right side│");

    keys({"s"});
    ASSERT_TRUE(shows("[RAW]"));
    ASSERT_TRUE(shows("`rRight side"));
    keys({"s"});
    ASSERT_TRUE(shows("[view]"));

    open_url(node_hex + ":/page/index.mu");
    ASSERT_TRUE(shows("Red Title"));
    // The file: never over the file already there.
    keys({"Tab", "Enter"});
    ASSERT_TRUE(wait_until([&] { return file_text(data + "/downloads/a-1.bin") == "new bytes"; }, 20));
    EXPECT_EQ(file_text(data + "/downloads/a.bin"), "old");
    keys({"Tab", "Enter"});
    EXPECT_TRUE(shows("external: https://example.org/very/long/address/that/g"));
    keys({"Tab", "Enter"});
    EXPECT_TRUE(shows("00112233445566778899aabbccddeeff"));
}

TEST_F(Page_Screen, SendsAFormAndPaintsHostilePagesAsText) {
    write_page("form.mu", "User `<user`>\n"
                          "Pass `<!|pw`>\n"
                          "`<?|agree|yes`I agree>\n"
                          "`<^|size|s`Small> `<^|size|l`Large>\n"
                          "`[Send`:/page/result.mu`user|pw|agree|size|k=v]\n");
    write_page("result.mu", "Thanks\n");
    write_page("esc.mu", "safe \033[?1049l\033[?1000l\033[?25h\a\033]0;title\a\033c text\n");
    write_page("big.mu", std::string(300 * 1024, 'x'));
    ASSERT_TRUE(start_node());
    ASSERT_TRUE(start_client());

    open_url(node_hex + ":/page/form.mu");
    ASSERT_TRUE(shows("[ ] I agree"));
    // Focus starts on the link; the fields follow it.
    keys({"Tab"});
    tmux_send_text(tmux, "al gs");
    keys({"Tab"});
    tmux_send_text(tmux, "s3");
    keys({"Tab", "Space", "Tab", "Tab", "Space"});
    ASSERT_TRUE(shows("User [user=al gs]"));
    ASSERT_TRUE(shows("Pass [pw=**]"));
    ASSERT_TRUE(shows("[x] I agree"));
    ASSERT_TRUE(shows("[ ] Small [x] Large"));
    keys({"Tab", "Enter"});
    ASSERT_TRUE(shows("Thanks"));
    Request_Data want;
    want.vars.push_back({"k", "v"});
    want.fields = {{"user", "al gs"}, {"pw", "s3"}, {"agree", "yes"}, {"size", "l"}};
    EXPECT_NE(requests().find("/page/result.mu " + bytes_hex(encode_request_data(want))),
              std::string::npos)
        << requests();
    // The first fetch of the form carried nothing.
    EXPECT_NE(requests().find("/page/form.mu \n"), std::string::npos) << requests();

    open_url(node_hex + ":/page/esc.mu");
    ASSERT_TRUE(shows("/page/esc.mu  [view]"));
    ASSERT_TRUE(shows("safe "));
    EXPECT_TRUE(shows(" text"));
    EXPECT_EQ(tmux_modes(tmux), "1 1 0");
    EXPECT_EQ(tmux_command_title(), "");

    open_url(node_hex + ":/page/big.mu");
    // The client's own report of the page taken, over the session's.
    ASSERT_TRUE(shows("page /page/big.mu truncated"));
    ASSERT_TRUE(shows("/page/big.mu  [view]"));
}

// A masked field's value is sent, and sent again by a reload, but the URL
// entry's prefill of the result page never shows it: not after the form is
// sent, not after the reload, not above a later failure. The unmasked
// field's value stays in the prefill.
TEST_F(Page_Screen, UrlEntryNeverShowsAMaskedFieldsValue) {
    write_page("login.mu", "User `<user`>\n"
                           "Pass `<!|password`>\n"
                           "`[Log in`:/page/result.mu`*]\n");
    write_page("result.mu", "Welcome\n");
    ASSERT_TRUE(start_node());
    ASSERT_TRUE(start_client(80, 24));
    const std::string secret = "Hunter2Secret";

    open_url(node_hex + ":/page/login.mu");
    ASSERT_TRUE(shows("Pass [password=*]"));
    keys({"Tab"});
    tmux_send_text(tmux, "ann");
    keys({"Tab"});
    tmux_send_text(tmux, secret);
    ASSERT_TRUE(shows("Pass [password=" + std::string(secret.size(), '*') + "]"));
    keys({"Tab", "Enter"});
    ASSERT_TRUE(shows("Welcome"));
    Request_Data sent;
    sent.fields = {{"user", "ann"}, {"password", secret}};
    const std::string sent_line = "/page/result.mu " + bytes_hex(encode_request_data(sent));
    EXPECT_NE(requests().find(sent_line), std::string::npos) << requests();

    const std::string prefill = node_hex + ":/page/result.mu`field.user=ann";
    // The entry's box, not the status line's "enter page URL", which stays.
    const std::string entry_box = "┌─page URL";
    const auto url_entry_hides_the_secret = [&] {
        keys({"g"});
        ASSERT_TRUE(shows(entry_box));
        const std::string screen = tmux_capture_text(tmux);
        EXPECT_EQ(screen.find(secret), std::string::npos) << screen;
        EXPECT_EQ(screen.find("password"), std::string::npos) << screen;
        EXPECT_TRUE(shows(prefill));
        keys({"Escape"});
        ASSERT_TRUE(wait_until(
            [&] { return tmux_capture_text(tmux).find(entry_box) == std::string::npos; }));
    };
    url_entry_hides_the_secret();

    // The reload sends what the form sent, the secret included.
    write_page("result.mu", "Welcome back\n");
    keys({"i"});
    ASSERT_TRUE(shows("Welcome back"));
    const std::string all = requests();
    EXPECT_NE(all.find(sent_line), all.rfind(sent_line)) << all;
    url_entry_hides_the_secret();

    // A failed fetch leaves the result page shown with its own request.
    fail_fetch("/page/never.mu");
    ASSERT_TRUE(shows("FAIL  path not found"));
    url_entry_hides_the_secret();
    EXPECT_EQ(tmux_capture_text(tmux).find(secret), std::string::npos);
}

TEST_F(Page_Screen, WrapsChineseProseAndKeepsCodeIndented) {
    write_page("index.mu", "`=\n"
                           "def main():\n"
                           "    print(\"Hello, World!\")\n"
                           "`=\n"
                           "为了正常使用，你的终端`!必须`!支持全角字符显示，否则页面上的中文会`!错位`!。"
                           "请在设置里选择合适的字体和字号，然后重新打开页面。如果仍然有问题，"
                           "请联系节点的管理员。\n");
    ASSERT_TRUE(start_node());
    // A body of 78 columns: 39 Chinese characters to a row.
    ASSERT_TRUE(start_client(80, 24));
    open_url(node_hex);
    ASSERT_TRUE(shows("def main():"));
    const std::vector<std::string> want = {
        "│def main():" + std::string(67, ' ') + "│",
        "│    print(\"Hello, World!\")" + std::string(52, ' ') + "│",
        "│为了正常使用，你的终端必须支持全角字符显示，否则页面上的中文会错位。请在设置里│",
        "│选择合适的字体和字号，然后重新打开页面。如果仍然有问题，请联系节点的管理员。  │",
    };
    const std::vector<std::string> rows = screen_rows();
    ASSERT_GE(rows.size(), 3 + want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows[3 + i], want[i]) << i;
    // The spans keep their bold on the rows they continue.
    const std::string painted = tmux_capture_escapes(tmux);
    EXPECT_NE(painted.find("\033[1m必须"), std::string::npos) << painted;
}

TEST_F(Page_Screen, DownloadStatusNamesTheFileWrittenAndRefusedLinksSayWhy) {
    write_page("index.mu", "`[Small`:/file/small.txt]\n`[Bad`:/page/../secret.mu]\n");
    std::ofstream(node_data + "/files/small.txt") << "small bytes";
    ASSERT_TRUE(start_node());
    ASSERT_TRUE(start_client());
    open_url(node_hex);
    ASSERT_TRUE(shows("Bad"));
    keys({"Enter"});
    ASSERT_TRUE(shows("downloaded " + data + "/downloads/small.txt"));
    // The second copy is written beside the first, and the status says so.
    keys({"Enter"});
    ASSERT_TRUE(shows("downloaded " + data + "/downloads/small-1.txt"));
    EXPECT_EQ(file_text(data + "/downloads/small-1.txt"), "small bytes");
    keys({"Tab", "Enter"});
    EXPECT_TRUE(shows("bad path: \"..\" is not allowed"));
    // Another tab's title has none of the page's hops and size.
    keys({"7"});
    EXPECT_TRUE(shows("Qel TUI  Up/Dn scroll"));
}

TEST_F(Page_Screen, ShowsTheFailureOfANodeThatIsGone) {
    ASSERT_TRUE(start_client());
    open_url("0123456789abcdef0123456789abcdef:/page/index.mu");
    ASSERT_TRUE(shows("Fetching NomadNet page"));
    ASSERT_TRUE(shows("finding path"));
    set_clock(60);
    ASSERT_TRUE(shows("Could not load page"));
    EXPECT_TRUE(shows("path not found"));
    EXPECT_TRUE(shows("hash  0123456789abcdef0123456789abcdef"));
    // Once its message is over, the failure is no longer the status: the
    // page body still says it.
    set_clock(70);
    keys({"0"});
    EXPECT_TRUE(wait_until([&] { return screen_rows().back().ends_with(" online"); }, 10))
        << screen_rows().back();
    EXPECT_TRUE(shows("g retry URL   Esc back to Network"));
}

// A failed fetch leaves the page shown under its own node and path: its
// header, and the name it is saved under, are not the failed page's.
TEST_F(Page_Screen, FailedFetchKeepsThePageShownUnderItsOwnName) {
    const std::string shown = "aabbccddeeff00112233445566778899";
    const std::string about = "About this node\n`[Next`:/page/next.mu]\n";
    cache_page(shown, "/page/about.mu", about);
    ASSERT_TRUE(start_client(80, 24));
    keys({"3", "c"});
    ASSERT_TRUE(shows("aabbccdd  /page/about.mu"));
    keys({"Enter"});
    ASSERT_TRUE(shows("About this node"));
    fail_fetch("/page/never2.mu");
    ASSERT_TRUE(shows("FAIL  path not found"));
    EXPECT_TRUE(shows("About this node"));
    EXPECT_TRUE(shows("aabbccddeeff  /page/about.mu  [view]"));
    keys({"d"});
    ASSERT_TRUE(shows("saved " + data + "/downloads/about.mu"));
    EXPECT_EQ(file_text(data + "/downloads/about.mu"), about);
    EXPECT_FALSE(std::filesystem::exists(data + "/downloads/never2.mu"));
    // Its relative link is asked of its own node.
    keys({"Enter"});
    ASSERT_TRUE(shows("Fetching NomadNet page"));
    EXPECT_TRUE(shows("hash  " + shown));
    EXPECT_TRUE(shows("path  /page/next.mu"));
}

// The variables of a fetch that failed stay with it: the page kept on
// screen keeps its own in its URL.
TEST_F(Page_Screen, FailedFetchLeavesTheShownPageItsOwnVariables) {
    const std::string shown = "aabbccddeeff00112233445566778899";
    cache_page(shown, "/page/about.mu",
               "About this node\n`[Gone`" + GONE_NODE + ":/page/never2.mu`k=v]\n");
    ASSERT_TRUE(start_client(80, 24));
    keys({"3", "c"});
    ASSERT_TRUE(shows("aabbccdd  /page/about.mu"));
    keys({"Enter"});
    ASSERT_TRUE(shows("About this node"));
    keys({"Enter"});
    ASSERT_TRUE(shows("finding path"));
    set_clock(60);
    ASSERT_TRUE(shows("FAIL  path not found"));
    keys({"g"});
    ASSERT_TRUE(shows("page URL"));
    const std::string screen = tmux_capture_text(tmux);
    EXPECT_NE(screen.find(shown + ":/page/about.mu"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("k=v"), std::string::npos) << screen;
}

// A node that cannot be reached is never answered with another node's copy
// of the same path; that copy opens only for a bare path with no node to
// ask, and then says whose it is.
TEST_F(Page_Screen, FailedFetchOpensNoOtherNodesCopy) {
    const std::string other = "00112233445566778899aabbccddeeff";
    cache_page(other, "/page/index.mu", "Other node index\n");
    ASSERT_TRUE(start_client(80, 24));
    fail_fetch("/page/index.mu");
    ASSERT_TRUE(shows("Could not load page"));
    EXPECT_TRUE(shows("path not found"));
    EXPECT_TRUE(shows("0123456789ab  /page/index.mu  [view]"));
    EXPECT_EQ(tmux_capture_text(tmux).find("Other node index"), std::string::npos);
    keys({"C-q"});
    ASSERT_TRUE(tmux_wait_exit(tmux).has_value());

    ASSERT_TRUE(start_client(80, 24));
    open_url("/page/index.mu");
    ASSERT_TRUE(shows("Other node index"));
    EXPECT_TRUE(shows("cached /page/index.mu from 001122334455"));
    EXPECT_TRUE(shows("001122334455  /page/index.mu  [view]"));
}

// A form sent to one node stays with that node's page: another node's
// cached copy, opened afterwards, holds none of it, so `i` and `g` there
// send and offer nothing of the form's.
TEST_F(Page_Screen, AFormSentToOneNodeNeverReachesAnotherNodesPage) {
    write_page("form.mu", "Pass `<!|pw`>\n`[Submit`:/page/index.mu`*|who=ann]\n");
    write_page("index.mu", "X index\n");
    ASSERT_TRUE(start_node());
    const std::string other_dir = root + "/other";
    const std::string other_requests = root + "/other_requests";
    std::filesystem::create_directories(other_dir + "/pages");
    std::ofstream(other_dir + "/pages/index.mu") << "Y index\n";
    std::string other_hex;
    ASSERT_TRUE(start_node_in(other_node, other_dir, other_hex, {"record", other_requests}));
    ASSERT_TRUE(start_client(80, 24));
    const std::string secret = "Hunter2Secret";

    open_url(other_hex);
    ASSERT_TRUE(shows("Y index"));
    open_url(node_hex + ":/page/form.mu");
    ASSERT_TRUE(shows("Pass [pw="));
    keys({"Tab"});
    tmux_send_text(tmux, secret);
    ASSERT_TRUE(shows("[pw=" + std::string(secret.size(), '*') + "]"));
    keys({"Tab", "Enter"});
    ASSERT_TRUE(shows("X index"));
    Request_Data sent;
    sent.vars = {{"who", "ann"}};
    sent.fields = {{"pw", secret}};
    EXPECT_NE(requests().find(request_line("/page/index.mu", sent)), std::string::npos)
        << requests();

    open_cached(other_hex, "/page/index.mu");
    ASSERT_TRUE(shows("Y index"));
    ASSERT_TRUE(shows("cached /page/index.mu"));
    keys({"g"});
    ASSERT_TRUE(shows("┌─page URL"));
    const std::string screen = tmux_capture_text(tmux);
    EXPECT_NE(screen.find(other_hex + ":/page/index.mu▌"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("who=ann"), std::string::npos) << screen;
    keys({"Escape"});
    ASSERT_TRUE(wait_until(
        [&] { return tmux_capture_text(tmux).find("┌─page URL") == std::string::npos; }));
    keys({"i"});
    // Both of Y's requests carried nothing: no secret, no "who".
    const std::vector<std::string> got = recorded(other_requests, 2);
    EXPECT_EQ(got, (std::vector<std::string>{"/page/index.mu ", "/page/index.mu "}))
        << file_text(other_requests);
}

// The URL entry's prefill reads back as the request the page was fetched
// with: a typed "|" does not split a value into a new variable; such a value
// is left out, as a masked one is, and "=" in a value stays.
TEST_F(Page_Screen, UrlPrefillSendsNoRequestOfItsOwnMaking) {
    write_page("form.mu", "Wide `<wide`>\nName `<name`>\n`[Send`:/page/result.mu`*]\n");
    write_page("result.mu", "Got it\n");
    ASSERT_TRUE(start_node());
    ASSERT_TRUE(start_client(80, 24));
    open_url(node_hex + ":/page/form.mu");
    ASSERT_TRUE(shows("Name [name="));
    keys({"Tab"});
    tmux_send_text(tmux, "a|b=c");
    keys({"Tab"});
    tmux_send_text(tmux, "bo=b");
    ASSERT_TRUE(shows("[name=bo=b"));
    keys({"Tab", "Enter"});
    ASSERT_TRUE(shows("Got it"));
    Request_Data sent;
    sent.fields = {{"wide", "a|b=c"}, {"name", "bo=b"}};
    EXPECT_NE(requests().find(request_line("/page/result.mu", sent)), std::string::npos)
        << requests();

    keys({"g"});
    ASSERT_TRUE(shows(node_hex + ":/page/result.mu`field.name=bo=b▌"));
    keys({"Enter"});
    const std::vector<std::string> got = recorded(root + "/requests", 3);
    ASSERT_EQ(got.size(), 3u) << requests();
    Request_Data again;
    again.fields = {{"name", "bo=b"}};
    EXPECT_EQ(got[2], request_line("/page/result.mu", again));
}

// A form whose node is gone when it is sent keeps what was typed into it,
// and the status says that the submit failed. The bus finds the node gone
// when the link is asked for: the submit fails at once, and its message
// stays its 8 s on the client's clock, held here so that the line is read
// within them however slowly the machine runs.
TEST_F(Page_Screen, FailedSubmitKeepsTheFormAsTyped) {
    write_page("index.mu", "Name `<20|name`>\nMessage `<40|msg`>\n`[Post`:/page/index.mu`*]\n");
    ASSERT_TRUE(start_node());
    stop_clock(0);
    ASSERT_TRUE(start_client(80, 24));
    open_url(node_hex);
    ASSERT_TRUE(shows("Message [msg="));
    keys({"Tab"});
    tmux_send_text(tmux, "ann");
    keys({"Tab"});
    tmux_send_text(tmux, "hello there");
    ASSERT_TRUE(shows("hello there"));
    stop(node);
    keys({"Tab", "Enter"});
    ASSERT_TRUE(shows("FAIL  "));
    EXPECT_TRUE(status_says(tmux, "submit failed: "));
    const std::string screen = tmux_capture_text(tmux);
    EXPECT_NE(screen.find("[name=ann"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[msg=hello there"), std::string::npos) << screen;
}

// A form posting to another page whose copy is in the cache: the failed
// submit leaves the form as typed, and the cached answer to an earlier
// submit never stands in for this one. The clock is held as above.
TEST_F(Page_Screen, FailedSubmitToACachedPageKeepsTheFormAsTyped) {
    write_page("form.mu", "Username `<username`>\n"
                          "Password `<!|password`>\n"
                          "`<?|remember|yes`Remember me>\n"
                          "`[Submit`:/page/result.mu`*]\n");
    write_page("result.mu", "Result\nThank you.\n");
    ASSERT_TRUE(start_node());
    stop_clock(0);
    ASSERT_TRUE(start_client(80, 24));
    open_url(node_hex + ":/page/form.mu");
    ASSERT_TRUE(shows("[ ] Remember me"));
    keys({"Tab", "Tab", "Tab", "Tab", "Enter"});
    ASSERT_TRUE(shows("Thank you."));

    open_url(node_hex + ":/page/form.mu");
    ASSERT_TRUE(shows("[ ] Remember me"));
    keys({"Tab"});
    tmux_send_text(tmux, "carl");
    keys({"Tab"});
    tmux_send_text(tmux, "hunter2");
    keys({"Tab", "Space"});
    ASSERT_TRUE(shows("[x] Remember me"));
    stop(node);
    keys({"Tab", "Enter"});
    ASSERT_TRUE(shows("FAIL  "));
    EXPECT_TRUE(status_says(tmux, "submit failed: link failed"));
    const std::string screen = tmux_capture_text(tmux);
    EXPECT_NE(screen.find("[username=carl"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[password=*******]"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[x] Remember me"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Thank you."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("cached"), std::string::npos) << screen;
}

// With a download directory that cannot be written, no status says that a
// page is in the cache, and the one of a page arriving under the new page
// line names that line.
TEST_F(Page_Screen, StatusSaysWhenAPageCouldNotBeCached) {
    // A file where the directory should be: no cache, even as root.
    std::filesystem::create_directories(data);
    std::ofstream(data + "/downloads") << "not a directory";
    ASSERT_TRUE(std::filesystem::is_regular_file(data + "/downloads"));
    write_page("index.mu", "Node index\n");
    // The node's identity is made first, so its address is known before it runs.
    Lxmf_Identity identity{};
    ASSERT_TRUE(identity_generate(identity));
    ASSERT_TRUE(identity_save_file(identity, node_data + "/identity"));
    const std::string hex = node_hex_of(node_data);
    ASSERT_TRUE(start_client(100, 24));
    open_url(hex + ":/page/index.mu");
    ASSERT_TRUE(shows("finding path"));
    keys({"N"});
    ASSERT_TRUE(shows("new page name"));
    ASSERT_TRUE(start_node());
    ASSERT_TRUE(shows("page /page/index.mu could not be cached; the new page line stays open"));
    EXPECT_EQ(tmux_capture_text(tmux).find("in the cache"), std::string::npos);
    keys({"Escape"});
    ASSERT_TRUE(wait_until(
        [&] { return tmux_capture_text(tmux).find("new page name (") == std::string::npos; }));
    open_url(hex + ":/page/index.mu");
    ASSERT_TRUE(shows("Node index"));
    EXPECT_TRUE(shows("page /page/index.mu (cache save failed)"));
}

} // namespace
