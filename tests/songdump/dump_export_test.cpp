// The MIDI and SVG exports of decoded songs.
#include "dump_util.h"

namespace {

tvx::format::SongFile decode(const Bytes& file, const tvx::format::SongSettings& s) {
    tvx::format::SongFile song;
    tvx::format::SongFault fault;
    EXPECT_TRUE(tvx::format::read_song(file.data(), file.size(), s, song, fault)) << fault.offset << ": " << fault.what;
    return song;
}

Bytes to_midi(const tvx::format::SongFile& song) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(tvx::songdump::song_to_midi(song, out, error)) << error;
    return out;
}

}  // namespace

TEST(InspectExport, ExampleSongToMidi) {
    const Bytes file = mus({0x40, 0x05, 0x90, 0x3C, 0x64, 0x49, 0x80, 0x3C, 0xA4, 0x02, 0x10, 0x3E, 0x64, 0xFC},
                           {0x05});
    const Bytes expected = {
        // clang-format off
        'M', 'T', 'h', 'd', 0, 0, 0, 6,
        0x00, 0x00,              // format 0
        0x00, 0x01,              // one track
        0x00, 0x92,              // 146 ticks per beat: one tick per interrupt
        'M', 'T', 'r', 'k', 0, 0, 0, 31,
        0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // a beat of one second
        0x00, 0xC0, 0x05,                          // program 5
        0x00, 0x90, 0x3C, 0x64,                    // note 60 on
        0x49, 0x80, 0x3C, 0x00,                    // 73 later: off
        0x82, 0x24, 0x90, 0x3E, 0x64,              // 292 later: note 62 on
        0x00, 0x80, 0x3E, 0x00,                    // still sounding at the end byte
        // clang-format on
        // clang-format off
        0x00, 0xFF, 0x2F, 0x00,
        // clang-format on
    };
    EXPECT_EQ(to_midi(decode(file, settings_for(tvx::format::PLATFORM_PC))), expected);
}

TEST(InspectExport, DivisionKeepsEveryInterruptExact) {
    struct Case {
        uint16_t rate;
        int division;
        uint32_t beat_us;
    };
    for (const Case& c : {Case{146, 146, 1000000}, Case{300, 300, 1000000}, Case{50, 50, 1000000},
                          Case{40000, 20000, 500000}, Case{65000, 32500, 500000}}) {
        SCOPED_TRACE(c.rate);
        const Bytes midi = to_midi(decode(mus({0xFC}, {}, c.rate), settings_for(tvx::format::PLATFORM_PC)));
        const MidiFile m = parse_midi(midi);
        EXPECT_EQ(m.division, c.division);
        ASSERT_EQ(m.tempo.size(), 1u);
        EXPECT_EQ(m.tempo.begin()->second, c.beat_us);
        EXPECT_DOUBLE_EQ(static_cast<double>(c.beat_us) / c.division / 1e6, 1.0 / c.rate);
    }
    // 65521 is prime: no whole ticks per beat give a tick of 1/65521 s.
    Bytes out;
    std::string error;
    EXPECT_FALSE(tvx::songdump::song_to_midi(decode(mus({0xFC}, {}, 65521), settings_for(tvx::format::PLATFORM_PC)),
                                             out, error));
    EXPECT_NE(error.find("65521"), std::string::npos);
}

// Pitch bends from each stored form, control changes and pressure.
TEST(InspectExport, DecodesBendsControllersAndPressure) {
    struct Case {
        const char* name;
        tvx::format::SongSettings settings;
        Bytes stream;
        std::vector<MidiEvent> expected;  // channel messages other than notes
    };
    tvx::format::SongSettings sega_old_bend = settings_for(tvx::format::PLATFORM_SEGA);
    sega_old_bend.old_bend = true;
    const Case cases[] = {
        // clang-format off
        {"two bytes as stored", settings_for(tvx::format::PLATFORM_PC), {0x60, 0x12, 0x34, 0xFC}, {{0, 0xE0, 0x12, 0x34}}},
        // 0xC0 holds bits 6-13 of the bend value: 0x3000 (+4096).
        {"one byte", settings_for(tvx::format::PLATFORM_SNES), {0x61, 0xC0, 0xFC}, {{0, 0xE1, 0x00, 0x60}}},
        {"one byte, odd", settings_for(tvx::format::PLATFORM_SEGA), {0x61, 0x81, 0xFC}, {{0, 0xE1, 0x40, 0x40}}},
        {"old driver low bits", settings_for(tvx::format::PLATFORM_SEGA_OLD), {0x60, 0x12, 0xFC}, {{0, 0xE0, 0x12, 0x40}}},
        {"sega controller", settings_for(tvx::format::PLATFORM_SEGA), {0x32, 0x07, 0x64, 0xFC}, {{0, 0xB2, 0x07, 0x64}}},
        {"pc controller carries nothing", settings_for(tvx::format::PLATFORM_PC), {0x32, 0xFC}, {}},
        // Pressure goes to the newest sounding note that fits.
        {"poly pressure", settings_for(tvx::format::PLATFORM_PC), {0x12, 0x3C, 0x64, 0x13, 0x3D, 0x64, 0x2C, 0x50, 0xFC},
         {{0, 0xA2, 0x3C, 0x50}}},
        {"channel pressure", settings_for(tvx::format::PLATFORM_PC), {0x12, 0x3C, 0x64, 0x5F, 0xFC}, {{0, 0xD2, 0x7F, 0}}},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MidiFile m = parse_midi(to_midi(decode(mus(c.stream, {}, 146), c.settings)));
        std::vector<MidiEvent> got;
        for (const MidiEvent& e : m.events)
            if ((e.status >> 4) != 8 && (e.status >> 4) != 9) got.push_back(e);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].status, c.expected[i].status);
            EXPECT_EQ(got[i].d1, c.expected[i].d1);
            EXPECT_EQ(got[i].d2, c.expected[i].d2);
        }
    }
    // The frequency form: note 60 bent to 918 in octave 5 is six semitones up.
    // clang-format off
    const MidiFile m = parse_midi(to_midi(decode(mus({0x11, 0x3C, 0x64, 0x61, 0x96, 0x2B, 0xFC}, {}, 300),
                                                 sega_old_bend)));
    // clang-format on
    std::vector<int> rpn;
    int bend = -1;
    for (const MidiEvent& e : m.events) {
        if (e.status == 0xB1) rpn.push_back(e.d1 * 1000 + e.d2);
        if (e.status == 0xE1) bend = e.d1 | (e.d2 << 7);
    }
    EXPECT_EQ(rpn, (std::vector<int>{101000, 100000, 6012, 38000, 101127, 100127}));  // range 12
    EXPECT_NEAR(bend, 8192 + 6 * 8192 / 12, 8);
}

TEST(InspectExport, SvgDrawsNotesProgramsAndBends) {
    // clang-format off
    const tvx::format::SongFile song = decode(mus({0x41, 0x05, 0x91, 0x3C, 0x64, 0x49, 0x81, 0x3C, 0x49, 0x61, 0x12, 0x34, 0x12,
                                      0x40, 0x50, 0xFC},
                                     {0x05}),
                                 settings_for(tvx::format::PLATFORM_PC));
    // clang-format on
    const std::string svg = tvx::songdump::song_to_svg(song, "a&b.mus");
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find("a&amp;b.mus"), std::string::npos);
    EXPECT_NE(svg.find("<title>ch 2 key 60 vel 100</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>ch 3 key 64 vel 80</title>"), std::string::npos);  // open at the end
    EXPECT_NE(svg.find("<title>ch 2 program 5</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>pitch bend ch 2 value 6674 (bend -1518)</title>"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}
