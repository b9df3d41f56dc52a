/*
 * Lexical path helpers on strings only; the file system is never consulted, so symbolic links are
 * not resolved.
 */
#include "base/paths.hpp"

#include <vector>

namespace kel {

std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Using <= also visits the empty part after a trailing slash. For example, "a//b/../c/" keeps
    // a, skips the empty part, pushes b, pops it for "..", then keeps c, giving "a/c".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
            // skip
        } else if (part == "..") {
            // ".." above the root is dropped, so "/.." gives "/". In a relative path, ".." parts
            // that cannot be resolved are kept, so "../a/.." gives "..".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out.append(parts[i]);
    }
    return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined.append(part);
    }
    return joined.empty() ? "" : CleanPath(joined);
}

std::string DirName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // The slash is kept so that "/c" cleans to "/" rather than to an empty string.
    return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

// A location made only of slashes becomes empty.
std::string WithoutTrailingSlashes(std::string_view location) {
    while (location.ends_with('/')) location.remove_suffix(1);
    return std::string(location);
}

}  // namespace kel
