#include "runner/settings_prompt.hpp"

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/go_quote.hpp"
#include "base/strings.hpp"
#include "runner/settings.hpp"

namespace kel::runner {

Result<Settings> PromptConfigInteractively(std::string_view plugin, const Settings& current, LineReader& input,
                                           std::FILE* output) {
    Settings result = current;
    const Settings defaults = GetDefaults(plugin);
    WritePrompt(output, "Configure plugin " + GoQuote(plugin) + " — Enter keeps the value in [brackets].\n");

    for (const std::string& key : OrderedPromptKeys(plugin)) {
        const auto stored = result.find(key);
        std::string shown = stored != result.end() && !stored->second.empty() ? stored->second : "";
        if (shown.empty()) {
            const auto fallback = defaults.find(key);
            if (fallback != defaults.end()) shown = fallback->second;
        }
        const bool required = IsRequiredConfigKey(plugin, key);
        for (;;) {
            const std::string label = PromptLabel(key);
            WritePrompt(output, shown.empty() ? fmt::format("  {}: ", label)
                                              : fmt::format("  {} [{}]: ", label, key == "token" ? "****" : shown));
            auto line = input.ReadLine();
            if (!line && !IsEndOfInput(line.error())) return Fail(line.error().Wrap("failed to read " + key));
            const bool ended = !line;
            const std::string answer = ended ? "" : TrimSpace(*line);
            if (!answer.empty()) {
                result[key] = answer;
            } else if (!shown.empty()) {
                result[key] = shown;
            } else if (!required) {
                result.erase(key);
            } else if (ended) {
                // Asking again would never end: nothing more can be read.
                return Fail(line.error().Wrap("failed to read " + key));
            } else {
                WritePrompt(output, "    (required)\n");
                continue;
            }
            break;
        }
    }
    return result;
}

Result<Settings> ResolveStartConfig(std::string_view plugin, const Settings& existing, const Settings& overrides,
                                    bool nonInteractive, LineReader& input) {
    Settings merged = MergeConfig(existing, overrides);
    if (auto valid = ValidateConfigKeys(plugin, overrides); !valid) return Fail(valid.error());
    if (nonInteractive || !IsInteractiveTerminal()) return merged;
    return PromptConfigInteractively(plugin, merged, input, stdout);
}

}  // namespace kel::runner
