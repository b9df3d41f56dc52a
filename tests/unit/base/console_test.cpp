/*
 * Tests that ColorState colours only the exact lowercase words running, stopped and warning, and
 * only when colour is requested. It also tests that IsTTY is true only for a terminal, not for a
 * regular file, a pipe or the invalid descriptor -1.
 */
#include "base/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "base/files.hpp"
#include "support/temp_dir.hpp"

namespace kel {
namespace {

TEST(ColorState, OnlyTheThreeExactWordsAreColoured) {
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"running", true, "\x1b[32mrunning\x1b[0m"},
        {"stopped", true, "\x1b[31mstopped\x1b[0m"},
        {"warning", true, "\x1b[33mwarning\x1b[0m"},
        {"running", false, "running"},
        {"Running", true, "Running"},
        {"run", true, "run"},
        {"running ", true, "running "},
        {"exited", true, "exited"},
    };
    // A capitalised word, a prefix, a trailing space or another state all come back unchanged even
    // with colour on.
    for (const auto& [state, color, want] : cases) EXPECT_EQ(ColorState(state, color), want) << state << color;
}

TEST(IsTTY, OnlyCharacterDevicesCount) {
    test::TempDir dir;
    UniqueFd file(::open((dir / "f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    EXPECT_FALSE(IsTTY(file.get()));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd pipeRead(fds[0]), pipeWrite(fds[1]);
    EXPECT_FALSE(IsTTY(pipeWrite.get()));
    int master = -1, slave = -1;
    // openpty yields a pseudo-terminal pair, and the slave end is the character device a program's
    // standard streams would be attached to, so it must count as a terminal.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    UniqueFd masterFd(master), slaveFd(slave);
    EXPECT_TRUE(IsTTY(slaveFd.get()));
    EXPECT_FALSE(IsTTY(-1));
}

}  // namespace
}  // namespace kel
