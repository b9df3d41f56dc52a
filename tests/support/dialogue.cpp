/*
 * Feeds the test's answers to the reader through a pipe whose write end is closed at once, so
 * reading past them hits end of input.
 */
#include "support/dialogue.hpp"

#include <unistd.h>

namespace kel::test {
namespace {

int PipeHolding(const std::string& answers) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    ::close(fds[1]);
    return fds[0];
}

}  // namespace

Dialogue::Dialogue(const std::string& answers) : fd_(PipeHolding(answers)) {}

Dialogue::~Dialogue() { ::close(fd_); }

}  // namespace kel::test
