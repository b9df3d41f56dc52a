/*
 * Records the variable's value at construction, and on destruction sets it back, or unsets it if
 * it was absent.
 */
#include "support/restore_env.hpp"

#include <cstdlib>

namespace kel::test {

RestoreEnvOnExit::RestoreEnvOnExit(std::string name) : name_(std::move(name)) {
    if (const char* value = std::getenv(name_.c_str())) saved_ = value;
}

RestoreEnvOnExit::~RestoreEnvOnExit() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace kel::test
