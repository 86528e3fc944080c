#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/page_editor.h"
#include "app/page_files.h"
#include "store/config_load.h"
#include "app/views.h"
#include "store/make_dirs.h"
#include "store/path.h"

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class Create_Result { Created, Exists, Failed };

// Writes the text to a temporary file and links it in under the path, so
// the page appears whole or not at all, and a file that appeared there in
// the meantime is never replaced.
Create_Result create_exclusive(const std::string& path, std::string_view text) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return Create_Result::Exists;
    const std::string tmp = path + ".new.tmp";
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(tmp.c_str(), flags, 0644);
    if (fd < 0 && errno == EEXIST && unlink(tmp.c_str()) == 0) fd = open(tmp.c_str(), flags, 0644);
    if (fd < 0) return Create_Result::Failed;
    bool ok = write_all(fd, text);
    if (close(fd) != 0) ok = false;
    Create_Result result = Create_Result::Failed;
    if (ok) {
        if (link(tmp.c_str(), path.c_str()) == 0)
            result = Create_Result::Created;
        else if (errno == EEXIST)
            result = Create_Result::Exists;
    }
    unlink(tmp.c_str());
    return result;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void page_new_prompt(App& app) {
    input_clear(app.page.new_page_input);
    app.page.new_page_mode = true;
    set_status(app, "new page name  Enter create  Esc cancel", STATUS_MESSAGE_NS);
}

bool page_name_valid(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~';
    });
}

std::string page_new_template(std::string_view file_name) {
    return "> " + std::string(file_name) + "\n\n`! New page. Edit and Ctrl+S to save.";
}

// The typed name stays in the open line until the page is made: a refused
// name or a failed write says why and leaves it there to mend.
void page_new_apply(App& app) {
    Page_State& page = app.page;
    std::string name(trim_unicode_space(input_text(page.new_page_input)));
    if (!page_name_valid(name)) {
        set_status(app, "bad page name (letters digits . _ - ~)", STATUS_MESSAGE_NS);
        return;
    }
    if (!page_name_is_micron(name)) name += ".mu";
    const std::string dir = path_join({app.config.data_dir, "pages"});
    if (!make_dirs(dir, 0777) && !is_dir(dir)) {
        set_status(app, "cannot create pages dir", STATUS_MESSAGE_NS);
        return;
    }
    const std::string path = path_join({dir, name});
    if (create_exclusive(path, page_new_template(name)) == Create_Result::Failed) {
        set_status(app, "cannot write page file", STATUS_MESSAGE_NS);
        return;
    }
    page.new_page_mode = false;
    input_clear(page.new_page_input);
    page_open_local_file(app, path, "/page/" + name);
    // A name that is a folder or a link opens nothing; the status says why.
    if (page.local_path == path) page_edit_try_start(app);
}
