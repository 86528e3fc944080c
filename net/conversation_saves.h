// Writing the conversations that received messages: once per poll pass for
// all the messages that pass took in, so a burst costs one rewrite of the file
// rather than one per message. A save that fails is reported, the messages
// stay in memory, and it is tried again with the next message and on a timer.
#pragma once

#include <cstdint>
#include <string>

struct Config;
struct Conversation;
struct Conversations;
struct Directory;
struct Session;

constexpr int64_t SAVE_RETRY_NS = 5'000'000'000;

// Run by session_poll after each drain. Without a configuration nothing is saved.
void session_save_conversations(Session& session, const Directory* directory,
                                Conversations* conversations, const Config* config);
