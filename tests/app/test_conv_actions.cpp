// The messaging actions of an offline client: reply targets, the send
// checks, read marks, renames and opening a peer, with what they save.
#include <functional>

#include "app/dispatch.h"
#include "app/net_tab.h"
#include "app/page.h"
#include "app/views.h"
#include "messaging_fixture.h"
#include "store/conversation_file.h"
#include "store/file_read.h"
#include "store/path.h"

namespace {

class Conv_Actions_Test : public Messaging_Test {
protected:
    // The conversations as a new run would read them.
    Conversations reloaded() {
        Conversations c;
        conversations_init(c);
        conversations_load(c, app->config);
        return c;
    }
};

TEST_F(Conv_Actions_Test, ReplyTargets) {
    Digest out = id(9);
    EXPECT_FALSE(reply_target_id(*app, out));
    EXPECT_EQ(out, Digest{});

    add(1, "none");
    add(2, "three", {100, 200, 300});
    refresh_conv_list(*app);
    select("none");
    out = id(9);
    EXPECT_FALSE(reply_target_id(*app, out));
    EXPECT_EQ(out, Digest{});

    select("three");
    // Message ids are 0x21, 0x22, 0x23 in stored order.
    const struct {
        int64_t selected_message;
        uint8_t want;
    } cases[] = {{-1, 0x23}, {0, 0x21}, {1, 0x22}, {2, 0x23}, {3, 0x23}, {-7, 0x23}};
    for (const auto& c : cases) {
        app->selected_message = c.selected_message;
        ASSERT_TRUE(reply_target_id(*app, out));
        EXPECT_EQ(out, id(c.want)) << c.selected_message;
    }
}

TEST_F(Conv_Actions_Test, SelectMessageMovesFromTheNewest) {
    add(1, "three", {100, 200, 300});
    add(2, "one", {50});
    refresh_conv_list(*app);
    app->detail_rect = Rect{0, 0, 10, 6};
    select("three");
    app->selected_message = -1;
    select_message(*app, -1);
    EXPECT_EQ(app->selected_message, 1);
    EXPECT_EQ(status(), "message 2/3 selected  Enter reply");
    select_message(*app, -1);
    select_message(*app, -1);
    EXPECT_EQ(app->selected_message, 0);
    EXPECT_EQ(app->message_scroll, 0);
    select_message(*app, 1);
    select_message(*app, 1);
    select_message(*app, 1);
    // Two messages to a page: the scroll follows the selection down.
    EXPECT_EQ(app->selected_message, 2);
    EXPECT_EQ(app->message_scroll, 1);

    select("one");
    app->selected_message = -1;
    select_message(*app, -1);
    EXPECT_EQ(app->selected_message, 0);
    EXPECT_EQ(status(), "message 1/1 selected  Enter reply");
}

// Another process on the same data directory stored older messages of the
// conversation; a save here merges them in before the ones shown.
TEST_F(Conv_Actions_Test, TheChosenMessageAndTheScrollStayOnTheirMessagesAcrossAMerge) {
    auto stored = [](uint8_t b, double t) {
        Stored_Message m = message(t);
        m.id = id(b);
        return m;
    };
    for (uint8_t b : {3, 4, 5})
        conversations_add_message(app->conversations, peer(1), stored(b, b * 100.0), "Alice");
    ASSERT_TRUE(conversations_save_peer(app->conversations, app->config, peer(1)));
    Conversations other = reloaded();
    for (uint8_t b : {1, 2})
        conversations_add_message(other, peer(1), stored(b, b * 100.0), "Alice");
    ASSERT_TRUE(conversations_save_peer(other, app->config, peer(1)));
    conversations_destroy(other);

    refresh_conv_list(*app);
    app->detail_rect = Rect{0, 0, 10, 6};
    select("Alice");
    select_message(*app, -1);
    ASSERT_EQ(app->selected_message, 1);
    const int64_t scroll = app->message_scroll;
    ASSERT_TRUE(conversations_mark_read(app->conversations, peer(1)));
    ASSERT_TRUE(conversations_save_peer(app->conversations, app->config, peer(1)));
    ASSERT_EQ(app->conversations.items[0].messages.size(), 5u);

    Digest out;
    ASSERT_TRUE(reply_target_id(*app, out));
    EXPECT_EQ(out, id(4));
    // As the next frame draws it.
    conv_clamp_message_scroll(*app);
    EXPECT_EQ(app->selected_message, 3);
    EXPECT_EQ(app->message_scroll, scroll + 2);
    select_message(*app, -1);
    EXPECT_EQ(app->selected_message, 2);
    EXPECT_EQ(status(), "message 3/5 selected  Enter reply");
}

TEST_F(Conv_Actions_Test, EnterTakesTheTargetAndOtherConversationsNeverGetIt) {
    add(1, "Alice", {100, 200});
    add(2, "Bob", {300});
    refresh_conv_list(*app);
    app->tab = Tab::Conversations;
    select("Alice");
    conv_scroll_to_latest(*app);
    select_message(*app, -1);
    start_reply(*app);
    EXPECT_TRUE(app->reply_mode);
    ASSERT_TRUE(app->reply_to_set);
    // The message the user chose is answered, not the newest, and keeps its mark.
    EXPECT_EQ(app->reply_to, id(0x11));
    EXPECT_EQ(app->selected_message, 0);
    EXPECT_EQ(status(), "reply to selected message  Enter send  Esc cancel");
    EXPECT_EQ(reply_send_id(*app), id(0x11));
    // A message arriving scrolls to the newest; the mark stays on the answered one.
    conv_scroll_to_latest(*app);
    EXPECT_EQ(app->selected_message, 0);

    // The list moves to Bob with the reply line open: the reply still goes
    // to Alice, answering her message, and Bob's messages carry no mark.
    app_dispatch(*app, key(Event_Kind::Up));
    EXPECT_EQ(selected_name(), "Bob");
    EXPECT_EQ(reply_send_id(*app), id(0x11));
    EXPECT_EQ(app->selected_message, -1);
    // Back on Alice the mark shows again what a send answers.
    app_dispatch(*app, key(Event_Kind::Down));
    EXPECT_EQ(app->selected_message, 0);
    EXPECT_EQ(reply_send_id(*app), id(0x11));

    // Renaming and opening reset the target.
    select("Alice");
    start_reply(*app);
    ASSERT_TRUE(app->reply_to_set);
    start_conv_rename(*app);
    EXPECT_FALSE(app->reply_to_set);
    EXPECT_FALSE(app->reply_mode);
    app->rename_mode = false;
    start_reply(*app);
    ASSERT_TRUE(app->reply_to_set);
    open_lxmf_peer(*app, peer(2));
    EXPECT_FALSE(app->reply_to_set);
    EXPECT_TRUE(app->reply_mode);

    // A conversation without messages answers nothing.
    add(3, "Carol");
    refresh_conv_list(*app);
    select("Carol");
    start_reply(*app);
    EXPECT_FALSE(app->reply_to_set);
    EXPECT_EQ(status(), "reply mode  Enter send  Esc cancel");
}

// A message chosen with "," belongs to its conversation: whichever way the
// list moves to another one, Enter there answers that one's newest message.
TEST_F(Conv_Actions_Test, AChosenMessageStaysWithItsConversationWhicheverWayTheListMoves) {
    add(1, "Alice", {100, 200, 300});
    add(2, "Bobbie", {110, 210, 310});
    app->tab = Tab::Conversations;
    app->screen_width = 80;
    app->screen_height = 24;
    app->list_rect = Rect{0, 1, 30, 10};
    app->detail_rect = Rect{31, 1, 40, 12};
    const auto type = [&](std::string_view text) {
        for (const char c : text) app_dispatch(*app, rune(static_cast<unsigned char>(c)));
    };
    const auto wheel_up = [] {
        return Input_Event{.kind = Event_Kind::Mouse, .x = 2, .y = 2, .wheel = -1};
    };
    const struct {
        const char* way;
        const char* kept_filter;
        std::function<void()> move;
    } cases[] = {
        {"filter", "",
         [&] {
             app_dispatch(*app, rune('/'));
             type("bob");
             app_dispatch(*app, key(Event_Kind::Enter));
         }},
        {"rename out of a kept filter", "i",
         [&] {
             app_dispatch(*app, rune('r'));
             app_dispatch(*app, key(Event_Kind::Ctrl_U));
             type("Zed");
             app_dispatch(*app, key(Event_Kind::Enter));
         }},
        {"search", "",
         [&] {
             app_dispatch(*app, key(Event_Kind::Ctrl_F));
             type("Bobbie");
             app_dispatch(*app, key(Event_Kind::Enter));
         }},
        {"click", "", [&] { app_dispatch(*app, click(2, 1)); }},
        {"wheel over the list", "", [&] { app_dispatch(*app, wheel_up()); }},
        {"key", "", [&] { app_dispatch(*app, key(Event_Kind::Up)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        conversations_set_custom_name(app->conversations, peer(1), "");
        input_set_text(app->conv_filter_input, c.kept_filter);
        refresh_conv_list(*app);
        select("Alice");
        conv_scroll_to_latest(*app);
        app_dispatch(*app, rune(','));
        app_dispatch(*app, rune(','));
        ASSERT_EQ(status(), "message 1/3 selected  Enter reply");

        c.move();
        ASSERT_EQ(selected_name(), "Bobbie");
        app_dispatch(*app, key(Event_Kind::Enter));
        ASSERT_TRUE(app->reply_mode);
        EXPECT_EQ(app->reply_to, id(0x23));
        EXPECT_EQ(reply_send_id(*app), id(0x23));
        app_dispatch(*app, key(Event_Kind::Escape));
    }
}

TEST_F(Conv_Actions_Test, AReplyStaysWithTheConversationItWasOpenedOn) {
    add(1, "Alice", {100});
    add(2, "Bob", {200});
    add(3, "Carol", {300});
    refresh_conv_list(*app);
    app->tab = Tab::Conversations;
    select("Bob");
    app_dispatch(*app, key(Event_Kind::Enter));
    app_dispatch(*app, rune('h'));
    // Another conversation is selected, then one opened from a link.
    app_dispatch(*app, key(Event_Kind::Down));
    EXPECT_EQ(selected_name(), "Alice");
    open_lxmf_peer(*app, peer(3));
    EXPECT_EQ(selected_name(), "Carol");
    ASSERT_TRUE(app->reply_mode);
    EXPECT_EQ(input_text(app->reply_input), "h");
    ASSERT_NE(reply_conversation(*app), nullptr);
    EXPECT_EQ(reply_conversation(*app)->name, "Bob");
    EXPECT_EQ(reply_send_id(*app), id(0x21));

    // An empty line opens on the conversation a link opens.
    app_dispatch(*app, key(Event_Kind::Escape));
    app_dispatch(*app, key(Event_Kind::Enter));
    open_lxmf_peer(*app, peer(1));
    ASSERT_NE(reply_conversation(*app), nullptr);
    EXPECT_EQ(reply_conversation(*app)->name, "Alice");
    EXPECT_EQ(reply_send_id(*app), Digest{});
}

// Words a failed reply gives back wait in the closed line with the message
// they answered, or none: Enter on their conversation opens them so and the
// status names it, while "," or "." there chooses another for them; a choice
// in another conversation is not theirs. The first Ctrl+Q opens the line.
TEST_F(Conv_Actions_Test, WordsGivenBackKeepTheMessageTheyAnswer) {
    const std::string kept = "reply to message 1/3  Enter send  Esc cancel";
    const struct {
        const char* name;
        Digest answered;
        std::function<void()> then;
        Digest sent;
        std::string status;
        int64_t marked;
    } cases[] = {
        {"Enter", id(0x11), [] {}, id(0x11), kept, 0},
        {"chosen since", id(0x11), [&] { app_dispatch(*app, rune(',')); }, id(0x12),
         "reply to selected message  Enter send  Esc cancel", 1},
        {"chosen in another conversation", id(0x11),
         [&] {
             app_dispatch(*app, key(Event_Kind::Up));
             app_dispatch(*app, rune(','));
             app_dispatch(*app, key(Event_Kind::Down));
         },
         id(0x11), kept, 0},
        {"answering none", Digest{}, [] {}, Digest{}, "reply mode  Enter send  Esc cancel", -1},
        {"Ctrl+Q", id(0x11),
         [&] {
             app->tab = Tab::Network;
             ASSERT_FALSE(app_quit_allowed(*app));
             EXPECT_EQ(app->tab, Tab::Conversations);
         },
         id(0x11), "unsent message: Ctrl+Q again quits", 0},
    };
    add(1, "Alice", {100, 200});
    add(2, "Bob", {300});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        refresh_conv_list(*app);
        app->tab = Tab::Conversations;
        select("Alice");
        conv_scroll_to_latest(*app);
        // The reply went with the line closed, and failed.
        app->reply_peer = peer(1);
        app->send_origin = Send_Origin::Reply;
        app->send_attempt = 7;
        app->send_text = "my answer";
        app->send_peer = peer(1);
        app->send_reply_to = c.answered;
        EXPECT_EQ(send_finished(*app, 7, false), "message back in the reply line to Alice");
        EXPECT_FALSE(app->reply_mode);
        // Its failed copy is the newest message now.
        Conversation& alice = app->conversations.items[static_cast<std::size_t>(
            conversations_find(app->conversations, peer(1)))];
        alice.messages.push_back(message(250, Message_Direction::Outgoing, "my answer"));
        alice.messages.back().id = id(0x13);
        conv_scroll_to_latest(*app);

        c.then();
        if (!app->reply_mode) app_dispatch(*app, key(Event_Kind::Enter));
        ASSERT_TRUE(app->reply_mode);
        EXPECT_EQ(input_text(app->reply_input), "my answer");
        EXPECT_EQ(reply_send_id(*app), c.sent);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(selected_name(), "Alice");
        EXPECT_EQ(app->selected_message, c.marked);
        app_dispatch(*app, key(Event_Kind::Escape));
        alice.messages.pop_back();
    }
}

TEST_F(Conv_Actions_Test, SendChecksInOrder) {
    const std::string hex = hash_hex(peer(0xab));
    const struct {
        std::string to, text;
        bool online;
        uint8_t method;
        bool prop_node;
        const char* want;
    } cases[] = {
        {hex.substr(1), "hi", true, Direct, false, "need 32 hex address and message"},
        {hex + "0", "hi", true, Direct, false, "need 32 hex address and message"},
        {hex, "   ", true, Direct, false, "need 32 hex address and message"},
        {"g" + hex.substr(1), "hi", true, Direct, false, "bad LXMF address"},
        {"  " + hex + " ", "hi", false, Direct, false, "offline"},
        {hex, "hi", true, Propagated, false,
         "select a propagation node in Network > Propagation first"},
        // The session itself is closed: it refuses and says why.
        {hex, "hi", true, Propagated, true, "offline"},
        {hex, "hi", true, Opportunistic, false, "offline"},
    };
    for (const auto& c : cases) {
        app->compose_to.text = c.to;
        app->compose_message.text = c.text;
        app->online = c.online;
        app->compose_method = static_cast<Delivery_Method>(c.method);
        if (c.prop_node) config_set_propagation_node(app->config, peer(1));
        compose_send(*app);
        EXPECT_EQ(status(), c.want) << c.to << " " << c.text;
    }
    // Compose's method 0 means the configured one.
    app->compose_method = static_cast<Delivery_Method>(0);
    app->config.send_method = Opportunistic;
    EXPECT_EQ(send_method_in_use(*app), Opportunistic);

    add(1, "Alice", {100});
    refresh_conv_list(*app);
    app->reply_peer = peer(1);
    app->reply_input.text = "  ";
    send_reply(*app);
    EXPECT_EQ(status(), "need a message");
    app->reply_input.text = "yes";
    app->online = false;
    send_reply(*app);
    EXPECT_EQ(status(), "offline");
}

TEST_F(Conv_Actions_Test, ReadingClearsTheCountAndIsSaved) {
    add(1, "Alice", {100, 200}, 2);
    add(2, "Bob", {300}, 1);
    refresh_conv_list(*app);
    ASSERT_EQ(rows(), (std::vector<std::string>{"Bob", "Alice"}));
    app->tab = Tab::Conversations;
    app_dispatch(*app, key(Event_Kind::Down));
    EXPECT_EQ(selected_name(), "Alice");
    EXPECT_EQ(app->conversations.items[0].unread, 0);
    EXPECT_EQ(app->conversations.items[1].unread, 1);
    EXPECT_EQ(input_text(app->compose_to), hash_hex(peer(1)));
    EXPECT_EQ(app->conv_list.items[1].substr(0, 8), "  Alice ");

    Conversations saved = reloaded();
    ASSERT_EQ(saved.items.size(), 1u);
    EXPECT_EQ(saved.items[0].unread, 0);
    EXPECT_EQ(saved.items[0].messages[0].state, Message_State::Read);
}

TEST_F(Conv_Actions_Test, RenameIsSavedAndEmptyClears) {
    add(1, "Alice", {100});
    refresh_conv_list(*app);
    app->tab = Tab::Conversations;
    app_dispatch(*app, rune('r'));
    ASSERT_TRUE(app->rename_mode);
    EXPECT_EQ(input_text(app->rename_input), "Alice");
    EXPECT_EQ(status(), "rename contact  Enter save  Esc cancel (empty clears)");
    app->rename_input.text = "  Al\tthe first  ";
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_FALSE(app->rename_mode);
    EXPECT_EQ(status(), "contact renamed");
    EXPECT_EQ(app->conv_list.items[0].substr(0, 16), "  Al the first  ");
    Conversations saved = reloaded();
    ASSERT_EQ(saved.items.size(), 1u);
    EXPECT_EQ(saved.items[0].custom_name, "Al the first");

    app_dispatch(*app, rune('r'));
    EXPECT_EQ(input_text(app->rename_input), "Al the first");
    app->rename_input.text = "   ";
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_EQ(status(), "custom name cleared");
    EXPECT_EQ(reloaded().items[0].custom_name, "");
}

TEST_F(Conv_Actions_Test, RenameNamesTheContactItWasOpenedOn) {
    add(1, "Alice", {100});
    add(2, "Bob", {200});
    refresh_conv_list(*app);
    app->tab = Tab::Conversations;
    select("Alice");
    app_dispatch(*app, rune('r'));
    input_set_text(app->rename_input, "Ally");
    // The user leaves the line and follows a link to Bob; the line waits.
    app->tab = Tab::Network;
    open_lxmf_peer(*app, peer(2));
    EXPECT_EQ(selected_name(), "Bob");
    ASSERT_TRUE(app->rename_mode);
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_EQ(status(), "contact renamed");
    for (const Conversation& c : reloaded().items)
        EXPECT_EQ(c.custom_name, c.peer_hash == peer(1) ? "Ally" : "") << c.name;
}

TEST_F(Conv_Actions_Test, OpeningAPeerShowsItThroughAFilter) {
    add(1, "Alice", {100});
    directory_upsert(app->directory, peer(7), peer(8), Peer_Kind::Lxmf, "Grace", std::nullopt, 1);
    app->tab = Tab::Network;
    filter("alice");
    app->conv_filter_mode = true;
    open_lxmf_peer(*app, peer(7));
    EXPECT_EQ(app->tab, Tab::Conversations);
    EXPECT_EQ(input_text(app->conv_filter_input), "");
    EXPECT_FALSE(app->conv_filter_mode);
    EXPECT_EQ(selected_name(), "Grace");
    EXPECT_TRUE(app->reply_mode);
    EXPECT_EQ(input_text(app->compose_to), hash_hex(peer(7)));
    EXPECT_EQ(status(), "opened LXMF conversation");
    // The new conversation is on disk at once.
    Conversations saved = reloaded();
    ASSERT_EQ(saved.items.size(), 1u);
    EXPECT_EQ(saved.items[0].peer_hash, peer(7));
    // Opened again, nothing in it changed: its file (whose time stands in for
    // its messages') is left alone.
    const std::string file = path_join({conversations_dir(app->config), hash_hex(peer(7)),
                                        "messages.msgpack"});
    const File_Stamp written = file_stamp_of(file);
    ASSERT_TRUE(written.valid);
    open_lxmf_peer(*app, peer(7));
    EXPECT_TRUE(file_stamp_equal(file_stamp_of(file), written));
}

// A message to oneself cannot be sent: a link to the own address opens
// nothing and says why.
TEST_F(Conv_Actions_Test, ALinkToTheOwnAddressIsRefused) {
    app->session.router.own_delivery_hash = peer(9);
    app->tab = Tab::Page;
    page_activate_link(*app, "lxmf@" + hash_hex(peer(9)), "");
    EXPECT_EQ(status(), "that is your own address");
    EXPECT_EQ(app->tab, Tab::Page);
    EXPECT_FALSE(app->reply_mode);
    EXPECT_TRUE(app->conversations.items.empty());
    EXPECT_TRUE(reloaded().items.empty());
    // Anyone else's opens as before.
    page_activate_link(*app, "lxmf@" + hash_hex(peer(7)), "");
    EXPECT_EQ(status(), "opened LXMF conversation");
    EXPECT_EQ(app->tab, Tab::Conversations);
}

// Words typed on Compose go where its address says: looking at other
// conversations (keys, clicks, search) leaves the address of a draft alone,
// and so does opening a peer to write to it, which gives it the reply line.
TEST_F(Conv_Actions_Test, ADraftKeepsItsRecipientWhileOthersAreSelected) {
    add(1, "Alice", {100});
    add(2, "Bob", {300});
    refresh_conv_list(*app);
    app->tab = Tab::Conversations;
    app->list_rect = Rect{1, 1, 30, 10};
    app->screen_width = 80;
    app->screen_height = 24;
    const std::string bob = hash_hex(peer(2));
    const struct {
        const char* name;
        std::function<void()> act;
    } selections[] = {
        {"Down", [&] { app_dispatch(*app, key(Event_Kind::Down)); }},
        {"Up", [&] { app_dispatch(*app, key(Event_Kind::Up)); }},
        {"Down on the last row", [&] { app_dispatch(*app, key(Event_Kind::Down)); }},
        {"a click", [&] { app_dispatch(*app, click(2, 2)); }},
        {"Enter", [&] { app_dispatch(*app, key(Event_Kind::Enter)); }},
        {"a search result", [&] { select_conversation(*app, peer(1)); }},
    };
    for (const auto& selection : selections) {
        app->reply_mode = false;
        input_set_text(app->compose_to, bob);
        input_set_text(app->compose_message, "Secret for Bob only");
        selection.act();
        EXPECT_EQ(input_text(app->compose_to), bob) << selection.name;
        // Without a draft a selection names its peer, as before.
        input_clear(app->compose_message);
        app->reply_mode = false;
        selection.act();
        const Conversation* c = selected_conversation(*app);
        ASSERT_NE(c, nullptr) << selection.name;
        EXPECT_EQ(input_text(app->compose_to), hash_hex(c->peer_hash)) << selection.name;
    }
    directory_upsert(app->directory, peer(7), peer(8), Peer_Kind::Lxmf, "Grace", std::nullopt, 1);
    const struct {
        const char* name;
        std::function<void()> open;
    } opens[] = {
        {"Enter on the peer",
         [&] {
             app->tab = Tab::Network;
             app->net_view = Net_View::Lxmf;
             show_network_tab(*app);
             ASSERT_TRUE(network_select_hash(*app, peer(7), 0, 10));
             app_dispatch(*app, key(Event_Kind::Enter));
         }},
        {"an lxmf: link", [&] { page_activate_link(*app, "lxmf:" + hash_hex(peer(7)), ""); }},
    };
    for (const auto& open : opens) {
        input_set_text(app->compose_to, bob);
        input_set_text(app->compose_message, "Secret for Bob only");
        open.open();
        EXPECT_EQ(app->tab, Tab::Conversations) << open.name;
        EXPECT_EQ(selected_name(), "Grace") << open.name;
        EXPECT_TRUE(app->reply_mode) << open.name;
        EXPECT_EQ(input_text(app->compose_to), bob) << open.name;
        EXPECT_EQ(input_text(app->compose_message), "Secret for Bob only") << open.name;
        // Without a draft Compose names the peer opened, as before.
        input_clear(app->compose_message);
        open.open();
        EXPECT_EQ(input_text(app->compose_to), hash_hex(peer(7))) << open.name;
    }
}

// Compose refuses the own address at once, as a link to it is refused: no
// conversation with oneself, and no send job held.
TEST_F(Conv_Actions_Test, ComposeToTheOwnAddressIsRefused) {
    app->session.router.own_delivery_hash = peer(9);
    app->online = true;
    input_set_text(app->compose_to, " " + hash_hex(peer(9)));
    input_set_text(app->compose_message, "note to self");
    app->tab = Tab::Compose;
    app->compose_focus = 2;
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_EQ(status(), "that is your own address");
    EXPECT_EQ(app->send_origin, Send_Origin::None);
    EXPECT_TRUE(app->conversations.items.empty());
    EXPECT_EQ(input_text(app->compose_message), "note to self");
    // Another address goes on to the session, which is closed here.
    input_set_text(app->compose_to, hash_hex(peer(8)));
    compose_send(*app);
    EXPECT_EQ(status(), "offline");
}

} // namespace
