// Engine entry: settings, the song file header and its two forms, refusals.
#include <cstring>

#include "convert.h"
#include "midi_fixture.h"

using namespace tvxtest;

namespace {

// One note at tick 0, off at tick 96, program 5: the smallest real song.
const Bytes kSong = {
    0x4d, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06,  // MThd, length 6
    0x00, 0x00, 0x00, 0x01, 0x00, 0x60,              // format 0, 1 track, 96 ticks per beat
    0x4d, 0x54, 0x72, 0x6b, 0x00, 0x00, 0x00, 0x13,  // MTrk, length 19
    0x00, 0xc0, 0x05,                                // 0: program change ch 0, program 5
    0x00, 0x90, 0x3c, 0x64,                          // 0: note on ch 0, key 60, velocity 100
    0x60, 0x3c, 0x00,                                // 96: running status, velocity 0
    0x83, 0x00, 0x3e, 0x64,                          // 480: note on key 62
    0x60, 0xff, 0x2f, 0x00,                          // 576: end of track
};

TEST(EngineHeader, WorkedExampleMusAndGms) {
    Converted mus = convert(kSong);
    // clang-format off
    EXPECT_EQ(mus.song, (Bytes{0x1d, 0x00, 0xfc, 0x38, 0x10, 0x00, 0x00, 0x92, 0x00, 0x78, 0x00,
                               0x00, 0x00, 0x1e, 0x00, 0x01,  // header
                               0x40, 0x05, 0x90, 0x3c, 0x64, 0x49, 0x80, 0x3c, 0xa4, 0x02, 0x10,
                               0x3e, 0x64, 0xfc,  // stream
                               0x05}));           // instrument list
    // clang-format on
    EXPECT_EQ(mus.log, header_lines(0, 1));
    EXPECT_EQ(mus.error, 0);

    Converted gms = convert(kSong, {.flags = tvx::engine::FLAG_GMS});
    // clang-format off
    EXPECT_EQ(gms.song, (Bytes{0x0e, 0x00, 0x40, 0x05, 0x90, 0x3c, 0x64, 0x49, 0x80, 0x3c, 0xa4,
                               0x02, 0x10, 0x3e, 0x64, 0xfc}));
    // clang-format on
}

TEST(EngineHeader, PlatformDefaultsAndFlagFields) {
    const uint16_t rates[tvx::format::PLATFORM_COUNT] = {146, 100, 300, 60, 50};
    for (int p = 0; p < tvx::format::PLATFORM_COUNT; p++) {
        Converted r = convert(kSong, {.flags = platform_flag(p)});
        ASSERT_NE(r.length, 0u) << p;
        EXPECT_EQ(r.song[7] | r.song[8] << 8, rates[p]) << "platform " << p;
        Converted forced = convert(kSong, {.rate = 1000, .flags = platform_flag(p)});
        EXPECT_EQ(forced.song[7] | forced.song[8] << 8, 1000) << "platform " << p;
    }
    Converted r = convert(kSong, {.tempo = 77, .flags = 0x1F | tvx::engine::FLAG_DYNAMIC});
    EXPECT_EQ(r.song[5], 0x1F);  // mix channels, not limited to 16 here
    EXPECT_EQ(r.song[6], 1);
    EXPECT_EQ(r.song[9], 77);  // forced tempo
    // The version-2.0 request and the top two bits change nothing.
    EXPECT_EQ(convert(kSong, {.flags = tvx::engine::FLAG_VERSION2 | 0xC000}).song, convert(kSong).song);
}

// The header's tempo field holds 120, or the tempo asked for, never the
// song's own: a song at 100 bpm says 120, timed exactly or not.
TEST(EngineHeader, TempoFieldHoldsTheDefaultNotTheSongs) {
    const Bytes at100 = smf(0, 96,
                            {mtrk(track_events({{0, tempo(600000)}, {0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}))});
    const Converted plain = convert(at100);
    ASSERT_NE(plain.length, 0u);
    EXPECT_EQ(plain.song[9], 120);
    EXPECT_EQ(convert(at100, {.tempo = 90}).song[9], 90);
    tvx::engine::Settings exact;
    exact.exact_timing = true;
    EXPECT_EQ(convert(at100, exact).song[9], 120);
}

TEST(EngineHeader, Refusals) {
    struct Case {
        const char* what;
        Bytes midi;
        ParlokArgs s;
        int16_t code;
        std::string out;
        std::string reason;  // what convert() says in words
    };
    Bytes tracks65 = mthd(1, 65, 96);
    Bytes format2 = cat({mthd(2, 1, 96), mtrk({})});
    Bytes no_track = cat({mthd(0, 1, 96), {'X', 'F', 'I', 'H', 0, 0, 0, 0}});
    Bytes long_delay = smf(0, 1, {mtrk(cat({vlq(20000), {0x90, 60, 100}}))});
    const Case cases[] = {
        // clang-format off
        {"platform 5", kSong, {.flags = platform_flag(5)}, 17, "", "platform 5 is not one of 0 to 4"},
        {"tempo 9", kSong, {.tempo = 9}, 17, "", "tempo 9 is outside 10 to 256 beats per minute"},
        {"tempo 257", kSong, {.tempo = 257}, 17, "", "tempo 257 is outside 10 to 256 beats per minute"},
        {"tempo -1", kSong, {.tempo = -1}, 17, "", "tempo 65535 is outside 10 to 256 beats per minute"},
        {"65 tracks", tracks65, {}, 16, header_lines(1, 65),
         "65 tracks in the MIDI header, more than the 64 converted"},
        {"format 2", format2, {}, 16, header_lines(2, 1), "MIDI format 2 is not converted (only formats 0 and 1)"},
        {"13 bytes", Bytes(kSong.begin(), kSong.begin() + 13), {}, 16,
         "ERROR: file too short for a MIDI header.\n", "file too short for a MIDI header"},
        // The original leaves this refusal without a code.
        {"no track", no_track, {}, 0, header_lines(0, 1) + "ERROR: no track chunk found.\n", "no track chunk found"},
        {"long delay", long_delay, {}, 16, header_lines(0, 1) + "delta time overflow delta_time = 1460000\n",
         "a delay of 1460000 interrupts is longer than a song file can hold (at most 16383)"},
        // clang-format on
    };
    for (const Case& c : cases) {
        Converted r = convert(c.midi, c.s);
        EXPECT_EQ(r.length, 0u) << c.what;
        EXPECT_EQ(r.error, c.code) << c.what;
        EXPECT_EQ(r.log, c.out) << c.what;
        EXPECT_EQ(r.reason, c.reason) << c.what;
    }
    for (int16_t t : {10, 256}) EXPECT_NE(convert(kSong, {.tempo = t}).length, 0u);

    uint8_t out[64];
    EXPECT_EQ(tvx::engine::parlok(nullptr, out, 0, 0, 0, 0, sizeof out), 0u);
    EXPECT_EQ(tvx::errors::global_error, 5);
    EXPECT_EQ(tvx::engine::parlok(kSong.data(), nullptr, 0, 0, 0, static_cast<uint32_t>(kSong.size()), 0), 0u);
    EXPECT_EQ(tvx::errors::global_error, 5);
    EXPECT_STREQ(tvx::errors::global_error_str[15], "UNKNOWN ERROR");
    EXPECT_STREQ(tvx::errors::global_error_str[16], "invalid EOF mark or opcode error");
    EXPECT_STREQ(tvx::errors::global_error_str[17], "invalid arg(s) passed or insufficient buffer space allocated");
}

TEST(EngineHeader, ZeroTrackCountGivesAnEmptySong) {
    Bytes midi = mthd(1, 0, 96);
    Converted mus = convert(midi);
    // clang-format off
    EXPECT_EQ(mus.song, (Bytes{0x0f, 0x00, 0xfc, 0x38, 0x10, 0x00, 0x00, 0x92, 0x00, 0x78, 0x00,
                               0x00, 0x00, 0x11, 0x00, 0x00, 0xfc}));
    // clang-format on
    EXPECT_EQ(convert(midi, {.flags = tvx::engine::FLAG_GMS}).song, (Bytes{0x01, 0x00, 0xfc}));
}

// The count is 16 bits unsigned: 32768 and more are more than 64, not none.
TEST(EngineHeader, TrackCountsFrom32768AreRefusedAsMoreThan64) {
    for (uint16_t n : {0x8000, 0xFFFD, 0xFFFF}) {
        const Converted c = convert(mthd(1, static_cast<int16_t>(n), 96));
        EXPECT_EQ(c.length, 0u) << n;
        EXPECT_EQ(c.error, tvx::errors::ERR_BAD_DATA) << n;
        EXPECT_EQ(c.log, header_lines(1, n)) << n;
    }
}

TEST(EngineHeader, HeaderTagAndHeaderLengthAreHonoured) {
    Bytes midi = kSong;
    std::memcpy(midi.data(), "RIFF", 4);  // the tag is not examined
    EXPECT_EQ(convert(midi).song, convert(kSong).song);
    // A header chunk of 10 bytes: the tracks start 18 bytes in.
    Bytes longer = cat({mthd(0, 1, 96), {0xAA, 0xBB, 0xCC, 0xDD}, Bytes(kSong.begin() + 14, kSong.end())});
    longer[7] = 10;
    EXPECT_EQ(convert(longer).song, convert(kSong).song);
}

TEST(EngineHeader, AllProgramsAreListed) {
    Bytes events;
    for (int p = 127; p >= 0; p--) events = cat({events, {0x00, 0xC0, static_cast<uint8_t>(p)}});
    Converted r = convert(smf(0, 96, {mtrk(events)}));
    ASSERT_NE(r.length, 0u);
    EXPECT_EQ(r.song[15], 128);
    EXPECT_EQ(r.song[13] | r.song[14] << 8, r.length - 128);
    for (int p = 0; p < 128; p++) EXPECT_EQ(r.song[r.length - 128 + p], p);
    EXPECT_EQ(convert(smf(0, 96, {mtrk(events)}), {.flags = tvx::engine::FLAG_GMS}).song.back(), 0xFC);
}

TEST(EngineHeader, OutputCapacityIsNeverPassed) {
    Converted full = convert(kSong);
    for (uint32_t cap = 1; cap < full.length; cap++) {
        Converted r = convert(kSong, ParlokArgs{}, cap);
        EXPECT_EQ(r.length, 0u) << cap;
        EXPECT_EQ(r.error, 17) << cap;
        EXPECT_NE(r.log.find("ERROR: song does not fit the output buffer.\n"), std::string::npos);
    }
    EXPECT_EQ(convert(kSong, {}, full.length).song, full.song);
}

TEST(EngineHeader, SongTooLongForTheHeader) {
    // Note on/off pairs with a delay between each: 6 bytes of song per pair.
    auto song_of_pairs = [](int pairs) {
        Bytes events;
        // clang-format off
        for (int n = 0; n < pairs; n++)
            events = cat({events, {0x00, 0x90, 0x3C, 0x40, 0x10, 0x3C, 0x00}});
        // clang-format on
        return smf(0, 96, {mtrk(events)});
    };
    Converted r = convert(song_of_pairs(14000));
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(r.error, 17);
    EXPECT_NE(r.log.find("ERROR: song of 84017 bytes is too long for the song file header.\n"), std::string::npos)
        << r.log;
    // An instrument list past offset 32767 cannot be stated either.
    Converted mid = convert(song_of_pairs(7000));
    EXPECT_EQ(mid.length, 0u);
    EXPECT_NE(mid.log.find("ERROR: song of 42017 bytes is too long"), std::string::npos);
    // The .GMS form has no offset field: the same song fits.
    EXPECT_EQ(convert(song_of_pairs(7000), {.flags = tvx::engine::FLAG_GMS}).length, 42003u);
}

TEST(EngineHeader, EachCallStartsFresh) {
    Converted first = convert(
        kSong, {.tempo = 60, .flags = tvx::engine::FLAG_SHIFT | tvx::engine::FLAG_QUICKSTART | platform_flag(2)});
    ASSERT_NE(first.length, 0u);
    EXPECT_EQ(convert(kSong).song, convert(kSong).song);
    EXPECT_EQ(convert(kSong).song.size(), 31u);
}

// parlok() is convert() with its lines printed: the same bytes, the same
// lines on stdout, the error code in global_error, for successes and refusals.
TEST(EngineHeader, ParlokPrintsWhatConvertReturns) {
    struct Case {
        const char* what;
        Bytes midi;
        ParlokArgs args;
        uint32_t capacity = 0;
    };
    const Case cases[] = {
        {"worked example", kSong, {}},
        {"SNES, two-byte bend, .GMS", kSong, {.flags = platform_flag(1) | tvx::engine::FLAG_GMS, .pb2 = 1}},
        {"SEGA, old bend, quick start",
         kSong,
         {.tempo = 90, .flags = platform_flag(2) | tvx::engine::FLAG_QUICKSTART, .pbold = 1}},
        {"refused platform", kSong, {.flags = platform_flag(6)}},
        {"refused header", mthd(2, 1, 96), {}},
        {"output block too small", kSong, {}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Converted direct = convert(c.midi, c.args, c.capacity);
        tvx::errors::global_error = -1;
        const Converted printed = convert_parlok(c.midi, c.args, c.capacity);
        EXPECT_EQ(printed.length, direct.length);
        EXPECT_EQ(printed.song, direct.song);
        EXPECT_EQ(printed.log, direct.log);
        EXPECT_EQ(printed.error, direct.error);
    }
}

}  // namespace
