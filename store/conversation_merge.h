// Merging the messages of a conversation file into the conversation in memory:
// a second folder of the same peer at load, or what another process wrote to
// the file since this run last read or wrote it.
#pragma once

#include "store/conversations.h"

#include <cstddef>
#include <vector>

// Appends the messages of `theirs` that the conversation lacks. Messages match
// by id; one without an id yet (an outgoing message before it was packed) by
// direction, title, content and time. For a message both hold the
// conversation's record stays, except that an incoming message read in the
// other process becomes read here too, and one still without an id here takes
// the other's id and state (its send ended there). Messages already held never
// move: the send job refers to its message by position. Returns how many were
// appended.
std::size_t conversation_merge_messages(Conversation& conversation,
                                        std::vector<Stored_Message>& theirs);
