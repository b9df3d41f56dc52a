/*
 * Checks a positional-argument count against an ArgCount rule and words the complaint.
 */
#include "cli/arg_rule.hpp"

#include <fmt/format.h>

namespace kel::cli {

std::optional<std::string> ArgRuleViolation(ArgCount rule, std::size_t given) {
    const auto n = static_cast<std::size_t>(rule.n);
    switch (rule.rule) {
        case ArgRule::Any: return std::nullopt;
        case ArgRule::Exactly:
            // Exactly 1 with 2 given reads "accepts 1 arg(s), received 2".
            if (given != n) return fmt::format("accepts {} arg(s), received {}", n, given);
            return std::nullopt;
        case ArgRule::AtMost:
            if (given > n) return fmt::format("accepts at most {} arg(s), received {}", n, given);
            return std::nullopt;
        case ArgRule::AtLeast:
            if (given < n) return fmt::format("requires at least {} arg(s), only received {}", n, given);
            return std::nullopt;
    }
    // Reached only for a rule value outside the four cases.
    return std::nullopt;
}

}  // namespace kel::cli
