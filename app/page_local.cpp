/*
 * Opens Micron files from disk as the shown page, reloads them, and saves the loaded page's text
 * into the download directory. A file is read with local_file_read, capped at PAGE_TEXT_LIMIT
 * bytes, and show_local_bytes cleans and parses it. page_reload_local_file takes the same route
 * but returns early, leaving the page as it is, when the text has not changed. page.local_whole is
 * true only for a file read whole whose text the clean-up leaves as it is. Saving turns the page
 * path into a ".mu" file name and hands the text to page_write_bytes.
 */
#include "app/dispatch.h"
#include "app/local_file.h"
#include "app/page.h"
#include "app/page_editor.h"
#include "app/page_files.h"
#include "app/text_fold.h"
#include "store/config.h"
#include "store/config_load.h"
#include "ui/utf8.h"

namespace {

// Whether the text is valid UTF-8 that the page clean-up leaves unchanged.
bool clean_page_text(std::string_view text) {
    // Bytes are checked one at a time. An ASCII control byte other than tab, newline or CR, or
    // DEL, fails at once. A multibyte sequence fails when it decodes to the replacement rune but
    // is not that rune's own three-byte encoding. So invalid UTF-8 fails, while a literal U+FFFD
    // in the file passes.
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

// The file's bytes become the shown page's text, cleaned as any page's; it
// may be edited only when saving it back would lose nothing.
void show_local_bytes(App& app, const Local_File& file) {
    Page_State& page = app.page;
    // local_whole needs both a complete read and text that is already clean; the sanitized copy
    // becomes source_text either way.
    page.local_whole = file.whole && clean_page_text(file.bytes);
    const std::vector<uint8_t> clean = page_sanitize_bytes(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(file.bytes.data()), file.bytes.size()));
    page.source_text.assign(clean.begin(), clean.end());
    page_parse_source(app);
}

} // namespace

bool page_write_download(const std::string& dir, std::string_view name, std::string_view bytes,
                         std::string& full_path, std::string* why) {
    return page_write_bytes(dir, name,
                            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                     bytes.size()),
                            full_path, why);
}

std::string page_download_basename(std::string_view request_path) {
    // Everything from the first backtick on is dropped before trimming, and any ".." gives the
    // default. Only the element after the last '/' is kept. For example "/page/notes.txt`a=1"
    // becomes "notes.txt.mu", while "/page/Guide.MU" stays "Guide.MU".
    const std::string_view p = trim_unicode_space(request_path.substr(0, request_path.find('`')));
    if (p.empty() || p.find("..") != std::string_view::npos) return "index.mu";
    const std::size_t slash = p.rfind('/');
    const std::string_view b = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (b.empty() || b == "." || b == "/" || b == "\\") return "index.mu";
    if (b.find('/') != std::string_view::npos || b.find('\\') != std::string_view::npos)
        return "index.mu";
    if (!page_name_valid(b)) return "index.mu";
    std::string name(b);
    if (!page_name_is_micron(name)) name += ".mu";
    return name;
}

bool page_name_is_micron(std::string_view name) {
    // The last three bytes are folded to lower case, so ".MU" and ".Mu" count as Micron too.
    return name.size() >= 3 && fold_lower(name.substr(name.size() - 3)) == ".mu";
}

void page_download(App& app) {
    const Page_State& page = app.page;
    if (page.source_text.empty()) {
        set_status(app, "no page loaded", STATUS_MESSAGE_NS);
        return;
    }
    // A page with no path is saved under the name derived from DEFAULT_PAGE_PATH.
    const std::string name = page_download_basename(
        page.page_path.empty() ? DEFAULT_PAGE_PATH : std::string_view(page.page_path));
    std::string written, why;
    if (page_write_download(config_download_dir(app.config), name, page.source_text, written, &why))
        set_status(app, "saved " + written, STATUS_MESSAGE_NS);
    else
        set_status(app, "page download failed: " + why, STATUS_MESSAGE_NS);
}

void page_open_local_file(App& app, const std::string& file_path, std::string_view page_path) {
    // The file is read before page_edit_holds is asked, so an unreadable file only sets the status
    // and never touches the editor or the page.
    const Local_File file = local_file_read(file_path, PAGE_TEXT_LIMIT);
    if (!file.ok) {
        set_status(app, "cannot open page file", STATUS_MESSAGE_NS);
        return;
    }
    if (page_edit_holds(app, Way_Out::Open)) return;
    page_clear(app);
    Page_State& page = app.page;
    page.page_path = page_path;
    page.local_path = file_path;
    show_local_bytes(app, file);
    set_tab(app, Tab::Page);
    set_status(app, "local page " + std::string(page_path), STATUS_MESSAGE_NS);
}

bool page_reload_local_file(App& app) {
    Page_State& page = app.page;
    const Local_File file = local_file_read(page.local_path, PAGE_TEXT_LIMIT);
    // A file that has vanished or cannot be read returns false and keeps the shown page.
    if (!file.ok) return false;
    // The same text keeps its scroll, focus and typed form fields.
    if (page.local_whole && file.whole && file.bytes == page.source_text &&
        clean_page_text(file.bytes))
        return true;
    // Changed text takes the same clean-up and parse as opening it, and the previous scroll is
    // then passed to page_scroll_to for the new text.
    show_local_bytes(app, file);
    page_scroll_to(app, page.scroll);
    mark_dirty(app);
    return true;
}
