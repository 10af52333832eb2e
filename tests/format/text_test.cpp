// The text every program shows from outside, made safe to show.
#include <gtest/gtest.h>

#include <string>

#include "tvxprintf.h"

namespace {

TEST(Text, Printable) {
    const struct {
        std::string raw, shown;
    } table[] = {
        {"Piano", "Piano"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},  // UTF-8 stays
        {"caf\xE9", "caf\\xE9"},         // Latin-1 byte
        {"\x1B[2J", "\\x1B[2J"},         // a terminal's escape
        {"a\x7F"
         "b",
         "a\\x7Fb"},  // DEL
        {"\xC2\x9B"
         "1m",
         "\\xC2\\x9B1m"},                          // C1 control in UTF-8
        {"\xC0\xAF", "\\xC0\\xAF"},                // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},       // surrogate
        {"\xF0\x9F\x8E\xB9", "\xF0\x9F\x8E\xB9"},  // four bytes
        {"\xE2\x82", "\\xE2\\x82"},                // cut short
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& c : table) EXPECT_EQ(tvx::format::printable(c.raw), c.shown) << c.shown;
}

}  // namespace
