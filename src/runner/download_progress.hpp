#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kel::runner {

// "1023B", "1.0KB", "1.5KB", "5.0MB", "1.0GB": binary units with one decimal.
std::string FormatBytes(std::int64_t n);

// The "Downloading..." line on standard error, redrawn in place as bytes arrive:
// percent and sizes when the total is known, the growing size otherwise. Redraws are
// limited to about ten a second; the last state is always drawn.
class ProgressWriter {
public:
    explicit ProgressWriter(std::int64_t totalBytes, std::FILE* stream = stderr)
        : totalBytes_(totalBytes), stream_(stream) {}

    void Add(std::size_t bytes);
    // Draws the final state and ends the line.
    void Finish();

    std::int64_t written() const { return written_; }
    std::string Line() const;

private:
    void Draw();

    std::int64_t totalBytes_;
    std::FILE* stream_;
    std::int64_t written_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
    bool pending_ = false;
};

}  // namespace kel::runner
