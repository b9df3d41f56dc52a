/*
 * Tests reading service profiles from the compose file and keeping COMPOSE_PROFILES in step
 * between .env and the process environment. MergeComposeProfile adds one profile, and
 * ActivateProfilesForServices adds the profiles the named services need, one merge at a time.
 * PrepareComposeServices filters and renames requested services, and ProfileGate reports the first
 * profile of a service that is not active. The fixture clears the process variable before each
 * test, restores it after, and writes the compose file into a temporary directory.
 */
#include "platform/compose_profiles.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/env_file.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Names = std::vector<std::string>;
using test::ReadTextFile;
using test::WriteTextFile;

// gateway pulls its settings in through a YAML anchor. reports needs two profiles, velkarin_web
// needs velkarin and web, and gateway-migrate and llama-server carry the migrate and
// legacy-llama-server profiles.
constexpr const char* kCompose = R"(name: stack
x-common: &common
  restart: unless-stopped
services:
  gateway:
    <<: *common
    image: gateway
  auth:
    image: auth
  knowledge-base:
    profiles: [knowledge]
  reports:
    profiles: ["reports", "knowledge"]
  llama-planner:
    profiles: [llm]
  gateway-migrate:
    profiles: [migrate]
  llama-server:
    profiles: [legacy-llama-server]
  velkarin_web:
    profiles: [velkarin, web]
)";

// COMPOSE_PROFILES of this process is part of what the code reads and writes; each test
// starts without it and leaves it as it found it.
class ComposeProfilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The outside value is saved so TearDown can restore it.
        if (const char* value = std::getenv("COMPOSE_PROFILES")) saved_ = value;
        ::unsetenv("COMPOSE_PROFILES");
        WriteTextFile(ComposePath(dir.path()), kCompose);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("COMPOSE_PROFILES", saved_->c_str(), 1);
        } else {
            ::unsetenv("COMPOSE_PROFILES");
        }
    }
    std::string Env() const { return EnvPath(dir.path()); }
    // Returns "<unset>" when the variable is absent, so a test can tell unset apart from set to an
    // empty string.
    static std::string ProcessProfiles() {
        const char* value = std::getenv("COMPOSE_PROFILES");
        return value == nullptr ? "<unset>" : value;
    }

    test::TempDir dir;

private:
    std::optional<std::string> saved_;
};

TEST_F(ComposeProfilesTest, LoadsServicesAndProfiles) {
    const auto compose = LoadComposeFile(dir.path());
    ASSERT_TRUE(compose);
    // All 8 entries count, including those reachable only through a profile.
    EXPECT_EQ(compose->services.size(), 8u);
    EXPECT_EQ(compose->services.at("reports").profiles, (Names{"reports", "knowledge"}));
    EXPECT_TRUE(compose->services.at("gateway").profiles.empty());
    EXPECT_TRUE(HasProfile(compose->services.at("gateway-migrate"), "migrate"));
    // HasProfile matches whole names, so "report" does not match "reports".
    EXPECT_FALSE(HasProfile(compose->services.at("reports"), "report"));

    // Bad YAML, a list of services, profiles given as a map and a top-level list must all fail to
    // load.
    for (const char* broken : {"services: [", "services: [a, b]", "services:\n  a:\n    profiles: {x: 1}\n", "- 1\n"}) {
        WriteTextFile(ComposePath(dir.path()), broken);
        EXPECT_FALSE(LoadComposeFile(dir.path())) << broken;
    }
    test::TempDir empty;
    EXPECT_FALSE(LoadComposeFile(empty.path()));
}

TEST_F(ComposeProfilesTest, MergeAppendsOnceAndSetsTheProcessEnvironment) {
    struct Case {
        const char* envText;  // nullptr: no .env at all
        const char* profile;
        const char* value;
        bool changed;
    };
    // A profile already present, found after trimming each item, leaves the value unchanged and
    // verbatim, as with " p , q ". A new one is appended after the trimmed value, so "  p,q  "
    // plus r gives "p,q,r". No .env, or an empty value, yields just the profile.
    for (const Case& c :
         {Case{nullptr, "llm", "llm", true}, Case{"COMPOSE_PROFILES=\n", "llm", "llm", true},
          Case{"COMPOSE_PROFILES=p\n", "p", "p", false}, Case{"COMPOSE_PROFILES= p , q \n", "q", " p , q ", false},
          Case{"COMPOSE_PROFILES=p\n", "q", "p,q", true},
          Case{"COMPOSE_PROFILES=  p,q  \nTAG=v1\n", "r", "p,q,r", true}}) {
        ::unlink(Env().c_str());
        ::unsetenv("COMPOSE_PROFILES");
        if (c.envText != nullptr) WriteTextFile(Env(), c.envText);
        auto merged = MergeComposeProfile(Env(), c.profile);
        ASSERT_TRUE(merged) << merged.error().message();
        EXPECT_EQ(merged->value, c.value) << c.profile;
        EXPECT_EQ(merged->changed, c.changed) << c.profile;
        // Only a change writes .env and sets the process variable; otherwise both are left as they
        // were.
        if (c.changed) {
            EXPECT_EQ(EnvGet(Env(), "COMPOSE_PROFILES"), c.value);
            EXPECT_EQ(ProcessProfiles(), c.value);
        } else {
            EXPECT_EQ(ReadTextFile(Env()), c.envText) << "an active profile writes nothing";
            EXPECT_EQ(ProcessProfiles(), "<unset>");
        }
    }
}

TEST_F(ComposeProfilesTest, ActivationWritesEachNeededProfileOnce) {
    WriteTextFile(Env(), "TAG=v1\nCOMPOSE_PROFILES=llm\n");
    testing::internal::CaptureStdout();
    // llm is already active, so llama-planner adds nothing. knowledge-base adds knowledge, and
    // reports adds reports because knowledge is now active. ghost is unknown and is skipped. The
    // migrate and legacy-llama-server profiles are not written. Each write prints its own line.
    ASSERT_TRUE(ActivateProfilesForServices(dir.path(), {"gateway", "llama-planner", "knowledge-base", "reports",
                                                         "ghost", "gateway-migrate", "llama-server"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "==> COMPOSE_PROFILES=llm,knowledge written to .env\n"
              "==> COMPOSE_PROFILES=llm,knowledge,reports written to .env\n");
    // The TAG line is kept, and the profiles appear in the order they were added.
    EXPECT_EQ(ReadTextFile(Env()), "TAG=v1\nCOMPOSE_PROFILES=llm,knowledge,reports\n");
    EXPECT_EQ(ProcessProfiles(), "llm,knowledge,reports");

    // Only manual profiles, an empty list or no compose file: nothing is written.
    const std::string before = ReadTextFile(Env());
    ASSERT_TRUE(ActivateProfilesForServices(dir.path(), {"gateway-migrate", "llama-server"}));
    ASSERT_TRUE(ActivateProfilesForServices(dir.path(), {}));
    ::unlink(ComposePath(dir.path()).c_str());
    ASSERT_TRUE(ActivateProfilesForServices(dir.path(), {"velkarin_web"}));
    EXPECT_EQ(ReadTextFile(Env()), before);
}

TEST_F(ComposeProfilesTest, ActivationStopsAtAFailedWrite) {
    // A directory where .env should be makes the write fail for any user, including root.
    ASSERT_EQ(::mkdir(Env().c_str(), 0700), 0);  // a .env that cannot be rewritten, even by root
    auto activated = ActivateProfilesForServices(dir.path(), {"knowledge-base"});
    ASSERT_FALSE(activated);
    EXPECT_NE(activated.error().message().find("not a regular file"), std::string::npos) << activated.error().message();
    // The process variable is set only after .env is written, so a failed write leaves it unset.
    EXPECT_EQ(ProcessProfiles(), "<unset>") << "a failed write changes nothing else";
}

TEST_F(ComposeProfilesTest, PrepareFiltersUnknownNamesAndOneShots) {
    testing::internal::CaptureStderr();
    // ghost is warned about as unknown and gateway-migrate as a one-shot. llama-server is dropped
    // with no warning, and velkarin-web is renamed to velkarin_web.
    EXPECT_EQ(
        PrepareComposeServices(dir.path(), {"gateway", "ghost", "gateway-migrate", "llama-server", "velkarin-web"}),
        (Names{"gateway", "velkarin_web"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: skipping unknown compose service(s): ghost\n"
              "Warning: skipping migrate one-shot(s): gateway-migrate\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(PrepareComposeServices(dir.path(), {"ghost", "phantom"}), Names{});
    // Several unknown names are joined with ", " in one warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: skipping unknown compose service(s): ghost, phantom\n");

    ::unlink(ComposePath(dir.path()).c_str());
    testing::internal::CaptureStderr();
    // With no compose file, no name is checked or warned about. ghost passes through, llama-fill
    // is dropped and velkarin-web is still renamed.
    EXPECT_EQ(PrepareComposeServices(dir.path(), {"ghost", "llama-fill", "velkarin-web"}),
              (Names{"ghost", "velkarin_web"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ComposeProfilesTest, GateReportsTheFirstInactiveProfile) {
    const Catalog catalog;
    struct Case {
        const char* envText;
        const char* processValue;  // nullptr: unset
        const char* service;
        bool gated;
        const char* profile;
    };
    // velkarin_web needs velkarin and web: with none active velkarin is reported, with velkarin in
    // .env web is reported, and a process value of " web ," adds web to .env's list. The last case
    // shows a commented line is ignored, and spaces around the key, the "=" and each item are
    // trimmed.
    for (const Case& c : {Case{"", nullptr, "gateway", false, ""}, Case{"", nullptr, "ghost", false, ""},
                          Case{"", nullptr, "velkarin_web", true, "velkarin"},
                          Case{"COMPOSE_PROFILES=velkarin\n", nullptr, "velkarin_web", true, "web"},
                          Case{"COMPOSE_PROFILES=velkarin\n", " web ,", "velkarin_web", false, ""},
                          Case{"# COMPOSE_PROFILES=knowledge\n COMPOSE_PROFILES = reports , knowledge\n", nullptr,
                               "reports", false, ""}}) {
        WriteTextFile(Env(), c.envText);
        if (c.processValue != nullptr) {
            ::setenv("COMPOSE_PROFILES", c.processValue, 1);
        } else {
            ::unsetenv("COMPOSE_PROFILES");
        }
        const ProfileGateResult gate = ProfileGate(dir.path(), c.service);
        EXPECT_EQ(gate.gated, c.gated) << c.service << " with " << c.envText;
        EXPECT_EQ(gate.profile, c.profile) << c.service << " with " << c.envText;
    }
    WriteTextFile(ComposePath(dir.path()), "services: [");
    // A compose file that fails to load gates nothing.
    EXPECT_FALSE(ProfileGate(dir.path(), "velkarin_web").gated) << "a broken compose file gates nothing";
}

TEST_F(ComposeProfilesTest, EnvValuesSplitsTrimmedItems) {
    // Items are trimmed and empty ones dropped, so " a, ,b ," gives a and b. A missing key or a
    // missing file gives an empty list.
    WriteTextFile(Env(), "COMPOSE_PROFILES= a, ,b ,\nTAG=x\n");
    EXPECT_EQ(EnvValues(Env(), "COMPOSE_PROFILES"), (Names{"a", "b"}));
    EXPECT_EQ(EnvValues(Env(), "MISSING"), Names{});
    EXPECT_EQ(EnvValues(dir / "nothing", "COMPOSE_PROFILES"), Names{});
}

}  // namespace
}  // namespace kel::platform
