// The loaded page: clean-up, focus, links, the form and the files written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/page.h"
#include "app/views.h"
#include "app_fixture.h"
#include "support/test_env.h"
#include "micron/layout.h"
#include "ui/theme.h"

namespace {

// Builds one fixed node hash, every byte set to the same value, so each load, cache save and fetch
// below refers to the same node.
Hash node_a() {
    Hash h{};
    h.fill(0xab);
    return h;
}

// Installs text as the current page of node_a at path, as a finished fetch would; the default path
// is what later checks expect back as page_path.
void load(App& app, std::string_view text, std::string_view path = "/page/index.mu") {
    page_apply_content(app, node_a(), path,
                       std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

using Page_Browse = App_Test;

// The expected vector records, byte by byte, which input bytes page_sanitize_bytes keeps, drops or
// turns into 0x20; ten bytes go in and nine come out.
TEST(Page_Sanitize, CleansAndCuts) {
    const std::vector<uint8_t> in = {0x41, 0x00, 0x09, 0x07, 0x7f, 0xc3, 0xa9, 0x1b, 0x0a, 0x0d};
    EXPECT_EQ(page_sanitize_bytes(in),
              (std::vector<uint8_t>{0x41, 0x09, 0x20, 0x20, 0xc3, 0xa9, 0x20, 0x0a, 0x0d}));
    // 300000 bytes is more than PAGE_TEXT_LIMIT, so the result must be cut to exactly that length.
    const std::vector<uint8_t> big(300000, 'x');
    EXPECT_EQ(page_sanitize_bytes(big).size(), PAGE_TEXT_LIMIT);
}

// After install, focus goes to link 0 when the page has links, else to field 0 when it has fields,
// else both stay -1; the leading escape byte must be gone from source_text.
TEST_F(Page_Browse, InstalledPageIsCleanAndFocused) {
    load(*app, "\x1b[2J`[a`:/page/a.mu] `[b`:/page/b.mu]\n`<name`x>");
    EXPECT_EQ(app->page.source_text.find('\x1b'), std::string::npos);
    EXPECT_EQ(app->page.focused_link, 0);
    EXPECT_EQ(app->page.focused_field, -1);
    load(*app, "`<a`1>\n`<b`2>\n`<c`3>");
    EXPECT_EQ(app->page.focused_link, -1);
    EXPECT_EQ(app->page.focused_field, 0);
    load(*app, "plain");
    EXPECT_EQ(app->page.focused_link, -1);
    EXPECT_EQ(app->page.focused_field, -1);
}

// With two links and one field the cycle order is link 0, link 1, field 0, then back to link 0;
// only one of focused_link and focused_field is set at a time.
TEST_F(Page_Browse, FocusOrderLinksThenFields) {
    load(*app, "`[a`:/page/a.mu] `[b`:/page/b.mu]\n`<name`x>");
    app->detail_rect = Rect{0, 0, 40, 10};
    // Nothing focused, so a step of 1 lands on the first item, link 0.
    app->page.focused_link = -1;
    page_focus_cycle(*app, 1);
    EXPECT_EQ(app->page.focused_link, 0);
    page_focus_cycle(*app, 1);
    EXPECT_EQ(app->page.focused_link, 1);
    page_focus_cycle(*app, 1);
    EXPECT_EQ(app->page.focused_link, -1);
    EXPECT_EQ(app->page.focused_field, 0);
    page_focus_cycle(*app, 1);
    EXPECT_EQ(app->page.focused_link, 0);
    // From nothing focused, a step of -1 goes to the last item, field 0.
    app->page.focused_link = -1;
    page_focus_cycle(*app, -1);
    EXPECT_EQ(app->page.focused_field, 0);
    // From position 2 (the field) a step of -7 wraps over three items: 2 - 7 = -5, and -5 + 6 = 1,
    // which is link 1.
    page_focus_cycle(*app, -7);
    EXPECT_EQ(app->page.focused_link, 1);

    // A page with no links and no fields leaves both indexes at -1 after a cycle.
    load(*app, "nothing here");
    page_focus_cycle(*app, 1);
    EXPECT_EQ(app->page.focused_link, -1);
    EXPECT_EQ(app->page.focused_field, -1);
}

// The link sits on row 40 (rows 0 to 39 are plain), with ten more rows after it.
TEST_F(Page_Browse, ScrollToLink) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "line\n";
    text += "`[far`:/page/far.mu]\n";
    for (int i = 0; i < 10; ++i) text += "line\n";
    load(*app, text);
    app->detail_rect = Rect{0, 0, 40, 21};
    app->page.scroll = 0;
    // The link is below the view, so scroll brings it to the bottom: 21 + 20 - 1 = 40, the last of
    // 20 body rows under the 21-row rect.
    page_scroll_to_link(*app);
    EXPECT_EQ(app->page.scroll, 21);
    app->page.scroll = 45;
    // The link is above the view at scroll 45, so scroll moves up to its row, 40.
    page_scroll_to_link(*app);
    EXPECT_EQ(app->page.scroll, 40);
}

// Each link kind takes its own path; the offline page link fails on both the status and the page's
// error line.
TEST_F(Page_Browse, LinkActivationByKind) {
    load(*app, "x");
    // Offline: a page asks the cache, a file tells where its copy is.
    page_activate_link(*app, ":/page/other.mu", "");
    EXPECT_EQ(app->status_text, "offline");
    EXPECT_EQ(app->page.error_text, "offline");
    app->page.error_text.clear();
    page_activate_link(*app, ":/file/a.bin", "");
    EXPECT_EQ(app->status_text, "offline");
    EXPECT_TRUE(app->page.error_text.empty());

    const std::string external = "https://example.org/" + std::string(40, 'a');
    page_activate_link(*app, external, "");
    EXPECT_EQ(app->status_text, "external: " + external.substr(0, 48));

    // A javascript: link is not followed; only the status changes.
    page_activate_link(*app, "javascript:alert(1)", "");
    EXPECT_EQ(app->status_text, "blocked scheme");

    // An lxmf@ link followed by a hash in hex fills the compose recipient with that hex.
    Hash peer{};
    peer.fill(0x12);
    page_activate_link(*app, "lxmf@" + hash_hex(peer), "");
    EXPECT_EQ(app->compose_to.text, hash_hex(peer));
}

// The cached copy saved first is what page_fetch shows while offline: its text becomes the page,
// the status says "cached <path>" and the Page tab is selected.
TEST_F(Page_Browse, CachedCopyOpensOffline) {
    const std::string text = "cached `[l`:/page/l.mu]";
    ASSERT_TRUE(page_cache_save(app->config, node_a(), "/page/c.mu",
                                std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    page_fetch(*app, node_a(), "/page/c.mu", Request_Data{}, false);
    EXPECT_EQ(app->status_text, "cached /page/c.mu");
    EXPECT_EQ(app->page.source_text, text);
    EXPECT_EQ(app->tab, Tab::Page);
}

// Before any page is loaded there is no reload target and the source toggle refuses with a status.
TEST_F(Page_Browse, ReloadTargetAndSourceToggle) {
    Hash node{};
    std::string_view path;
    const Request_Data* request = nullptr;
    EXPECT_FALSE(current_page_target(*app, node, path, request));
    page_toggle_source(*app);
    EXPECT_EQ(app->status_text, "no page loaded");
    load(*app, "x", "/page/p.mu");
    app->page.request.vars.push_back({"k", "v"});
    // The request handed back is the page's own request object, checked by address, so the k=v
    // pushed above goes with a reload.
    ASSERT_TRUE(current_page_target(*app, node, path, request));
    EXPECT_EQ(node, node_a());
    EXPECT_EQ(path, "/page/p.mu");
    EXPECT_EQ(request, &app->page.request);
    page_identify_reload(*app);
    EXPECT_EQ(app->status_text, "offline");
    // After the two toggles the scroll set to 4 is back at 0 and the source view is off again.
    app->page.scroll = 4;
    page_toggle_source(*app);
    EXPECT_EQ(app->status_text, "source view");
    page_toggle_source(*app);
    EXPECT_FALSE(app->page.show_source);
    EXPECT_EQ(app->page.scroll, 0);
}

// 2100 lines are loaded, but the source view shows only up to line L1999: at scroll 1998 the third
// row is blank and at 2000 nothing is drawn.
TEST_F(Page_Browse, SourceViewShowsTheScrolledLinesUpToTheLimit) {
    std::string text;
    for (int i = 0; i < 2100; ++i) text += "L" + std::to_string(i) + "\r\n";
    load(*app, text);
    app->page.show_source = true;
    Cell_Buffer buffer = buffer_create(30, 10);
    // Body rows start at buffer row 2 behind a "│" border, so the row skips that character's UTF-8
    // bytes and keeps 6 cells; the CR of each CRLF is not drawn, so "L0" is padded with spaces.
    const auto body_row = [&](int64_t r) {
        const std::string row = buffer_row_text(buffer, 2 + r);
        return row.substr(std::string_view("│").size(), 6);
    };
    const struct {
        int64_t scroll;
        std::vector<std::string> rows;
    } cases[] = {
        {0, {"L0    ", "L1    ", "L2    "}},
        {1998, {"L1998 ", "L1999 ", "      "}},
        {2000, {"      "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scroll);
        app->page.scroll = c.scroll;
        draw_page(*app, buffer, Rect{0, 0, 30, 10});
        for (std::size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(body_row(static_cast<int64_t>(r)), c.rows[r]);
    }
    buffer_destroy(buffer);
}

// at() throws on a missing index, so a wrong field count fails the check instead of reading past
// the vector.
Page_Form_Field& field(App& app, std::size_t i) {
    return app.page.form_fields.at(i);
}

// Fields 0 to 2 share the group size, so checking field 1 leaves 0 and 2 unchecked; field 3 is in
// group colour and stays checked, as its trailing * made it.
TEST_F(Page_Browse, FormToggleRules) {
    load(*app, "`<^|size|small`S> `<^|size|medium`M> `<^|size|large`L> `<^|colour|red|*`R>\n"
               "`<?|agree|yes`I agree>");
    ASSERT_EQ(app->page.form_fields.size(), 5u);
    app->page.focused_field = 1;
    page_form_toggle_field(*app);
    EXPECT_FALSE(field(*app, 0).checked);
    EXPECT_TRUE(field(*app, 1).checked);
    EXPECT_FALSE(field(*app, 2).checked);
    EXPECT_TRUE(field(*app, 3).checked);
    // The drawn label of field 1 follows its new state.
    EXPECT_EQ(app->page.doc.lines[0].spans[2].text, "[x] M");
    app->page.focused_field = 4;
    page_form_toggle_field(*app);
    // Field 4 flips on each call; with no field focused the call changes nothing.
    EXPECT_TRUE(field(*app, 4).checked);
    page_form_toggle_field(*app);
    EXPECT_FALSE(field(*app, 4).checked);
    app->page.focused_field = -1;
    page_form_toggle_field(*app);
    EXPECT_FALSE(field(*app, 4).checked);
}

// Offline, a submit keeps the form as typed: the cached copy of its target
// answers some other request.
TEST_F(Page_Browse, OfflineSubmitKeepsTheForm) {
    const std::string text = "Thanks";
    ASSERT_TRUE(
        page_cache_save(app->config, node_a(), "/page/r.mu",
                        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    // The page has one text field and a Send link to /page/r.mu marked with `*.
    load(*app, "`<name`>\n`[Send`:/page/r.mu`*]");
    app->page.focused_field = 0;
    page_field_edit_rune(*app, rune('q'));
    Request_Data sent;
    sent.fields = {{"name", "q"}};
    // The cache holds "Thanks" for /page/r.mu, but this request carries name=q, so it is not
    // shown; the page, its path and the typed q stay.
    page_fetch(*app, node_a(), "/page/r.mu", sent, false);
    EXPECT_EQ(app->status_text, "submit failed: offline");
    EXPECT_EQ(app->page.page_path, "/page/index.mu");
    ASSERT_EQ(app->page.form_fields.size(), 1u);
    EXPECT_EQ(field(*app, 0).value, "q");
}

// Field 0 is 24 wide; field 1 is marked ! and field 2 starts with 30 q's.
TEST_F(Page_Browse, FormEditRules) {
    load(*app, "`<0|name`>\n`<!|pin`>\n`<|long`" + std::string(30, 'q') + ">");
    ASSERT_EQ(app->page.form_fields.size(), 3u);
    EXPECT_EQ(field(*app, 0).width, 24);
    app->page.focused_field = 0;
    // 25 runes are each accepted, but the value stops at 24 characters, a to x.
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(page_field_edit_rune(*app, rune('a' + i % 26)));
    EXPECT_EQ(field(*app, 0).value, std::string("abcdefghijklmnopqrstuvwx"));
    // A space at the width is still taken as handled though it is not added: Backspace then leaves
    // 23.
    EXPECT_TRUE(page_field_edit_rune(*app, rune(' ')));
    EXPECT_TRUE(page_field_edit_rune(*app, key(Event_Kind::Backspace)));
    EXPECT_EQ(field(*app, 0).value.size(), 23u);
    // Enter is not handled by the field, so the call returns false for other handling.
    EXPECT_FALSE(page_field_edit_rune(*app, key(Event_Kind::Enter)));

    app->page.focused_field = 1;
    for (char c : std::string("secret")) page_field_edit_rune(*app, rune(c));
    EXPECT_EQ(field(*app, 1).value, "secret");
    // The ! field draws its value masked, one * per character: six for "secret".
    EXPECT_EQ(app->page.doc.lines[1].spans[0].text, "[pin=******]");

    // The 30-character default stays until edited; End is an edit that cuts it to 24.
    EXPECT_EQ(field(*app, 2).value.size(), 30u);
    app->page.focused_field = 2;
    page_field_edit_rune(*app, key(Event_Kind::End));
    EXPECT_EQ(field(*app, 2).value.size(), 24u);
}

// Field order is user 0, pw 1, opt a 2, opt b 3, r 1 4, r 2 5; only opt b and r 2 start checked.
TEST_F(Page_Browse, RequestDataFromSpecAndFields) {
    load(*app, "`<user`al> `<!|pw`pw1> `<?|opt|a`A> `<?|opt|b|*`B> `<^|r|1`one> `<^|r|2|*`two>");
    // Builds the link's own vars, merges form fields named by spec, and formats the suffix.
    auto request_for = [&](std::string_view link_vars, std::string_view spec) {
        Request_Data rd = request_data_from_spec(link_vars);
        page_link_merge_request(*app, &rd, spec);
        return format_request_suffix(rd);
    };
    EXPECT_EQ(request_for("", ""), "");
    EXPECT_EQ(request_for("a=1", ""), "a=1");
    // Spec vars come before fields, and each field is sent as field.<name>.
    EXPECT_EQ(request_for("", "user|k=v"), "k=v|field.user=al");
    // "*" takes every field: text values, the checked checkbox and the selected radio; unchecked
    // ones are left out.
    EXPECT_EQ(request_for("", "*"), "field.user=al|field.pw=pw1|field.opt=b|field.r=2");
    app->page.focused_field = 2;
    page_form_toggle_field(*app);
    // Checking opt a as well sends both values of opt joined by a comma, in field order.
    EXPECT_EQ(request_for("", "opt"), "field.opt=a,b");
}

// Names that are hidden, "..", the cache's index, cache-entry-like, .tmp, with a slash or empty
// are refused; "cache.indexes" is accepted, so cache.index is matched whole.
TEST(Page_Download_Names, SafeAndNumbered) {
    struct Case {
        std::string name;
        bool safe;
    };
    for (const Case& c : std::vector<Case>{{"a.bin", true},
                                           {"download.bin", true},
                                           {".hidden", false},
                                           {"..", false},
                                           {"cache.index", false},
                                           {"cache_abcd_page", false},
                                           {"x.tmp", false},
                                           {"a/b", false},
                                           {"", false},
                                           {"cache.indexes", true}})
        EXPECT_EQ(download_name_safe(c.name), c.safe) << c.name;
    // The number goes before the last extension as -n; 0 leaves the name as is and a name with no
    // dot gets -n at the end.
    EXPECT_EQ(download_name_numbered("a.bin", 0), "a.bin");
    EXPECT_EQ(download_name_numbered("a.bin", 2), "a-2.bin");
    EXPECT_EQ(download_name_numbered("archive.tar.gz", 1), "archive.tar-1.gz");
    EXPECT_EQ(download_name_numbered("README", 3), "README-3");
}

// page_write_bytes never replaces a file: repeat writes of f.txt go to f-1.txt and f-2.txt and the
// first keeps "1".
TEST_F(Page_Browse, WritesNeverReplace) {
    const std::string dir = root + "/dl";
    const std::vector<uint8_t> one = {'1'}, two = {'2'}, three = {'3'};
    std::string full;
    ASSERT_TRUE(page_write_bytes(dir, "f.txt", one, full));
    EXPECT_EQ(full, dir + "/f.txt");
    ASSERT_TRUE(page_write_bytes(dir, "f.txt", two, full));
    EXPECT_EQ(full, dir + "/f-1.txt");
    ASSERT_TRUE(page_write_bytes(dir, "f.txt", three, full));
    EXPECT_EQ(full, dir + "/f-2.txt");
    EXPECT_EQ(file_text(dir + "/f.txt"), "1");
    EXPECT_EQ(file_text(dir + "/f-1.txt"), "2");
    // Refused names write nothing and return false.
    EXPECT_FALSE(page_write_bytes(dir, "cache.index", one, full));
    EXPECT_FALSE(page_write_bytes(dir, ".profile", one, full));
    // A stale temporary file, even a link, is never written through.
    ASSERT_EQ(symlink((root + "/victim").c_str(), (dir + "/g.bin.tmp").c_str()), 0);
    ASSERT_TRUE(page_write_bytes(dir, "g.bin", one, full));
    EXPECT_EQ(full, dir + "/g.bin");
    struct stat st{};
    // The write lands at g.bin, root/victim is never created, and no numbered temporary is left
    // behind.
    EXPECT_NE(lstat((root + "/victim").c_str(), &st), 0);
    EXPECT_NE(lstat((dir + "/g.bin.1.tmp").c_str(), &st), 0);
}

// A file fetch finished as the session leaves it, taken by the next tick:
// the status names the file written, or why nothing was, over the session's
// own "saved <name>", on the Page tab too, and a file's failure leaves the
// page shown alone.
TEST_F(Page_Browse, DownloadStatusNamesWhatWasWritten) {
    // The default download folder the cases with an empty download_dir write into.
    const std::string dir = root + "/data/downloads";
    std::filesystem::create_directories(dir);
    // An existing small.txt makes the first case number its copy small-1.txt.
    std::ofstream(dir + "/small.txt") << "old";
    // A plain file here makes "/plain/sub" fail as a folder with the system's "Not a directory"
    // text.
    std::ofstream(root + "/plain") << "not a folder";
    const struct {
        const char* path;
        bool ok;
        const char* download_dir;
        std::string want;
        bool truncated = false; // cut at the size limit
    } cases[] = {
        {"/file/small.txt", true, "", "downloaded " + dir + "/small-1.txt"},
        {"/file/big.bin", true, "", "downloaded " + dir + "/big.bin truncated", true},
        {"/file/.bashrc", true, "", "file save failed: refused name .bashrc"},
        {"/file/cache.index", true, "", "file save failed: refused name cache.index"},
        {"/file/x.tmp", true, "", "file save failed: refused name x.tmp"},
        {"/file/small.txt", true, "/plain/sub", "file save failed: Not a directory"},
        {"/file/gone.bin", false, "", "file not found"},
    };
    load(*app, "page shown");
    app->tab = Tab::Page;
    for (const auto& c : cases) {
        // Under the test's root, or the default under the data directory.
        app->config.download_dir = *c.download_dir ? root + c.download_dir : "";
        // The finished job is filled in directly; the None key lets app_on_event take it on its
        // tick.
        Page_Job& job = app->session.page_job;
        job.done = true;
        job.file = true;
        job.ok = c.ok;
        job.truncated = c.truncated;
        job.path = c.path;
        job.response_data = {'n', 'e', 'w'};
        // "/file/" is 6 characters, so "/file/small.txt" gives "saved small.txt", the text the
        // handled status must replace.
        job.status_text = c.ok ? "saved " + std::string(c.path).substr(6) : "file not found";
        app->session.status_text = job.status_text;
        app_on_event(*app, key(Event_Kind::None));
        EXPECT_EQ(app->status_text, c.want) << c.path;
        EXPECT_EQ(app->page.error_text, "") << c.path;
        // The fetch's texts are done with: the connection text comes back
        // once the message is over.
        EXPECT_EQ(app->session.status_text, "online") << c.path;
    }
    // Only the first case wrote small-1.txt; the "/plain/sub" case had the same path but wrote
    // nothing, so no small-2.txt.
    EXPECT_EQ(file_text(dir + "/small.txt"), "old");
    EXPECT_EQ(file_text(dir + "/small-1.txt"), "new");
    for (const char* name : {".bashrc", "x.tmp", "small-2.txt"})
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + name)) << name;
    // The page cache's own index is still the cache's.
    EXPECT_NE(file_text(dir + "/cache.index"), "new");
    // A file under a refused name is not kept in the cache either.
    Page_Cache_Entry entry;
    // big.bin, written though cut, is found in the cache; the refused names are not.
    EXPECT_TRUE(page_cache_match(app->config, Hash{}, true, "/file/big.bin", entry));
    for (const char* path : {"/file/.bashrc", "/file/cache.index", "/file/x.tmp"})
        EXPECT_FALSE(page_cache_match(app->config, Hash{}, true, path, entry)) << path;
}

// A page's status says "truncated" when the page was cut, whatever its path.
TEST_F(Page_Browse, PageStatusSaysTruncatedOnlyOfACutPage) {
    // "/page/truncated.mu" has the word in its path but is not cut, so its status has no suffix;
    // the cut page gets "truncated" though its job text was "page ok truncated".
    const struct {
        const char* path;
        bool truncated;
        std::string want;
    } cases[] = {
        {"/page/truncated.mu", false, "page /page/truncated.mu"},
        {"/page/big.mu", true, "page /page/big.mu truncated"},
    };
    for (const auto& c : cases) {
        Page_Job& job = app->session.page_job;
        job.done = true;
        job.file = false;
        job.ok = true;
        job.truncated = c.truncated;
        job.path = c.path;
        job.response_data = {'h', 'i'};
        job.status_text = c.truncated ? "page ok truncated" : "page " + std::string(c.path);
        app->session.status_text = job.status_text;
        app_on_event(*app, key(Event_Kind::None));
        EXPECT_EQ(app->status_text, c.want) << c.path;
    }
}

TEST_F(Page_Browse, PaintAlignmentHitsAndFocus) {
    theme_set_current(theme_by_name("field"));
    load(*app, "`c`[mid`:/page/m.mu]\n`r`<f`v>\n`aplain\x01x");
    Cell_Buffer buffer = buffer_create(20, 5);
    std::vector<Page_Hit> hits;
    paint_doc(buffer, Rect{0, 0, 20, 5}, app->page.doc, 0, 0, -1, &hits);
    ASSERT_EQ(hits.size(), 2u);
    // "mid" is 3 cells in 20, so it starts at (20 - 3) / 2 = 8 and ends at 11, exclusive.
    EXPECT_EQ(hits[0].x0, 8);
    EXPECT_EQ(hits[0].x1, 11);
    EXPECT_EQ(hits[0].url, app->page.doc.lines[0].spans[0].url);
    EXPECT_EQ(hits[1].field_index, 0);
    // The right-aligned field's hit ends at the rect's right edge, 20.
    EXPECT_EQ(hits[1].x1, 20);
    const Cell* link = buffer_cell(buffer, 8, 0);
    // Link 0 is focused in this paint, so it is drawn underlined and reversed in the theme's
    // highlight colour.
    EXPECT_EQ(link->attr, ATTR_UNDERLINE | ATTR_REVERSE);
    EXPECT_EQ(link->fg, theme_current().highlight_fg);
    // The control byte is drawn as a space.
    EXPECT_EQ(buffer_row_text(buffer, 2).substr(0, 7), "plain x");
    // With 50 as the fourth argument and no focus nothing is hit, and the vector is emptied rather
    // than kept from the last paint.
    paint_doc(buffer, Rect{0, 0, 20, 5}, app->page.doc, 50, -1, -1, &hits);
    EXPECT_TRUE(hits.empty());
    buffer_destroy(buffer);
}

// A decomposed accent is one cell: alignment, the link's hit and everything
// after it stay where the terminal shows them.
TEST_F(Page_Browse, PaintKeepsMarksOnTheirCharacters) {
    // Row 0 holds ten cells, "Jose" with a mark, a space, "link" with a mark on i, and "!", so
    // centring in 20 leaves 5 cells before it.
    theme_set_current(theme_by_name("field"));
    load(*app, "`cJose\xcc\x81 `[li\xcc\x88nk`:/page/x.mu]!\n`a`[\xcc\x81x`:/p]e`!\xcc\x82`!\n"
                "a\xE2\x80\xAE" "b\xE2\x81\xA6" "c\xE2\x80\x8F");
    Cell_Buffer buffer = buffer_create(20, 3);
    std::vector<Page_Hit> hits;
    paint_doc(buffer, Rect{0, 0, 20, 3}, app->page.doc, 0, -1, -1, &hits);
    EXPECT_EQ(buffer_row_text(buffer, 0),
              "     Jose\xcc\x81 li\xcc\x88nk!     ");
    ASSERT_EQ(hits.size(), 2u);
    // The link starts after 5 padding cells and "Jose " (5 cells) at 10, and its four cells end at
    // 14.
    EXPECT_EQ(hits[0].x0, 10);
    EXPECT_EQ(hits[0].x1, 14);
    // A mark that starts the row has no character to join; one that starts a
    // segment joins the character the segment before it ended with.
    EXPECT_EQ(buffer_row_text(buffer, 1), "xe\xcc\x82" + std::string(18, ' '));
    // With its leading mark dropped the second link is the single cell x.
    EXPECT_EQ(hits[1].x0, 0);
    EXPECT_EQ(hits[1].x1, 1);
    // Bidi controls in page text are not drawn.
    EXPECT_EQ(buffer_row_text(buffer, 2), "abc" + std::string(17, ' '));
    buffer_destroy(buffer);
}

// The page is painted one row down, so page row 0 (the link) is screen row 1 and the field is
// screen row 2.
TEST_F(Page_Browse, ClickFollowsLinkAndFocusesField) {
    load(*app, "`[go`https://example.org]\n`<?|c|1`box>");
    app->detail_rect = Rect{0, 0, 40, 10};
    Cell_Buffer buffer = buffer_create(40, 10);
    paint_doc(buffer, Rect{0, 1, 40, 9}, app->page.doc, 0, 0, -1, &app->page.hits);
    // A click on the checkbox focuses it and toggles it on.
    EXPECT_TRUE(page_handle_click(*app, 1, 2));
    EXPECT_EQ(app->page.focused_field, 0);
    EXPECT_TRUE(app->page.form_fields[0].checked);
    EXPECT_TRUE(page_handle_click(*app, 0, 1));
    EXPECT_EQ(app->status_text, "external: https://example.org");
    // Past the link text on its row nothing is hit.
    EXPECT_FALSE(page_handle_click(*app, 30, 1));
    app->page.show_source = true;
    // In source view clicks do not act on the page's hits.
    EXPECT_FALSE(page_handle_click(*app, 0, 1));
    // Under a failure line the page is painted a row lower, and so are its clicks.
    app->page.show_source = false;
    app->page.error_text = "gone";
    // The field is now at screen row 3; clicking it toggles it back off.
    EXPECT_TRUE(page_handle_click(*app, 1, 3));
    EXPECT_FALSE(app->page.form_fields[0].checked);
    buffer_destroy(buffer);
}

} // namespace
