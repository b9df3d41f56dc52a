#include "base/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kel {
namespace {

// A descriptor left open without close-on-exec (as a library's socket may be) never
// reaches a child.
TEST(Spawn, ChildrenGetOnlyTheStandardStreams) {
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    constexpr int kLeaked = 57;
    ASSERT_EQ(::dup2(opened, kLeaked), kLeaked);
    ::close(opened);
    auto run = RunCaptured({"/bin/sh", "-c", "for n in 0 1 2 57; do [ -e /proc/$$/fd/$n ] && echo $n; done; true"});
    ::close(kLeaked);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->out, "0\n1\n2\n");
}

}  // namespace
}  // namespace kel
