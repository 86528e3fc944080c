/*
 * Writes the listener's summary: a counts line by peer kind, plus other announces and announces
 * sent, then one aligned line per directory entry, in directory order, up to SUMMARY_MAX_ENTRIES.
 * Each line goes out as soon as it is built.
 */
#include "cmd/qel-listen/summary.h"

#include <string_view>

#include "cli/output.h"
#include "net/session.h"
#include "store/display_label.h"
#include "store/peer_directory.h"

namespace {

constexpr std::size_t NAME_COLUMN_RUNES = 24;

// Any kind other than Node or Propagation is labelled lxmf.
std::string_view kind_label(Peer_Kind kind) {
    switch (kind) {
    case Peer_Kind::Node: return "node";
    case Peer_Kind::Propagation: return "pn";
    default: return "lxmf";
    }
}

// Code points of a UTF-8 text: every byte that does not continue a sequence.
std::size_t rune_count(std::string_view text) {
    std::size_t runes = 0;
    for (char c : text) {
        // Example: "é" is 0xC3 0xA9; 0xA9 masks to 0x80, so only 0xC3 counts and the pair is one
        // rune.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) runes++;
    }
    return runes;
}

// "  [kind] name hash cost=N hops=N\n"
std::string summary_entry_line(const Peer_Entry& entry) {
    // The directory cleans names when it stores them; cleaning again here
    // keeps the terminal safe whatever filled the entry.
    std::string name = sanitize_display_label(entry.name);
    // An empty name becomes "-" so the name column is never blank.
    if (name.empty()) name.push_back('-');
    const std::size_t runes = rune_count(name);
    // Pads by code points, not bytes, so hashes line up. A 5-rune name gets 19 spaces; a name of
    // 24 or more runes is kept whole and pushes its hash right.
    if (runes < NAME_COLUMN_RUNES) name.append(NAME_COLUMN_RUNES - runes, ' ');

    std::string line = "  [";
    line += kind_label(entry.kind);
    line += "] ";
    line += name;
    line += ' ';
    line += hash_hex(entry.hash);
    line += " cost=";
    // A peer with no announced cost shows "-".
    line += entry.stamp_cost ? std::to_string(*entry.stamp_cost) : "-";
    line += " hops=";
    line += std::to_string(entry.hops);
    line += '\n';
    return line;
}

} // namespace

void print_summary(const Directory& directory, const Session& session) {
    write_stdout("heard lxmf=" + std::to_string(directory_count_kind(directory, Peer_Kind::Lxmf)) +
                 " nodes=" + std::to_string(directory_count_kind(directory, Peer_Kind::Node)) +
                 " pn=" + std::to_string(directory_count_kind(directory, Peer_Kind::Propagation)) +
                 " other=" + std::to_string(directory.other_count) +
                 " announces_sent=" + std::to_string(session.announces_sent) + "\n");
    std::size_t shown = 0;
    for (const Peer_Entry& entry : directory.entries) {
        // Stops after 12 lines; the counts line above is not limited by this cap.
        if (shown == SUMMARY_MAX_ENTRIES) break;
        write_stdout(summary_entry_line(entry));
        shown++;
    }
}
