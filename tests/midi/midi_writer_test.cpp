// The MIDI writer: variable-length numbers at their edges, and a whole file
// byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "tvxmidi.h"

using tvx::midi::Bytes;

TEST(MidiWriter, VariableLengthNumbersAtTheirEdges) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x81, 0x80, 0x80, 0x00}},
        {tvx::midi::MAX_VARLEN, {0xFF, 0xFF, 0xFF, 0x7F}},
        // Past what a MIDI file allows, for fixtures of broken files.
        {0x10000000, {0x81, 0x80, 0x80, 0x80, 0x00}},
        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes out{0xAA};
        tvx::midi::put_varlen(out, c.value);
        EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.bytes);
    }
}

// A format 1 file of two tracks, each event kind once.
TEST(MidiWriter, WholeFile) {
    tvx::midi::Track conductor;
    conductor.meta(0, 0x03, Bytes{'T', 'u', 'n', 'e'}).tempo(0x80, 500000).end(0);
    tvx::midi::Track lead;
    lead.sysex(0, Bytes{0x7E, 0xF7}).event(0, {0x90, 60, 100}).event(96, {60, 0}).end(0x4000);
    const Bytes tracks[] = {conductor.body, lead.body};
    const Bytes expected = {
        // clang-format off
        'M', 'T', 'h', 'd', 0, 0, 0, 6,
        0x00, 0x01,  // format 1
        0x00, 0x02,  // two tracks
        0x01, 0xE0,  // 480 ticks per beat
        'M', 'T', 'r', 'k', 0, 0, 0, 20,
        0x00, 0xFF, 0x03, 0x04, 'T', 'u', 'n', 'e',  // title
        // clang-format on
        // clang-format off
        0x81, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 128 later: 120 beats per minute
        // clang-format on
        // clang-format off
        0x00, 0xFF, 0x2F, 0x00,
        'M', 'T', 'r', 'k', 0, 0, 0, 18,
        0x00, 0xF0, 0x02, 0x7E, 0xF7,  // system exclusive
        0x00, 0x90, 60, 100,           // note on
        0x60, 60, 0,                   // 96 later, running status: note off
        // clang-format on
        // clang-format off
        0x81, 0x80, 0x00, 0xFF, 0x2F, 0x00,
        // clang-format on
    };
    EXPECT_EQ(tvx::midi::file(1, 480, tracks), expected);
}

// What a file that is no MIDI file is told: its first bytes, readable.
TEST(MidiMagic, NamesTheFirstBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("MThd\0\0\0\6", 8), ""},
        {"MThd", ""},
        {"hello world\n", "not a MIDI file: it begins with \"hell\""},
        {"RIFF....", "not a MIDI file: it begins with \"RIFF\""},
        {"MTh", "not a MIDI file: it begins with \"MTh\""},
        {"\"a\\", "not a MIDI file: it begins with \"\\\"a\\\\\""},
        {std::string("\x00\xff\x10M", 4), "not a MIDI file: it begins with \"\\x00\\xff\\x10M\""},
    };
    for (const auto& [bytes, want] : cases) {
        SCOPED_TRACE(want);
        const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(tvx::midi::not_midi_reason(b), want);
        EXPECT_EQ(tvx::midi::has_midi_magic(b), want.empty());
    }
}
