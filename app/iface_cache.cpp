// The Interfaces tab's copy of the library's interface list: merged, never
// replaced, so an interface missing from a list or two keeps its card.
#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "app/ifaces_tab.h"
#include "app/views.h"

// An empty list returns false before the merge, so no interface's missed count rises and no card
// is dropped for it.
bool refresh_iface_cache(App& app) {
    std::array<Interface_Entry, IFACE_LIST_MAX> entries;
    const std::size_t count = session_list_ifaces(app.session, entries);
    if (count == 0) return false;
    return apply_iface_infos(app.iface_cache, std::span(entries).first(count));
}

bool apply_iface_infos(std::vector<Iface_View>& cache, std::span<const Interface_Entry> entries) {
    if (entries.empty()) return false;
    // The set holds views into the names in `entries`, which stay valid until the function
    // returns.
    std::set<std::string_view> seen;
    bool changed = false;
    for (const Interface_Entry& entry : entries) {
        seen.insert(entry.name);
        auto found = std::find_if(cache.begin(), cache.end(),
                                  [&](const Iface_View& view) { return view.name == entry.name; });
        if (found == cache.end()) {
            cache.push_back(Iface_View{entry, 0});
            changed = true;
            continue;
        }
        // Only the library part of the view is overwritten, and a listed interface's missed count
        // goes back to 0.
        Interface_Entry& known = *found;
        if (known != entry) changed = true;
        known = entry;
        found->missed = 0;
    }
    // Walking backwards lets an erase at i leave the entries still to be visited in place. An
    // interface absent from three lists in a row reaches IFACE_MISSED_DROP and is erased.
    for (std::size_t i = cache.size(); i-- > 0;) {
        if (seen.count(cache[i].name) != 0) continue;
        cache[i].missed += 1;
        if (cache[i].missed >= IFACE_MISSED_DROP) {
            cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        }
    }
    // The sort comes first in the condition, so it runs even when `changed` is already true.
    return sort_ifaces(cache) || changed;
}

// A plain exchange sort; each out-of-order pair found is swapped at once.
bool sort_ifaces(std::vector<Iface_View>& cache) {
    bool moved = false;
    for (std::size_t i = 0; i < cache.size(); ++i)
        for (std::size_t j = i + 1; j < cache.size(); ++j)
            if (cache[j].name < cache[i].name) {
                std::swap(cache[i], cache[j]);
                moved = true;
            }
    return moved;
}
