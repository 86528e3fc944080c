// A save that keeps failing (a full disk) is said when it begins and when it
// ends, with the count of tries, not at every try: a long outage must not fill
// a log with one line repeated. Between the two the status text keeps saying it,
// and a screen shows what stands unsaved (session_save_troubles).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Config;
struct Conversations;
struct Directory;
struct Session;

struct Save_Trouble {
    // Failed tries since the last one that wrote; 0 while saves succeed.
    int64_t failures = 0;
    // What the latest failed try said; empty while saves succeed.
    std::string text;
};

// `count` more tries failed, as `text` says.
void save_trouble_failed(Session& session, Save_Trouble& trouble, std::string_view text,
                         int64_t count = 1);
// A try wrote what the failed ones could not: "<what> saved after N retries".
void save_trouble_ended(Session& session, Save_Trouble& trouble, std::string_view what);
// What stands unsaved now, conversations first: the latest failure of each
// save still failing, at most two; none when every save wrote.
struct Save_Troubles {
    std::array<std::string_view, 2> texts;
    std::size_t count = 0;
};
Save_Troubles session_save_troubles(const Session& session);
// The save has failed and not written since.
bool save_trouble_standing(const Save_Trouble& trouble);
// Makes now, not at their timers, every save a program makes as it ends (the
// conversations not yet written, the peer file when it holds anything new),
// each outcome said as on its timer: what cannot be written is known while
// the user may still keep it, and room freed since is used.
void session_save_now(Session& session, Directory* directory, Conversations* conversations,
                      const Config* config);
