// The real Execer: captured and streamed output, exit statuses and PATH lookups.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/execer.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

TEST(RealExecer, CapturesStreamsAndLooksUp) {
    RealExecer execer;
    const CapturedOutput both = execer.CombinedOutput("", "sh", {"-c", "echo out; echo err >&2; exit 4"});
    EXPECT_EQ(both.output, "out\nerr\n");
    ASSERT_TRUE(both.error);
    EXPECT_EQ(both.error->message(), "exit status 4");
    const CapturedOutput missing = execer.CombinedOutput("", "no-such-tool-kel", {});
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->message(), "exec: \"no-such-tool-kel\": no such file or directory");
    EXPECT_EQ(execer.LookPath("no-such-tool-kel").error().message(),
              "exec: \"no-such-tool-kel\": executable file not found in $PATH");
    EXPECT_TRUE(execer.LookPath("sh"));

    test::TempDir dir;
    EXPECT_EQ(execer.CombinedOutput(dir.path(), "pwd", {}).output, dir.path() + "\n");

    // A streamed child's output is kept only as a bounded tail for the error text. (Our own
    // standard error is pointed at the null device meanwhile, to keep the test log short.)
    const int savedErr = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    auto failed =
        execer.Stream("", "sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x >&2; echo; echo last >&2; exit 1"});
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);
    ::close(null);
    ASSERT_FALSE(failed);
    EXPECT_LE(failed.error().message().size(), RealExecer::kStreamTail + 32);
    EXPECT_TRUE(failed.error().message().starts_with("exit status 1\n"));
    EXPECT_TRUE(failed.error().message().ends_with("last\n"));
}

}  // namespace
}  // namespace kel::platform
