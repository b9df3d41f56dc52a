#pragma once

#include <optional>
#include <string>

namespace kel::test {

// Puts an environment variable back as it was (or unset) when it goes out of scope, so
// an in-process test may point PATH or TMPDIR elsewhere without leaking into the next.
class RestoreEnvOnExit {
public:
    explicit RestoreEnvOnExit(std::string name);
    ~RestoreEnvOnExit();
    RestoreEnvOnExit(const RestoreEnvOnExit&) = delete;
    RestoreEnvOnExit& operator=(const RestoreEnvOnExit&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace kel::test
