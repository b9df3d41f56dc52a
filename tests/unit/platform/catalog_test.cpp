#include "platform/catalog.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Names = std::vector<std::string>;

// Service lists and dependencies for the tests. ai-router and llama-planner depend on each other,
// forming a cycle, and the unknown top-level key must be ignored rather than rejected.
constexpr const char* kCatalog = R"(version: 1
directions:
  core:
    description: The platform itself
    services: [postgres, gateway, auth]
  business:
    description: Work management
    services: [task-tracker, data-tables]
  automate:
    description: Automation
    services: [ai-router, llama-planner, velkarin_web]
dependencies:
  gateway: [auth]
  task-tracker: [gateway, postgres]
  ai-router: [llama-planner]
  llama-planner: [ai-router]
unknown_top_level_key: ignored
)";

// On a parse failure this records the message and returns an empty Catalog, so later expectations
// still run.
Catalog Load(const std::string& text) {
    auto catalog = ParseCatalog(text, "services.yaml");
    EXPECT_TRUE(catalog) << catalog.error().message();
    return catalog ? *catalog : Catalog{};
}

TEST(Catalog, QueriesOnAValidCatalog) {
    const Catalog catalog = Load(kCatalog);
    EXPECT_EQ(catalog.version, 1);
    // Expected order is core first, then automate and business, which differs from their order in
    // the file.
    EXPECT_EQ(catalog.DirectionNames(), (Names{"core", "automate", "business"}));
    EXPECT_EQ(catalog.Services("business"), (Names{"task-tracker", "data-tables"}));
    EXPECT_EQ(catalog.Description("automate"), "Automation");
    EXPECT_EQ(catalog.Services("nope"), Names{});
    EXPECT_EQ(catalog.DirectionOf("ai-router"), "automate");
    EXPECT_EQ(catalog.DirectionOf("llama-server"), "") << "no legacy mapping here";
    EXPECT_FALSE(catalog.HasService("ghost"));
    // Naming core twice yields each service once, and the list is sorted.
    EXPECT_EQ(*catalog.ServicesOf({"core", "core"}), (Names{"auth", "gateway", "postgres"}));
    EXPECT_EQ(*catalog.ServicesOf({}), Names{});
    EXPECT_EQ(catalog.ServicesOf({"ops"}).error().message(), "unknown direction \"ops\"");
    EXPECT_EQ(catalog.CoreDirectionServices(), (Names{"auth", "gateway", "postgres"}));
    // 8 is the services of all three directions: 3 + 2 + 3.
    EXPECT_EQ(catalog.AllServices().size(), 8u);
}

// Each service needs the next: a walk that recursed once per link ran out of stack.
TEST(Catalog, ResolveWalksAVeryLongChain) {
    // The chain runs s0 to s300000, 300001 services, and the last one points back to s0, so the
    // walk must also stop at a service it has already seen.
    constexpr int kLength = 300000;
    Catalog catalog;
    catalog.directions["core"].services = {"s0"};
    for (int i = 0; i < kLength; ++i) catalog.dependencies["s" + std::to_string(i)] = {"s" + std::to_string(i + 1)};
    catalog.dependencies["s" + std::to_string(kLength)] = {"s0"};  // and back to the start
    auto resolved = catalog.Resolve({"s0"});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->size(), static_cast<std::size_t>(kLength + 1));
}

TEST(Catalog, ResolveFollowsDependenciesAndLegacyNames) {
    const Catalog catalog = Load(kCatalog);
    // task-tracker pulls in gateway and postgres, and gateway pulls in auth. The closure comes
    // back sorted with the requested service included.
    EXPECT_EQ(*catalog.Resolve({"task-tracker"}), (Names{"auth", "gateway", "postgres", "task-tracker"}));
    EXPECT_EQ(*catalog.Resolve({"ai-router"}), (Names{"ai-router", "llama-planner"})) << "a cycle ends";
    // The test expects the legacy name llama-server to resolve to ai-router and llama-planner, as
    // a request for llama-planner does.
    EXPECT_EQ(*catalog.Resolve({"llama-server"}), (Names{"ai-router", "llama-planner"}));
    // The hyphenated velkarin-web is found as the catalog's velkarin_web.
    EXPECT_EQ(*catalog.Resolve({"velkarin-web"}), Names{"velkarin_web"});
    EXPECT_EQ(*catalog.Resolve({}), Names{});
    EXPECT_EQ(catalog.Resolve({"ghost"}).error().message(), "unknown service \"ghost\" (see services.yaml)");

    // Without llama-planner in the catalog, the error names the mapped name, not the name that was
    // asked for.
    const Catalog without = Load("directions:\n  core:\n    services: [a]\n");
    EXPECT_EQ(without.Resolve({"llama-server"}).error().message(),
              "unknown service \"llama-planner\" (see services.yaml)");
    EXPECT_EQ(CanonicalLLMService("llama-planner"), "llama-planner");
    EXPECT_EQ(CanonicalLLMService("gateway"), "gateway");
}

TEST(Catalog, InvariantsAndBrokenFiles) {
    // Each text parses as YAML but breaks a catalog rule, and each rule has its own exact message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"version: 2\ndirections:\n  core:\n    services: [a]\n",
         "catalog version 2 is newer than supported 1 — update kel"},
        {"", "catalog has no directions"},
        {"directions:\n  business:\n    services: [a]\n", "catalog must contain the \"core\" direction"},
        {"directions:\n  core:\n    services: []\n", "direction \"core\" has no services"},
        {"directions:\n  core:\n    services: [a, a]\n", "service \"a\" listed in both \"core\" and \"core\""},
        {"directions:\n  core:\n    services: [a]\ndependencies:\n  b: [a]\n",
         "dependency entry for unknown service \"b\""},
        {"directions:\n  core:\n    services: [a]\ndependencies:\n  a: [z]\n",
         "service \"a\" depends on unknown service \"z\""},
    };
    for (const auto& [text, message] : cases) {
        auto catalog = ParseCatalog(text, "services.yaml");
        ASSERT_FALSE(catalog) << text;
        EXPECT_EQ(catalog.error().message(), message);
    }
    // These fail as YAML or have the wrong shape, and all of them share the "parse catalog <name>:
    // " prefix.
    for (const char* broken :
         {"directions: [1, 2]", "version: one\ndirections: {}", "directions:\n  core:\n    services: {a: 1}\n",
          "directions:\n  core: [\n", "- just\n- a list\n"}) {
        auto catalog = ParseCatalog(broken, "services.yaml");
        ASSERT_FALSE(catalog) << broken;
        EXPECT_TRUE(catalog.error().message().starts_with("parse catalog services.yaml: "))
            << catalog.error().message();
    }
    EXPECT_TRUE(ParseCatalog("directions:\n  core:\n    services: [a]\n", "x")) << "no version key is version 0";

    test::TempDir dir;
    // CatalogPath puts services.yaml inside the directory, as the expected error prefix shows.
    auto missing = LoadCatalog(CatalogPath(dir.path()));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("read catalog " + dir.path() + "/services.yaml: "));
    test::WriteTextFile(CatalogPath(dir.path()), kCatalog);
    EXPECT_TRUE(LoadCatalog(CatalogPath(dir.path())));
}

}  // namespace
}  // namespace kel::platform
