// Serves the node's own pages and files, from the "pages" and "files"
// folders of the data directory, to NomadNet requests on the node
// destination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/private_files.h"
#include "rns/destination.h"
#include "rns/event.h"
#include "rns/node.h"

struct Config;

struct Served_Item {
    std::string request_path;
    std::string file_path;
    int64_t size = 0;
    int64_t served_count = 0;
};

// A name in a served folder that is not served, and why; named at the
// listener's start so that nothing put there is passed over in silence.
struct Unserved_Item {
    std::string folder; // "pages" or "files"
    std::string name;   // as on disk: clean it before showing it
    int64_t size = -1;  // bytes, or -1 when not a file
    std::string_view reason;
};

struct Page_Server {
    bool enabled = false;
    Rns_Node* node = nullptr;
    Rns_Destination* node_destination = nullptr;
    std::string pages_directory;
    std::string files_directory;
    int64_t total_served = 0;
    std::vector<Served_Item> items;
    // What the last scan passed over, besides the program's own working files.
    std::vector<Unserved_Item> unserved;
    // Never offered or served, whatever name or link leads to them.
    Private_Files private_files;
};

// Largest file the server answers with.
constexpr int64_t SERVED_FILE_MAX_BYTES = 16 * 1024 * 1024;

extern const std::string_view DEFAULT_INDEX_PAGE;
extern const std::string_view PAGE_NOT_FOUND;
extern const std::string_view FILE_NOT_FOUND;

bool page_server_init(Page_Server& server, Rns_Node* node, Rns_Destination* node_destination,
                      const Config& config, bool serve);
void page_server_destroy(Page_Server& server);
int64_t page_server_rescan(Page_Server& server);
bool page_server_remove(Page_Server& server, int64_t index);
// Answers one Request event; true when an answer was sent.
bool page_server_serve(Page_Server& server, Rns_Node* node, const Rns_Event& event);
void page_server_clear_items(Page_Server& server);
int64_t page_server_register_dir(Page_Server& server, Rns_Destination* destination,
                                 const std::string& directory, std::string_view prefix);

// A top-level name of the served folders that may be served: letters,
// digits, '-', '.', '_', '~', no "..", and none of the page cache's working
// files ("cache.index", "cache_*") nor temporary files ("*.tmp").
bool served_name_is_safe(std::string_view name);
// Why a name fails that rule, or empty when it passes.
std::string_view served_name_problem(std::string_view name);
// The file that a request path names inside the directory, if any.
std::optional<std::string> served_file_path(const std::string& directory, std::string_view prefix,
                                            std::string_view request_path);
void page_server_count(Page_Server& server, std::string_view request_path);
// The whole content of a regular file, opened without following a symbolic
// link, when it holds at most SERVED_FILE_MAX_BYTES and is none of `refused`.
std::optional<std::vector<uint8_t>> served_file_read(const std::string& path,
                                                     std::span<const File_Id> refused = {});
