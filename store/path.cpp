/*
 * Builds and normalises slash-separated paths purely as text. path_join glues the parts together
 * and hands the result to path_normalize. path_normalize splits on "/" and rebuilds the path from
 * a stack of kept elements. path_absolute puts the working directory in front of a relative path.
 */
#include "store/path.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

std::string path_normalize(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> elements;
    std::size_t pos = 0;
    // The "<=" lets the last element, after the final slash, be read too. A trailing slash yields
    // an empty element, which is dropped.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(pos, end - pos);
        pos = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            // "a/../.." pops "a" and then, with nothing left to pop, keeps "..", so the result is
            // "..". A ".." already on top is never popped by another one.
            if (!elements.empty() && elements.back() != "..")
                elements.pop_back();
            else if (!absolute)
                elements.push_back(element);
            // At the root, ".." stays at the root.
            continue;
        }
        elements.push_back(element);
    }

    std::string out;
    if (absolute) out.push_back('/');
    for (std::size_t i = 0; i < elements.size(); i++) {
        if (i > 0) out += '/';
        out += elements[i];
    }
    if (out.empty()) out.push_back('.');
    return out;
}

std::string path_join(std::initializer_list<std::string_view> parts) {
    std::string joined;
    bool started = false;
    for (std::string_view part : parts) {
        // Leading empty parts are skipped, so {"", "x"} gives "x" rather than "/x". A later empty
        // part only doubles a slash, which normalising removes.
        if (!started && part.empty()) continue;
        if (started) joined += '/';
        joined += part;
        started = true;
    }
    return path_normalize(joined);
}

std::string path_absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    // A null buffer with size 0 makes getcwd allocate the buffer, which is freed below.
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return path;
    std::string out = cwd;
    free(cwd);
    if (path.empty() || path == ".") return out;
    if (out != "/") out += '/';
    return out + path;
}
