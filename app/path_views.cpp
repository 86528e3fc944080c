// The Interfaces tab's copy of the library's path table, and its line texts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/epoch_time.h"
#include "app/ifaces_tab.h"
#include "app/pad_text.h"
#include "app/views.h"
#include "lxmf/wall_clock.h"

bool refresh_path_cache(App& app) {
    // The buffer holds PATH_VIEW_CAP entries and session_list_paths reports how many it filled.
    std::vector<Path_Table_Entry> entries(PATH_VIEW_CAP);
    std::size_t count = 0;
    // On failure the views are emptied. The return value is true only when a table or rows were
    // shown before, so the caller redraws only when something actually disappears.
    if (!session_list_paths(app.session, entries, count)) {
        const bool result = app.path_table_ok || !app.path_views.empty();
        clear_path_views(app);
        app.path_table_ok = false;
        return result;
    }
    app.path_table_ok = true;
    clear_path_views(app);
    // The count is clamped to the buffer size in case the session reports more entries than fit.
    entries.resize(std::min(count, entries.size()));
    app.path_views = std::move(entries);
    return true;
}

void clear_path_views(App& app) {
    app.path_views.clear();
}

std::string path_expiry_label(double expiry) {
    return path_expiry_label_at(expiry, wall_clock_seconds());
}

std::string path_expiry_label_at(double expiry, double now) {
    // No expiry, or one that cannot be a time: the column is left out.
    if (!epoch_seconds_usable(expiry) || !std::isfinite(now)) return "";
    // Held inside the 64-bit range for the conversions below.
    const double remaining = std::min(expiry - now, 9.0e18);
    if (remaining <= 0) return "expired";
    char text[48];
    // Below 90 s the text is in seconds, below 5400 s in whole minutes, and above that in whole
    // hours. So 45 gives "exp 45s", 90 gives "exp 1m" and 5400 gives "exp 1h".
    if (remaining < 90)
        std::snprintf(text, sizeof text, "exp %llds", static_cast<long long>(remaining));
    else if (remaining < 5400)
        std::snprintf(text, sizeof text, "exp %lldm", static_cast<long long>(remaining / 60));
    else
        std::snprintf(text, sizeof text, "exp %lldh", static_cast<long long>(remaining / 3600));
    return text;
}

std::string path_table_line(const Path_Table_Entry& entry) {
    const std::string destination = hash_hex(entry.destination);
    // The next hop shows its first 16 hex digits, or "-" when there is none.
    const std::string via = entry.has_next_hop ? hash_hex(entry.next_hop).substr(0, 16) : "-";
    const std::string_view iface = entry.interface.empty() ? std::string_view("-") : entry.interface;
    const std::string age = age_or_dash(entry.learned);
    const std::string expiry = path_expiry_label(entry.expires);
    // Fixed column widths keep rows aligned: destination 32, via 16, hops 2, interface 10.
    std::string line = pad_columns(destination, 32) + " " + pad_columns(via, 16) + " " +
                       pad_columns(std::to_string(entry.hops), 2) + " " + pad_columns(iface, 10) + " ";
    // Age is padded to 8 only when an expiry follows it, so a row without expiry has no trailing
    // blanks.
    if (expiry.empty()) return line + age;
    return line + pad_columns(age, 8) + " " + expiry;
}
