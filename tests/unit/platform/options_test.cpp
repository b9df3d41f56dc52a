// Platform options: flag, environment variable or default, and the defaults themselves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/options.hpp"

namespace kel::platform {
namespace {

TEST(Options, FlagOrEnvironmentOrDefault) {
    ::setenv("KEL_TEST_TAG", "v2", 1);
    EXPECT_EQ(flagOrEnv(true, "KEL_TEST_TAG", "latest"), "latest");
    EXPECT_EQ(flagOrEnv(true, "KEL_TEST_TAG", ""), "");
    EXPECT_EQ(flagOrEnv(false, "KEL_TEST_TAG", "latest"), "v2");
    ::setenv("KEL_TEST_TAG", "", 1);
    EXPECT_EQ(flagOrEnv(false, "KEL_TEST_TAG", "latest"), "latest");
    Options empty;
    const Options filled = empty.withDefaults();
    EXPECT_EQ(filled.Dir, "/opt/tarnwick");
    EXPECT_EQ(filled.Tag, "latest");
    EXPECT_EQ(filled.Registry, "brasvik");
    EXPECT_EQ(filled.PublicScheme, "http");
    EXPECT_EQ(filled.ClientPort, "18080");
    EXPECT_EQ(filled.CentrifugoPort, "18100");
    EXPECT_TRUE(filled.BaseURL.ends_with("/services/prod"));
    EXPECT_EQ(filled.PublicHost, "");
}

}  // namespace
}  // namespace kel::platform
