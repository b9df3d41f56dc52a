// Scrubbing secrets from the bundle: every form a secret takes, across chunk boundaries,
// and the secrets the .env holds.
#include "platform/redact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using test::ReadTextFile;
using test::WriteTextFile;

// Secrets are applied one after the other in list order, each on the output of the one before. So
// in "xxabcdefyy" the first secret "abcdef" is replaced before the longer "xxabcdefyy" can match,
// leaving "xxREDACTEDyy". In "aabcdeff" a match is found inside surrounding characters.
TEST(Redaction, SecretsAreReplacedOneAfterTheOther) {
    // A plain string converts to a SecretForm, as the braced list relies on.
    const std::vector<SecretForm> secrets{"abcdef", "xxabcdefyy", "s3cr3t!"};
    struct Case {
        std::string in;
        std::string out;
    };
    for (const Case& c : {Case{"", ""}, Case{"abcdef", "REDACTED"}, Case{"abcdefabcdef", "REDACTEDREDACTED"},
                          Case{"abcde", "abcde"}, Case{"1 s3cr3t! 2", "1 REDACTED 2"},
                          // the longer secret contains the first, which is already gone
                          Case{"xxabcdefyy", "xxREDACTEDyy"}, Case{"aabcdeff", "aREDACTEDf"}}) {
        EXPECT_EQ(RedactBytes(c.in, secrets), c.out) << c.in;
    }
    // With no secrets the input comes back unchanged.
    EXPECT_EQ(RedactBytes("nothing", {}), "nothing");
}

// SecretForms expands one secret into its written variants. These include base64 with and without
// padding, and hex in lower and upper case. For the quoted secret they also include JSON, percent,
// shell and HTML escapes, for the whole value and for the text inside the quotes. Each listed
// variant, taken alone, must scrub to exactly "REDACTED".
TEST(Redaction, EveryFormASecretTakes) {
    using Forms = std::vector<std::string>;
    struct Case {
        std::string secret;
        Forms forms;
    };
    for (const Case& c : {
             Case{"plain-value",
                  {"plain-value", "cGxhaW4tdmFsdWU=", "cGxhaW4tdmFsdWU", "706c61696e2d76616c7565",
                   "706C61696E2D76616C7565"}},
             Case{"\"a<b>\"",
                  {"\\\"a\\u003cb\\u003e\\\"", "\\\"a\\u003Cb\\u003E\\\"", "%22a%3Cb%3E%22", "%22a%3cb%3e%22",
                   "\"a<b>\"", "a\\u003cb\\u003e", "a\\u003Cb\\u003E", "a%3Cb%3E", "a%3cb%3e", "ImE8Yj4i",
                   "YTxiPg==", "YTxiPg", "22613c623e22", "22613C623E22", "613c623e", "613C623E", "\\\"a\\<b\\>\\\"",
                   "&quot;a&lt;b&gt;&quot;", "a&lt;b&gt;"}},
         }) {
        const std::vector<SecretForm> forms = SecretForms({c.secret});
        for (const std::string& form : c.forms) {
            EXPECT_EQ(RedactBytes(form, forms), "REDACTED") << c.secret << ": " << form;
        }
    }
    const std::vector<SecretForm> longestFirst = SecretForms({"\"abcdefgh\"", "12345678"});
    // The expanded forms come out longest text first. So a form that contains a shorter one is
    // replaced whole, unlike the list-order case in the first test.
    EXPECT_TRUE(std::is_sorted(longestFirst.begin(), longestFirst.end(),
                               [](const SecretForm& a, const SecretForm& b) { return a.text.size() > b.text.size(); }));
}

// Each way a secret is written in logs, configuration dumps and shell histories is gone
// after scrubbing; the text around it stays.
TEST(Redaction, NoListedFormOfASecretRemains) {
    struct Case {
        std::string envValue;  // as the .env holds it
        std::string written;   // how it shows up in a collected file
    };
    for (const Case& c : std::vector<Case>{
             {"\"Qu0tedPw1\" # rotated", "password=Qu0tedPw1"},
             {"'Qu0ted Pw1' # old", "pw: Qu0ted Pw1"},
             {"\"esc\\\"aped1\"", "v=esc\"aped1"},
             {"p@ss/w0rd!", "url=https://u:p%40ss%2fw0rd%21@h"},
             {"p@ss/w0rd!", "url=https://u:p%40ss%2Fw0rd%21@h"},
             {"p/w/x!yz1", "url=https://u:p%2fw%2Fx%21yz1@h"},  // escapes in both cases in one value
             {"p@ss w0rd!", "q=p%40ss+w0rd%21"},
             {"sch\xc3\xb6n-Pw1", "{\"v\":\"sch\\u00f6n-Pw1\"}"},
             {"sch\xc3\xb6n-Pw1", "{\"v\":\"sch\\u00F6n-Pw1\"}"},
             {"a<b>&c'd1", "{\"v\":\"a\\u003Cb\\u003E\\u0026c'd1\"}"},
             {"s3cretvalue?", "Authorization: Basic czNjcmV0dmFsdWU/"},
             {"s3cretvalue?", "b64url=czNjcmV0dmFsdWU_"},
             {"s3cretvalue", "b64=czNjcmV0dmFsdWU="},
             {"s3cretvalue", "b64=czNjcmV0dmFsdWU end"},
             {"s3cretvalue", "hex=73336372657476616c7565"},
             {"s3cretvalue", "HEX=73336372657476616C7565"},
             {"s3cretvalue?", "hex=73336372657476616C75653f"},
             {"a<b>&c'd1", "{\"v\":\"a\\u003Cb\\u003e\\u0026c'd1\"}"},
             {"pa ss!wd$1", "export PW=pa\\ ss\\!wd\\$1"},
             {"it's-s3cret", "sh -c 'echo it'\"'\"'s-s3cret'"},
             {"it's-s3cret", "sh -c 'echo it'\\''s-s3cret'"},
             {"it's-s3cret", "key: 'it''s-s3cret'"},
             {"a<b&c'd\"e", "<td>a&lt;b&amp;c&#39;d&quot;e</td>"},
         }) {
        SCOPED_TRACE(c.written);
        // The written form is wrapped in "before " and " after" so the check also proves the
        // surrounding text survives. It asks only for some REDACTED, not that every byte of the
        // form was replaced.
        const std::string scrubbed = RedactBytes("before " + c.written + " after", SecretForms({c.envValue}));
        EXPECT_NE(scrubbed.find("REDACTED"), std::string::npos) << scrubbed;
        EXPECT_TRUE(scrubbed.starts_with("before ") && scrubbed.ends_with(" after")) << scrubbed;
    }
}

// Streaming in chunks must give byte-for-byte the same output as one RedactBytes call. The chunk
// sizes 1, 3, 15 and 16 fall at and around the 16-character first secret, so matches are split at
// every offset.
TEST(Redaction, ChunkBoundariesDoNotHideASecret) {
    const std::vector<SecretForm> secrets{"Zq9SECRETvalue42", "tokentoken",
                                          SecretForm("p%2fw%2fx%21", HexCase::InEscapes)};
    std::string text;
    for (int i = 0; i < 200; ++i) {
        // Every seventh line carries the first secret and every fifth the escaped one.
        // "tokentokentoken" overlaps "tokentoken" with itself, so chunked and whole runs must pick
        // the same occurrence.
        text += "line " + std::to_string(i) + (i % 7 == 0 ? " Zq9SECRETvalue42 " : " ") + "tokentokentoken" +
                (i % 5 == 0 ? " p%2Fw%2fx%21" : "") + "\n";
    }
    const std::string whole = RedactBytes(text, secrets);
    ASSERT_EQ(whole.find("Zq9SECRET"), std::string::npos);
    ASSERT_EQ(whole.find("x%21"), std::string::npos) << "escapes in either case";
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{3}, std::size_t{15}, std::size_t{16}, std::size_t{4096}}) {
        StreamRedactor redactor(secrets);
        std::string out;
        for (std::size_t at = 0; at < text.size(); at += chunk)
            redactor.Feed(std::string_view(text).substr(at, chunk), out);
        // Feed appends output as it goes and Finish appends the rest. Only the full concatenation
        // is compared with whole.
        redactor.Finish(out);
        EXPECT_EQ(out, whole) << "chunks of " << chunk;
    }
}

// ScrubFile returns an expected bool, true when the file was rewritten and false when nothing
// matched.
TEST(Redaction, ScrubFileRewritesOnlyWhatChanged) {
    test::TempDir dir;
    const std::string secret = "V3ryS3cretValue";
    // A secret straddling the 1 MiB read boundary of the streaming pass.
    std::string big(1 << 20, 'a');
    // The secret is 15 characters. Its first 5 overwrite the last 5 'a's of the 1 MiB block and
    // its other 10 follow, so it spans the boundary. The result is therefore (1 << 20) - 5 'a's
    // followed by "REDACTED tail\n".
    big.replace(big.size() - 5, 5, secret.substr(0, 5));
    big += secret.substr(5) + " tail\n";
    WriteTextFile(dir / "big.log", big);
    WriteTextFile(dir / "clean.log", "nothing to see\n");
    ::chmod((dir / "clean.log").c_str(), 0600);

    auto changed = ScrubFile(dir / "big.log", {secret});
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    const std::string scrubbed = ReadTextFile(dir / "big.log");
    EXPECT_EQ(scrubbed, std::string((1 << 20) - 5, 'a') + "REDACTED tail\n");
    struct stat info {};
    ::stat((dir / "big.log").c_str(), &info);
    // The rewritten file ends up with mode 0644.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    auto untouched = ScrubFile(dir / "clean.log", {secret});
    ASSERT_TRUE(untouched);
    EXPECT_FALSE(*untouched);
    ::stat((dir / "clean.log").c_str(), &info);
    // clean.log was set to 0600 above, so the mode still being 0600 shows the file was left in
    // place rather than replaced.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "an unchanged file is not rewritten";
    // Exactly the two logs remain in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no temporary file left";
}

TEST(Redaction, SecretValuesFromTheEnvFile) {
    test::TempDir dir;
    WriteTextFile(dir / ".env",
                  "DB_PASSWORD=short\nJWT_SECRET=sixsix\nAPI_TOKEN=seven77\nDB_USER=tarnwick-user\n"
                  "OTHER_SECRET=sixsix\nEMPTY_KEY=\nSERVICE_TOKEN=  padded-value  \n");
    // Of this .env only three values are taken. "short" (5 characters) is dropped, the repeated
    // "sixsix" appears once, DB_USER's value is not taken, the empty value is skipped, and "
    // padded-value  " is trimmed.
    EXPECT_EQ(EnvSecretValues(dir.path()), (std::vector<std::string>{"sixsix", "seven77", "padded-value"}));
    // A directory without a .env gives an empty list, not an error.
    EXPECT_TRUE(EnvSecretValues(dir / "missing").empty());
}

}  // namespace
}  // namespace kel::platform
