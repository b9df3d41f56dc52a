// The platform .env: readers, the key editor, masking and secret generation, public URLs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "platform/env_file.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using test::ReadTextFile;
using test::WriteTextFile;

class EnvFileTest : public ::testing::Test {
protected:
    std::string path() const { return dir / ".env"; }
    test::TempDir dir;
};

TEST_F(EnvFileTest, Readers) {
    const std::string longValue(64 * 1024, 'v');
    // One file covers each reader rule: comments, a line without =, CRLF endings, a repeated key,
    // a value containing =, an empty value and a 64 KiB value.
    WriteTextFile(path(),
                  "# comment\nTAG=v1\n  SPACED = padded  \nNOEQUALS\nDUP=first\r\nURL=a=b\nDUP=last\r\n"
                  "EMPTY=\n#HIDDEN=x\nLONG=" +
                      longValue + "\n");
    EXPECT_EQ(EnvGet(path(), "TAG"), "v1");
    // The last DUP line wins and its trailing CR is dropped.
    EXPECT_EQ(EnvGet(path(), "DUP"), "last");
    // Only the first = splits key from value.
    EXPECT_EQ(EnvGet(path(), "URL"), "a=b");
    EXPECT_EQ(EnvGet(path(), "SPACED"), "") << "a line with leading blanks never matches";
    EXPECT_EQ(EnvGet(path(), "HIDDEN"), "");
    EXPECT_EQ(EnvGet(path(), "tag"), "");
    EXPECT_EQ(EnvGet(path(), "LONG"), longValue);
    // A missing file reads as an empty value, not an error.
    EXPECT_EQ(EnvGet(dir / "missing", "TAG"), "");

    auto pairs = EnvReadAll(path());
    ASSERT_TRUE(pairs);
    // Unlike EnvGet, EnvReadAll trims the spaced line; a repeated key keeps the place of its first
    // line but the value of its last, and #HIDDEN and NOEQUALS are dropped.
    const std::vector<EnvPair> expected = {{"TAG", "v1"},  {"SPACED", "padded"}, {"DUP", "last"},
                                           {"URL", "a=b"}, {"EMPTY", ""},        {"LONG", longValue}};
    EXPECT_EQ(*pairs, expected);
    auto missing = EnvReadAll(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().ends_with("no such file or directory"));
}

TEST_F(EnvFileTest, UpsertRewritesEveryOccurrenceAndKeepsTheMode) {
    ASSERT_TRUE(UpsertEnv(path(), "TAG", "v1"));
    EXPECT_EQ(ReadTextFile(path()), "TAG=v1\n");
    struct stat info {};
    ::stat(path().c_str(), &info);
    // A newly created file gets mode 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    WriteTextFile(path(), "# keep\nTAG=v1\nOTHER=x\nTAG=v1b\n\n\n");
    ::chmod(path().c_str(), 0640);
    ASSERT_TRUE(UpsertEnv(path(), "TAG", "v2"));
    // Both TAG lines are rewritten in place, and the trailing run of blank lines shrinks to one
    // final newline.
    EXPECT_EQ(ReadTextFile(path()), "# keep\nTAG=v2\nOTHER=x\nTAG=v2\n");
    ASSERT_TRUE(UpsertEnv(path(), "NEW", "a b=c"));
    // A new key goes at the end, its value written as given, spaces and = included.
    EXPECT_EQ(ReadTextFile(path()), "# keep\nTAG=v2\nOTHER=x\nTAG=v2\nNEW=a b=c\n");
    ::stat(path().c_str(), &info);
    // An existing file's mode, 0640 here, survives the rewrites.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // Lines an operator spaced by hand set the key for Compose too: left behind, they
    // would win over the new value.
    WriteTextFile(path(), "TAG=v1\n  TAG = old \n# TAG=comment\nTAGS=x\n");
    ASSERT_TRUE(UpsertEnv(path(), "TAG", "v3"));
    // The spaced line becomes TAG=v3 too, while the comment and TAGS, which only starts with TAG,
    // stay as they were.
    EXPECT_EQ(ReadTextFile(path()), "TAG=v3\nTAG=v3\n# TAG=comment\nTAGS=x\n");
    EXPECT_EQ((*EnvReadAll(path()))[0], (EnvPair{"TAG", "v3"}));

    ASSERT_TRUE(
        UpsertPublicURLs(path(), PublicURLs{"http://h:1", "ws://h:2/connection/websocket", "http://h:1", "false"}));
    EXPECT_EQ(EnvGet(path(), "CENTRIFUGO_WS_URL"), "ws://h:2/connection/websocket");
    EXPECT_EQ(EnvGet(path(), "SESSION_SECURE"), "false");
}

// An operator who keeps the secrets elsewhere and links .env to them keeps the link.
TEST_F(EnvFileTest, ALinkedEnvFileIsEditedWhereItPointsAndStaysALink) {
    std::filesystem::create_directories(dir / "vault/sub");
    WriteTextFile(dir / "vault/sub/real.env", "TAG=v1\nDB_PASSWORD=keep\n");
    ::chmod((dir / "vault/sub/real.env").c_str(), 0640);
    // The relative target resolves from the link's own directory, vault/, to vault/sub/real.env.
    ASSERT_EQ(::symlink("sub/real.env", (dir / "vault/hop").c_str()), 0);  // relative, through a second link
    ASSERT_EQ(::symlink((dir / "vault/hop").c_str(), path().c_str()), 0);
    // The edit lands in the final file; both links stay links and the target keeps 0640.
    ASSERT_TRUE(UpsertEnv(path(), "TAG", "v2"));
    EXPECT_TRUE(std::filesystem::is_symlink(path()));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "vault/hop"));
    EXPECT_EQ(ReadTextFile(dir / "vault/sub/real.env"), "TAG=v2\nDB_PASSWORD=keep\n");
    struct stat info {};
    ::stat((dir / "vault/sub/real.env").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    std::filesystem::remove(dir / "vault/sub/real.env");
    // real.env and loop now point at each other, so following the chain never reaches a file.
    ASSERT_EQ(::symlink("loop", (dir / "vault/sub/real.env").c_str()), 0);
    ASSERT_EQ(::symlink("real.env", (dir / "vault/sub/loop").c_str()), 0);
    EXPECT_FALSE(UpsertEnv(path(), "TAG", "v3")) << "a loop of links is refused, not replaced";
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "vault/sub/real.env"));
}

// A writer that cannot finish (its file-size limit stops it) leaves the old .env whole.
TEST_F(EnvFileTest, FailedWriteLeavesTheOldFileIntact) {
    const std::string original = "DB_PASSWORD=secret\nENCRYPTION_KEY=keep-me\n";
    WriteTextFile(path(), original);
    // The file-size limit is set in a child so it cannot affect this test process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child, so UpsertEnv gets to report it.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Sixteen bytes cannot hold the 4096-character value; _exit skips the framework's exit
        // handling in the child, and 3 means UpsertEnv reported failure.
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(UpsertEnv(path(), "TAG", std::string(4096, 'x')) ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the write should have failed";
    // The parent, free of the limit, still finds the original bytes.
    EXPECT_EQ(ReadTextFile(path()), original);
}

TEST(EnvSecrets, MaskingAndSecretKeys) {
    // Matching ignores case, as db_password shows, and finds marker words inside longer names, as
    // SECRETARY shows.
    for (const char* secret : {"db_password", "SECRETARY", "CENTRIFUGO_API_KEY", "SERVICE_TOKEN", "JWT_SECRET"}) {
        EXPECT_TRUE(IsSecretKey(secret)) << secret;
    }
    // KEYCLOAK_URL shows that the letters KEY alone do not make a key secret.
    for (const char* plain : {"DB_USER", "MINIO_ROOT_USER", "KEYCLOAK_URL", "TAG"})
        EXPECT_FALSE(IsSecretKey(plain)) << plain;
    EXPECT_EQ(MaskValue(""), "");
    EXPECT_EQ(MaskValue("abcdef"), "****");
    // Six characters or fewer mask to **** alone; from seven on the first two stay visible, so
    // abcdefg becomes ab****.
    EXPECT_EQ(MaskValue("abcdefg"), "ab****");

    auto alnum = GenAlnum(48);
    ASSERT_TRUE(alnum);
    EXPECT_TRUE(std::regex_match(*alnum, std::regex("[A-Za-z0-9]{48}")));
    auto b64 = GenB64(64);
    ASSERT_TRUE(b64);
    // 64 bytes are 21 full three-byte groups plus one byte; each encodes to four characters, 22 ×
    // 4 = 88, and the lone leftover byte needs two = of padding.
    EXPECT_EQ(b64->size(), 88u);
    EXPECT_TRUE(b64->ends_with("=="));
    // A zero length is refused rather than yielding an empty secret.
    EXPECT_EQ(GenAlnum(0).error().message(), "alnum length must be positive");
    EXPECT_EQ(GenB64(0).error().message(), "base64 byte length must be positive");
}

TEST(PublicURLsTest, DerivedFromHostSchemeAndPorts) {
    Options options;
    auto plain = BuildPublicURLs(options);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->webBaseURL, "http://localhost:18080");
    EXPECT_EQ(plain->centrifugoWSURL, "ws://localhost:18100/connection/websocket");
    EXPECT_EQ(plain->allowedOrigins, "http://localhost:18080");
    EXPECT_EQ(plain->sessionSecure, "false");

    options.publicHost = "cloud.example";
    options.publicScheme = "https";
    options.centrifugoAllowedOrigins = "https://a https://b";
    auto secure = BuildPublicURLs(options);
    ASSERT_TRUE(secure);
    // With a public host and https the URLs carry no port, and the websocket scheme becomes wss.
    EXPECT_EQ(secure->webBaseURL, "https://cloud.example");
    EXPECT_EQ(secure->centrifugoWSURL, "wss://cloud.example/connection/websocket");
    // An explicit origins list replaces the default of the web base URL.
    EXPECT_EQ(secure->allowedOrigins, "https://a https://b");
    EXPECT_EQ(secure->sessionSecure, "true");

    // The scheme is compared case-sensitively, so HTTPS is refused.
    options.publicScheme = "HTTPS";
    EXPECT_EQ(BuildPublicURLs(options).error().message(), "PUBLIC_SCHEME must be http or https, got \"HTTPS\"");
}

}  // namespace
}  // namespace kel::platform
