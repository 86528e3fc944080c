// One hit of the search overlay.
#pragma once

#include <cstdint>
#include <string>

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
