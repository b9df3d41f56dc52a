#include <gtest/gtest.h>

#include "base/columns.hpp"

namespace kel {
namespace {

TEST(AlignColumns, PadsEveryColumnButTheLast) {
    EXPECT_EQ(AlignColumns("A\tBB\tC\nlonger\tx\tlast cell\n"),
              "A       BB  C\n"
              "longer  x   last cell\n");
    // Widths count characters, so Cyrillic headers line up.
    EXPECT_EQ(AlignColumns("СЕРВИС\tСТАТУС\nab\tc"),
              "СЕРВИС  СТАТУС\n"
              "ab      c");
    EXPECT_EQ(AlignColumns("only\n"), "only\n");
}

}  // namespace
}  // namespace kel
