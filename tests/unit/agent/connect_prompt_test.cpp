#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "agent/connect_prompt.hpp"
#include "base/line_reader.hpp"

namespace kel::agent {
namespace {

using namespace std::chrono_literals;

// The hidden read turns the terminal's echo off and back on, also when a signal ends the reader.
TEST(HiddenRead, EchoIsRestoredAfterReadsAndInterrupts) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ::tcgetattr(slave, &before);
    ASSERT_TRUE(before.c_lflag & ECHO);

    std::thread typist([master] {
        std::this_thread::sleep_for(200ms);
        (void)!::write(master, "hidden\n", 7);
    });
    LineReader input(slave);
    auto line = ReadLineWithoutEcho(input, slave);
    typist.join();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "hidden");
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_TRUE(after.c_lflag & ECHO);
    char echoed[64];
    pollfd pending{master, POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 100) > 0 ? ::read(master, echoed, sizeof echoed) : 0, 0) << "nothing was echoed";

    const pid_t reader = ::fork();
    if (reader == 0) {
        LineReader childInput(slave);
        (void)ReadLineWithoutEcho(childInput, slave);
        ::_exit(0);
    }
    std::this_thread::sleep_for(300ms);
    ::kill(reader, SIGINT);
    int status = 0;
    ::waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    ::tcgetattr(slave, &after);
    EXPECT_TRUE(after.c_lflag & ECHO) << "echo must come back when the read is interrupted";
    ::close(master);
    ::close(slave);
}

}  // namespace
}  // namespace kel::agent
