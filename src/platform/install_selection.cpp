/*
 * Turns the install-type inputs into a list of service names, either straight from flags or
 * through numbered prompts read from a LineReader. ResolveInstallSelection picks the branch. The
 * prompts list the catalogue's directions with core left out, and they read numeric answers
 * through AskNumbers, which loops until ParseMultiChoice accepts a line. Dependencies are not
 * added here, and names given with the services type are passed on as written.
 */
#include "platform/install_selection.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/go_quote.hpp"
#include "base/strings.hpp"
#include "platform/ask_line.hpp"

namespace kel::platform {

namespace {

// Printed after each rejected numeric answer, before the question is asked again.
constexpr const char* kInvalidInput = "  (некорректный ввод)\n";

std::vector<std::string> WithoutCore(const std::vector<std::string>& directions) {
    std::vector<std::string> others;
    for (const auto& name : directions) {
        if (name != "core") others.push_back(name);
    }
    return others;
}

// A leading decimal integer with an optional sign; what follows the digits is ignored.
std::optional<long> LeadingInteger(const std::string& piece) {
    const char* begin = piece.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // strtol itself skips leading whitespace, so a piece that starts with whitespace is refused
    // here explicitly. For example, "3x" gives 3, while "x3", "+" and a value beyond the range of
    // long give nothing.
    if (end == begin || std::isspace(static_cast<unsigned char>(*begin)) || errno == ERANGE) return std::nullopt;
    return value;
}

// Asks until the answer is a valid list of numbers from 1 to max.
Result<std::vector<int>> AskNumbers(LineReader& input, const std::string& prompt, int max) {
    // Only a failed read ends the loop with an error. Any unparsable or out-of-range answer is
    // reported and asked again.
    while (true) {
        auto answer = AskLine(input, prompt);
        if (!answer) return Fail(answer.error());
        if (auto numbers = ParseMultiChoice(*answer, max)) return std::move(*numbers);
        fmt::print(kInvalidInput);
    }
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text) { return SplitTrimmed(text, ','); }

std::optional<std::vector<int>> ParseMultiChoice(const std::string& answer, int max) {
    std::string text = TrimSpace(answer);
    // An empty answer is valid and means nothing chosen. An answer of only commas is refused,
    // because no piece in it yields a number.
    if (text.empty()) return std::vector<int>{};
    // Spaces become commas, so "1 3,3" reads as 1, 3 and 3. The duplicate is dropped below, giving
    // {1, 3}.
    std::replace(text.begin(), text.end(), ' ', ',');
    std::vector<int> numbers;
    bool readAny = false;
    for (const auto& piece : SplitTrimmed(text, ',')) {
        const auto value = LeadingInteger(piece);
        // One bad piece rejects the whole answer, e.g. "1,9" with max 4.
        if (!value || *value < 1 || *value > max) return std::nullopt;
        readAny = true;
        const int number = static_cast<int>(*value);
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
    }
    if (!readAny) return std::nullopt;
    return numbers;
}

Result<std::vector<std::string>> ResolveInstallSelection(const InstallChoice& choice, const Catalog& catalog,
                                                         LineReader& input) {
    // The type is compared after trimming and lowering, so " All " selects all.
    const std::string type = ToLower(TrimSpace(choice.type));
    // With no type given, only an interactive session falls back to the dialogue; otherwise it is
    // an error.
    if (type.empty()) {
        if (choice.interactive) return PromptInstallSelection(catalog, input);
        return Fail(kTypeRequiredMessage);
    }
    if (type == "all") return catalog.AllServices();
    if (type == "core") return catalog.CoreDirectionServices();
    if (type == "services") {
        std::vector<std::string> services = SplitList(choice.services);
        if (services.empty()) return Fail("--services is required with --type services");
        return services;
    }
    if (type == "direction") {
        const std::vector<std::string> directions = SplitList(choice.directions);
        if (directions.empty()) return Fail("--directions is required with --type direction");
        return catalog.ServicesOf(directions);
    }
    return Fail("unknown install type " + GoQuote(type) + " (want: all, direction, services, core)");
}

Result<std::vector<std::string>> PromptInstallSelection(const Catalog& catalog, LineReader& input) {
    fmt::print(
        "\n"
        "Выберите тип установки:\n"
        "  1. Всё (all)          — полный стек\n"
        "  2. По направлению     — business / automate / ...\n"
        "  3. Выбор сервисов     — вручную\n"
        "  4. Минимальная (core) — ядро без бизнес-сервисов\n");
    while (true) {
        auto answer = AskLine(input, "Ответ [1-4]: ");
        if (!answer) return Fail(answer.error());
        // Any answer other than these eight asks the question again, with no message.
        if (*answer == "1" || *answer == "all") return catalog.AllServices();
        if (*answer == "2" || *answer == "direction") return PromptDirectionSelection(catalog, input);
        if (*answer == "3" || *answer == "services") return PromptServiceChecklist(catalog, input);
        if (*answer == "4" || *answer == "core") return catalog.CoreDirectionServices();
    }
}

Result<std::vector<std::string>> PromptDirectionSelection(const Catalog& catalog, LineReader& input) {
    const std::vector<std::string> directions = WithoutCore(catalog.DirectionNames());
    // When core is the only direction there is nothing to choose, so the core services are
    // returned without asking.
    if (directions.empty()) return catalog.CoreDirectionServices();
    fmt::print("\nНаправления (можно несколько, через запятую):\n");
    for (std::size_t i = 0; i < directions.size(); ++i) {
        fmt::print("  {}. {:<12} {} ({} сервисов)\n", i + 1, directions[i], catalog.Description(directions[i]),
                   catalog.Services(directions[i]).size());
    }
    const int max = static_cast<int>(directions.size());
    while (true) {
        // A choice the catalogue refuses has its message shown, and the question repeats. Only a
        // read failure leaves the loop.
        auto numbers = AskNumbers(input, fmt::format("Направления [1-{}]: ", max), max);
        if (!numbers) return Fail(numbers.error());
        std::vector<std::string> chosen;
        // The numbers are 1-based and already bounded by max, so number - 1 is always a valid
        // index into directions.
        for (const int number : *numbers) chosen.push_back(directions[static_cast<std::size_t>(number - 1)]);
        auto services = catalog.ServicesOf(chosen);
        if (services) return services;
        fmt::print("  {}\n", services.error().message());
    }
}

Result<std::vector<std::string>> PromptServiceChecklist(const Catalog& catalog, LineReader& input) {
    std::vector<std::string> numbered;
    for (const auto& direction : WithoutCore(catalog.DirectionNames())) {
        fmt::print("\n{} — {}:\n", direction, catalog.Description(direction));
        for (const auto& service : catalog.Services(direction)) {
            // Numbering runs on across directions, so each number maps to one entry of numbered. A
            // service listed under two directions gets two numbers.
            numbered.push_back(service);
            const auto needs = catalog.dependencies.find(service);
            if (needs != catalog.dependencies.end() && !needs->second.empty()) {
                fmt::print("  {:>2}. {:<22} (требует: {})\n", numbered.size(), service,
                           JoinStrings(needs->second, ", "));
            } else {
                fmt::print("  {:>2}. {}\n", numbered.size(), service);
            }
        }
    }
    fmt::print("\nСервисы core будут установлены автоматически.\n");
    const int max = static_cast<int>(numbered.size());
    auto numbers = AskNumbers(input, fmt::format("Номера сервисов [1-{}] (пусто = ничего дополнительно): ", max), max);
    if (!numbers) return Fail(numbers.error());
    // The core services always lead the returned list. Duplicates between them and the chosen
    // services are not removed here.
    std::vector<std::string> services = catalog.CoreDirectionServices();
    for (const int number : *numbers) services.push_back(numbered[static_cast<std::size_t>(number - 1)]);
    return services;
}

}  // namespace kel::platform
