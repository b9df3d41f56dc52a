#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "base/error.hpp"

namespace kel {

// A gzip-compressed tar stream (ustar headers, extended headers only where a field does
// not fit) written to an open descriptor, through libarchive.
class TarGzWriter {
public:
    static Result<TarGzWriter> Open(int fd);
    TarGzWriter(TarGzWriter&&) noexcept;
    TarGzWriter& operator=(TarGzWriter&&) noexcept;
    ~TarGzWriter();

    // An entry with the header taken from `info`; a regular file's content is read from
    // `contentFd` (-1 for a directory).
    Status Add(const std::string& name, const struct stat& info, int contentFd);
    // Ends the tar stream and the compression; the descriptor stays open.
    Status Close();

private:
    struct State;
    explicit TarGzWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kel
