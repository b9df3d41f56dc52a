#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kel {

// Lexically cleans a path: no repeated or trailing slashes, no "." parts, ".."
// resolved where possible; "" becomes ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty parts with "/" and cleans the result ("" when all are empty).
std::string JoinPath(std::initializer_list<std::string_view> parts);

// Everything but the last element, cleaned: "a/b/c" -> "a/b", "c" -> ".", "/c" -> "/".
std::string DirName(std::string_view path);

// The last element: "a/b/c" -> "c".
std::string BaseName(std::string_view path);

// A base URL or path with every trailing "/" removed, ready for "/" and a name.
std::string WithoutTrailingSlashes(std::string_view location);

}  // namespace kel
