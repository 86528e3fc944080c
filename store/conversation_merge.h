// Merging the messages of a conversation file into the conversation in memory:
// a second folder of the same peer at load, or what another process wrote to
// the file since this run last read or wrote it.
#pragma once

#include "store/conversations.h"

#include <cstddef>
#include <vector>

// Takes in the messages of `theirs` that the conversation lacks. Messages match
// by id; one without an id yet (an outgoing message before it was packed) by
// direction, title, content and time. For a message both hold the
// conversation's record stays, except that an incoming message read in the
// other process becomes read here too, one still without an id here takes the
// other's id, and an outgoing one takes the other's state when that is further
// on (sending, then failed, sent, delivered). When any is taken in, the
// messages are put in time order, those of one time as they were (held ones
// first), and one without a time stays after the message before it: two
// programs' messages interleave as they came. Whoever keeps a position finds
// its message again by its serial. Returns how many were taken in.
std::size_t conversation_merge_messages(Conversation& conversation,
                                        std::vector<Stored_Message>& theirs);
