#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace kel::cli {

struct ManPage {
    std::string fileName;  // "kel-platform-install.1"
    std::string text;      // roff with the man macros
};

// One section-1 page for every command of the tree, root first, written from the same
// table as --help and completion: synopsis, description, sub-commands, options with their
// variables and defaults, exit status, environment, files.
std::vector<ManPage> ManPages(const Command& root, std::string_view version, std::string_view date);

}  // namespace kel::cli
