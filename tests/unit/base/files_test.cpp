#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "base/files.hpp"
#include "support/temp_dir.hpp"

namespace kel {
namespace {

using test::ReadTextFile;
using test::TempDir;
using test::WriteTextFile;

TEST(MakeDirs, CreatesParentsAndRefusesFiles) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(MakeDirs(dir / "a/b/c"));  // already there
    WriteTextFile(dir / "file", "x");
    auto made = MakeDirs(dir / "file/sub");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code(), std::errc::not_a_directory);
}

TEST(ReadFile, MissingFileKeepsItsCode) {
    TempDir dir;
    auto read = ReadFile(dir / "missing");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(read.error().message(), "open " + (dir / "missing") + ": no such file or directory");
}

// Texts of a megabyte and more live in memory of their own (huge pages where the kernel
// gives them); what is read is the file, byte for byte, on either side of that size.
TEST(ReadLargeFile, ReadsEveryByteOfSmallAndLargeFiles) {
    TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{10}, (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                                   (std::size_t{3} << 20) + 5}) {
        std::string text(size, 'x');
        for (std::size_t i = 0; i < size; i += 4093) text[i] = static_cast<char>('a' + i % 26);
        WriteTextFile(dir / "file", text);
        auto read = ReadLargeFile(dir / "file");
        ASSERT_TRUE(read) << size;
        EXPECT_TRUE(std::string_view(*read) == text) << size;
        // Grown and shrunk again across the size where its memory changes kind.
        read->append(std::size_t{2} << 20, 'y');
        read->resize(size);
        read->shrink_to_fit();
        EXPECT_TRUE(std::string_view(*read) == text) << size;
    }
    auto missing = ReadLargeFile(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
}

// A terminal's descriptor is shared by a non-blocking reader and the input writer: a full
// descriptor makes the writer wait, not fail or drop the rest.
TEST(WriteAll, WaitsWhileANonBlockingDescriptorIsFull) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const std::string data(1 << 20, 'k');  // far more than a pipe holds
    std::string received;
    std::atomic<bool> writerDone = false;
    std::thread reader([&] {
        char buffer[65536];
        while (received.size() < data.size()) {
            // Looked at before the read: an empty pipe after the writer was done is the end.
            const bool finished = writerDone;
            const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
            if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
            if (got < 0 && finished) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(WriteAll(writeEnd.get(), data), 0);
    writerDone = true;
    reader.join();
    EXPECT_EQ(received, data);
}

TEST(WriteFileAtomic, ReplacesContentsAndSetsMode) {
    TempDir dir;
    const std::string path = dir / "data.json";
    WriteTextFile(path, "old contents that are longer");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(WriteFileAtomic(path, "new", 0600));
    EXPECT_EQ(ReadTextFile(path), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A writer killed in the middle of writing (here by exceeding its file-size limit)
// must leave the file it was replacing exactly as it was.
TEST(WriteFileAtomic, WriterKilledMidWriteLeavesOldFile) {
    TempDir dir;
    const std::string path = dir / "registry.json";
    WriteTextFile(path, "the old registry");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)WriteFileAtomic(path, std::string(1 << 20, 'x'), 0600);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was expected to die mid-write";
    EXPECT_EQ(ReadTextFile(path), "the old registry");
}

TEST(WriteFileAtomic, FailedWriteRemovesTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "registry.json";
    WriteTextFile(path, "the old registry");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = WriteFileAtomic(path, std::string(1 << 20, 'x'), 0600);
        ::_exit(!written && written.error().code() == std::errc::file_too_large ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should fail with EFBIG";
    EXPECT_EQ(ReadTextFile(path), "the old registry");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Only a regular file is replaced: a link, a directory or a FIFO at the path is refused
// and left as it was (a planted link is never replaced or written through).
TEST(WriteFileAtomic, WhatIsNoRegularFileIsRefused) {
    TempDir dir;
    WriteTextFile(dir / "precious", "keep me");
    ASSERT_EQ(::symlink((dir / "precious").c_str(), (dir / "link").c_str()), 0);
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"link", "folder", "fifo"}) {
        auto written = WriteFileAtomic(dir / name, "new", 0600);
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error().message(), "refusing " + (dir / name) + ": not a regular file");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(ReadTextFile(dir / "precious"), "keep me");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4) << "no temporary file left";
}

// A rewrite whose filler fails leaves the old file and no temporary file.
TEST(ReplaceFile, AFailedFillLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir / "bundle.tar.gz";
    WriteTextFile(path, "the old bundle");
    auto replaced = ReplaceFile(path, 0600, [](int fd) -> Status {
        (void)!::write(fd, "part", 4);
        return Fail("packing stopped");
    });
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(), "packing stopped");
    EXPECT_EQ(ReadTextFile(path), "the old bundle");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace kel
