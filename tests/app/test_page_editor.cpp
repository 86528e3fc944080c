// The local page editor: its line operations as key sequences, the cursor
// kept on character boundaries, scrolling, saving, unsaved lines held back
// from every way out, refusing pages it cannot write back whole, and new
// pages with their name rules.
#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "app/dispatch.h"
#include "app/page_editor.h"
#include "app/page.h"
#include "app/page_files.h"
#include "app/search.h"
#include "app_fixture.h"
#include "store/page_cache.h"
#include "support/test_env.h"

namespace {

// Editor fixture: writes page files under the data directory and drives keys through the full
// dispatch path.
class Page_Editor_Test : public App_Test {
protected:
    std::string pages() { return app->config.data_dir + "/pages"; }
    // Writes in binary so CR bytes reach the editor unchanged; returns the full path.
    std::string write_page(const std::string& name, std::string_view text) {
        std::filesystem::create_directories(pages());
        const std::string path = pages() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Opens the text as a local page and starts the editor on it, the lines
    // of an earlier case dropped.
    void edit(std::string_view text) {
        page_edit_reset(*app);
        const std::string path = write_page("p.mu", text);
        page_open_local_file(*app, path, "/page/p.mu");
        // Gives the editor a 40 by 20 source area before starting it.
        app->page.edit_source_rect = Rect{0, 0, 40, 20};
        page_edit_try_start(*app);
        ASSERT_TRUE(app->page.edit_active);
    }
    void press(const Input_Event& event) { app_dispatch(*app, event); }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const Text_Input& line : app->page.edit_lines) out.push_back(line.text);
        return out;
    }
    // The cursor of the current line, a byte offset into its text; edit_row is signed, hence the
    // cast.
    int64_t cursor() { return app->page.edit_lines[static_cast<std::size_t>(app->page.edit_row)].cursor; }
};

// A key sequence for the editor: runes are typed, the rest name keys.
struct Step {
    Event_Kind kind;
    // Zero for keys that are not runes.
    char32_t rune = 0;
};
constexpr Step K(Event_Kind kind) { return {kind, 0}; }
constexpr Step R(char32_t c) { return {Event_Kind::Rune, c}; }
// Short names keep the key sequences in the case tables on one line.
constexpr Event_Kind Up = Event_Kind::Up, Down = Event_Kind::Down, Left = Event_Kind::Left,
                     Right = Event_Kind::Right, End = Event_Kind::End,
                     Enter = Event_Kind::Enter, Bksp = Event_Kind::Backspace, Del = Event_Kind::Delete;

// Each case starts a fresh editor on source, presses keys, then checks lines, row and cursor.
TEST_F(Page_Editor_Test, LineOperations) {
    app->tab = Tab::Page;
    const struct {
        const char* name;
        std::string source;
        std::vector<Step> keys;
        std::vector<std::string> lines;
        int64_t row;
        int64_t cursor;
    } cases[] = {
        {"crlf splits and drops CR", "a\r\nb", {}, {"a", "b"}, 0, 0},
        {"final line feed gives an empty line", "a\n", {}, {"a", ""}, 0, 0},
        {"empty source is one empty line", "", {}, {""}, 0, 0},
        {"typing", "ab", {K(End), R('c'), R(U'é')}, {"abcé"}, 0, 5},
        {"enter splits", "hello", {K(Right), K(Right), K(Enter)}, {"he", "llo"}, 1, 0},
        {"backspace joins back", "hello", {K(Right), K(Right), K(Enter), K(Bksp)}, {"hello"}, 0, 2},
        {"backspace at first line start", "ab\ncd", {K(Bksp)}, {"ab", "cd"}, 0, 0},
        {"backspace inside deletes", "ab\ncd", {K(End), K(Bksp)}, {"a", "cd"}, 0, 1},
        {"delete at end joins", "ab\ncd", {K(End), K(Del)}, {"abcd"}, 0, 2},
        {"delete inside does nothing", "ab\ncd", {K(Right), K(Del)}, {"ab", "cd"}, 0, 1},
        {"delete at end of last line", "ab\ncd", {K(Down), K(End), K(Del)}, {"ab", "cd"}, 1, 2},
        {"down keeps the cursor within the line", "0123456789\nabc",
         {K(End), K(Left), K(Left), K(Down)}, {"0123456789", "abc"}, 1, 3},
        {"up from first and down from last stay", "a\nb", {K(Up), K(Down), K(Down)}, {"a", "b"}, 1, 0},
        {"cursor moves to a character start", "abcd\nxé\n", {K(End), K(Left), K(Left), K(Down)},
         {"abcd", "xé", ""}, 1, 1},
        {"typing after the move keeps the character", "abc\n\xC3\xA9\xC3\xA9",
         {K(Right), K(Down), R('z')}, {"abc", "z\xC3\xA9\xC3\xA9"}, 1, 1},
    };
    // Cursor values count bytes: in "abcé" after End and typing, a, b, c and the two bytes of é
    // give 5.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit(c.source);
        // Byte 2 of "xé" is inside é, so Down from column 2 in the "cursor moves" case lands on 1;
        // in the next case column 1 of "éé" is inside é, so the cursor goes to 0 and z goes in
        // front.
        for (const Step& s : c.keys)
            press(Input_Event{.kind = s.kind, .rune = static_cast<int32_t>(s.rune)});
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(app->page.edit_row, c.row);
        EXPECT_EQ(cursor(), c.cursor);
        // The preview follows every change.
        EXPECT_TRUE(app->page.edit_preview_valid);
    }
}

// Pasted text is split at its line breaks and put in at the cursor; the cursor ends after the last
// pasted piece.
TEST_F(Page_Editor_Test, PasteGoesInAtTheCursorAsLines) {
    app->tab = Tab::Page;
    const struct {
        const char* name;
        std::vector<Step> keys;
        std::string pasted;
        std::vector<std::string> lines;
        int64_t row;
        int64_t cursor;
    } cases[] = {
        {"lines inside a line", {K(Right)}, "1\n2\n3", {"a1", "2", "3b", "cd"}, 2, 1},
        {"no line break", {}, "xy", {"xyab", "cd"}, 0, 2},
        {"ending in a line break", {}, "x\n", {"x", "ab", "cd"}, 1, 0},
        {"only line breaks", {K(End)}, "\n\n", {"ab", "", "", "cd"}, 2, 0},
        // The preview has the focus: the source is left alone.
        {"preview focused", {K(Event_Kind::Tab)}, "x\ny", {"ab", "cd"}, 0, 0},
    };
    // Example: cursor at 1 in "ab", pasting "1\n2\n3" gives "a1", "2", "3b" with the cursor on row
    // 2 after "3", at 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit("ab\ncd");
        for (const Step& s : c.keys)
            press(Input_Event{.kind = s.kind, .rune = static_cast<int32_t>(s.rune)});
        press(Input_Event{.kind = Event_Kind::Paste, .text = c.pasted});
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(app->page.edit_row, c.row);
        EXPECT_EQ(cursor(), c.cursor);
        EXPECT_TRUE(app->page.edit_active);
    }
    // Into an empty page.
    edit("");
    // Backticks are pasted as source text, and page_edit_text joins the lines with LF.
    press(Input_Event{.kind = Event_Kind::Paste, .text = "`!bold`!\nplain"});
    EXPECT_EQ(page_edit_text(*app), "`!bold`!\nplain");
}

TEST_F(Page_Editor_Test, ScrollKeepsTheCurrentLineInView) {
    app->tab = Tab::Page;
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line\n";
    text.pop_back();
    edit(text);
    Page_State& page = app->page;
    const struct {
        int64_t row, scroll;
        Event_Kind key;
        int64_t want;
    } cases[] = {
        {90, 75, Event_Kind::Page_Down, 80},
        {10, 0, Event_Kind::Page_Down, 10},
        {90, 75, Event_Kind::Page_Up, 55},
    };
    // Row and scroll are set directly, then one paging key is pressed.
    for (const auto& c : cases) {
        page.edit_row = c.row;
        page.edit_scroll = c.scroll;
        press(key(c.key));
        EXPECT_EQ(page.edit_scroll, c.want);
    }
    // The next draw pulls the last one back so that line 90 is the bottom one.
    page_edit_clamp_scroll(*app);
    EXPECT_EQ(page.edit_scroll, 71);
}

TEST_F(Page_Editor_Test, SaveWritesTheLinesBackKeepingTheMode) {
    app->tab = Tab::Page;
    // Typing x at the start gives "xa", and saving joins lines with LF, so the CR is not written
    // back.
    edit("a\r\nb");
    const std::string path = app->page.local_path;
    // A non-default mode shows that the save keeps the file's permission bits.
    chmod(path.c_str(), 0600);
    press(rune('x'));
    press(key(Event_Kind::Ctrl_S));
    EXPECT_EQ(file_text(path), "xa\nb");
    EXPECT_EQ(app->status_text, "saved " + path);
    EXPECT_EQ(app->page.source_text, "xa\nb");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The save goes through a temporary file that must not be left behind.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // The editor stays open where it was.
    EXPECT_TRUE(app->page.edit_active);
    EXPECT_EQ(cursor(), 1);

    // A link put in the page's place is not written through.
    std::filesystem::rename(path, path + ".real");
    std::filesystem::create_symlink(path + ".real", path);
    press(key(Event_Kind::Ctrl_S));
    EXPECT_EQ(app->status_text, "page save failed");
    EXPECT_EQ(file_text(path + ".real"), "xa\nb");
    std::filesystem::remove(path);
    std::filesystem::rename(path + ".real", path);

    // A save that cannot be written leaves the page whole.
    std::filesystem::permissions(pages(), std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_exec);
    press(rune('y'));
    press(key(Event_Kind::Ctrl_S));
    std::filesystem::permissions(pages(), std::filesystem::perms::owner_all);
    // Root ignores directory permissions, so the failure is checked only for other users.
    if (geteuid() != 0) {
        EXPECT_EQ(app->status_text, "page save failed");
        EXPECT_EQ(file_text(path), "xa\nb");
    }
}

// Unsaved lines never go on one key. Esc, a page opened from elsewhere (a
// search hit, a cached copy while offline) and quitting each hold them back
// first, show the editor and say how to save or discard; then Esc (or Ctrl+Q
// again) goes. Saved or unchanged lines go at once.
TEST_F(Page_Editor_Test, UnsavedLinesHoldEveryWayOut) {
    // The page a search hit opens while the editor holds unsaved lines.
    const std::string other = write_page("other.mu", "other page");
    Hash node{};
    node.fill(7);
    const std::string cached = "cached page";
    // A cached copy so page_fetch can open a page while offline.
    ASSERT_TRUE(page_cache_save(app->config, node, "/page/c.mu",
                                std::span(reinterpret_cast<const uint8_t*>(cached.data()), cached.size())));
    const std::string esc_again = "unsaved changes: Ctrl+S save, Esc again discards";
    const std::string not_opened = "page not opened, unsaved changes: Ctrl+S save, Esc discards";
    const std::string quit_again = "unsaved changes: Ctrl+S save, Ctrl+Q again quits";
    const auto open_hit = [&] { search_open_page(*app, other, "/page/other.mu"); };
    const auto open_cached = [&] { page_fetch(*app, node, "/page/c.mu", Request_Data{}, false); };
    const auto quit = [&] { return app_quit_allowed(*app); };
    // Each way is tried from its own tab; the held way brings the Page tab back with the message.
    const struct {
        const char* name;
        Tab from;
        std::function<void()> leave;
        std::string held;
    } ways[] = {
        {"Esc", Tab::Page, [&] { press(key(Event_Kind::Escape)); }, esc_again},
        {"search hit", Tab::Conversations, open_hit, not_opened},
        {"cached copy", Tab::Network, open_cached, not_opened},
        {"quit", Tab::Compose, [&] { EXPECT_FALSE(quit()); }, quit_again},
    };
    // Each round types x into "abc", leaves, and checks that the lines, path and editor stay.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        app->tab = Tab::Page;
        edit("abc");
        const std::string path = app->page.local_path;
        press(rune('x'));
        app->tab = way.from;
        way.leave();
        EXPECT_TRUE(app->page.edit_active);
        EXPECT_EQ(lines(), std::vector<std::string>{"xabc"});
        EXPECT_EQ(app->page.local_path, path);
        EXPECT_EQ(app->tab, Tab::Page);
        EXPECT_EQ(app->status_text, way.held);
        // A key in between: the next try is held again.
        press(key(Event_Kind::Right));
        way.leave();
        EXPECT_TRUE(app->page.edit_active);
        EXPECT_EQ(app->status_text, way.held);
        // Ctrl+Q twice in a row quits; for the other ways Esc discards and closes the editor.
        if (way.held == quit_again) {
            EXPECT_TRUE(quit());
        } else {
            press(key(Event_Kind::Escape));
            EXPECT_FALSE(app->page.edit_active);
            EXPECT_EQ(app->status_text, "edit closed");
        }
    }

    // Unchanged, or changed and saved: every way goes at once.
    for (const bool change : {false, true}) {
        app->tab = Tab::Page;
        edit("a\r\nb");
        if (change) {
            press(rune('x'));
            press(key(Event_Kind::Ctrl_S));
        }
        EXPECT_TRUE(quit());
        press(key(Event_Kind::Escape));
        EXPECT_FALSE(app->page.edit_active);
        edit("abc");
        open_hit();
        // The search hit replaces the page and closes the editor without a prompt.
        EXPECT_EQ(app->page.local_path, other);
        EXPECT_FALSE(app->page.edit_active);
    }
}

TEST_F(Page_Editor_Test, ClickAfterSaveBeforeRepaintFindsNoOldLink) {
    app->tab = Tab::Page;
    edit("`[go`https://example.org/a-long-address-on-the-heap]");
    app->detail_rect = Rect{0, 0, 60, 10};
    Cell_Buffer buffer = buffer_create(60, 10);
    // Painting with link 0 focused fills page.hits, which the click handler reads.
    paint_doc(buffer, Rect{0, 1, 60, 9}, app->page.doc, 0, 0, -1, &app->page.hits);
    ASSERT_FALSE(app->page.hits.empty());
    // The save replaces the doc the painted hits point into; Esc and a click
    // can arrive in one read, before the page is painted again.
    press(rune('x'));
    press(key(Event_Kind::Ctrl_S));
    press(key(Event_Kind::Escape));
    // Save and Esc leave no hits, so a click where the link was drawn finds nothing.
    EXPECT_TRUE(app->page.hits.empty());
    EXPECT_FALSE(page_handle_click(*app, 1, 1));
    buffer_destroy(buffer);
}

// Lines discarded after a save refused over another program's change: the
// page shown, and the next edit, are the file as that program left it.
TEST_F(Page_Editor_Test, DiscardShowsThePageFileAsItIsOnDisk) {
    app->tab = Tab::Page;
    // Each case changes the file after editing starts, has the save refused, then discards with
    // two Esc presses.
    const struct {
        const char* name;
        const char* disk; // null: removed
        const char* shown;
        const char* status;
        bool editable;
    } cases[] = {
        {"replaced", "three\n", "three\n", "edit closed", true},
        {"replaced with a control byte", "a\x01", "a ", "edit closed", false},
        {"removed", nullptr, "one\ntwo", "edit closed; the page file cannot be read", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit("one\ntwo");
        const std::string path = app->page.local_path;
        press(rune('x'));
        // write_page rewrites p.mu in place; a null disk removes it.
        if (c.disk)
            write_page("p.mu", c.disk);
        else
            std::filesystem::remove(path);
        press(key(Event_Kind::Ctrl_S));
        // The refused save names the change on disk; a second Ctrl+S would overwrite it.
        ASSERT_EQ(app->status_text, "not saved: the file changed on disk; Ctrl+S again overwrites it");
        press(key(Event_Kind::Escape));
        press(key(Event_Kind::Escape));
        EXPECT_FALSE(app->page.edit_active);
        EXPECT_EQ(app->status_text, c.status);
        // The page shown is the disk's new text, with the control byte drawn as a space; if the
        // file is gone the text from before editing stays shown.
        EXPECT_EQ(app->page.source_text, c.shown);
        page_edit_try_start(*app);
        // A page with a control byte cannot be edited again, as the refusal cases below show.
        EXPECT_EQ(app->page.edit_active, c.editable);
        if (c.editable) {
            EXPECT_EQ(page_edit_text(*app), c.shown);
        }
    }

    // A page that did not change keeps its focus.
    edit("`[a`:/page/a.mu] `[b`:/page/b.mu]");
    // Closes the unchanged editor, sets link focus to 1, reopens, and Esc leaves that focus.
    page_edit_reset(*app);
    app->page.focused_link = 1;
    page_edit_try_start(*app);
    press(key(Event_Kind::Escape));
    EXPECT_EQ(app->page.focused_link, 1);
}

// A page over the limit, with a control byte or with invalid UTF-8 would not be written back as it
// was read, so editing is refused.
TEST_F(Page_Editor_Test, RefusesPagesItCannotWriteBackWhole) {
    app->tab = Tab::Page;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"over the page limit", std::string(PAGE_TEXT_LIMIT + 1, 'a')},
        {"control byte", "a\x01"},
        {"invalid UTF-8", "a\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_open_local_file(*app, write_page("bad.mu", c.text), "/page/bad.mu");
        // The refused page is still opened and shown.
        ASSERT_FALSE(app->page.source_text.empty());
        page_edit_try_start(*app);
        EXPECT_FALSE(app->page.edit_active);
        EXPECT_EQ(app->status_text,
                  "cannot edit: page over 256 KiB or with bytes the page view changes");
    }
    // Exactly at the limit is whole.
    page_open_local_file(*app, write_page("full.mu", std::string(PAGE_TEXT_LIMIT, 'a')), "/page/full.mu");
    page_edit_try_start(*app);
    EXPECT_TRUE(app->page.edit_active);

    // A fetched page has no file to write.
    page_edit_reset(*app);
    // Without local_path there is no file to save to.
    app->page.local_path.clear();
    page_edit_try_start(*app);
    EXPECT_EQ(app->status_text, "edit needs a local page (open via search or N for new)");
}

// Names are trimmed and get .mu unless they already end in it in any case; only ASCII letters,
// digits and . _ - ~ are allowed, and a leading ".." is refused.
TEST_F(Page_Editor_Test, NewPagesFromNames) {
    app->tab = Tab::Page;
    const struct {
        const char* typed;
        const char* file; // null: refused
    } cases[] = {
        {"notes", "notes.mu"},
        {" Notes.MU ", "Notes.MU"},
        {"a-b_c~1.x", "a-b_c~1.x.mu"},
        {"bad name", nullptr},
        {"a/b", nullptr},
        {"..x", nullptr},
        {"   ", nullptr},
        {"caf\xC3\xA9", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        page_new_prompt(*app);
        EXPECT_TRUE(app->page.new_page_mode);
        // Each byte is typed as one rune; the unsigned cast keeps high bytes from going negative.
        for (const char ch : std::string(c.typed)) press(rune(static_cast<unsigned char>(ch)));
        // Typed byte by byte, the two UTF-8 bytes of é would become two separate runes, so the
        // line is set to the exact bytes instead.
        if (std::string(c.typed) == "caf\xC3\xA9") {
            input_clear(app->page.new_page_input);
            app->page.new_page_input.text = c.typed;
        }
        press(key(Event_Kind::Enter));
        // A refused name stays in the open line.
        EXPECT_EQ(app->page.new_page_mode, c.file == nullptr);
        if (c.file == nullptr) {
            EXPECT_EQ(app->status_text, "bad page name (letters digits . _ - ~)");
            EXPECT_EQ(input_text(app->page.new_page_input), c.typed);
            continue;
        }
        const std::string path = pages() + "/" + c.file;
        EXPECT_EQ(file_text(path), page_new_template(c.file));
        EXPECT_EQ(app->page.page_path, std::string("/page/") + c.file);
        EXPECT_TRUE(app->page.edit_active);
        page_edit_reset(*app);
    }
    EXPECT_EQ(page_new_template("n.mu"), "> n.mu\n\n`! New page. Edit and Ctrl+S to save.");

    // An existing page opens unchanged.
    write_page("kept.mu", "kept");
    page_new_prompt(*app);
    app->page.new_page_input.text = "kept";
    press(key(Event_Kind::Enter));
    EXPECT_EQ(file_text(pages() + "/kept.mu"), "kept");
    EXPECT_EQ(app->page.edit_lines.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(pages() + "/kept.mu.new.tmp"));
}

} // namespace
