/*
 * Turns a message's Unix time into a short age text: "just now", minutes, hours, "yesterday",
 * days, weeks, or past 30 days a UTC date as year-month-day, with an empty text for a time that is
 * not usable.
 */
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/messaging.h"
#include "lxmf/wall_clock.h"

namespace {

// 10000-01-01T00:00:00Z: past it gmtime's year no longer has four digits.
constexpr double LAST_USABLE_TIME = 253402300800.0;

// The cast truncates toward zero, so an age of 7199 seconds with unit 3600 reads "1h ago".
std::string count_ago(double age, double unit, const char* suffix) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld%s ago", static_cast<long long>(age / unit), suffix);
    return text;
}

} // namespace

bool message_time_usable(double t) {
    return std::isfinite(t) && t > 0 && t < LAST_USABLE_TIME;
}

std::string relative_time_ago_at(double t, double now) {
    if (!message_time_usable(t)) return "";
    const double age = now - t;
    if (!std::isfinite(age)) return "";
    // A time in the future gives a negative age and so also reads "just now".
    if (age < 60) return "just now";
    if (age < 3600) return count_ago(age, 60, "m");
    if (age < 86400) return count_ago(age, 3600, "h");
    if (age < 172800) return "yesterday";
    if (age < 604800) return count_ago(age, 86400, "d");
    if (age < 2592000) return count_ago(age, 604800, "w");
    // The date comes from the time itself, not its age, so it stays fixed as `now` moves on.
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm date{};
    if (gmtime_r(&seconds, &date) == nullptr) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.tm_year + 1900, date.tm_mon + 1,
                  date.tm_mday);
    return text;
}

std::string relative_time_ago(double t) {
    return relative_time_ago_at(t, wall_clock_seconds());
}
