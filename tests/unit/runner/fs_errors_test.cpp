/*
 * Tests how filesystem failures are turned into user messages and FileSystem failures, and how
 * download errors are recognised by their kind rather than by their text.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "runner/fs_errors.hpp"

namespace kel::runner {
namespace {

TEST(ClassifyFSError, PermissionDiskFullAndOthers) {
    // Wrapping does not hide the errno; both EACCES and EPERM give the permission message with the
    // operation and path filled in.
    const Error denied = Error::FromErrno(EACCES, "mkdir", "/x").Wrap("failed to create");
    const Error notPermitted = Error::FromErrno(EPERM, "chmod", "/x");
    const Error full = Error::FromErrno(ENOSPC, "write", "/x");
    // An error without an errno is still classed as disk full by its "no space left on device"
    // text.
    const Error fullText("write failed: no space left on device");
    const Error other = Error::FromErrno(EIO, "read", "/x");
    EXPECT_EQ(ClassifyFSError(denied, "create directory", "/home/u/.kel"),
              "permission denied: cannot create directory /home/u/.kel (try running with elevated privileges)");
    EXPECT_EQ(ClassifyFSError(notPermitted, "delete", "/d"),
              "permission denied: cannot delete /d (try running with elevated privileges)");
    EXPECT_EQ(ClassifyFSError(full, "write file", "/c"),
              "disk full: no space left on device while trying to write file /c");
    EXPECT_EQ(ClassifyFSError(fullText, "write file", "/c"),
              "disk full: no space left on device while trying to write file /c");
    // Any other error gives "failed to <operation> <path>: " followed by the error's own message.
    EXPECT_EQ(ClassifyFSError(other, "write file", "/c"), "failed to write file /c: read /x: input/output error");
    // FailOnFiles returns an unexpected failure that carries the classified message.
    const auto failed = FailOnFiles(full, "write file", "/c");
    EXPECT_EQ(failed.error().kind, FailureKind::FileSystem);
    EXPECT_EQ(failed.error().message, ClassifyFSError(full, "write file", "/c"));
    // Decided on the kind the failure was made with, never on words in its text.
    EXPECT_TRUE(IsDownloadError(Error::FromHttpStatus("failed to download runner from u: HTTP 404", 404).Wrap("x")));
    EXPECT_TRUE(IsDownloadError(Error("connection refused").As(ErrorKind::Network)));
    // The text names both a download failure and an HTTP status, yet it is not a download error.
    EXPECT_FALSE(IsDownloadError(Error("open /tmp/HTTP 404/failed to download runner from: permission denied")));
    EXPECT_FALSE(IsDownloadError(other));
}

}  // namespace
}  // namespace kel::runner
