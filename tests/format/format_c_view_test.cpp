// The C view of tvxformat.h against the C++ one: format_c99.c, compiled as
// C99 by the test format_c99, prints its numbers, the header's layout and
// what its codecs make; the same made here from the C++ names must match.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "files.h"
#include "tvxformat.h"

namespace {

namespace f = tvx::format;

// Gives the same text as SHOW and FIELD in format_c99.c: name, one space, decimal value, newline.
// A change to either side's form fails the comparison.
std::string line(const char* name, unsigned long value) {
    return std::string(name) + " " + std::to_string(value) + "\n";
}

std::string hex(const char* what, const uint8_t* p, size_t n) {
    std::string s = what;
    // Room for the space, two hex digits and the closing zero. A uint8_t never needs more than two
    // digits, so nothing is cut off.
    char b[4];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, " %02x", p[i]);
        s += b;
    }
    return s + "\n";
}

// What format_c99.c prints, from the C++ view.
std::string cpp_view() {
    // The text grows in the order in which format_c99.c prints, and has to keep to it.
    std::string s;
    // The platforms at global scope, as game code has named them.
    s += line("PLATFORM_PC", PLATFORM_PC) + line("PLATFORM_SNES", PLATFORM_SNES) +
         line("PLATFORM_SEGA", PLATFORM_SEGA) + line("PLATFORM_SEGA_OLD", PLATFORM_SEGA_OLD) +
         line("PLATFORM_SEGA_OLD_PAL", PLATFORM_SEGA_OLD_PAL) + line("PLATFORM_COUNT", PLATFORM_COUNT);
    // The left side is the C name as SHOW prints it, the right side the C++ constant that must
    // have the same value. The names are typed out, so a new pair needs its SHOW line at the same
    // place in the C program.
    const std::pair<const char*, unsigned long> numbers[] = {
        {"TVX_MUS_HEADER_SIZE", f::MUS_HEADER_SIZE},
        {"TVX_GMS_HEADER_SIZE", f::GMS_HEADER_SIZE},
        {"TVX_AT_LENGTH", f::AT_LENGTH},
        {"TVX_AT_V2_STOP", f::AT_V2_STOP},
        {"TVX_AT_VERSION", f::AT_VERSION},
        {"TVX_AT_HEADER_LENGTH", f::AT_HEADER_LENGTH},
        {"TVX_AT_MIX", f::AT_MIX},
        {"TVX_AT_DYNAMIC", f::AT_DYNAMIC},
        {"TVX_AT_RATE", f::AT_RATE},
        {"TVX_AT_TEMPO", f::AT_TEMPO},
        {"TVX_AT_TABLE_OFFSET", f::AT_TABLE_OFFSET},
        {"TVX_AT_TABLE_LENGTH", f::AT_TABLE_LENGTH},
        {"TVX_V2_STOP", f::V2_STOP},
        {"TVX_VERSION", f::VERSION},
        {"TVX_MAX_LENGTH_FIELD", f::MAX_LENGTH_FIELD},
        {"TVX_MAX_TOTAL", f::MAX_TOTAL},
        {"TVX_MAX_TABLE_OFFSET", f::MAX_TABLE_OFFSET},
        {"TVX_TEMPO_MIN", f::TEMPO_MIN},
        {"TVX_TEMPO_MAX", f::TEMPO_MAX},
        {"TVX_END_BYTE", f::END_BYTE},
        {"TVX_DELAY_ONLY", f::DELAY_ONLY},
        {"TVX_DELAY_FOLLOWS", f::DELAY_FOLLOWS},
        {"TVX_MAX_DELAY", f::MAX_DELAY},
        {"TVX_TYPE_NOTE_OFF", f::TYPE_NOTE_OFF},
        {"TVX_TYPE_NOTE_ON", f::TYPE_NOTE_ON},
        {"TVX_TYPE_POLY_PRESSURE", f::TYPE_POLY_PRESSURE},
        {"TVX_TYPE_CONTROL", f::TYPE_CONTROL},
        {"TVX_TYPE_PROGRAM", f::TYPE_PROGRAM},
        {"TVX_TYPE_CHANNEL_PRESSURE", f::TYPE_CHANNEL_PRESSURE},
        {"TVX_TYPE_PITCH_BEND", f::TYPE_PITCH_BEND},
        {"TVX_TYPE_COUNT", f::TYPE_COUNT},
    };
    for (const auto& [name, value] : numbers) s += line(name, value);

    // These are places in memory, not in the file. The file form is packed and has
    // src_interrupt_rate at byte 7, while a compiler may put padding before a field in the struct.
    // Game code in C and the C++ code can share a struct only if both compilers lay it out alike.
    s += line("size", sizeof(f::SongHeader));
    s += line("at length", offsetof(f::SongHeader, length)) + line("at v2_stop", offsetof(f::SongHeader, v2_stop)) +
         line("at version", offsetof(f::SongHeader, version)) +
         line("at header_length", offsetof(f::SongHeader, header_length)) +
         line("at pc_mix_channels", offsetof(f::SongHeader, pc_mix_channels)) +
         line("at dynamic_allocation", offsetof(f::SongHeader, dynamic_allocation)) +
         line("at src_interrupt_rate", offsetof(f::SongHeader, src_interrupt_rate)) +
         line("at src_tempo", offsetof(f::SongHeader, src_tempo)) +
         line("at table_offset", offsetof(f::SongHeader, table_offset)) +
         line("at table_length", offsetof(f::SongHeader, table_length));

    // The same ten values as h in format_c99.c. If they differ, the header bytes and the "back"
    // line no longer match.
    const f::SongHeader h{0x1234, f::V2_STOP, f::VERSION, f::MUS_HEADER_SIZE, 3, 1, 0xABCD, 0x12345678, -2, 9};
    uint8_t bytes[f::MUS_HEADER_SIZE];
    s += line("encoded", f::encode_header(h, bytes, sizeof bytes));
    // One byte short of the header: the expected result is 0, and the bytes from the call above
    // stay as they are for hex().
    s += line("short", f::encode_header(h, bytes, sizeof bytes - 1));
    s += hex("header", bytes, sizeof bytes);
    f::SongHeader b;
    s += line("decoded", f::decode_header(bytes, sizeof bytes, b));
    // std::to_string takes the one-byte fields as int and so writes numbers, not characters. The
    // offset of -2 keeps its sign, as with %d in the C program.
    s += "back " + std::to_string(b.length) + " " + std::to_string(b.v2_stop) + " " + std::to_string(b.version) + " " +
         std::to_string(b.header_length) + " " + std::to_string(b.pc_mix_channels) + " " +
         std::to_string(b.dynamic_allocation) + " " + std::to_string(b.src_interrupt_rate) + " " +
         std::to_string(b.src_tempo) + " " + std::to_string(b.table_offset) + " " + std::to_string(b.table_length) +
         "\n";
    uint16_t gms = 0;
    // The decoding stands in a statement of its own, because the order in which the operands of
    // one + chain are evaluated is not fixed. In a single expression gms could be read before it
    // is filled. The finished line is "gms 2 4660 0".
    s += "gms " + std::to_string(f::decode_gms_length(bytes, 2, gms));
    s += " " + std::to_string(gms) + " " + std::to_string(f::decode_gms_length(bytes, 1, gms)) + "\n";
    const uint8_t delays[][2] = {{0x05, 0x00}, {0x81, 0x01}, {0xFF, 0x7F}, {0x80, 0x00}};
    for (const auto& d : delays) {
        uint32_t delay = 0;
        const uint32_t size = f::decode_delay(d, 2, delay);
        s += hex("delay", d, 2);
        // hex() ends its text with a newline, which has to go so that the sizes follow on the same
        // line, as in "delay 81 01: 2 129, cut 0".
        s.pop_back();
        s += ": " + std::to_string(size) + " " + std::to_string(delay) + ", cut " +
             std::to_string(f::decode_delay(d, 1, delay)) + "\n";
    }
    return s;
}

TEST(FormatCView, AgreesWithTheCppView) {
    // C99_OUTPUT is the path of the text that the C program printed. This test only reads it and
    // does not run the program, so that has to happen first, and an old output is compared as it
    // stands.
    const tvxtest::fs::path printed = C99_OUTPUT;
    // Without a C compiler there is nothing to compare, so the test is skipped and not failed.
    if (!tvxtest::fs::exists(printed)) GTEST_SKIP() << "no C compiler: " << printed << " was not made";
    // One comparison of the whole text: a line that is missing, added or moved fails it just as a
    // wrong value does.
    EXPECT_EQ(tvxtest::read_text(printed), cpp_view());
}

}  // namespace
