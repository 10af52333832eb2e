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

// Not UTF-8 as a whole: read as Latin-1, its C1 controls still escaped.
TEST(Text, MidiText) {
    const struct {
        std::string raw, shown;
    } table[] = {
        {"Sp\xE5r 1", "Sp\xC3\xA5r 1"},
        {"Sp\xC3\xA5r 1", "Sp\xC3\xA5r 1"},                      // UTF-8 stays
        {"\xC3\xA5 and \xE5", "\xC3\x83\xC2\xA5 and \xC3\xA5"},  // one bad byte: all Latin-1
        {"a\x85"
         "b\xA0\xFF",
         "a\\x85b\xC2\xA0\xC3\xBF"},          // C1 control escaped, NBSP and \xFF read
        {"\xE9\x1B[2J", "\xC3\xA9\\x1B[2J"},  // C0 still escaped
        {"\xC2\x9B", "\\xC2\\x9B"},           // valid UTF-8 C1: as printable
        {"", ""},
    };
    for (const auto& c : table) EXPECT_EQ(tvx::format::midi_text(c.raw), c.shown) << c.shown;
}

TEST(Text, UnsignedZero) {
    using tvx::format::format_text;
    using tvx::format::unsigned_zero;
    EXPECT_EQ(format_text("%+.1f", unsigned_zero(-0.04, 1)), "+0.0");
    EXPECT_EQ(format_text("%+.1f", unsigned_zero(-0.0, 1)), "+0.0");
    EXPECT_EQ(format_text("%.0f", unsigned_zero(-0.5, 0)), "0");  // rounds to even: "-0"
    EXPECT_EQ(format_text("%.0f", unsigned_zero(-0.6, 0)), "-1");
    EXPECT_EQ(format_text("%+.1f", unsigned_zero(-0.06, 1)), "-0.1");
    EXPECT_EQ(format_text("%+.1f", unsigned_zero(2.5, 1)), "+2.5");
}

}  // namespace
