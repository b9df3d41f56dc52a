#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kel::runner {

// The last `count` lines of a file in file order, read from its end the way tail does,
// so the time does not grow with the file's size. Line feeds (and a carriage return
// before one) are not part of a line; a last line without a line feed counts; lines of
// any length are returned whole. A count of 0 or less gives none.
Result<std::vector<std::string>> ReadLastNLines(const std::string& path, long long count);

// Prints lines appended to the file from now on, each exactly as written and only once
// it is complete, checking every 200 ms, until SIGINT arrives; then prints an empty
// line and returns. SIGINT is blocked in the calling thread meanwhile.
Status FollowLogs(const std::string& path, std::FILE* out);

}  // namespace kel::runner
