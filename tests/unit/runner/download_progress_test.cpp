/*
 * Tests the size formatting used on the download line, and the ProgressWriter that redraws that
 * line with a carriage return into any FILE stream.
 */
#include <gtest/gtest.h>

#include "runner/download_progress.hpp"

namespace kel::runner {
namespace {

TEST(FormatBytes, BinaryUnitsWithOneDecimal) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0B"},          {1023, "1023B"},       {1024, "1.0KB"},       {1536, "1.5KB"},
        {5242880, "5.0MB"}, {1048575, "1024.0KB"}, {1073741824, "1.0GB"}, {1610612736, "1.5GB"}};
    // Sizes use 1024 steps and stay in a unit until the next one is reached. So 1048575 is
    // 1023.999 KB, which rounds to "1024.0KB" instead of "1.0MB".
    for (const auto& [n, want] : cases) EXPECT_EQ(FormatBytes(n), want) << n;
}

TEST(ProgressWriter, DrawsPercentOrGrowingSizeAndEndsTheLine) {
    // A total of -1 means the size is unknown, so only the running amount is shown, without a
    // percentage.
    for (const auto& [total, want] : std::vector<std::pair<std::int64_t, std::string>>{
             {2048, "\rDownloading... 100% (2.0KB/2.0KB)\n"}, {-1, "\rDownloading... 2.0KB\n"}}) {
        char* buffer = nullptr;
        std::size_t size = 0;
        // open_memstream captures everything written into a growing buffer, which has to be freed
        // after fclose.
        std::FILE* out = ::open_memstream(&buffer, &size);
        ProgressWriter progress(total, out);
        progress.Add(1024);
        progress.Add(1024);  // within the redraw interval: drawn by Finish
        // Finish draws the final state and ends the line with "\n".
        progress.Finish();
        std::fclose(out);
        const std::string text(buffer, size);
        std::free(buffer);
        EXPECT_TRUE(text.ends_with(want)) << text;
        EXPECT_TRUE(text.starts_with("\rDownloading... ")) << text;
    }
}

}  // namespace
}  // namespace kel::runner
