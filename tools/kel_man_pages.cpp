// Writes kel's manual pages into a folder, at build time, from the command table.
#include <cstdio>
#include <string>

#include "base/files.hpp"
#include "build_version.hpp"
#include "cli/command_tree.hpp"
#include "cli/flags.hpp"
#include "cli/man_page.hpp"

// Takes exactly one argument, the output folder; a wrong count exits 2 and any file error exits 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kel_man_pages <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    kel::cli::ParsedFlags flags;
    // BuildCommandTree needs a ParsedFlags to bind to; only the resulting tree is read here.
    const kel::cli::Command root = kel::cli::BuildCommandTree(flags);
    if (auto made = kel::MakeDirs(folder, 0755); !made) {
        std::fprintf(stderr, "kel_man_pages: %s\n", made.error().message().c_str());
        return 1;
    }
    for (const kel::cli::ManPage& page : kel::cli::ManPages(root, kel::build::kVersion, kel::build::kBuildDate)) {
        // Each page is written atomically with mode 0644; the first failure stops the loop,
        // leaving earlier pages in place.
        if (auto written = kel::WriteFileAtomic(folder + "/" + page.fileName, page.text, 0644); !written) {
            std::fprintf(stderr, "kel_man_pages: %s\n", written.error().message().c_str());
            return 1;
        }
    }
    return 0;
}
