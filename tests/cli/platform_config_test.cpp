// `kel platform config`: show, get, set and diff of the install's .env.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "platform/env_file.hpp"
#include "platform/env_keys.hpp"
#include "support/run_kel.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using test::KelRun;
using test::ReadTextFile;
using test::WriteTextFile;

// Runs kel platform config show, get, set and diff against a .env in a temporary install directory
// and checks stdout, stderr, exit status and the file contents. The fixture prefixes every command
// with platform, appends --dir and runs without the docker stub, as none of these subcommands is
// given one. The tests cover secret masking, the backup taken before a set and how set stops at a
// malformed word, refusal of a .env that links to something other than a regular file, and the
// drift report against the default key list.
class PlatformConfigTest : public ::testing::Test {
protected:
    KelRun Kel(std::vector<std::string> args) const {
        args.insert(args.begin(), "platform");
        // --dir goes last, after any subcommand arguments.
        args.push_back("--dir");
        args.push_back(dir.path());
        return test::RunKel(args, {});
    }
    std::string Env() const { return dir / ".env"; }
    test::TempDir dir;
};

TEST_F(PlatformConfigTest, ShowAndGetMaskSecrets) {
    WriteTextFile(Env(), "# c\nTAG=v2\nDB_PASSWORD=longsecret\nJWT_SECRET=short\nSERVICE_TOKEN=\nDB_USER=tarnwick\n");
    // The comment line is dropped; longsecret keeps its first two characters, the five-character
    // short is masked whole, and the empty SERVICE_TOKEN stays empty.
    EXPECT_EQ(Kel({"config", "show"}).out,
              "TAG=v2\nDB_PASSWORD=lo****\nJWT_SECRET=****\nSERVICE_TOKEN=\nDB_USER=tarnwick\n");
    EXPECT_EQ(Kel({"config", "show", "--reveal"}).out,
              "TAG=v2\nDB_PASSWORD=longsecret\nJWT_SECRET=short\nSERVICE_TOKEN=\nDB_USER=tarnwick\n");
    EXPECT_EQ(Kel({"config", "get", "TAG"}).out, "v2\n");
    EXPECT_EQ(Kel({"config", "get", "DB_PASSWORD"}).out, "lo****\n");
    const KelRun empty = Kel({"config", "get", "SERVICE_TOKEN"});
    // An empty value gives a warning on stderr, not a failure.
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, "Warning: SERVICE_TOKEN is not set or empty\n");
}

TEST_F(PlatformConfigTest, SetBacksUpFirstAndStopsAtABadWord) {
    const std::string original = "TAG=v1\nREGISTRY=old\n";
    WriteTextFile(Env(), original);
    const KelRun set = Kel({"config", "set", "TAG=v2", "REGISTRY=brasvik", "DB_PASSWORD=supersecret"});
    EXPECT_EQ(set.status, 0);
    // Each assignment is echoed with secrets masked as in show, followed by a blank line.
    EXPECT_EQ(set.out, "TAG = v2\nREGISTRY = brasvik\nDB_PASSWORD = su****\n\n");
    EXPECT_EQ(set.err, "Warning: .env changed — apply with: kel platform upgrade (or kel platform update)\n");
    // The .bak holds the file as it was before this set; existing keys are rewritten in place and
    // the new DB_PASSWORD is appended.
    EXPECT_EQ(ReadTextFile(Env() + ".bak"), original);
    EXPECT_EQ(ReadTextFile(Env()), "TAG=v2\nREGISTRY=brasvik\nDB_PASSWORD=supersecret\n");

    const std::string before = ReadTextFile(Env());
    const KelRun bad = Kel({"config", "set", "A=1", "B", "C=3"});
    EXPECT_EQ(bad.status, 1);
    // Words are handled left to right: A is echoed, the bare B stops the run and C is never
    // written.
    EXPECT_EQ(bad.out, "A = 1\n");
    EXPECT_EQ(bad.err, "Error: expected key=value, got \"B\"\n");
    // The backup again holds the file as it was before this run.
    EXPECT_EQ(ReadTextFile(Env() + ".bak"), before);
    EXPECT_EQ(EnvGet(Env(), "C"), "");
    EXPECT_EQ(Kel({"config", "set", "=x"}).err, "Error: expected key=value, got \"=x\"\n");
    // Only the first = splits key from value, so URL gets a=b; an empty value after = is accepted.
    EXPECT_EQ(Kel({"config", "set", "URL=a=b", "KEY_EMPTY="}).status, 0);
    EXPECT_EQ(EnvGet(Env(), "URL"), "a=b");
}

// A .env that links to a device or a FIFO is refused before anything is written, and
// nothing waits on a FIFO.
TEST_F(PlatformConfigTest, AnEnvThatIsNoRegularFileIsRefused) {
    struct Target {
        std::string name;
        std::function<bool(const std::string&)> make;
    };
    const std::vector<Target> targets = {
        {"fifo", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
        {"device", [](const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
        {"directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        const std::string path = dir / target.name;
        if (!target.make(path)) {
            GTEST_LOG_(INFO) << "cannot make a " << target.name << " here (needs root for a device); skipped";
            continue;
        }
        // create_symlink fails if the link path already exists, so the .env left by the previous
        // target is removed first.
        std::filesystem::remove(Env());
        std::filesystem::create_symlink(path, Env());
        struct stat before {};
        // The target's mode and inode are taken with lstat before the run, so a replaced target
        // shows up in the comparison afterwards.
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);

        const KelRun set = Kel({"config", "set", "TAG=v2"});
        EXPECT_EQ(set.status, 1);
        EXPECT_EQ(set.err, "Error: refusing " + Env() + ": not a regular file\n");
        // No backup exists, so the refusal comes before anything is written.
        EXPECT_FALSE(std::filesystem::exists(Env() + ".bak"));
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "the target was replaced";
        EXPECT_EQ(after.st_ino, before.st_ino);

        EXPECT_EQ(Kel({"config", "show"}).status, 1);
        // get treats the unusable file as a key that is not set, so it exits 0.
        EXPECT_EQ(Kel({"config", "get", "TAG"}).status, 0) << "nothing to read: not set";
    }
}

TEST_F(PlatformConfigTest, DiffAndMissingFile) {
    std::string full;
    // One line per default key gives a .env with no drift.
    for (const std::string& key : DefaultEnvKeys()) full += key + "=x\n";
    WriteTextFile(Env(), full);
    EXPECT_EQ(Kel({"config", "diff"}).out, "No drift: all default keys present, no extras.\n");
    // TAG is dropped and two unknown keys are appended; the report lists extras sorted,
    // COMPOSE_PROFILES before VELKARIN_PORT although it was appended second.
    WriteTextFile(Env(), std::regex_replace(full, std::regex("TAG=x\n"), "") + "VELKARIN_PORT=1\nCOMPOSE_PROFILES=a\n");
    EXPECT_EQ(Kel({"config", "diff"}).out,
              "Missing (in defaults, not in .env):\n  - TAG\nExtra (in .env, not in defaults):\n  + COMPOSE_PROFILES\n"
              "  + VELKARIN_PORT\n");

    ::unlink(Env().c_str());
    const std::string missing = "Error: no platform .env in " + dir.path() + " — run kel platform install\n";
    // All four subcommands fail with status 1 and the same message once the .env is gone.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"config", "show"}, {"config", "get", "TAG"}, {"config", "set", "A=1"}, {"config", "diff"}}) {
        const KelRun run = Kel(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, missing) << args[1];
    }
}

}  // namespace
}  // namespace kel::platform
