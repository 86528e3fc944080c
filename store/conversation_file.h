// Conversation files: conversations/<32 hex>/messages.msgpack, one per peer.
#pragma once

#include "store/conversations.h"
#include "store/send_claim.h"

#include <span>
#include <string_view>
#include <vector>

constexpr int64_t CONVERSATION_FORMAT_VERSION = 3;

// Reads every conversation folder into the collection. False only when the
// conversations directory exists but cannot be listed. Wherever a file is read
// (here, on a change, before a save), a message marked sending that no running
// program is sending becomes failed, and its conversation unsaved.
bool conversations_load(Conversations& conversations, const Config& config);
// Decodes one file (any accepted form) and merges it into the peer's conversation;
// false, with nothing changed, when the file is refused.
bool conversations_decode_file(Conversations& conversations, const Hash& peer,
                               std::span<const uint8_t> bytes);
bool conversations_save_peer(Conversations& conversations, const Config& config, const Hash& peer);
// Claims the peer's conversation for a send about to start (by a file in
// <data dir>/sending): a message of it read as sending elsewhere is then left
// to this send. False, errno saying why, when no claim could be taken.
bool conversation_send_claim(Send_Claim& claim, const Config& config, const Hash& peer);
// Saves every conversation, going on after a failure; true only when all succeeded.
bool conversations_save_all(Conversations& conversations, const Config& config);
// The same for the conversations changed since their file was last written.
bool conversations_save_unsaved(Conversations& conversations, const Config& config);
// The version-3 encoding.
std::vector<uint8_t> conversation_encode(const Conversation& conversation);
// Exactly 32 hex digits of either case.
bool decode_peer_hex(std::string_view text, Hash& out);
// The peers with a conversation folder under the root, whichever program made
// it, sorted and each once; none when the root cannot be listed. Only names
// are read, so a look costs one listing of the directory. `as_named_here`:
// only folders named as this program names them (lower-case hex).
std::vector<Hash> conversation_peers_in(const std::string& conversations_root,
                                        bool as_named_here = false);

// <data dir>/conversations/<32 lower-case hex>/messages.msgpack.
std::string conversation_file_path(const Config& config, const Hash& peer);
// The same under `conversations_dir` of the configuration, taken once by
// whoever names the files of many peers.
std::string conversation_file_path_in(std::string_view conversations_root, const Hash& peer);

enum class File_Take {
    Unchanged, // as this run last read or wrote it, or none there
    Taken,     // merged in, as a save merges; a new peer's conversation is made
    Refused,   // unreadable, or readable only in part: left to the next save
};
// Takes in what another process wrote to the peer's file since this run last
// read or wrote it. Writes nothing.
File_Take conversations_take_peer_file(Conversations& conversations, const Config& config,
                                       const Hash& peer);
