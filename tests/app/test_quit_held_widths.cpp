// A held quit's text at every width of the status bar from 40 to 250 columns,
// for losses of every kind with long names in several scripts: how to quit
// leads, every kind of loss is named wherever a form fits, nothing passes the
// bar, and a wider bar never names fewer losses by name than a narrower one,
// with and without something said after the hold. And the words that end a
// hold come first on the line.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app_fixture.h"
#include "net/save_trouble.h"
#include "store/conversation_file.h"
#include "ui/layout_rules.h"
#include "ui/text_width.h"

namespace {

constexpr std::string_view NOTHING_LEFT = "nothing left unsaved: Ctrl+Q quits";

struct Losses {
    const char* name;
    bool edited = false, unsent = false, sending = false;
    std::vector<std::string> conversations{};
    bool peers = false;
};

void PrintTo(const Losses& losses, std::ostream* out) {
    *out << losses.name;
}

// `count` long Cyrillic names, told apart by their first characters.
std::vector<std::string> many_cyrillic(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(std::to_string(1000 + i) +
                        " Очень длинное имя собеседника из далёкой северной деревни");
    return names;
}

class Quit_Held_Widths : public App_Test {
protected:
    // The first Ctrl+Q, held on the Guide with `losses` to lose.
    void hold(const Losses& losses) {
        const std::string data = root + "/data";
        std::filesystem::create_directories(data);
        // A file cannot be written while its folder or temporary name is taken.
        if (!losses.conversations.empty()) std::ofstream(data + "/conversations") << "in the way";
        if (losses.peers) {
            std::filesystem::create_directories(data + "/peers.msgpack.tmp");
            directory_bind_spill(app->directory, app->config);
            app->directory.unsaved = true;
        }
        for (std::size_t i = 0; i < losses.conversations.size(); ++i) {
            Hash peer{};
            peer[0] = static_cast<uint8_t>(1 + i);
            peer[1] = static_cast<uint8_t>((1 + i) >> 8);
            Stored_Message m;
            m.content = "kept";
            conversations_add_message(app->conversations, peer, m, losses.conversations[i]);
        }
        app->tab = Tab::Guide;
        if (losses.unsent) input_set_text(app->compose_message, "draft");
        if (losses.edited) edit_unsaved("typed");
        app->session.send_job.active = losses.sending;
        ASSERT_FALSE(app_quit_allowed(*app));
        ASSERT_TRUE(quit_held_said(*app));
    }
};

// Conversations of `losses` that `shown` names by name, whole or cut to a
// beginning that tells it from the others; and the peer file by its name.
std::size_t named_by_name(const Losses& losses, std::string_view shown) {
    std::size_t n = shown.find("peers.msgpack") != std::string_view::npos ? 1 : 0;
    for (const std::string& name : losses.conversations)
        if (shown.find(text_truncate_to_width(name, 6)) != std::string_view::npos) ++n;
    return n;
}

bool every_kind_named(const Losses& losses, std::string_view shown) {
    const auto has = [&](std::string_view word) {
        return shown.find(word) != std::string_view::npos;
    };
    return (!losses.edited || has("edit") || has("unsaved changes")) &&
           (!losses.unsent || has("unsent")) && (!losses.sending || has("sending")) &&
           (losses.conversations.empty() || has("conversation")) && (!losses.peers || has("peers"));
}

// The list that names every loss by name, as the README words it: where it
// fits, the line names as much.
std::string named_list(const Losses& losses) {
    std::vector<std::string> items;
    if (losses.edited) items.emplace_back("unsaved changes");
    if (losses.unsent) items.emplace_back("unsent message");
    if (losses.sending)
        items.emplace_back(items.empty() ? "message still sending" : "a message still sending");
    if (!losses.conversations.empty()) {
        std::string names = losses.conversations.size() == 1 ? "conversation with "
                                                             : "conversations with ";
        for (std::size_t i = 0; i < losses.conversations.size(); ++i)
            names += (i == 0 ? "" : i + 1 == losses.conversations.size() ? " and " : ", ") +
                     losses.conversations[i];
        items.push_back(names);
    }
    if (losses.peers) items.emplace_back("peers.msgpack");
    std::string text = losses.edited ? "Ctrl+S save, " : "";
    text += items.size() == 1 ? "Ctrl+Q again quits without it: "
                              : "Ctrl+Q again quits without them: ";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ", ") + items[i];
    return text;
}

class Quit_Held_Losses : public Quit_Held_Widths, public ::testing::WithParamInterface<Losses> {};

TEST_P(Quit_Held_Losses, AWiderLineNamesAtLeastAsMuchAndEveryKindWhereAFormFits) {
    const Losses& losses = GetParam();
    ASSERT_NO_FATAL_FAILURE(hold(losses));
    const bool saves = !losses.conversations.empty() || losses.peers;
    const std::size_t all_by_name = losses.conversations.size() + (losses.peers ? 1 : 0);
    const int64_t list_width = text_width(named_list(losses));
    for (const std::string after : {"", "page /page/index.mu"}) {
        SCOPED_TRACE("said after: " + after);
        if (!after.empty()) set_status(*app, after, STATUS_MESSAGE_NS);
        // The held text is what comes before what was said after it.
        const std::string behind = after.empty() ? "" : "; " + after;
        std::vector<std::string> faults;
        std::size_t named_before = 0;
        bool fitted_before = false;
        for (int64_t width = 40; width <= 250; ++width) {
            const std::string status = status_for_bar(*app, width);
            const int64_t room = status_right_room(width, 0);
            if (!status.ends_with(behind)) {
                faults.push_back(std::to_string(width) + " lost what was said after: " + status);
                continue;
            }
            const std::string_view held =
                std::string_view(status).substr(0, status.size() - behind.size());
            const std::string_view drawn = text_truncate_to_width(held, room);
            const bool fits = text_width(held) <= room;
            const std::size_t named = named_by_name(losses, drawn);
            const auto fault = [&](const char* what) {
                faults.push_back(std::to_string(width) + " " + what + ": " + status);
            };
            // How to quit leads wherever a save fails, and shows at every width.
            if (saves ? !drawn.starts_with("Ctrl+S save, Ctrl+Q again quits") &&
                            !drawn.starts_with("Ctrl+Q again quits")
                      : drawn.find("Ctrl+Q again quits") == std::string_view::npos)
                fault("no keys first");
            // Once a form fits the line, one fits every wider line, naming
            // every kind of loss.
            if (fitted_before && !fits) fault("no form fits");
            if (fits && !every_kind_named(losses, held)) fault("a kind unnamed");
            if (named < named_before) fault("fewer named than narrower");
            if (list_width <= room && named < all_by_name) fault("names fit but are not named");
            named_before = named;
            fitted_before = fits;
        }
        EXPECT_TRUE(fitted_before);
        faults.resize(std::min<std::size_t>(faults.size(), 6));
        for (const std::string& fault : faults) ADD_FAILURE() << fault;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Quit_Held_Losses,
    ::testing::Values(
        Losses{.name = "one_conversation_and_the_peer_file",
               .conversations = {"node peer"},
               .peers = true},
        Losses{.name = "words_and_three_conversations",
               .unsent = true,
               .conversations = {"Alice", "Bob", "Carol"}},
        Losses{.name = "an_edit_and_a_long_cyrillic_name",
               .edited = true,
               .conversations = {"Очень-очень длинное имя собеседника по имени Чарли из соседней "
                                 "деревни"}},
        Losses{.name = "cjk_arabic_emoji_words_sending_and_the_peer_file",
               .unsent = true,
               .sending = true,
               .conversations = {"長い名前の友達のチャーリー",
                                 "صديقي العزيز من القرية المجاورة على ضفاف النهر",
                                 "🦊 Лиса 🌲 из леса за горами 🏔️"},
               .peers = true},
        Losses{.name = "two_hundred_cyrillic_names_and_the_peer_file",
               .edited = true,
               .conversations = many_cyrillic(200),
               .peers = true},
        Losses{.name = "words_alone", .unsent = true, .sending = true}),
    [](const ::testing::TestParamInfo<Losses>& info) { return std::string(info.param.name); });

// Room freed while the quit is held: the line says first that nothing is left
// to lose, whole wherever it fits, and then the saves' ends that came with it.
TEST_F(Quit_Held_Widths, TheWordsThatEndAHoldComeFirst) {
    ASSERT_NO_FATAL_FAILURE(
        hold(Losses{.name = "", .conversations = {"node peer"}, .peers = true}));
    std::filesystem::remove(root + "/data/conversations");
    std::filesystem::remove(root + "/data/peers.msgpack.tmp");
    app->session.conversation_trouble.failures = 20;
    app->session.peer_trouble.failures = 11;
    session_save_now(app->session, &app->directory, &app->conversations, &app->config);
    handle_session_events(*app);
    way_out_follow(*app);
    update_title_and_status(*app);
    EXPECT_EQ(app->status_text, std::string(NOTHING_LEFT) +
                                    "; conversations saved after 20 retries; peers saved after "
                                    "11 retries");
    std::vector<std::string> cut;
    for (int64_t width = 40; width <= 250; ++width) {
        const std::string row = buffer_row_text(draw_frame(width, 24), 23);
        if (row.find(NOTHING_LEFT) == std::string::npos)
            cut.push_back(std::to_string(width) + ": " + row);
    }
    EXPECT_TRUE(cut.empty()) << cut.size() << " widths, the first " << cut.front();
    EXPECT_TRUE(app_quit_allowed(*app));
}

} // namespace
