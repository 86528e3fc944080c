// The page and file fetch job: the session's one slot through which NomadNet
// pages ("/page/...") and files ("/file/...") are fetched from a node.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lxmf/hex.h"
#include "rns/event.h"
#include "rns/util.h"

struct Session;

constexpr int64_t PAGE_FETCH_TIMEOUT_NS = 90'000'000'000;
constexpr int64_t PAGE_PATH_STEP_NS = 45'000'000'000;
constexpr int64_t PAGE_LINK_STEP_NS = 30'000'000'000;
constexpr int64_t PAGE_PATH_REQUEST_SPACING_NS = 3'000'000'000;
constexpr std::size_t PAGE_MAX_BYTES = 256 * 1024;
constexpr std::size_t FILE_MAX_BYTES = 16 * 1024 * 1024;

enum class Page_Job_State : int64_t {
    Idle = 0,
    Finding_Path = 1,
    Opening_Link = 2,
    Awaiting_Link = 3,
    Requesting = 4,
    Awaiting_Response = 5,
};

struct Page_Job {
    bool active = false;
    bool done = false;
    bool ok = false;
    bool file = false;
    bool truncated = false; // the answer was cut at its limit
    Page_Job_State state = Page_Job_State::Idle;
    // The node; the program above reads it to know whom the job is for.
    Hash destination{};
    std::string path;
    std::string download_name;
    std::vector<uint8_t> request_data;
    Rns_Link* link = nullptr;
    Rns_Id link_id{};
    bool link_id_known = false;
    Rns_Id request_id{};
    bool request_id_known = false;
    int64_t overall_deadline = 0;
    int64_t step_deadline = 0;
    int64_t next_path_request = 0;
    bool path_refreshed = false;
    bool link_retried = false;
    bool identify = false;
    int64_t started = 0;
    int64_t received = 0;
    int64_t total = 0;
    std::vector<uint8_t> response_data;
    std::string status_text;
};

// What a finished job hands over, once.
struct Page_Result {
    std::vector<uint8_t> data; // empty after a failure
    std::string path;
    Hash destination{};
    bool ok = false;
    bool taken = false;
    bool file = false;
    bool truncated = false;
};

// Starts a fetch, replacing one in progress. The request data (link
// variables and form fields) is copied and may be empty. Refusals push an
// event ("offline" as Error, "bad path" as Page_Failed) and return false.
bool session_page_begin(Session& session, const Hash& destination, std::string_view path,
                        bool identify, std::span<const uint8_t> request_data);
bool session_page_busy(const Session& session);
// Closes the link and forgets the job and its result; pushes nothing.
void session_page_cancel(Session& session);
// Hands a finished job's result over (and pushes Page_Ok or Page_Failed
// with its status text); returns the file flag. On a job that is not done
// the result is all empty and not taken.
bool session_page_take(Session& session, Page_Result& result);

// Whether a request path may be sent: "/page/" or "/file/" followed by
// letters, digits and "-._~/", with no "..".
bool page_request_path(std::string_view path);
// The name a "/file/" download is saved under: a view into the path, or
// "download.bin" when the path names nothing safe.
std::string_view page_download_name(std::string_view path);
// The one-line progress of a file fetch (the status text for a page).
std::string session_file_progress_line(const Session& session);

bool page_handle_event(Session& session, const Rns_Event& event);
void page_tick(Session& session);
void page_fail(Session& session, std::string_view text);
void page_set_status(Session& session, std::string_view text);

// Helpers the three jobs share.
bool bytes_equal(std::span<const uint8_t> a, std::span<const uint8_t> b);
// A reason text from the network library, cleaned for the screen and logs.
std::string job_reason_text(const Rns_Event& event);
