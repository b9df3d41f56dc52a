/*
 * Checks how an install is narrowed to a list of service names, either from flags or from menus
 * read through a LineReader. CatalogOf parses two small YAML catalogs. Each interactive case feeds
 * prepared answers through a test Dialogue, which records everything printed so the exact prompts
 * can be compared. ParseMultiChoice and SplitList do the answer parsing. ResolveInstallSelection
 * resolves a flag choice, or in interactive mode shows the same menu as PromptInstallSelection,
 * whose second option leads to the direction question.
 */
#include "platform/install_selection.hpp"

#include <gtest/gtest.h>

#include "support/dialogue.hpp"

namespace kel::platform {
namespace {

using Names = std::vector<std::string>;

// Three directions, core among them, and a dependency list for task-tracker that the checklist
// shows.
constexpr const char* kSelectionCatalog = R"(version: 1
directions:
  core:
    description: Ядро
    services: [postgres, gateway, auth]
  business:
    description: Работа с задачами
    services: [task-tracker, data-tables]
  automate:
    description: Автоматизация
    services: [ai-router]
dependencies:
  task-tracker: [gateway, postgres]
)";

constexpr const char* kCoreOnly = "version: 1\ndirections:\n  core:\n    description: Ядро\n    services: [postgres]\n";

// A parse failure fails the test but still returns an empty Catalog so the caller can go on.
Catalog CatalogOf(const char* text) {
    auto catalog = ParseCatalog(text, "services.yaml");
    EXPECT_TRUE(catalog) << catalog.error().message();
    return catalog ? *catalog : Catalog{};
}

using test::Dialogue;

TEST(InstallSelection, ParseMultiChoice) {
    using Numbers = std::optional<std::vector<int>>;
    // Choices run 1 to 4: commas and spaces both separate, repeats are dropped keeping first
    // order, and a blank answer is an empty choice. A token is read by its leading number, so 1-9
    // and 2x give 1 and 2 and +2 gives 2. By contrast 0, 5, -1, abc, ",,", 1,x and the 20-digit
    // number each reject the whole answer.
    const std::vector<std::pair<std::string, Numbers>> cases = {
        {"3,1", std::vector<int>{3, 1}},
        {"3 1", std::vector<int>{3, 1}},
        {"3, 1", std::vector<int>{3, 1}},
        {"3, 1, 3", std::vector<int>{3, 1}},
        {" 3 1 3 ", std::vector<int>{3, 1}},
        {"", std::vector<int>{}},
        {"   ", std::vector<int>{}},
        {"1-9", std::vector<int>{1}},
        {"2x", std::vector<int>{2}},
        {"+2", std::vector<int>{2}},
        {"0", std::nullopt},
        {"5", std::nullopt},
        {"-1", std::nullopt},
        {"abc", std::nullopt},
        {",,", std::nullopt},
        {"1,x", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(ParseMultiChoice(answer, 4), expected) << '"' << answer << '"';
    // SplitList trims each item and drops empty ones.
    EXPECT_EQ(SplitList(" a, ,b ,, c"), (Names{"a", "b", "c"}));
}

TEST(InstallSelection, FromFlagsAndEnvironment) {
    const Catalog catalog = CatalogOf(kSelectionCatalog);
    Dialogue none("");
    const auto resolve = [&](InstallChoice choice) {
        return none.Run([&](LineReader& input) { return ResolveInstallSelection(choice, catalog, input); });
    };
    // The type is trimmed and lower-cased before matching.
    EXPECT_EQ(*resolve({.type = " ALL "}), catalog.AllServices());
    // core gives the core direction's services sorted by name.
    EXPECT_EQ(*resolve({.type = "core"}), (Names{"auth", "gateway", "postgres"}));
    // Named services pass through in the given order, unchecked against the catalog.
    EXPECT_EQ(*resolve({.type = "services", .services = "a,b,c"}), (Names{"a", "b", "c"}));
    // Chosen directions are joined and sorted by name.
    EXPECT_EQ(*resolve({.type = "direction", .directions = "automate, business"}),
              (Names{"ai-router", "data-tables", "task-tracker"}));

    struct Failure {
        InstallChoice choice;
        std::string message;
    };
    for (const Failure& f : {
             // An empty type, or a list that splits to nothing, counts as missing.
             Failure{{.type = ""}, kTypeRequiredMessage},
             Failure{{.type = "services", .services = " , "}, "--services is required with --type services"},
             Failure{{.type = "direction"}, "--directions is required with --type direction"},
             Failure{{.type = "direction", .directions = "sales"}, "unknown direction \"sales\""},
             Failure{{.type = " Everything "},
                     "unknown install type \"everything\" (want: all, direction, services, core)"},
         }) {
        auto result = resolve(f.choice);
        ASSERT_FALSE(result) << f.message;
        EXPECT_EQ(result.error().message(), f.message);
    }
    EXPECT_EQ(none.output, "") << "nothing is asked without a terminal";
}

TEST(InstallSelection, MenuRepeatsUntilAnAcceptedAnswer) {
    const Catalog catalog = CatalogOf(kSelectionCatalog);
    // ALL is not a menu answer and 5 is out of range; only 4 is accepted, and it selects core.
    Dialogue dialogue("ALL\n5\n4\n");
    auto result =
        dialogue.Run([&](LineReader& input) { return ResolveInstallSelection({.interactive = true}, catalog, input); });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, catalog.CoreDirectionServices());
    // The menu is printed once; each rejected answer just brings the prompt again, with no note.
    EXPECT_EQ(dialogue.output,
              "\nВыберите тип установки:\n"
              "  1. Всё (all)          — полный стек\n"
              "  2. По направлению     — business / automate / ...\n"
              "  3. Выбор сервисов     — вручную\n"
              "  4. Минимальная (core) — ядро без бизнес-сервисов\n"
              "Ответ [1-4]: Ответ [1-4]: Ответ [1-4]: ");

    Dialogue closed("");
    auto ended = closed.Run([&](LineReader& input) { return PromptInstallSelection(catalog, input); });
    ASSERT_FALSE(ended);
    // Running out of input ends the question with an error instead of asking forever.
    EXPECT_EQ(ended.error().message(), "read answer: EOF");
}

TEST(InstallSelection, DirectionQuestion) {
    const Catalog catalog = CatalogOf(kSelectionCatalog);
    // 2 leads to the direction question; 0 is rejected there with a note, then 2,1 picks business
    // and automate.
    Dialogue dialogue("2\n0\n2,1\n");
    auto result = dialogue.Run([&](LineReader& input) { return PromptInstallSelection(catalog, input); });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Names{"ai-router", "data-tables", "task-tracker"})) << "core is not added";
    // Directions other than core are listed by name, automate before business, so the numbers
    // follow that order rather than the catalog's.
    EXPECT_NE(dialogue.output.find("\nНаправления (можно несколько, через запятую):\n"
                                   "  1. automate     Автоматизация (1 сервисов)\n"
                                   "  2. business     Работа с задачами (2 сервисов)\n"
                                   "Направления [1-2]:   (некорректный ввод)\n"
                                   "Направления [1-2]: "),
              std::string::npos)
        << dialogue.output;

    // An empty answer is accepted and selects nothing.
    Dialogue empty("\n");
    auto nothing = empty.Run([&](LineReader& input) { return PromptDirectionSelection(catalog, input); });
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());

    const Catalog coreOnly = CatalogOf(kCoreOnly);
    Dialogue unasked("");
    // With only core in the catalog there is nothing to ask, and its services come back at once.
    auto core = unasked.Run([&](LineReader& input) { return PromptDirectionSelection(coreOnly, input); });
    ASSERT_TRUE(core);
    EXPECT_EQ(*core, (Names{"postgres"}));
    EXPECT_EQ(unasked.output, "");
}

TEST(InstallSelection, ServiceChecklist) {
    const Catalog catalog = CatalogOf(kSelectionCatalog);
    // x is rejected; 3, 1 3 picks data-tables and ai-router once each.
    Dialogue dialogue("x\n3, 1 3\n");
    auto result = dialogue.Run([&](LineReader& input) { return PromptServiceChecklist(catalog, input); });
    ASSERT_TRUE(result);
    // Core services come first, sorted, then the picks in the order answered.
    EXPECT_EQ(*result, (Names{"auth", "gateway", "postgres", "data-tables", "ai-router"}));
    // Numbering runs on across directions, and a service's dependency list is printed beside it.
    EXPECT_EQ(dialogue.output,
              "\nautomate — Автоматизация:\n"
              "   1. ai-router\n"
              "\nbusiness — Работа с задачами:\n"
              "   2. task-tracker           (требует: gateway, postgres)\n"
              "   3. data-tables\n"
              "\nСервисы core будут установлены автоматически.\n"
              "Номера сервисов [1-3] (пусто = ничего дополнительно):   (некорректный ввод)\n"
              "Номера сервисов [1-3] (пусто = ничего дополнительно): ");

    const Catalog coreOnly = CatalogOf(kCoreOnly);
    Dialogue onlyEmpty("1\n\n");
    auto core = onlyEmpty.Run([&](LineReader& input) { return PromptServiceChecklist(coreOnly, input); });
    ASSERT_TRUE(core);
    EXPECT_EQ(*core, (Names{"postgres"}));
    // With no numbers on offer, 1 is rejected and only the empty answer is accepted.
    EXPECT_NE(onlyEmpty.output.find("(некорректный ввод)"), std::string::npos) << "no numbers to choose from";
}

}  // namespace
}  // namespace kel::platform
