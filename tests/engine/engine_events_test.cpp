// Translation of channel messages and pitch bends into the targets' forms.
#include "convert.h"
#include "midi_fixture.h"

using namespace tvxtest;

namespace {

// Wraps bare delta-and-event bytes in a one-track format 0 file of 96 ticks a beat and keeps just
// the event stream, so the tables need no header or instrument list.
Bytes stream_of(const Bytes& events, ParlokArgs s = {}) { return convert(smf(0, 96, {mtrk(events)}), s).stream; }

Bytes with_end(Bytes b) {
    b.push_back(0xFC);
    return b;
}

// Expected bytes carry the MIDI type less 8 in the high nibble and, for most types, the channel in
// the low one: 0x93 becomes 0x13. The two pressure rows take the low nibble from the first data
// byte instead, so 0xA2 0x3C gives 0x2C. Bit 7 says a delay follows the event: in "repeat after a
// delay" 0x42 turns into 0xC2, and 96 ticks, half a second at 120 bpm, are 73 (0x49) interrupts at
// the PC's rate of 146.
TEST(EngineEvents, ChannelMessages) {
    struct Case {
        const char* what;
        Bytes events;
        ParlokArgs s;
        Bytes expected;  // the stream without its end byte
    };
    const ParlokArgs sega{.flags = platform_flag(tvx::format::PLATFORM_SEGA)};
    const Case cases[] = {
        {"velocity 0 is a note off", {0x00, 0x93, 0x3C, 0x00}, {}, {0x03, 0x3C}},
        {"log volume 64", {0x00, 0x93, 0x3C, 0x40}, {.flags = tvx::engine::FLAG_LOG_VOLUMES}, {0x13, 0x3C, 0x6D}},
        {"log volume 1", {0x00, 0x93, 0x3C, 0x01}, {.flags = tvx::engine::FLAG_LOG_VOLUMES}, {0x13, 0x3C, 0x12}},
        {"log volume 127", {0x00, 0x93, 0x3C, 0x7F}, {.flags = tvx::engine::FLAG_LOG_VOLUMES}, {0x13, 0x3C, 0x7F}},
        {"running status", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40}, {}, {0x10, 0x3C, 0x40, 0x10, 0x3E, 0x40}},
        {"shift ch 0", {0x00, 0x90, 0x3C, 0x40}, {.flags = tvx::engine::FLAG_SHIFT}, {0x1F, 0x3C, 0x40}},
        {"shift ch 10", {0x00, 0x9A, 0x3C, 0x40}, {.flags = tvx::engine::FLAG_SHIFT}, {0x19, 0x3C, 0x40}},
        {"no shift of ch 9", {0x00, 0x99, 0x3C, 0x40}, {.flags = tvx::engine::FLAG_SHIFT}, {0x19, 0x3C, 0x40}},
        {"control change PC", {0x00, 0xB1, 0x07, 0x64}, {}, {0x31}},
        {"control change old SEGA", {0x00, 0xB1, 0x07, 0x64}, {.flags = platform_flag(3)}, {0x31}},
        {"control change SEGA", {0x00, 0xB1, 0x07, 0x64}, sega, {0x31, 0x07, 0x64}},
        {"channel pressure", {0x00, 0xD2, 0x35}, {}, {0x55}},
        {"poly pressure", {0x00, 0xA2, 0x3C, 0x40}, {}, {0x2C, 0x40}},
        {"program change", {0x00, 0xC2, 0x05}, {}, {0x42, 0x05}},
        {"repeat at one tick", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x40}, {}, {0x10, 0x3C, 0x40}},
        {"repeat across a meta event", {0x00, 0xC2, 0x05, 0x00, 0xFF, 0x01, 0x00, 0x00, 0xC2, 0x05}, {}, {0x42, 0x05}},
        {"repeat after a delay", {0x00, 0xC2, 0x05, 0x60, 0xC2, 0x05}, {}, {0xC2, 0x05, 0x49, 0x42, 0x05}},
        {"different data is no repeat", {0x00, 0xC2, 0x05, 0x00, 0xC2, 0x06}, {}, {0x42, 0x05, 0x42, 0x06}},
    };
    for (const Case& c : cases) EXPECT_EQ(stream_of(c.events, c.s), with_end(c.expected)) << c.what;
}

TEST(EngineEvents, InstrumentListAndSnesDrums) {
    // Reads the list from the tail of the song, its length being header byte 15. This needs the
    // form with a header, so the flags passed here must not include FLAG_GMS.
    auto list = [](const Bytes& events, uint16_t flags) {
        Converted r = convert(smf(0, 96, {mtrk(events)}), {.flags = flags});
        return Bytes(r.song.end() - r.song[15], r.song.end());
    };
    const uint16_t snes = platform_flag(tvx::format::PLATFORM_SNES);
    // Program 5 is set on two channels but listed once, and the list is in ascending order, not
    // order of use.
    EXPECT_EQ(list({0x00, 0xC2, 0x05, 0x00, 0xC3, 0x01, 0x00, 0xC4, 0x05}, 0), (Bytes{0x01, 0x05}));
    EXPECT_EQ(list({0x00, 0x99, 0x24, 0x64, 0x00, 0x26, 0x64, 0x00, 0x25, 0x64}, snes), (Bytes{62, 63}));
    // The first note has velocity 0 and so is a note off, yet both entries are expected.
    EXPECT_EQ(list({0x00, 0x99, 0x2A, 0x00, 0x00, 0x99, 0x2C, 0x40}, snes), (Bytes{60, 61}));
    EXPECT_EQ(list({0x00, 0x98, 0x24, 0x64}, snes), Bytes{});  // only channel 9 holds drums
    EXPECT_EQ(list({0x00, 0x99, 0x24, 0x64}, 0), Bytes{});     // only on the SNES
    // The mark stands even when the note is dropped as a repeat.
    EXPECT_EQ(list({0x00, 0x99, 0x24, 0x64, 0x00, 0x99, 0x24, 0x64}, snes), (Bytes{63}));
}

// The one-byte form is the top 8 bits of the 14-bit bend, (msb << 1) | (lsb >> 6): 0x40 0x40 gives
// 0x81, while a low byte of 0x3F leaves the centre at 0x80. Platforms 3 and 4 keep the first data
// byte as it is.
TEST(EngineEvents, PitchBendForms) {
    struct Case {
        const char* what;
        Bytes bend;  // status and two data bytes
        ParlokArgs s;
        Bytes expected;
    };
    const uint16_t snes = platform_flag(tvx::format::PLATFORM_SNES), sega = platform_flag(tvx::format::PLATFORM_SEGA);
    const Case cases[] = {
        {"PC as read", {0xE0, 0x12, 0x34}, {}, {0x60, 0x12, 0x34}},
        {"SNES two bytes", {0xE0, 0x12, 0x34}, {.flags = snes, .pb2 = 1}, {0x60, 0x12, 0x34}},
        {"old SEGA NTSC", {0xE0, 0x12, 0x34}, {.flags = platform_flag(3), .pb2 = 1, .pbold = 1}, {0x60, 0x12}},
        {"old SEGA PAL", {0xE0, 0x12, 0x34}, {.flags = platform_flag(4)}, {0x60, 0x12}},
        {"SEGA one byte", {0xE1, 0x00, 0x60}, {.flags = sega}, {0x61, 0xC0}},
        {"SNES centre", {0xE0, 0x00, 0x40}, {.flags = snes}, {0x60, 0x80}},
        {"SNES top", {0xE0, 0x7F, 0x7F}, {.flags = snes}, {0x60, 0xFF}},
        {"SNES bottom", {0xE0, 0x00, 0x00}, {.flags = snes}, {0x60, 0x00}},
        {"SNES bit 6 of the low byte", {0xE0, 0x40, 0x40}, {.flags = snes}, {0x60, 0x81}},
        {"SNES below bit 6", {0xE0, 0x3F, 0x40}, {.flags = snes}, {0x60, 0x80}},
        {"SEGA old bend ignores pb2", {0xE0, 0x00, 0x40}, {.flags = sega, .pb2 = 1}, {0x60, 0x80}},
        {"PC ignores the flags", {0xE0, 0x12, 0x34}, {.pb2 = 1, .pbold = 1}, {0x60, 0x12, 0x34}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream_of(cat({{0x00}, c.bend}), c.s), with_end(c.expected)) << c.what;
    }
}

// The two output bytes are a little-endian word: an 11-bit frequency number with the octave in the
// three bits above it. A full bend is an octave, so msb 0x50, a quarter of the range up, raises
// key 60 by three semitones: 0x2A89 (octave 5, 649) becomes 0x2B04 (octave 5, 772). Half the range
// down crosses into octave 4, 0x2396.
TEST(EngineEvents, FrequencyFormBend) {
    struct Case {
        uint8_t note;
        uint8_t lsb, msb;
        uint8_t out0, out1;
    };
    const Case cases[] = {
        // clang-format off
        {60, 0x00, 0x40, 0x89, 0x2A}, {60, 0x00, 0x50, 0x04, 0x2B}, {62, 0x00, 0x48, 0x1B, 0x2B},
        {60, 0x00, 0x20, 0x96, 0x23}, {69, 0x7F, 0x7F, 0x45, 0x34}, {0, 0x00, 0x00, 0x89, 0x02},
        {127, 0x7F, 0x7F, 0xCE, 0x1B}, {60, 0x00, 0x60, 0x96, 0x2B},
        // clang-format on
    };
    // Both settings are needed: with .pbold left out, the SEGA gets the one-byte form tested
    // above.
    const ParlokArgs old_bend{.flags = platform_flag(tvx::format::PLATFORM_SEGA), .pbold = 1};
    for (const Case& c : cases) {
        // The note on must come first, because the bend's frequency is worked out from the
        // channel's last started key.
        Bytes ev = {0x00, 0x91, c.note, 0x40, 0x00, 0xE1, c.lsb, c.msb};
        EXPECT_EQ(stream_of(ev, old_bend), (Bytes{0x11, c.note, 0x40, 0x61, c.out0, c.out1, 0xFC}))
            << "note " << int(c.note) << " bend " << std::hex << int(c.msb) << ' ' << int(c.lsb);
    }
    // No note yet on the channel: the bend starts from note 0, never below octave 0.
    EXPECT_EQ(stream_of({0x00, 0xE2, 0x00, 0x00}, old_bend), (Bytes{0x62, 0x89, 0x02, 0xFC}));
    // The note is the last one started on the shifted channel, also after its note off.
    Bytes shifted = {0x00, 0x91, 0x3C, 0x40, 0x00, 0x81, 0x3C, 0x00, 0x00, 0xE1, 0x00, 0x40};
    // Channel 1 shifts to 0, so the 0x00 after the note on is a note off's status byte, not a
    // delay. The centred bend still gives key 60's word, 0x2A89.
    EXPECT_EQ(
        stream_of(shifted, {.flags = platform_flag(tvx::format::PLATFORM_SEGA) | tvx::engine::FLAG_SHIFT, .pbold = 1}),
        (Bytes{0x10, 0x3C, 0x40, 0x00, 0x3C, 0x60, 0x89, 0x2A, 0xFC}));
}

}  // namespace
