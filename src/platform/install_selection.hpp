#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/line_reader.hpp"
#include "platform/catalog.hpp"

// What `kel platform install` installs: from flags and environment, or from a dialogue.
namespace kel::platform {

inline constexpr const char* kTypeRequiredMessage =
    "installation type is required in non-interactive mode: use --type all|direction|services|core";

// The install-type inputs, each already resolved from its flag or environment variable.
struct InstallChoice {
    std::string type;
    std::string directions;    // comma-separated
    std::string services;      // comma-separated
    bool interactive = false;  // standard input is a terminal and --non-interactive is off
};

// The chosen services before dependencies are added.
Result<std::vector<std::string>> ResolveInstallSelection(const InstallChoice& choice, const Catalog& catalog,
                                                         LineReader& input);

Result<std::vector<std::string>> PromptInstallSelection(const Catalog& catalog, LineReader& input);
Result<std::vector<std::string>> PromptDirectionSelection(const Catalog& catalog, LineReader& input);
Result<std::vector<std::string>> PromptServiceChecklist(const Catalog& catalog, LineReader& input);

// Numbers 1..max separated by commas or spaces, each kept once in order; an empty
// answer is an empty choice. Nothing when the answer is not such a list.
std::optional<std::vector<int>> ParseMultiChoice(const std::string& answer, int max);

std::vector<std::string> SplitList(const std::string& text);

}  // namespace kel::platform
