// Key and mouse dispatch: the fixed order of the entry modes, the global and
// rune keys, tab switching, and clicks against the last frame's rectangles.
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/page_editor.h"
#include "app_fixture.h"
#include "net/conversation_saves.h"
#include "net/peer_saves.h"
#include "net/session.h"
#include "support/test_env.h"

namespace {

struct Mode {
    const char* name;
    // The tab that draws the mode's line, where it takes the keys.
    Tab tab;
    bool App::*flag; // null for the ones kept in the page state
    bool Page_State::*page_flag;
    Text_Input App::*input;
    Text_Input Page_State::*page_input;
    // What Escape does to the typed text.
    bool escape_clears;
};

bool& flag_of(App& app, const Mode& m) {
    return m.flag ? app.*(m.flag) : app.page.*(m.page_flag);
}

Text_Input& input_of(App& app, const Mode& m) {
    return m.input ? app.*(m.input) : app.page.*(m.page_input);
}

// In the order the dispatch gives them the keys.
const std::vector<Mode> MODES = {
    {"search", Tab::Conversations, &App::search_active, nullptr, &App::search_input, nullptr,
     true},
    {"config", Tab::Config, &App::config_edit_mode, nullptr, &App::config_input, nullptr, true},
    {"rename", Tab::Conversations, &App::rename_mode, nullptr, &App::rename_input, nullptr, true},
    {"reply", Tab::Conversations, &App::reply_mode, nullptr, &App::reply_input, nullptr, true},
    {"url", Tab::Page, &App::url_edit_mode, nullptr, &App::url_input, nullptr, true},
    {"peer filter", Tab::Network, &App::peer_filter_mode, nullptr, &App::peer_filter_input,
     nullptr, true},
    {"conv filter", Tab::Conversations, &App::conv_filter_mode, nullptr, &App::conv_filter_input,
     nullptr, true},
    {"prop hash", Tab::Network, &App::prop_hash_mode, nullptr, &App::prop_hash_input, nullptr,
     true},
    {"new page", Tab::Page, nullptr, &Page_State::new_page_mode, nullptr,
     &Page_State::new_page_input, true},
};

class Dispatch_Test : public App_Test {
protected:
    void press(const Input_Event& event) { app_dispatch(*app, event); }
    std::string typed(const Mode& m) { return std::string(input_text(input_of(*app, m))); }
};

TEST_F(Dispatch_Test, OpenModesTakeKeysInFixedOrder) {
    for (const Mode& m : MODES) flag_of(*app, m) = true;
    for (std::size_t i = 0; i < MODES.size(); ++i) {
        const Mode& m = MODES[i];
        SCOPED_TRACE(m.name);
        app->tab = m.tab;
        // A digit, Tab and a letter all go to the open mode: no tab changes.
        press(rune('2'));
        press(key(Event_Kind::Tab));
        press(rune('x'));
        EXPECT_EQ(typed(m), "2x");
        EXPECT_EQ(app->tab, m.tab);
        for (std::size_t j = i + 1; j < MODES.size(); ++j)
            EXPECT_EQ(typed(MODES[j]), "") << MODES[j].name;
        press(key(Event_Kind::Escape));
        EXPECT_FALSE(flag_of(*app, m));
        EXPECT_EQ(typed(m), m.escape_clears ? "" : "2x");
    }
    // With every mode closed the digit switches tabs again.
    press(rune('2'));
    EXPECT_EQ(app->tab, Tab::Network);
}

TEST_F(Dispatch_Test, EnterClosesTheFilterModes) {
    app->tab = Tab::Network;
    press(rune('/'));
    ASSERT_TRUE(app->peer_filter_mode);
    EXPECT_EQ(app->status_text, "search peers  Enter done  Esc cancel");
    const int64_t gen = app->filter_gen;
    press(rune('a'));
    EXPECT_EQ(app->filter_gen, gen + 1);
    press(key(Event_Kind::Enter));
    EXPECT_FALSE(app->peer_filter_mode);
    EXPECT_EQ(app->filter_gen, gen + 2);
    EXPECT_EQ(input_text(app->peer_filter_input), "a");

    app->tab = Tab::Conversations;
    app->reply_to_set = true;
    press(rune('/'));
    EXPECT_TRUE(app->conv_filter_mode);
    EXPECT_FALSE(app->reply_to_set);
    EXPECT_EQ(app->status_text, "search conversations  Enter done  Esc cancel");
    press(rune('b'));
    press(key(Event_Kind::Enter));
    EXPECT_FALSE(app->conv_filter_mode);
    EXPECT_EQ(input_text(app->conv_filter_input), "b");
}

// "Esc cancel", as the status says: the filter goes and the list is whole;
// Enter is the key that keeps a filter.
TEST_F(Dispatch_Test, EscapeCancelsTheFilters) {
    for (uint8_t b : {1, 2}) {
        Hash h{};
        h.fill(b);
        const char* name = b == 1 ? "carol" : "bob";
        conversations_get_or_create(app->conversations, h, name);
        directory_upsert(app->directory, h, Hash{}, Peer_Kind::Node, name, std::nullopt, 1);
    }
    app->net_view = Net_View::Nomad;
    const auto peer_rows = [&] {
        return std::count_if(app->net_rows.begin(), app->net_rows.end(),
                             [](int64_t r) { return r >= 0; });
    };
    const auto conv_rows = [&] { return static_cast<long>(app->conv_rows.size()); };
    const struct {
        Tab tab;
        std::function<long()> rows;
        Text_Input App::*input;
    } lists[] = {
        {Tab::Network, peer_rows, &App::peer_filter_input},
        {Tab::Conversations, conv_rows, &App::conv_filter_input},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(static_cast<int>(l.tab));
        set_tab(*app, l.tab);
        prepare_tab(*app, l.tab);
        EXPECT_EQ(l.rows(), 2);
        for (char32_t c : std::u32string_view(U"/car")) press(rune(c));
        EXPECT_EQ(l.rows(), 1);
        press(key(Event_Kind::Escape));
        EXPECT_EQ(input_text((*app).*(l.input)), "");
        EXPECT_EQ(l.rows(), 2);
    }
}

TEST_F(Dispatch_Test, ReplyLineLetsListKeysThrough) {
    app->tab = Tab::Conversations;
    for (const char* row : {"a", "b", "c"}) list_push(app->conv_list, row);
    app->list_rect = Rect{0, 1, 20, 5};
    app->reply_mode = true;
    press(key(Event_Kind::Down));
    EXPECT_EQ(app->conv_list.selected, 1);
    // No conversation is open, so Page Up shows the key reached the pane.
    app->message_scroll = 7;
    press(key(Event_Kind::Page_Up));
    EXPECT_EQ(app->message_scroll, 2);
    press(rune(','));
    press(rune('/'));
    EXPECT_EQ(input_text(app->reply_input), ",/");
    EXPECT_FALSE(app->conv_filter_mode);

    // On another tab the reply line takes nothing.
    app->tab = Tab::Guide;
    press(rune('1'));
    EXPECT_EQ(app->tab, Tab::Conversations);
    EXPECT_EQ(input_text(app->reply_input), ",/");
}

TEST_F(Dispatch_Test, SwitchesKeepOpenLinesAndTheirText) {
    app->screen_width = 80;
    app->screen_height = 24;
    for (const Mode& m : MODES) {
        if (m.flag == &App::search_active) continue;
        SCOPED_TRACE(m.name);
        app->tab = m.tab;
        flag_of(*app, m) = true;
        input_set_text(input_of(*app, m), "ab");
        // The program shows another tab (a page result, a link): the line
        // waits there with its text and takes none of that tab's keys.
        set_tab(*app, Tab::Guide);
        EXPECT_TRUE(app->terminal.clear_request);
        app->terminal.clear_request = false;
        press(rune('x'));
        press(key(Event_Kind::Escape));
        EXPECT_TRUE(flag_of(*app, m));
        EXPECT_EQ(typed(m), "ab");
        // Back on its tab it takes the keys again.
        set_tab(*app, m.tab);
        press(rune('c'));
        EXPECT_EQ(typed(m), "abc");
        flag_of(*app, m) = false;
        input_clear(input_of(*app, m));
    }
    // A reply keeps its target over the switch.
    app->tab = Tab::Conversations;
    app->reply_mode = true;
    app->reply_to_set = true;
    app->tab_bar_rect = Rect{0, 0, 80, 1};
    tab_bar_click(*app, 60);
    EXPECT_EQ(app->tab, Tab::Guide);
    EXPECT_TRUE(app->reply_mode);
    EXPECT_TRUE(app->reply_to_set);

    // Selecting the shown tab again changes nothing and repaints nothing.
    app->terminal.clear_request = false;
    app->config_edit_mode = true;
    app->tab = Tab::Config;
    set_tab(*app, Tab::Config);
    EXPECT_TRUE(app->config_edit_mode);
    EXPECT_FALSE(app->terminal.clear_request);
}

TEST_F(Dispatch_Test, EveryLineTheUserTypesInHoldsBackAnAutomaticSwitch) {
    EXPECT_FALSE(entry_line_here(*app));
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.name);
        app->tab = m.tab;
        flag_of(*app, m) = true;
        EXPECT_TRUE(entry_line_here(*app));
        flag_of(*app, m) = false;
    }
    // The search draws over every tab.
    app->search_active = true;
    app->tab = Tab::Guide;
    EXPECT_TRUE(entry_line_here(*app));
    app->search_active = false;
    // Compose's address and message; the method field takes no text.
    app->tab = Tab::Compose;
    for (int64_t focus : {0, 1, 2}) {
        app->compose_focus = focus;
        EXPECT_EQ(entry_line_here(*app), focus != 1) << focus;
    }
    // A page's text field and the editor; a checkbox takes no text.
    app->tab = Tab::Page;
    EXPECT_FALSE(entry_line_here(*app));
    Page_Form_Field text_field;
    text_field.kind = Field_Kind::Text;
    app->page.form_fields.push_back(text_field);
    app->page.focused_field = 0;
    EXPECT_TRUE(entry_line_here(*app));
    app->page.form_fields[0].kind = Field_Kind::Checkbox;
    EXPECT_FALSE(entry_line_here(*app));
    app->page.edit_active = true;
    EXPECT_TRUE(entry_line_here(*app));
    app->page.edit_active = false;
}

TEST_F(Dispatch_Test, AltKeysLeaveEveryLineOpenWithItsText) {
    // Alt+b, Alt+f, Alt+x, Alt+Backspace, Alt+Enter and Alt+Up as the terminal
    // reader makes them.
    std::vector<Input_Event> alts;
    for (int32_t c : {int32_t{'b'}, int32_t{'f'}, int32_t{'x'}, int32_t{0x7f}})
        alts.push_back(Input_Event{.kind = Event_Kind::Escape, .rune = c, .alt = true});
    for (Event_Kind k : {Event_Kind::Enter, Event_Kind::Up})
        alts.push_back(Input_Event{.kind = k, .alt = true});
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.name);
        app->tab = m.tab;
        flag_of(*app, m) = true;
        input_set_text(input_of(*app, m), "ab");
        for (const Input_Event& e : alts) press(e);
        EXPECT_TRUE(flag_of(*app, m));
        EXPECT_EQ(typed(m), "ab");
        // Escape alone still leaves the line.
        press(key(Event_Kind::Escape));
        EXPECT_FALSE(flag_of(*app, m));
        input_clear(input_of(*app, m));
    }
    // Compose's fields.
    app->tab = Tab::Compose;
    input_set_text(app->compose_to, "ab");
    for (const Input_Event& e : alts) press(e);
    EXPECT_EQ(input_text(app->compose_to), "ab");
    EXPECT_EQ(app->tab, Tab::Compose);
    // A page's text field, where Escape alone leaves the page.
    app->tab = Tab::Page;
    app->page.source_text = "`<name`x>";
    Page_Form_Field field;
    field.kind = Field_Kind::Text;
    field.value = "ab";
    app->page.form_fields.push_back(field);
    app->page.focused_field = 0;
    for (const Input_Event& e : alts) press(e);
    EXPECT_EQ(app->tab, Tab::Page);
    EXPECT_EQ(app->page.form_fields[0].value, "ab");
    // The editor keeps its unsaved lines.
    app->page.focused_field = -1;
    app->page.edit_active = true;
    app->page.edit_lines.resize(1);
    input_set_text(app->page.edit_lines[0], "ab");
    for (const Input_Event& e : alts) press(e);
    ASSERT_TRUE(app->page.edit_active);
    EXPECT_EQ(input_text(app->page.edit_lines[0]), "ab");
    // Escape itself asks first, and goes when pressed again.
    press(key(Event_Kind::Escape));
    ASSERT_TRUE(app->page.edit_active);
    press(key(Event_Kind::Escape));
    EXPECT_FALSE(app->page.edit_active);
    // With no line open an Alt key is no Escape either: the Page tab stays.
    for (const Input_Event& e : alts) press(e);
    EXPECT_EQ(app->tab, Tab::Page);
}

TEST_F(Dispatch_Test, RuneKeysSwitchTabs) {
    // Each from a tab other than its own; runes bound to no tab leave the
    // Guide tab shown.
    const struct {
        char32_t rune;
        Tab want;
    } cases[] = {
        {'1', Tab::Conversations}, {'2', Tab::Network}, {'3', Tab::Page},  {'4', Tab::Interfaces},
        {'5', Tab::Compose},       {'6', Tab::Config},  {'7', Tab::Guide}, {'?', Tab::Guide},
        {'8', Tab::Server},        {'S', Tab::Server},  {'9', Tab::Guide}, {'0', Tab::Guide},
        {'s', Tab::Guide},
    };
    for (const auto& c : cases) {
        app->tab = c.want == Tab::Guide ? Tab::Server : Tab::Guide;
        if (c.want == Tab::Guide && c.rune != '7' && c.rune != '?') app->tab = Tab::Guide;
        press(rune(c.rune));
        EXPECT_EQ(app->tab, c.want) << static_cast<char>(c.rune);
    }
}

TEST_F(Dispatch_Test, TabAndBackTab) {
    app->tab = Tab::Server;
    press(key(Event_Kind::Tab));
    EXPECT_EQ(app->tab, Tab::Conversations);
    press(key(Event_Kind::Back_Tab));
    EXPECT_EQ(app->tab, Tab::Server);

    // On Compose, Tab moves through the fields and Back_Tab leaves.
    app->tab = Tab::Compose;
    for (int64_t want : {1, 2, 0}) {
        press(key(Event_Kind::Tab));
        EXPECT_EQ(app->compose_focus, want);
        EXPECT_EQ(app->tab, Tab::Compose);
    }
    press(key(Event_Kind::Back_Tab));
    EXPECT_EQ(app->tab, Tab::Interfaces);
}

TEST_F(Dispatch_Test, ComposeTakesEveryRune) {
    app->tab = Tab::Compose;
    press(rune('2'));
    press(rune('/'));
    EXPECT_EQ(input_text(app->compose_to), "2/");
    EXPECT_EQ(app->tab, Tab::Compose);

    app->compose_focus = 1;
    app->compose_method = Direct;
    // "m", Enter and Right step on; Left steps back; other runes do nothing.
    const struct {
        Input_Event event;
        Delivery_Method want;
    } steps[] = {
        {rune('m'), Opportunistic},        {rune('x'), Opportunistic},
        {key(Event_Kind::Enter), Propagated}, {key(Event_Kind::Right), Direct},
        {key(Event_Kind::Left), Propagated},  {key(Event_Kind::Left), Opportunistic},
        {rune('M'), Propagated},
    };
    for (const auto& s : steps) {
        press(s.event);
        EXPECT_EQ(app->compose_method, s.want) << static_cast<int>(s.event.kind);
    }
    EXPECT_EQ(app->status_text, "send method: Propagate");

    app->compose_focus = 2;
    press(rune('h'));
    EXPECT_EQ(input_text(app->compose_message), "h");
}

Input_Event paste(std::string text) {
    Input_Event event;
    event.kind = Event_Kind::Paste;
    event.text = std::move(text);
    return event;
}

TEST_F(Dispatch_Test, PastedTextGoesToTheFocusedFieldAndIsNeverAKey) {
    // Digits switch tabs, "/" opens a filter, "s" the page source, and a line
    // break is Enter: as keys. Pasted, none of them acts.
    const Input_Event text = paste("2/s5\nab");
    for (Tab tab : {Tab::Conversations, Tab::Network, Tab::Page, Tab::Interfaces, Tab::Config,
                    Tab::Guide, Tab::Server}) {
        app->tab = tab;
        press(text);
        EXPECT_EQ(app->tab, tab);
        EXPECT_FALSE(app->conv_filter_mode || app->peer_filter_mode || app->search_active ||
                     app->reply_mode || app->page.show_source);
    }
    // Every entry takes it whole; one-line entries leave the line break out,
    // the reply, a message, keeps it.
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.name);
        app->tab = m.tab;
        flag_of(*app, m) = true;
        press(text);
        EXPECT_EQ(app->tab, m.tab);
        EXPECT_EQ(typed(m), std::string(m.name) == "reply" ? "2/s5\nab" : "2/s5ab");
        EXPECT_TRUE(flag_of(*app, m));
        flag_of(*app, m) = false;
    }
    // Compose: the address leaves it out, the method takes nothing, the
    // message keeps it; nothing is sent.
    app->tab = Tab::Compose;
    press(text);
    EXPECT_EQ(input_text(app->compose_to), "2/s5ab");
    app->compose_focus = 1;
    app->compose_method = Direct;
    press(text);
    EXPECT_EQ(app->compose_method, Direct);
    app->compose_focus = 2;
    press(text);
    press(text);
    EXPECT_EQ(input_text(app->compose_message), "2/s5\nab2/s5\nab");
    EXPECT_EQ(app->tab, Tab::Compose);
    EXPECT_EQ(app->status_len, 0);
}

// The terminal sent more than the decoder keeps: what was kept goes in, and
// the status says the paste was cut.
TEST_F(Dispatch_Test, ACutPasteSaysHowMuchWasKept) {
    app->tab = Tab::Compose;
    app->compose_focus = 2;
    Input_Event cut = paste("kept part");
    cut.cut = true;
    press(cut);
    EXPECT_EQ(input_text(app->compose_message), "kept part");
    EXPECT_EQ(app->status_text, "paste cut: only the first 16.0MiB kept");
}

TEST_F(Dispatch_Test, NetworkViewsAndScrollKeys) {
    const struct {
        char32_t rune;
        Net_View want;
    } views[] = {{'l', Net_View::Lxmf}, {'P', Net_View::Propagation}, {'n', Net_View::Nomad}};
    for (const auto& v : views) {
        const int64_t gen = app->filter_gen;
        press(rune(v.rune));
        EXPECT_EQ(app->net_view, v.want);
        EXPECT_EQ(app->filter_gen, gen + 1);
        EXPECT_EQ(app->filter_gen_seen, app->filter_gen);
    }

    app->tab = Tab::Guide;
    press(key(Event_Kind::Up));
    EXPECT_EQ(app->guide_scroll, 0);
    for (int i = 0; i < 100; ++i) press(key(Event_Kind::Down));
    // The Guide stops at its last line.
    EXPECT_EQ(app->guide_scroll, static_cast<int64_t>(GUIDE_LINE_COUNT) - 1);

    app->tab = Tab::Interfaces;
    press(rune('['));
    EXPECT_EQ(app->path_scroll, 0);
    press(rune(']'));
    press(key(Event_Kind::Page_Down));
    EXPECT_EQ(app->path_scroll, 1);
    EXPECT_EQ(app->iface_scroll, 3);
}

TEST_F(Dispatch_Test, CtrlROfflineDoesNothing) {
    set_status(*app, "before", STATUS_MESSAGE_NS);
    press(key(Event_Kind::Ctrl_R));
    EXPECT_EQ(app->status_text, "before");
    EXPECT_EQ(app->session.announces_sent, 0);
}

// Words typed and not sent hold Ctrl+Q (and Ctrl+C, which asks the same)
// once: the tab with the words is shown and the status says so; pressed
// again straight after it quits, while any key in between holds it again.
// Nothing typed, or only blanks, quits at once.
TEST_F(Dispatch_Test, AnUnsentMessageHoldsQuittingOnce) {
    const std::string held = "unsent message: Ctrl+Q again quits";
    const struct {
        const char* name;
        Tab from;
        std::string compose;
        std::string reply;
        bool holds;
        Tab shown;
    } cases[] = {
        {"Compose's message", Tab::Network, "Secret for C only", "", true, Tab::Compose},
        {"the reply line", Tab::Page, "", "see you", true, Tab::Conversations},
        {"both, from Conversations", Tab::Conversations, "draft", "see you", true,
         Tab::Conversations},
        {"both, from elsewhere", Tab::Guide, "draft", "see you", true, Tab::Compose},
        {"blanks only", Tab::Compose, "  \n ", " ", false, Tab::Compose},
        {"nothing", Tab::Compose, "", "", false, Tab::Compose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->tab = c.from;
        input_set_text(app->compose_message, c.compose);
        input_set_text(app->reply_input, c.reply);
        app->reply_mode = !c.reply.empty();
        set_status(*app, "before", STATUS_MESSAGE_NS);
        if (!c.holds) {
            EXPECT_TRUE(app_quit_allowed(*app));
            EXPECT_EQ(app->status_text, "before");
            continue;
        }
        EXPECT_FALSE(app_quit_allowed(*app));
        EXPECT_EQ(app->tab, c.shown);
        EXPECT_EQ(app->status_text, held);
        EXPECT_EQ(input_text(app->compose_message), c.compose);
        EXPECT_EQ(input_text(app->reply_input), c.reply);
        // A key in between: held again. Passes without a key are no key.
        press(key(Event_Kind::Page_Down));
        EXPECT_FALSE(app_quit_allowed(*app));
        EXPECT_EQ(app->status_text, held);
        press(key(Event_Kind::None));
        EXPECT_TRUE(app_quit_allowed(*app));
    }
}

// Every save a quit would make is tried at the first Ctrl+Q: each that fails
// holds it once, with any other unkept work in one text that names it all,
// the keys first; room freed since lets the quit go with everything written.
TEST_F(Dispatch_Test, ASaveThatFailsHoldsQuittingOnceWithTheRest) {
    const std::string clock = root + "/clock";
    write_stopped_test_clock(clock, steady_now_ns());
    setenv("QEL_TEST_CLOCK", clock.c_str(), 1);
    // A file cannot be written while its folder or temporary name is taken.
    const std::string data = root + "/data";
    const auto block = [&](bool conversations, bool peers) {
        std::filesystem::remove_all(data + "/conversations");
        if (conversations) std::ofstream(data + "/conversations") << "in the way";
        if (peers)
            std::filesystem::create_directories(data + "/peers.msgpack.tmp");
        else
            std::filesystem::remove(data + "/peers.msgpack.tmp");
    };
    block(true, true);
    Hash pat{};
    pat.fill(0x2a);
    Stored_Message kept;
    kept.content = "kept";
    conversations_add_message(app->conversations, pat, kept, "Pat");
    directory_bind_spill(app->directory, app->config);
    const std::string conv = "could not save conversation with Pat: Not a directory";
    const std::string peers = "could not save peers to peers.msgpack: Is a directory";

    const struct {
        const char* name;
        // 0: no save failing, 1: the conversation's, 2: the peer file's too,
        // which holds a peer heard since its last write.
        int failing;
        std::string compose;
        bool edited;
        bool sending;
        Tab shown;
        std::string held;
    } cases[] = {
        {"a conversation", 1, "", false, false, Tab::Guide,
         "Ctrl+Q again quits without it: " + conv},
        {"the peer file too", 2, "", false, false, Tab::Guide,
         "Ctrl+Q again quits without them: " + conv + "; " + peers},
        {"unsent words", 1, "draft", false, false, Tab::Compose,
         "Ctrl+Q again quits without them: unsent message; " + conv},
        {"a page edit", 1, "", true, false, Tab::Page,
         "Ctrl+S save, Ctrl+Q again quits without them: unsaved changes; " + conv},
        {"a message sending", 1, "", false, true, Tab::Guide,
         "Ctrl+Q again quits without them: message still sending; " + conv},
        {"all of it", 1, "draft", true, true, Tab::Page,
         "Ctrl+S save, Ctrl+Q again quits without them: unsaved changes, unsent message and "
         "a message still sending; " + conv},
        // No save failing: the work alone, in the short form, all of it named.
        {"a page edit and unsent words", 0, "draft", true, false, Tab::Page,
         "unsaved changes and unsent message: Ctrl+S save, Ctrl+Q again quits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->tab = Tab::Guide;
        block(c.failing >= 1, c.failing >= 2);
        if (c.failing >= 2) app->directory.unsaved = true;
        input_set_text(app->compose_message, c.compose);
        if (c.edited) edit_unsaved("typed");
        app->session.send_job.active = c.sending;
        EXPECT_FALSE(app_quit_allowed(*app));
        EXPECT_EQ(app->tab, c.shown);
        EXPECT_EQ(app->status_text, c.held);
        // With a save failing the keys lead, so the narrowest line still
        // says how to quit.
        for (const int64_t width : {40, 80}) {
            if (c.failing == 0) continue;
            const Cell_Buffer frame = draw_frame(width, 24);
            EXPECT_NE(buffer_row_text(frame, 23).find(c.held.substr(0, 18)), std::string::npos)
                << width << ": " << buffer_row_text(frame, 23);
        }
        press(key(Event_Kind::Page_Up));
        EXPECT_FALSE(app_quit_allowed(*app));
        EXPECT_TRUE(app_quit_allowed(*app));
        page_edit_reset(*app);
        app->session.send_job.active = false;
    }
    input_set_text(app->compose_message, "");

    // A message and a peer heard on a full disk hold the quit; room again,
    // and the next first Ctrl+Q goes: the retry wrote both files.
    block(true, true);
    conversations_add_message(app->conversations, pat, kept, "Pat");
    app->directory.unsaved = true;
    EXPECT_FALSE(app_quit_allowed(*app));
    EXPECT_EQ(session_save_troubles(app->session).count, 2u);
    press(key(Event_Kind::Page_Up));
    block(false, false);
    std::filesystem::remove(data + "/peers.msgpack");
    set_status(*app, "before", STATUS_MESSAGE_NS);
    EXPECT_TRUE(app_quit_allowed(*app));
    EXPECT_EQ(app->status_text, "before");
    EXPECT_EQ(session_save_troubles(app->session).count, 0u);
    EXPECT_FALSE(app->conversations.items.front().unsaved);
    EXPECT_TRUE(std::filesystem::exists(data + "/peers.msgpack"));
    unsetenv("QEL_TEST_CLOCK");
}

TEST_F(Dispatch_Test, EscapeOnPageTab) {
    app->tab = Tab::Page;
    press(key(Event_Kind::Escape));
    EXPECT_EQ(app->tab, Tab::Page);
    app->page.error_text = "no path";
    press(key(Event_Kind::Escape));
    EXPECT_EQ(app->tab, Tab::Network);
}

TEST(RectContains, EdgesAndEmpty) {
    const Rect r{2, 3, 4, 2};
    EXPECT_TRUE(rect_contains(2, 3, r));
    EXPECT_TRUE(rect_contains(5, 4, r));
    EXPECT_FALSE(rect_contains(6, 4, r));
    EXPECT_FALSE(rect_contains(5, 5, r));
    EXPECT_FALSE(rect_contains(1, 3, r));
    EXPECT_FALSE(rect_contains(2, 3, Rect{2, 3, 0, 5}));
    // Far-off pointer positions neither wrap nor match.
    EXPECT_FALSE(rect_contains(INT64_MAX, 3, Rect{-5, 3, 4, 1}));
    EXPECT_FALSE(rect_contains(INT64_MIN, 3, r));
}

class Mouse_Test : public App_Test {
protected:
    void SetUp() override {
        App_Test::SetUp();
        app->screen_width = 80;
        app->screen_height = 24;
        app->tab_bar_rect = Rect{0, 0, 80, 1};
    }
};

TEST_F(Mouse_Test, TabBarLabels) {
    // Labels start at column 1, two columns apart:
    // 1 Conversations(13) 16 Network(7) 25 Page(4) 31 Interfaces(10) 43 Compose ...
    const struct {
        int64_t x;
        Tab want;
    } cases[] = {{1, Tab::Conversations}, {13, Tab::Conversations}, {16, Tab::Network},
                 {22, Tab::Network},      {25, Tab::Page},          {31, Tab::Interfaces},
                 {43, Tab::Compose},      {52, Tab::Config},        {60, Tab::Guide},
                 {67, Tab::Server}};
    for (const auto& c : cases) {
        app->tab = Tab::Guide;
        if (c.want == Tab::Guide) app->tab = Tab::Server;
        app_dispatch(*app, click(c.x, 0));
        EXPECT_EQ(app->tab, c.want) << c.x;
    }
    // The gaps and the space after the last label change nothing.
    for (int64_t x : {0, 14, 15, 23, 24, 73, 79}) {
        app->tab = Tab::Compose;
        app_dispatch(*app, click(x, 0));
        EXPECT_EQ(app->tab, Tab::Compose) << x;
    }
}

TEST_F(Mouse_Test, ClicksOutsideOrTooSmallAreIgnored) {
    for (const char* row : {"a", "b", "c"}) list_push(app->server_list, row);
    app->tab = Tab::Server;
    app->list_rect = Rect{1, 2, 30, 3};
    app_dispatch(*app, click(5, 4));
    EXPECT_EQ(app->server_list.selected, 2);
    // Below the list, right of it, negative positions: nothing.
    for (auto [x, y] : {std::pair<int64_t, int64_t>{5, 5}, {31, 2}, {-1, 2}, {5, -1}}) {
        app_dispatch(*app, click(x, y));
        EXPECT_EQ(app->server_list.selected, 2);
    }
    // A release or another button selects nothing.
    Input_Event release = click(5, 2);
    release.pressed = false;
    app_dispatch(*app, release);
    EXPECT_EQ(app->server_list.selected, 2);

    // The "too small" screen keeps the old rectangles, but takes no clicks.
    app->screen_width = 39;
    app_dispatch(*app, click(5, 2));
    app_dispatch(*app, click(1, 0));
    EXPECT_EQ(app->server_list.selected, 2);
    EXPECT_EQ(app->tab, Tab::Server);
}

TEST_F(Mouse_Test, WheelByTab) {
    app->tab = Tab::Guide;
    Input_Event wheel{.kind = Event_Kind::Mouse, .x = 3, .y = 3, .wheel = 1};
    app_dispatch(*app, wheel);
    app_dispatch(*app, wheel);
    EXPECT_EQ(app->guide_scroll, 2);
    wheel.wheel = -1;
    for (int i = 0; i < 5; ++i) app_dispatch(*app, wheel);
    EXPECT_EQ(app->guide_scroll, 0);

    app->tab = Tab::Interfaces;
    app->detail_rect = Rect{0, 10, 80, 10};
    Input_Event down{.kind = Event_Kind::Mouse, .x = 3, .y = 12, .wheel = 1};
    app_dispatch(*app, down);
    EXPECT_EQ(app->path_scroll, 1);
    down.y = 3;
    app_dispatch(*app, down);
    EXPECT_EQ(app->iface_scroll, 1);

    // The search overlay takes no mouse events.
    app->search_active = true;
    app_dispatch(*app, down);
    EXPECT_EQ(app->iface_scroll, 1);
}

TEST_F(Mouse_Test, OfflineConfigHasNoCopyAreas) {
    app->tab = Tab::Config;
    list_push(app->config_list, "a");
    list_push(app->config_list, "b");
    app->list_rect = Rect{1, 2, 30, 5};
    // Offline the address areas are empty and the click falls to the list.
    app_dispatch(*app, click(3, 3));
    EXPECT_EQ(app->config_list.selected, 1);
    EXPECT_EQ(app->status_len, 0);
}

} // namespace
