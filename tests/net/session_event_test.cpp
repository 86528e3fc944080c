/*
 * Tests the session's event queue and status text without any network. Each push appends to a ring
 * that holds 32 events, drops the oldest when full, and sets status_text from the event's text or,
 * when that is empty, from the kind's name. Draining copies events oldest first into the caller's
 * span, up to its size, and empties those slots. A separate status line prefers a finished page
 * job's text over the plain status.
 */
#include <gtest/gtest.h>

#include <vector>

#include "net/session.h"

namespace {

TEST(SessionEvents, FullRingDropsTheOldestAndEveryPushSetsTheStatus) {
    Session s;
    // 33 pushes into 32 slots: e0 is lost, and the status holds the last text, "e32".
    for (int i = 0; i < 33; ++i) session_event_push(s, Event_Error, "e" + std::to_string(i));
    EXPECT_EQ(s.event_count, 32);
    EXPECT_EQ(s.status_text, "e32");
    std::vector<Session_Event> out(40);
    ASSERT_EQ(session_events_drain(s, out), 32u);
    EXPECT_EQ(out[0].text, "e1");
    EXPECT_EQ(out[31].text, "e32");
    EXPECT_EQ(s.event_count, 0);
}

TEST(SessionEvents, EmptyTextGivesTheKindNameToTheStatusOnly) {
    Session s;
    session_event_push(s, Event_Sent, "");
    EXPECT_EQ(s.status_text, "sent");
    session_set_status_text(s, "busy");
    // Kind 0's name is empty, so an empty text clears the earlier "busy".
    session_event_push(s, 0, "");
    EXPECT_EQ(s.status_text, "");
    std::vector<Session_Event> out(2);
    ASSERT_EQ(session_events_drain(s, out), 2u);
    EXPECT_EQ(out[0].kind, Event_Sent);
    // The event itself has no detail: readers fall back on their own word.
    EXPECT_EQ(out[0].text, "");
    EXPECT_EQ(out[1].text, "");
}

TEST(SessionEvents, KindNames) {
    const char* names[] = {"",     "online",      "offline", "announced",   "message received",
                           "sent", "send failed", "page ok", "page failed", "error",
                           "saved"};
    // Kinds 0 to 10 have names; anything outside that range, negative included, gives "".
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(session_event_kind_name(k), names[k]) << k;
    EXPECT_EQ(session_event_kind_name(11), "");
    EXPECT_EQ(session_event_kind_name(-1), "");
}

TEST(SessionEvents, DrainInPartsAndAcrossTheEndOfTheRing) {
    Session s;
    for (int i = 0; i < 25; ++i) session_event_push(s, Event_Error, std::to_string(i));
    std::vector<Session_Event> out(10);
    // An empty span drains nothing and leaves all 25 events queued.
    EXPECT_EQ(session_events_drain(s, std::span<Session_Event>()), 0u);
    EXPECT_EQ(s.event_count, 25);
    ASSERT_EQ(session_events_drain(s, out), 10u);
    EXPECT_EQ(out[9].text, "9");
    ASSERT_EQ(session_events_drain(s, out), 10u);
    EXPECT_EQ(out[0].text, "10");

    Session w;
    // Starting the head at 30 makes five pushes wrap around the end. After draining, the head has
    // moved 30 + 5 = 35, which is 3 modulo 32, and drained slots such as 30 are emptied.
    w.event_head = 30;
    for (int i = 0; i < 5; ++i) session_event_push(w, Event_Error, std::to_string(i));
    std::vector<Session_Event> all(5);
    ASSERT_EQ(session_events_drain(w, all), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(all[i].text, std::to_string(i));
    EXPECT_EQ(w.event_head, 3);
    EXPECT_TRUE(w.events[30].text.empty());
}

TEST(SessionEvents, StatusLinePrefersTheFinishedPageJobText) {
    Session s;
    session_set_status_text(s, "online");
    EXPECT_EQ(session_status_line(s), "online");
    // The page job's text wins only while done is set; resetting the job brings the plain status
    // back.
    s.page_job.done = true;
    s.page_job.status_text = "page /page/index.mu";
    EXPECT_EQ(session_status_line(s), "page /page/index.mu");
    s.page_job = Page_Job{};
    EXPECT_EQ(session_status_line(s), "online");
}

} // namespace
