#pragma once

#include <sys/types.h>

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

struct LastLines {
    std::vector<std::string> lines;
    off_t end = 0;  // the file's size when it was read: following goes on from here
};
// The same on an open file, as it is at the moment of the call.
Result<LastLines> ReadLastNLinesOf(int fd, long long count);
// The same up to the last line feed, for following: a line still being written (a write
// can become visible a page at a time) is left to FollowLogs, which prints it whole. A
// file without any line feed is read whole, as ReadLastNLinesOf reads it.
Result<LastLines> ReadLastWholeLinesOf(int fd, long long count);

// Prints lines appended to the open file after offset `from`, each exactly as written and
// only once it is complete, checking every 200 ms, until SIGINT arrives; then prints an
// empty line and returns. Following on the descriptor the last lines were read from, from
// where that read ended, loses no line written in between. SIGINT is blocked in the
// calling thread meanwhile.
Status FollowLogs(int fd, off_t from, std::FILE* out);

}  // namespace kel::runner
