#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace kel::platform {

// What a captured run gives back: everything the child wrote, and why it failed if it did.
struct CapturedOutput {
    std::string output;          // standard output and standard error, interleaved as written
    std::optional<Error> error;  // "exit status N", or the start failure
};

// The one way the platform commands run external tools (docker, bash, uname, …): explicit
// argument vectors, the null device as standard input, the program's environment. An
// empty directory means the current one. Its clock paces repeated polls of a tool.
class Execer {
public:
    explicit Execer(Clock& clock = SystemClock()) : clock_(&clock) {}
    virtual ~Execer() = default;
    virtual CapturedOutput CombinedOutput(const std::string& dir, const std::string& name,
                                          const std::vector<std::string>& args) = 0;
    virtual Result<std::string> LookPath(const std::string& name) = 0;
    // Copies the child's output to ours as it arrives; on failure the error text is the
    // cause, a newline and the end of what the child wrote.
    virtual Status Stream(const std::string& dir, const std::string& name, const std::vector<std::string>& args) = 0;
    // Like CombinedOutput, with both output streams written straight to the open file
    // `outFd`, so the output never has to fit in memory. The error of a failed run.
    virtual std::optional<Error> OutputToFile(const std::string& dir, const std::string& name,
                                              const std::vector<std::string>& args, int outFd) = 0;
    Clock& clock() const { return *clock_; }

private:
    Clock* clock_;
};

class RealExecer : public Execer {
public:
    using Execer::Execer;

    // The most of a streamed child's output kept for the error text.
    static constexpr std::size_t kStreamTail = 64 * 1024;

    CapturedOutput CombinedOutput(const std::string& dir, const std::string& name,
                                  const std::vector<std::string>& args) override;
    Result<std::string> LookPath(const std::string& name) override;
    Status Stream(const std::string& dir, const std::string& name, const std::vector<std::string>& args) override;
    std::optional<Error> OutputToFile(const std::string& dir, const std::string& name,
                                      const std::vector<std::string>& args, int outFd) override;
};

}  // namespace kel::platform
