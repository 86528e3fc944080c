#include "app/page_files.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/local_file.h"
#include "app/page_pieces.h"
#include "app/text_fold.h"
#include "store/config_load.h"
#include "micron/parse.h"
#include "store/config.h"
#include "store/file_write.h"
#include "store/make_dirs.h"
#include "store/path.h"
#include "ui/utf8.h"

namespace {

bool safe_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the text is valid UTF-8 that the page clean-up leaves unchanged.
bool clean_page_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b < 32 && b != '\t' && b != '\n' && b != '\r') || b == 127) return false;
            ++i;
            continue;
        }
        const Utf8_Rune rune = utf8_decode(text.substr(i));
        if (rune.rune == REPLACEMENT_RUNE && text.substr(i, 3) != "\xEF\xBF\xBD") return false;
        i += rune.length;
    }
    return true;
}

} // namespace

bool page_cache_try_open(App& app, const Hash& node, bool exact, std::string_view path) {
    Page_Cache_Entry entry;
    if (!page_cache_match(app.config, node, exact, path, entry)) return false;
    std::vector<uint8_t> bytes;
    if (!page_cache_read(app.config, entry.file_name, bytes)) return false;
    page_apply_content(app, entry.node, entry.path, bytes);
    set_tab(app, Tab::Page);
    set_status(app, "cached " + entry.path, STATUS_MESSAGE_NS);
    return true;
}

bool file_cache_copy(App& app, const Hash& node, std::string_view path) {
    Page_Cache_Entry entry;
    if (!page_cache_match(app.config, node, true, path, entry) &&
        !page_cache_match(app.config, Hash{}, false, path, entry))
        return false;
    set_status(app, "cached copy: " + page_cache_file_path(app.config, entry.file_name),
               STATUS_MESSAGE_NS);
    return true;
}

std::string page_cache_row(const Page_Cache_Entry& entry) {
    const std::string node = hash_hex(entry.node).substr(0, 8);
    const std::string size = format_bytes(static_cast<uint64_t>(std::max<int64_t>(entry.size, 0)));
    std::string age = relative_time_ago(entry.time);
    if (age.empty()) age = "-";
    // "%-44s" pads to 44 characters; the path may hold multi-byte ones.
    std::string path = entry.path;
    const std::size_t runes = utf8_rune_count(path);
    if (runes < 44) path.append(44 - runes, ' ');
    char sized[32];
    std::snprintf(sized, sizeof sized, "%8s", size.c_str());
    return node + "  " + path + " " + sized + "  " + age;
}

void page_cache_view_clear(App& app) {
    page_cache_entries_destroy(app.page.cache_entries);
    app.page.cache_entries.clear();
    list_clear(app.page.cache_list);
}

void page_cache_view_fill(App& app) {
    page_cache_view_clear(app);
    app.page.cache_entries = page_cache_list(app.config);
    for (const Page_Cache_Entry& entry : app.page.cache_entries)
        list_push(app.page.cache_list, page_cache_row(entry));
}

void page_cache_toggle(App& app) {
    Page_State& page = app.page;
    if (page.edit_active) return;
    if (page.cache_view_open) {
        page.cache_view_open = false;
        page_cache_view_clear(app);
        set_status(app, "page cache closed", STATUS_MESSAGE_NS);
        return;
    }
    page.cache_view_open = true;
    page_cache_view_fill(app);
    set_status(app, "page cache  Enter open  c/Esc close", STATUS_MESSAGE_NS);
}

void page_cache_open_selected(App& app) {
    Page_State& page = app.page;
    const int64_t selected = page.cache_list.selected;
    if (selected < 0 || selected >= static_cast<int64_t>(page.cache_entries.size())) return;
    const Page_Cache_Entry& entry = page.cache_entries[static_cast<std::size_t>(selected)];
    const Hash node = entry.node;
    const std::string path = entry.path;
    page.cache_view_open = false;
    page_cache_view_clear(app);
    if (!page_cache_try_open(app, node, true, path))
        set_status(app, "cached copy missing", STATUS_MESSAGE_NS);
}

bool page_cache_keys(App& app, const Input_Event& event) {
    Page_State& page = app.page;
    if (!page.cache_view_open) return false;
    const int64_t rows = list_page_step(app);
    switch (event.kind) {
    case Event_Kind::Up: list_move(page.cache_list, -1, rows); break;
    case Event_Kind::Down: list_move(page.cache_list, 1, rows); break;
    case Event_Kind::Page_Up: list_move(page.cache_list, -rows, rows); break;
    case Event_Kind::Page_Down: list_move(page.cache_list, rows, rows); break;
    case Event_Kind::Enter: page_cache_open_selected(app); break;
    case Event_Kind::Escape: page_cache_toggle(app); break;
    default: return false;
    }
    return true;
}

std::string page_download_basename(std::string_view request_path) {
    const std::string_view p = trim_unicode_space(request_path.substr(0, request_path.find('`')));
    if (p.empty() || p.find("..") != std::string_view::npos) return "index.mu";
    const std::size_t slash = p.rfind('/');
    const std::string_view b = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (b.empty() || b == "." || b == "/" || b == "\\") return "index.mu";
    if (b.find('/') != std::string_view::npos || b.find('\\') != std::string_view::npos)
        return "index.mu";
    if (!std::all_of(b.begin(), b.end(), safe_name_byte)) return "index.mu";
    std::string name(b);
    if (!(name.size() >= 3 && fold_lower(name.substr(name.size() - 3)) == ".mu")) name += ".mu";
    return name;
}

Page_Write page_write_bytes(const std::string& dir, std::string_view name, std::string_view bytes) {
    Page_Write result;
    if (dir.empty() || name.empty()) return result;
    if (!make_dirs(dir, 0777) && !is_dir(dir)) return result;
    const std::string full = path_join({dir, name});
    if (!file_write_atomic(full, bytes, 0644)) return result;
    result.ok = true;
    result.path = full;
    return result;
}

Page_Write page_write_bytes(const std::string& dir, std::string_view name,
                            std::span<const uint8_t> bytes) {
    return page_write_bytes(
        dir, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Page_Write page_write_download(const std::string& dir, std::string_view name,
                               std::string_view bytes) {
    return page_write_bytes(dir, name, bytes);
}

void page_download(App& app) {
    const Page_State& page = app.page;
    if (page.source_text.empty()) {
        set_status(app, "no page loaded", STATUS_MESSAGE_NS);
        return;
    }
    const std::string name = page_download_basename(
        page.page_path.empty() ? std::string_view("/page/index.mu") : std::string_view(page.page_path));
    const Page_Write written =
        page_write_download(config_download_dir(app.config), name, page.source_text);
    set_status(app, written.ok ? "saved " + written.path : std::string("page download failed"),
               STATUS_MESSAGE_NS);
}

void page_open_local_file(App& app, const std::string& file_path, std::string_view page_path) {
    const Local_File file = local_file_read(file_path, PAGE_TEXT_LIMIT);
    if (!file.ok) {
        set_status(app, "cannot open page file", STATUS_MESSAGE_NS);
        return;
    }
    page_clear(app);
    Page_State& page = app.page;
    page.page_path = page_path;
    page.local_path = file_path;
    page.local_whole = file.whole && clean_page_text(file.bytes);
    page.source_text = page_sanitize_bytes(file.bytes);
    page.doc = parse_page(page.source_text);
    page.focused_link = doc_link_count(page.doc) > 0 ? 0 : -1;
    page_form_init_from_doc(app);
    page.has_node = false;
    set_tab(app, Tab::Page);
    set_status(app, "local page " + std::string(page_path), STATUS_MESSAGE_NS);
}
