#include "store/conversation_merge.h"

#include "store/byte_array_hash.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace {

bool id_is_zero(const Digest& id) {
    return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

std::size_t content_hash(const Stored_Message& m) {
    std::size_t h = std::hash<std::string_view>()(m.title);
    h = h * 31 + std::hash<std::string_view>()(m.content);
    h = h * 31 + std::hash<uint64_t>()(std::bit_cast<uint64_t>(m.timestamp));
    return h * 31 + static_cast<std::size_t>(m.direction);
}

bool same_content(const Stored_Message& a, const Stored_Message& b) {
    return a.direction == b.direction && a.timestamp == b.timestamp && a.title == b.title &&
           a.content == b.content;
}

// Positions of a conversation's messages by id and by content.
struct Message_Index {
    std::unordered_map<Digest, std::size_t, Byte_Array_Hasher> by_id;
    std::unordered_multimap<std::size_t, std::size_t> by_content;

    void add(const std::vector<Stored_Message>& messages, std::size_t i) {
        if (!id_is_zero(messages[i].id)) by_id.emplace(messages[i].id, i);
        by_content.emplace(content_hash(messages[i]), i);
    }
    // The first held message of the same content that passes `accept`.
    template <typename Accept>
    Stored_Message* find_content(std::vector<Stored_Message>& messages, const Stored_Message& m,
                                 Accept accept) {
        auto [from, to] = by_content.equal_range(content_hash(m));
        Stored_Message* found = nullptr;
        std::size_t first = messages.size();
        for (auto it = from; it != to; ++it) {
            Stored_Message& held = messages[it->second];
            if (it->second < first && same_content(held, m) && accept(held)) {
                found = &held;
                first = it->second;
            }
        }
        return found;
    }
};

// The times messages are ordered by, in the order given: a message without a
// usable time (none known, or not a number) keeps to the one before it.
void add_order_times(std::vector<double>& times, const std::vector<Stored_Message>& messages) {
    double last = 0;
    for (const Stored_Message& m : messages) {
        if (std::isfinite(m.timestamp) && m.timestamp > 0) last = m.timestamp;
        times.push_back(last);
    }
}

// Puts the messages in the order of their times, keeping the order of those
// of one time (held ones before those just taken in); counts a reorder when
// any message moved.
void put_in_time_order(Conversation& c, const std::vector<double>& times) {
    if (std::is_sorted(times.begin(), times.end())) return;
    std::vector<std::size_t> order(times.size());
    for (std::size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    std::vector<Stored_Message> ordered;
    ordered.reserve(c.messages.size());
    for (std::size_t i : order) ordered.push_back(std::move(c.messages[i]));
    c.messages = std::move(ordered);
    c.reorders++;
}

// How far a message's send has come. Only the program that sends a message
// moves it on from sending, so a state further on is news from there and one
// before it is out of date; a success outranks a failure judged elsewhere.
int send_progress(Message_State state) {
    switch (state) {
    case Message_State::Sending: return 1;
    case Message_State::Failed: return 2;
    case Message_State::Sent: return 3;
    case Message_State::Delivered: return 4;
    default: return 0;
    }
}

} // namespace

std::size_t conversation_merge_messages(Conversation& c, std::vector<Stored_Message>& theirs) {
    if (c.messages.empty()) {
        std::size_t n = theirs.size();
        c.messages = std::move(theirs);
        for (Stored_Message& m : c.messages) m.serial = c.next_serial++;
        return n;
    }
    Message_Index index;
    for (std::size_t i = 0; i < c.messages.size(); i++) index.add(c.messages, i);

    std::vector<double> times, their_times;
    times.reserve(c.messages.size() + theirs.size());
    add_order_times(times, c.messages);
    add_order_times(their_times, theirs);
    std::size_t added = 0;
    for (std::size_t j = 0; j < theirs.size(); j++) {
        Stored_Message& m = theirs[j];
        Stored_Message* held = nullptr;
        if (!id_is_zero(m.id)) {
            auto it = index.by_id.find(m.id);
            if (it != index.by_id.end()) {
                held = &c.messages[it->second];
            } else if ((held = index.find_content(c.messages, m, [](const Stored_Message& h) {
                            return id_is_zero(h.id);
                        }))) {
                // Packed by the other process since we last read the file.
                held->id = m.id;
                index.by_id.emplace(m.id, static_cast<std::size_t>(held - c.messages.data()));
            }
        } else {
            held = index.find_content(c.messages, m, [](const Stored_Message&) { return true; });
        }
        if (held) {
            if (held->direction == Message_Direction::Incoming && m.state == Message_State::Read)
                held->state = Message_State::Read;
            if (held->direction == Message_Direction::Outgoing &&
                send_progress(m.state) > send_progress(held->state))
                held->state = m.state;
            continue;
        }
        m.serial = c.next_serial++;
        c.messages.push_back(std::move(m));
        times.push_back(their_times[j]);
        index.add(c.messages, c.messages.size() - 1);
        added++;
    }
    if (added > 0) put_in_time_order(c, times);
    return added;
}
