// Mirrors obfuscate_hops into the one line of the Reticulum configuration
// that this program owns: local_hops_delta in [reticulum].
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/config.h"
#include "store/config_load.h"
#include "store/file_write.h"

// The same white space as the configuration reader trims.
static std::string_view trim(std::string_view s) {
    return trim_unicode_space(s);
}

static std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

static bool is_key_line(std::string_view trimmed) {
    std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    return lower(trim(trimmed.substr(0, eq))) == "local_hops_delta";
}

std::string rns_config_with_local_hops_delta(std::string_view text, bool obfuscate_hops) {
    const std::string key_line =
        std::string("local_hops_delta = ") + (obfuscate_hops ? "Yes" : "No") + "\n";
    std::string out;
    bool inside = false;
    bool written = false;
    bool seen = false;

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        std::string_view trimmed = trim(line);

        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            if (inside && !written) {
                out += key_line;
                written = true;
            }
            inside = lower(trimmed.substr(1, trimmed.size() - 2)) == "reticulum";
            if (inside) seen = true;
            out += line;
            out += '\n';
        } else if (inside && is_key_line(trimmed)) {
            out += key_line;
            written = true;
        } else {
            out += line;
            out += '\n';
        }
    }
    if (inside && !written) out += key_line;
    if (!seen) out += "\n[reticulum]\n" + key_line;
    return out;
}

// Creates the file only when nothing stands at the path; a file that appears
// meanwhile (or a dangling link) is never overwritten.
static bool create_new_file(const std::string& path, std::string_view bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            ok = false;
        else
            bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (close(fd) != 0) ok = false;
    if (!ok) {
        // errno keeps why the write failed, for the caller to say.
        const int error = errno;
        unlink(path.c_str());
        errno = error;
    }
    return ok;
}

// Why the file at the path could not be written, from errno.
static bool write_failed(const std::string& path, std::string* problem) {
    if (problem) *problem = path + ": " + file_error_text(errno);
    return false;
}

bool config_sync_rns_local_hops_delta(const Config& config, std::string* problem) {
    if (config.rns_config.empty()) return false;

    std::string text;
    switch (config_file_read(config.rns_config, text, problem)) {
    case File_Read_Status::Failed:
    case File_Read_Status::Too_Large:
        // Present but unreadable: it is not ours to replace.
        return false;
    case File_Read_Status::Missing:
        if (!config.obfuscate_hops) return true;
        if (create_new_file(config.rns_config,
                            "# written by qel-tui\n[reticulum]\nlocal_hops_delta = Yes\n"))
            return true;
        return write_failed(config.rns_config, problem);
    case File_Read_Status::Ok: break;
    }
    if (file_write_atomic(config.rns_config,
                          rns_config_with_local_hops_delta(text, config.obfuscate_hops), 0644,
                          File_Mode_Policy::Keep_Existing))
        return true;
    return write_failed(config.rns_config, problem);
}
