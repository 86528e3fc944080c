// An offline App with conversations made up by the test.
#pragma once

#include <string>
#include <vector>

#include "app/messaging.h"
#include "app/views.h"
#include "app_fixture.h"

// Builds conversations straight into the offline App's store, then reads back the conversation
// list's row order, selection and status line. A single byte names a peer or message id, since
// each is that byte repeated. `rows`, `select` and `selected_name` read `conv_rows`, which
// `filter` rebuilds through refresh_conv_list; `add` makes no such call itself.
class Messaging_Test : public App_Test {
protected:
    static Hash peer(uint8_t b) {
        Hash h;
        h.fill(b);
        return h;
    }
    static Digest id(uint8_t b) {
        Digest d;
        d.fill(b);
        return d;
    }
    static Stored_Message message(double t,
                                  Message_Direction direction = Message_Direction::Incoming,
                                  std::string content = "text") {
        Stored_Message m;
        m.timestamp = t;
        m.direction = direction;
        m.content = std::move(content);
        return m;
    }
    // A conversation with peer hash `b`, its stored name, and one message per time
    // (ids b*16 + position + 1); `unread` of them count as unread.
    Conversation& add(uint8_t b, const std::string& name, std::vector<double> times = {},
                      int64_t unread = 0) {
        Conversation& c = conversations_get_or_create(app->conversations, peer(b), name);
        for (double t : times) {
            Stored_Message m = message(t);
            // Numbering counts the messages already there, so a second `add` on one peer continues
            // it: b=2 with one stored message gives 2*16+1+1 = 34. The sum is cut to a byte, so
            // b=16 with none gives 257, stored as 1.
            m.id = id(static_cast<uint8_t>(b * 16 + c.messages.size() + 1));
            c.messages.push_back(m);
        }
        // Replaces the unread count rather than adding to it.
        c.unread = unread;
        return c;
    }
    // The stored names of the listed conversations, in row order.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int64_t index : app->conv_rows)
            out.push_back(app->conversations.items[static_cast<std::size_t>(index)].name);
        return out;
    }
    std::string selected_name() const {
        const int64_t i = selected_conversation_index(*app);
        return i < 0 ? "" : app->conversations.items[static_cast<std::size_t>(i)].name;
    }
    void select(const std::string& name) {
        // With no matching row the selection stays as it was; with rows of the same name the last
        // one is selected.
        for (std::size_t r = 0; r < app->conv_rows.size(); ++r)
            if (app->conversations.items[static_cast<std::size_t>(app->conv_rows[r])].name == name)
                app->conv_list.selected = static_cast<int64_t>(r);
    }
    void filter(const std::string& text) {
        app->conv_filter_input.text = text;
        app->conv_filter_input.cursor = static_cast<int64_t>(text.size());
        refresh_conv_list(*app);
    }
    std::string status() const { return std::string(app->status_text); }
};
