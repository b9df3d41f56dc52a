// A stand-in runner executable: logs its arguments, then waits. It exits on SIGTERM,
// unless KEL_TEST_RUNNER_IGNORE_TERM=1 is in its environment.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void OnTerm(int) {
    const char message[] = "terminated\n";
    (void)!::write(STDOUT_FILENO, message, sizeof message - 1);
    ::_exit(0);
}
}  // namespace

int main(int argc, char** argv) {
    const char* ignore = std::getenv("KEL_TEST_RUNNER_IGNORE_TERM");
    if (ignore != nullptr && std::strcmp(ignore, "1") == 0) {
        ::signal(SIGTERM, SIG_IGN);
    } else {
        ::signal(SIGTERM, OnTerm);
    }
    std::printf("runner started pid=%d\n", static_cast<int>(::getpid()));
    for (int i = 1; i < argc; ++i) std::printf("arg: %s\n", argv[i]);
    std::fflush(stdout);
    for (;;) ::pause();
}
