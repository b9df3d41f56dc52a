/*
 * Formats byte counts and draws a download progress line that each redraw overwrites in place with
 * a carriage return. Add adds up the bytes and redraws at most once per 100 ms. A skipped redraw
 * leaves pending_ set so that Finish can draw the last state before ending the line.
 */
#include "runner/download_progress.hpp"

#include <fmt/format.h>

namespace kel::runner {

// Units step at 1 KiB, 1 MiB and 1 GiB. For example, 1023 gives "1023B", 1536 gives 1536/1024 =
// "1.5KB", and 5242880 gives "5.0MB".
std::string FormatBytes(std::int64_t n) {
    const auto value = static_cast<double>(n);
    if (n >= (1LL << 30)) return fmt::format("{:.1f}GB", value / static_cast<double>(1LL << 30));
    if (n >= (1LL << 20)) return fmt::format("{:.1f}MB", value / static_cast<double>(1LL << 20));
    if (n < 1024) return fmt::format("{}B", n);
    return fmt::format("{:.1f}KB", value / 1024.0);
}

std::string ProgressWriter::Line() const {
    if (totalBytes_ > 0) {
        // For example, 512 written of 2048 gives 25, printed with no decimals as "25%".
        const double percent = static_cast<double>(written_) / static_cast<double>(totalBytes_) * 100;
        return fmt::format("\rDownloading... {:.0f}% ({}/{})", percent, FormatBytes(written_),
                           FormatBytes(totalBytes_));
    }
    // A total of zero or less means the size is unknown, so only the running count is shown.
    return "\rDownloading... " + FormatBytes(written_);
}

void ProgressWriter::Draw() {
    const std::string line = Line();
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
    pending_ = false;
}

void ProgressWriter::Add(std::size_t bytes) {
    written_ += static_cast<std::int64_t>(bytes);
    pending_ = true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ >= std::chrono::milliseconds(100)) {
        lastDraw_ = now;
        Draw();
    }
}

void ProgressWriter::Finish() {
    // Nothing is redrawn when the last Add already drew the current count.
    if (pending_) Draw();
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

}  // namespace kel::runner
