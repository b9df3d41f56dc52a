/*
 * Tests AskLine, ConfirmDefaultYes and ConfirmDefaultNo through test::Dialogue, which supplies
 * text as input and collects what the prompts print in output. Successive Run calls on one
 * Dialogue consume successive lines of the same input.
 */
#include "platform/ask_line.hpp"

#include <gtest/gtest.h>

#include "support/dialogue.hpp"

namespace kel::platform {
namespace {

using test::Dialogue;

TEST(AskLine, TrimsAndKeepsAnUnterminatedLastLine) {
    // The first line is trimmed to "yes", and "last" has no newline yet is still returned. The
    // test expects output to hold a single "? " after two runs.
    Dialogue dialogue("  yes  \nlast");
    EXPECT_EQ(*dialogue.Run([](LineReader& input) { return AskLine(input, "? "); }), "yes");
    EXPECT_EQ(*dialogue.Run([](LineReader& input) { return AskLine(input, "? "); }), "last");
    EXPECT_EQ(dialogue.output, "? ");
    // With the input used up, AskLine returns an error instead of a value.
    EXPECT_FALSE(dialogue.Run([](LineReader& input) { return AskLine(input, "? "); }));
}

TEST(AskLine, Confirmations) {
    struct Case {
        std::string answer;
        bool defaultYes;
        bool defaultNo;
    };
    // An empty answer takes the prompt's default. "y", "YES" and the Cyrillic forms count as yes,
    // and anything else, including "yes please", counts as no.
    for (const Case& c : {Case{"", true, false}, Case{"y", true, true}, Case{"YES", true, true}, Case{"д", true, true},
                          Case{"Да", true, true}, Case{"ДА", true, true}, Case{"Д", true, true},
                          Case{"n", false, false}, Case{"нет", false, false}, Case{"yes please", false, false}}) {
        // The answer is given twice so that each of the two prompts reads its own line.
        Dialogue dialogue(c.answer + "\n" + c.answer + "\n");
        EXPECT_EQ(*dialogue.Run([](LineReader& input) { return ConfirmDefaultYes(input, "Go?"); }), c.defaultYes)
            << c.answer;
        EXPECT_EQ(dialogue.output, "Go? [Y/n]: ");
        EXPECT_EQ(*dialogue.Run([](LineReader& input) { return ConfirmDefaultNo(input, "Go?"); }), c.defaultNo)
            << c.answer;
        EXPECT_EQ(dialogue.output, "Go? [y/N]: ");
    }
    Dialogue closed("");
    EXPECT_EQ(closed.Run([](LineReader& input) { return ConfirmDefaultYes(input, "Go?"); }).error().message(),
              "read answer: EOF");
}

}  // namespace
}  // namespace kel::platform
