// Platform options: flag, environment variable or default, and the defaults themselves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/options.hpp"

namespace kel::platform {
namespace {

// FlagOrEnv returns the default whenever the flag is true, even when that default is empty. With
// the flag false, a non-empty environment value wins. An environment value set to the empty string
// counts as unset and falls back to the default.
TEST(Options, FlagOrEnvironmentOrDefault) {
    ::setenv("KEL_TEST_TAG", "v2", 1);
    EXPECT_EQ(FlagOrEnv(true, "KEL_TEST_TAG", "latest"), "latest");
    EXPECT_EQ(FlagOrEnv(true, "KEL_TEST_TAG", ""), "");
    EXPECT_EQ(FlagOrEnv(false, "KEL_TEST_TAG", "latest"), "v2");
    ::setenv("KEL_TEST_TAG", "", 1);
    EXPECT_EQ(FlagOrEnv(false, "KEL_TEST_TAG", "latest"), "latest");
    Options empty;
    // WithDefaults fills the fields of an empty Options. It is called on a const copy and leaves
    // publicHost empty. baseURL is checked only for its suffix, so whatever comes before it is not
    // pinned here.
    const Options filled = empty.WithDefaults();
    EXPECT_EQ(filled.dir, "/opt/tarnwick");
    EXPECT_EQ(filled.tag, "latest");
    EXPECT_EQ(filled.registry, "brasvik");
    EXPECT_EQ(filled.publicScheme, "http");
    EXPECT_EQ(filled.clientPort, "18080");
    EXPECT_EQ(filled.centrifugoPort, "18100");
    EXPECT_TRUE(filled.baseURL.ends_with("/services/prod"));
    EXPECT_EQ(filled.publicHost, "");
}

}  // namespace
}  // namespace kel::platform
