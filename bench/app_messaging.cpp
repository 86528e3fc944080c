// Messaging at scale: the conversation list rebuilt from 2,000 conversations
// (with a full hot directory to name them), and the Conversations tab drawn
// on a conversation of 10,000 messages, scrolled to its end, at 200 x 60,
// and on a message of 4 MiB of zero-width marks or of lines shown at its end,
// or at the end of the pane above the newest.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/app.h"
#include "app/messaging.h"
#include "app/views.h"
#include "lxmf/wall_clock.h"
#include "ui/theme.h"
#include "offline_app.h"

namespace {

Hash hash_of(uint32_t n, uint8_t salt) {
    Hash h{};
    h[0] = salt;
    for (int i = 0; i < 4; ++i)
        h[static_cast<std::size_t>(1 + i)] = static_cast<uint8_t>(n >> (8 * i));
    return h;
}

struct Bench_Messaging {
    Offline_App offline;
    App* app = offline.app.get();

    Bench_Messaging(int conversations, int messages_each) {
        const double now = wall_clock_seconds();
        for (uint32_t i = 0; i < 256; ++i)
            directory_upsert(app->directory, hash_of(i, 1), hash_of(i, 2), Peer_Kind::Lxmf,
                             "peer " + std::to_string(i), std::nullopt, 2);
        for (int c = 0; c < conversations; ++c) {
            Conversation& conv = conversations_get_or_create(
                app->conversations, hash_of(static_cast<uint32_t>(c), 1), "stored name");
            conv.unread = c % 3;
            for (int m = 0; m < messages_each; ++m) {
                Stored_Message msg;
                msg.timestamp = now - (c * 7 + m) % 5000000;
                msg.direction = m % 2 ? Message_Direction::Outgoing : Message_Direction::Incoming;
                msg.state = Message_State::Delivered;
                msg.content = "message number " + std::to_string(m) + " with a little text";
                conv.messages.push_back(std::move(msg));
            }
        }
        app->list_rect = Rect{1, 2, 48, 56};
        app->detail_rect = Rect{49, 2, 150, 56};
    }
};

void BM_RefreshConvList2000(benchmark::State& state) {
    Bench_Messaging b(2000, 1);
    for (auto _ : state) {
        refresh_conv_list(*b.app);
        benchmark::DoNotOptimize(b.app->conv_list.items.data());
    }
}
BENCHMARK(BM_RefreshConvList2000)->Unit(benchmark::kMillisecond);

void BM_DrawConversation10000(benchmark::State& state) {
    Bench_Messaging b(1, 10000);
    // One message of 1 MiB and one of 10,000 lines among them, in view.
    auto& messages = b.app->conversations.items[0].messages;
    messages[9990].content = std::string(1 << 20, 'x');
    std::string lines;
    for (int i = 0; i < 10000; ++i) lines += "line\n";
    messages[9995].content = lines;
    refresh_conv_list(*b.app);
    conv_scroll_to_latest(*b.app);
    Cell_Buffer buffer = buffer_create(200, 60);
    for (auto _ : state) {
        draw_conversations(*b.app, buffer, Rect{0, 1, 200, 58});
        benchmark::DoNotOptimize(buffer.cells.data());
    }
    buffer_destroy(buffer);
}
BENCHMARK(BM_DrawConversation10000)->Unit(benchmark::kMillisecond);

// The newest of ten messages (or the one `back` before it) holds `content`,
// shown at the end and drawn with the scroll checked, as each frame does.
void draw_newest_message(benchmark::State& state, std::string content, std::size_t back = 0) {
    Bench_Messaging b(1, 10);
    auto& messages = b.app->conversations.items[0].messages;
    messages[messages.size() - 1 - back].content = std::move(content);
    refresh_conv_list(*b.app);
    conv_scroll_to_latest(*b.app);
    Cell_Buffer buffer = buffer_create(200, 60);
    for (auto _ : state) {
        conv_clamp_message_scroll(*b.app);
        draw_conversations(*b.app, buffer, Rect{0, 1, 200, 58});
        benchmark::DoNotOptimize(buffer.cells.data());
    }
    buffer_destroy(buffer);
}

// A peer's message of 4 MiB of marks that take no column.
void BM_DrawMessageOfZeroWidthMarks(benchmark::State& state) {
    std::string marks;
    while (marks.size() < (4u << 20)) marks += "\xcc\x81"; // U+0301
    draw_newest_message(state, "a" + marks + " the end");
}
BENCHMARK(BM_DrawMessageOfZeroWidthMarks)->Unit(benchmark::kMillisecond);

// A message of 4 MiB of text lines.
void BM_DrawEndOfAFourMebibyteMessage(benchmark::State& state) {
    std::string text;
    while (text.size() < (4u << 20)) text += "a line of a long message, sent in one piece\n";
    draw_newest_message(state, text);
}
BENCHMARK(BM_DrawEndOfAFourMebibyteMessage)->Unit(benchmark::kMillisecond);

// The newest message under the end of one of 4 MiB of text lines.
void BM_DrawNewestUnderAFourMebibyteMessage(benchmark::State& state) {
    std::string text;
    while (text.size() < (4u << 20)) text += "a line of a long message, sent in one piece\n";
    draw_newest_message(state, text, 1);
}
BENCHMARK(BM_DrawNewestUnderAFourMebibyteMessage)->Unit(benchmark::kMillisecond);

} // namespace
