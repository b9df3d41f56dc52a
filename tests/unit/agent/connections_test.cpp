#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "agent/connections.hpp"
#include "support/temp_dir.hpp"

namespace kel::agent {
namespace {

using test::ReadTextFile;

class ConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }

    test::TempDir home;
};

TEST_F(ConnectionsTest, SavedConnectionsFile) {
    (void)SaveConnection("https://a.example", "one", "t1");
    (void)SaveConnection("https://b.example", "two", "t2");
    (void)SaveConnection("https://a.example", "uno", "t1b");
    (void)SaveConnection("https://a.example/", "slash", "");
    const std::string path = home / ".kel/connections.json";
    EXPECT_EQ(ReadTextFile(path), EncodeConnections({{"https://a.example", "uno", "t1b"},
                                                     {"https://b.example", "two", "t2"},
                                                     {"https://a.example/", "slash", ""}}));
    EXPECT_EQ(EncodeConnections({{"u", "n", "t"}}),
              "[\n  {\n    \"app_url\": \"u\",\n    \"name\": \"n\",\n    \"token\": \"t\"\n  }\n]");
    struct stat info {};
    ::stat(path.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    (void)RemoveConnection("https://a.example");
    EXPECT_EQ(LoadConnections().size(), 2u);
    (void)RemoveConnection("https://b.example");
    (void)RemoveConnection("https://a.example/");
    EXPECT_EQ(ReadTextFile(path), "[]");

    test::WriteTextFile(path, "{not a list");
    EXPECT_TRUE(LoadConnections().empty());
    (void)SaveConnection("https://c.example", "three", "t3");
    EXPECT_EQ(LoadConnections(), (std::vector<ConnectionEntry>{{"https://c.example", "three", "t3"}}));
    EXPECT_EQ(ReadTextFile(path + ".invalid"), "{not a list") << "what could not be read is kept";
}

}  // namespace
}  // namespace kel::agent
