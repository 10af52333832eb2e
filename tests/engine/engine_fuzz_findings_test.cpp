// Inputs the fuzzer reported, kept as fixtures. Each runs through the
// engine in process and must give a song file that decodes.
#include "convert.h"
#include "midi_fixture.h"
#include "song_check.h"

using namespace tvxtest;

namespace {

// The fuzzer's song check first took every leading 0xB0 on the SEGA for a
// delay-only event. A control change on channel 0 that is the first event
// and has a delay behind it starts with the same byte there, because the
// SEGA writes its two data bytes: the stream is read either way, and only
// one reading holds. Found as (settings prefix 10 00 54 4D 87 00):
//   00 00 68 64 00 00 00 06 00 01 00 03 01 E0  header (type not examined), format 1, 3 tracks, 480
//   4D 54 72 6B 00 00 00 3E                    MTrk, length past the end
//   00 FF 00 00                                sequence number, no data
//   60 B0 5C 4C                                tick 96: control change
//   5C 00 00                                   running status 00 00
//   00 FF 2F 00                                end of track
TEST(FuzzFindings, SegaControlChangeAfterLeadingSilence) {
    // clang-format off
    const Bytes midi = smf(0, 96, {mtrk({0x60, 0xB0, 0x07, 0x64,      // tick 96: volume of channel 0
                                         0x60, 0x90, 0x3C, 0x40})});  // tick 192: note on
    // clang-format on
    const ParlokArgs sega{.flags = platform_flag(tvx::format::PLATFORM_SEGA)};
    Converted r = convert(midi, sega);
    // 150 interrupts of silence, then the control change with 150 behind it.
    EXPECT_EQ(r.stream, (Bytes{0xB0, 0x96, 0x01, 0xB0, 0x07, 0x64, 0x96, 0x01, 0x10, 0x3C, 0x40, 0xFC}));
    EXPECT_EQ(song_check::check(r.song.data(), r.song.size(), sega.flags, 0, 0), "");

    // The original finding, settings prefix removed: rate 0x544D, tempo 144.
    // clang-format off
    const Bytes found = {0x00, 0x00, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x03, 0x01, 0xE0,
                         0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x3E, 0x00, 0xFF, 0x00, 0x00, 0x60, 0xB0,
                         0x5C, 0x4C, 0x5C, 0x00, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    // clang-format on
    const ParlokArgs s{.rate = 0x544D, .tempo = 144, .flags = 0x1000};
    Converted f = convert(found, s);
    ASSERT_NE(f.length, 0u) << f.log;
    EXPECT_EQ(f.stream, (Bytes{0xB0, 0x86, 0x0E, 0xB0, 0x5C, 0x4C, 0xBC, 0x0D, 0x30, 0x00, 0x00, 0xFC}));
    EXPECT_EQ(song_check::check(f.song.data(), f.song.size(), s.flags, 0, 0), "");
}

}  // namespace
