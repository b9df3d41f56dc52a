#include "base/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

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

// The watch reports the exit but leaves the child to be reaped by its caller, so its ID
// cannot pass to another process while the caller may still signal it.
TEST(Spawn, ExitWatchLeavesTheChildUnreaped) {
    SpawnOptions options;
    auto pid = Spawn("/bin/sh", {"/bin/sh", "-c", "exit 3"}, options);
    ASSERT_TRUE(pid) << pid.error().message();
    auto exited = std::make_shared<OneShot>();
    WatchChildExit(*pid, exited);
    ASSERT_TRUE(exited->WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(::kill(*pid, 0), 0) << "still this child's ID (a zombie) until reaped";
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

}  // namespace
}  // namespace kel
