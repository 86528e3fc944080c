// Reads the bus interfaces from the configuration file.
#include "internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Strips spaces and tabs from both ends, and also a carriage return from the back, so a file with
// CRLF line ends reads like one with LF ends. Example: " on\t\r" becomes "on".
static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Lowercases ASCII letters only, so "YES", "True" and "On" count as true. Anything else, such as
// "2", "no" or an empty value, is false.
static bool truthy(std::string_view v) {
    std::string lower;
    for (char c : v) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return lower == "yes" || lower == "true" || lower == "1" || lower == "on";
}

// A value as the format writes it: the text inside quotes, else everything before a '#'.
static std::string_view config_value(std::string_view v) {
    v = trim(v);
    // A quoted value needs a closing quote of the same kind as the opening one. An unclosed quote
    // falls through and the value is read as bare text. Example: "\"a # b\"" keeps the '#', while
    // "a # b" yields "a".
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) {
        auto close = v.find(v.front(), 1);
        // close - 1 is the length between the quotes, so "\"\"" gives an empty value.
        if (close != std::string_view::npos) return v.substr(1, close - 1);
    }
    // With no '#', find returns npos and substr(0, npos) keeps the whole value.
    return trim(v.substr(0, v.find('#')));
}

// A section line "[name]" or "[[name]]", maybe followed by a comment: its depth and name,
// or depth 0 when the line is no section line.
static int section_header(std::string_view line, std::string_view& name) {
    if (line.empty() || line.front() != '[') return 0;
    // Looks for the ']' that ends the header. A ']' followed by another ']' is passed over, and
    // what follows the header must be empty or a comment. Example: for "[[a]] # c" the match is at
    // index 4, and the rest is "# c".
    for (std::size_t i = 0; i < line.size(); i++) {
        if (line[i] != ']' || (i + 1 < line.size() && line[i + 1] == ']')) continue;
        std::string_view rest = trim(line.substr(i + 1));
        if (!rest.empty() && rest.front() != '#') continue;
        std::string_view head = line.substr(0, i + 1);
        int open = 0, close = 0;
        while (!head.empty() && head.front() == '[') head.remove_prefix(1), open++;
        while (!head.empty() && head.back() == ']') head.remove_suffix(1), close++;
        // Unbalanced brackets ("[a]]") or more than two levels ("[[[a]]]") give depth 0. The line
        // then goes on to parse's key handling like any other line.
        if (open != close || open > 2) return 0;
        // The name goes through config_value, so spaces inside the brackets are trimmed and a
        // quoted name loses its quotes.
        name = config_value(head);
        return open;
    }
    return 0;
}

// Uses the per-user runtime directory when XDG_RUNTIME_DIR is set and not empty. Otherwise it uses
// a /tmp directory suffixed with the uid, so each user gets a separate one.
static std::string default_bus_dir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) return std::string(xdg) + "/librns-bus";
    return "/tmp/librns-bus-" + std::to_string(getuid());
}

// Only a leading "~/" is expanded, and only when HOME is set and not empty. "~user/x" and a bare
// "~" stay literal. Example: HOME=/home/u and "~/b" gives "/home/u/b", because substr(1) keeps the
// slash.
static std::string expand_home(std::string_view path) {
    const char* home = std::getenv("HOME");
    if (path.starts_with("~/") && home && *home)
        return std::string(home) + std::string(path.substr(1));
    return std::string(path);
}

// Holds one [[name]] subsection while its keys are read. An empty name means the current lines
// belong to no interface, and their keys are dropped.
struct Section {
    std::string name;
    std::string type, path;
    bool enabled = false;
};

// Enabled interfaces this library cannot run, named in the note at creation.
using Skipped = std::vector<std::string>;

// Disabled or nameless sections vanish silently. Enabled ones that are not a UnixBus with a path
// go to skipped for the warning, e.g. "x (UnixBus without a path)" or "x (no type)".
static void add_interface(const Section& s, std::vector<Bus>& buses, Skipped& skipped) {
    if (s.name.empty() || !s.enabled) return;
    if (s.type != "UnixBus" || s.path.empty()) {
        std::string type = s.type == "UnixBus" ? "UnixBus without a path" : s.type;
        skipped.push_back(s.name + " (" + (type.empty() ? "no type" : type) + ")");
        return;
    }
    Bus bus;
    bus.name = s.name;
    bus.dir = expand_home(s.path);
    buses.push_back(std::move(bus));
}

// Keys attach only to current, so every section header first flushes the section being built. A
// section gets a name only when it is a [[name]] under a top-level [interfaces]; any other
// top-level header ends that region.
static void parse(std::string_view text, std::vector<Bus>& buses, Skipped& skipped) {
    bool in_interfaces = false;
    Section current;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // With no newline left, the rest of the text is the last line, and text becomes empty to
        // end the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        std::string_view name;
        if (int depth = section_header(line, name)) {
            add_interface(current, buses, skipped);
            current = Section{};
            // A depth-2 header outside [interfaces] leaves current.name empty, so the keys under
            // it are ignored.
            if (depth == 1) in_interfaces = name == "interfaces";
            else if (in_interfaces) current.name = name;
            continue;
        }
        auto eq = line.find('=');
        // Lines without '=' or outside a named section are ignored. A repeated key overwrites the
        // earlier value.
        if (eq == std::string_view::npos || current.name.empty()) continue;
        auto key = trim(line.substr(0, eq));
        auto value = config_value(line.substr(eq + 1));
        if (key == "type")
            current.type = value;
        else if (key == "enabled" || key == "interface_enabled")
            current.enabled = truthy(value);
        else if (key == "path")
            current.path = value;
    }
    // The last section has no following header, so it is flushed here.
    add_interface(current, buses, skipped);
}

enum class Config_File { Read, Missing, Refused };

// Reads the whole file, refusing anything but a regular file of at most CONFIG_MAX bytes.
// Opened non-blocking, so that a FIFO in its place cannot hang the caller.
static Config_File read_file(const char* path, std::string& text) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A nonexistent file is not an error: config_read falls back to the default bus. Any other
    // open failure refuses the configuration.
    if (fd < 0 && errno == ENOENT) return Config_File::Missing;
    std::string shown = printable(path);
    if (fd < 0) {
        warn("cannot read the configuration %s: %s", shown.c_str(), std::strerror(errno));
        return Config_File::Refused;
    }
    struct stat st {};
    Config_File result = Config_File::Refused;
    // A FIFO, directory or device is refused here, after the non-blocking open.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        warn("cannot read the configuration %s: not a regular file", shown.c_str());
    } else if (st.st_size > static_cast<off_t>(CONFIG_MAX)) {
        warn("the configuration %s is larger than 1 MiB; refused", shown.c_str());
    } else {
        // fstat's size can be outdated if the file grows. Reading up to one byte more than
        // CONFIG_MAX proves the file too large if that byte arrives.
        text.resize(CONFIG_MAX + 1);
        std::size_t got = 0;
        ssize_t n = 0;
        // The loop stops at end of file (n == 0), on a full buffer (n still positive), or on an
        // error other than EINTR.
        while (got < text.size() && (n = read(fd, text.data() + got, text.size() - got)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        if (n < 0)
            warn("cannot read the configuration %s: %s", shown.c_str(), std::strerror(errno));
        else if (got > CONFIG_MAX)
            warn("the configuration %s is larger than 1 MiB; refused", shown.c_str());
        else
            result = Config_File::Read;
    }
    close(fd);
    return result;
}

// Shows at most four names, each passed through printable, and counts the rest. Example: six names
// give "a, b, c, d and 2 more".
static std::string joined(const Skipped& names) {
    constexpr std::size_t shown = 4;
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < shown; i++)
        out += (i ? ", " : "") + printable(names[i]);
    if (names.size() > shown) out += " and " + std::to_string(names.size() - shown) + " more";
    return out;
}

// Returns false only when the file is refused, leaving buses empty because it was cleared first.
// Otherwise buses ends with at least one entry: the file's interfaces, or the default bus.
bool config_read(const char* path, std::vector<Bus>& buses) {
    buses.clear();
    Skipped skipped;
    Config_File file = Config_File::Missing;
    // A null or empty path skips the file and leaves file as Missing, so the default bus follows
    // without a warning.
    if (path && *path) {
        std::string text;
        file = read_file(path, text);
        if (file == Config_File::Refused) return false;
        if (file == Config_File::Read) parse(text, buses, skipped);
    }
    // The skipped list is reported even when the file also gave usable buses.
    if (!skipped.empty())
        warn("skipped interfaces of types this library does not have: %s",
             joined(skipped).c_str());
    if (!buses.empty()) return true;
    Bus bus;
    bus.name = "Default Bus";
    bus.dir = default_bus_dir();
    // An explicit "" asks for the default; a file that gives no bus falls back to it, and says so.
    if (path && *path) {
        std::string shown = printable(path), dir = printable(bus.dir);
        if (file == Config_File::Missing)
            warn("no configuration at %s; using the default bus %s", shown.c_str(), dir.c_str());
        else
            warn("no UnixBus interface in %s; using the default bus %s", shown.c_str(),
                 dir.c_str());
    }
    buses.push_back(std::move(bus));
    return true;
}
