// One hit of the search overlay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lxmf/hex.h"

enum class Search_Result_Kind : int64_t { Conversation = 0, Peer = 1, Page = 2, File = 3 };

struct Search_Result {
    Search_Result_Kind kind = Search_Result_Kind::Conversation;
    // The conversation's or the peer's hash; zero for files.
    Hash peer_hash{};
    // Page, File: the file on disk, and "/page/" or "/file/" with its name.
    std::string path;
    std::string url;
};

// The messages of one conversation lower-cased into one text, each title and
// content ended by a NUL, kept between searches and made again when the
// conversation's messages change: a search then reads each conversation as
// one block instead of every message on its own.
struct Search_Conv_Text {
    Hash peer{};
    std::size_t count = 0;
    double last_time = 0;
    std::size_t last_size = 0;
    std::string folded;
    // Where each message's part of `folded` ends.
    std::vector<std::size_t> ends;
};
