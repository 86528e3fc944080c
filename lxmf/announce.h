// App data of lxmf.delivery announces: display name and stamp cost.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// [name as bin or nil, cost as integer or nil].
std::vector<uint8_t> announce_app_data(std::string_view display_name,
                                       std::optional<int64_t> stamp_cost);
// The announced name as raw bytes, unchecked: whoever shows it filters it first.
bool parse_announce_display_name(std::span<const uint8_t> app_data, std::string& out_name);
bool parse_announce_stamp_cost(std::span<const uint8_t> app_data, int64_t& out_cost);
