// Reads the bus interfaces from the configuration file.
#include "internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

static bool truthy(std::string_view v) {
    return v == "yes" || v == "Yes" || v == "true" || v == "True" || v == "1" || v == "on";
}

static std::string default_bus_dir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) return std::string(xdg) + "/librns-bus";
    return "/tmp/librns-bus-" + std::to_string(getuid());
}

static std::string expand_home(std::string_view path) {
    const char* home = std::getenv("HOME");
    if (path.starts_with("~/") && home && *home)
        return std::string(home) + std::string(path.substr(1));
    return std::string(path);
}

struct Section {
    std::string name;
    std::string type, path;
    bool enabled = false;
};

static void add_interface(const Section& s, std::vector<Bus>& buses) {
    if (s.name.empty() || s.type != "UnixBus" || !s.enabled || s.path.empty()) return;
    Bus bus;
    bus.name = s.name;
    bus.dir = expand_home(s.path);
    buses.push_back(std::move(bus));
}

static void parse(std::istream& in, std::vector<Bus>& buses) {
    bool in_interfaces = false;
    Section current;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("[[") && line.ends_with("]]")) {
            add_interface(current, buses);
            current = Section{};
            if (in_interfaces) current.name = std::string(trim(line.substr(2, line.size() - 4)));
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            add_interface(current, buses);
            current = Section{};
            in_interfaces = trim(line.substr(1, line.size() - 2)) == "interfaces";
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos || current.name.empty()) continue;
        auto key = trim(line.substr(0, eq));
        auto value = trim(line.substr(eq + 1));
        if (key == "type")
            current.type = value;
        else if (key == "enabled" || key == "interface_enabled")
            current.enabled = truthy(value);
        else if (key == "path")
            current.path = value;
    }
    add_interface(current, buses);
}

bool config_read(const char* path, std::vector<Bus>& buses) {
    buses.clear();
    struct stat st {};
    if (path && *path && stat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
        std::ifstream in(path);
        if (!in) return false;
        parse(in, buses);
    }
    if (buses.empty()) {
        Bus bus;
        bus.name = "Default Bus";
        bus.dir = default_bus_dir();
        buses.push_back(std::move(bus));
    }
    return true;
}
