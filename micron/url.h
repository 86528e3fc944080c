// The URL rules of Micron links: node scheme, page paths, schemes.
#pragma once

#include "lxmf/hex.h"

#include <string>
#include <string_view>

constexpr std::string_view NOMAD_URL_SCHEME = "nomadnetwork://";
constexpr std::string_view PAGE_PREFIX = "/page/";
constexpr std::string_view FILE_PREFIX = "/file/";
constexpr std::string_view DEFAULT_PAGE_PATH = "/page/index.mu";
// Besides these, letters and digits.
constexpr std::string_view SAFE_PATH_PUNCTUATION = "-./_~";

// Trimmed, with "/" in front when missing; empty for a blank text.
std::string normalize_page_path(std::string_view text);
// Under "/page/" or "/file/", no "..", only letters, digits and "-./_~".
bool is_safe_page_path(std::string_view path);
// Why a path fails that rule, for the user; empty when it passes.
std::string_view page_path_problem(std::string_view path);
// Trimmed, every leading "nomadnetwork://" removed, trimmed again (a view).
std::string_view strip_nomad_scheme(std::string_view text);
// A scheme of letters (then also digits, "+", "-", ".") followed by "://".
bool has_url_scheme(std::string_view text);
// "javascript", "vbscript", "file" or "data" before the first ":", in any case.
bool is_blocked_scheme(std::string_view text);
// The text before the first ":" lower-cased; empty when there is none.
std::string url_scheme(std::string_view text);
// Exactly 32 hexadecimal digits of either case.
bool parse_node_hash(std::string_view text, Hash& out);
// The link target as stored in a span: trimmed of white space; a target
// without a scheme of its own, or with a blocked one, gets "nomadnetwork://".
std::string format_nomadnetwork_url(std::string_view text);
