#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/line_reader.hpp"

namespace kel::test {

// Answers fed through a pipe to one shared reader; what the dialogue printed is kept.
class Dialogue {
public:
    explicit Dialogue(const std::string& answers);
    ~Dialogue();
    Dialogue(const Dialogue&) = delete;
    Dialogue& operator=(const Dialogue&) = delete;

    template <class Step>
    auto Run(Step step) {
        testing::internal::CaptureStdout();
        auto result = step(input_);
        output = testing::internal::GetCapturedStdout();
        return result;
    }

    std::string output;

private:
    int fd_;
    LineReader input_{fd_};
};

}  // namespace kel::test
