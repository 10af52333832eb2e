// A song's loop marks, and the intro and loop songs cut at them: the marks
// of each convention, those refused, and the songs' lengths, state and
// notes on every platform's rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "midi_fixture.h"
#include "tvxloop.h"
#include "tvxmidi.h"
#include "tvxsong.h"

using namespace tvxtest;
using tvx::cut::Loop;
using tvx::cut::Source;

namespace {

constexpr uint32_t BAR = 384;  // 96 ticks a beat, 4/4

Bytes marker(const char* text, uint8_t type = 0x06) {
    return tvx::midi::meta_event(
        type, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text)));
}

// Bars 1 and 2 at 120 bpm (2 s a bar), 80 bpm (3 s a bar) from bar 4 on,
// eight bars in all. The conductor track carries the marks; the lead sets
// a program, a volume and a bend before bar 3, and holds notes across bar 3
// and across bar 6; one note ends on bar 3 itself.
Bytes song(std::vector<Timed> marks) {
    std::vector<Timed> conductor = {{0, tempo(500000)}, {3 * BAR, tempo(750000)}};
    conductor.insert(conductor.end(), marks.begin(), marks.end());
    const Bytes lead = track_events({
        {0, {0xC0, 5}},
        {0, {0xB0, 7, 100}},
        {100, {0xE0, 0, 0x50}},
        {2 * BAR - 50, {0x90, 0x3C, 0x40}},  // held across bar 3
        {2 * BAR - 40, {0x90, 0x3E, 0x40}},
        {2 * BAR, {0x80, 0x3E, 0x00}},  // ends on bar 3
        {2 * BAR + 7, {0xB0, 7, 90}},
        {2 * BAR + 50, {0x80, 0x3C, 0x00}},
        {5 * BAR - 20, {0x90, 0x40, 0x50}},  // held across bar 6
        {5 * BAR + 33, {0x80, 0x40, 0x00}},
        {7 * BAR + 11, {0x90, 0x43, 0x50}},
        {7 * BAR + 90, {0x80, 0x43, 0x00}},
    });
    uint32_t last = 0;
    for (const Timed& t : conductor) last = std::max(last, t.tick);
    return smf(1, 96, {mtrk(track_events(conductor), 8 * BAR - last), mtrk(lead, BAR - 90)});
}

Source read(const Bytes& midi) {
    Source s = Source::read(midi, {});
    EXPECT_TRUE(s.ok()) << s.reason();
    return s;
}

TEST(Loop, MarksOfEveryConvention) {
    struct Case {
        const char* name;
        std::vector<Timed> marks;
        const char* convention;
        uint64_t start, end;
        bool end_marked;
    };
    const Case cases[] = {
        // clang-format off
        {"markers", {{2 * BAR, marker("loopStart")}, {6 * BAR, marker("loopEnd")}}, "loopStart/loopEnd markers",
         2 * BAR, 6 * BAR, true},
        {"any case", {{2 * BAR, marker(" LOOPSTART ")}, {6 * BAR, marker("LoopEnd")}}, "loopStart/loopEnd markers",
         2 * BAR, 6 * BAR, true},
        {"cue points",
         {{2 * BAR, marker("loop_start", 0x07)}, {6 * BAR, marker("Loop_End", 0x07)}},
         "loop_start/loop_end cue points", 2 * BAR, 6 * BAR, true},
        {"brackets", {{2 * BAR, marker("[")}, {6 * BAR, marker("]")}}, "[ and ] markers", 2 * BAR, 6 * BAR, true},
        {"controller 111", {{2 * BAR, {0xB0, 111, 0}}, {2 * BAR, {0xB1, 111, 0}}}, "controller 111", 2 * BAR, 8 * BAR,
         false},
        {"no end", {{2 * BAR, marker("loopStart")}}, "loopStart/loopEnd markers", 2 * BAR, 8 * BAR, false},
        {"mixed", {{2 * BAR, {0xB0, 111, 0}}, {6 * BAR, marker("]")}}, "controller 111 and [ and ] markers", 2 * BAR,
         6 * BAR, true},
        {"no intro", {{0, marker("loopStart")}, {6 * BAR, marker("loopEnd")}}, "loopStart/loopEnd markers", 0, 6 * BAR,
         true},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loop loop = tvx::cut::find_loop(read(song(c.marks)));
        EXPECT_TRUE(loop.ok()) << loop.reason;
        EXPECT_EQ(loop.convention, c.convention);
        EXPECT_EQ(loop.start, c.start);
        EXPECT_EQ(loop.end, c.end);
        EXPECT_EQ(loop.end_marked, c.end_marked);
        EXPECT_EQ(loop.has_intro(), c.start > 0);
    }
    EXPECT_FALSE(tvx::cut::find_loop(read(song({{BAR, marker("loop")}}))).found());
}

TEST(Loop, ContradictingMarksAreRefusedWithBothTimes) {
    struct Case {
        std::vector<Timed> marks;
        const char* reason;
    };
    const Case cases[] = {
        {{{2 * BAR, marker("loopStart")}, {4 * BAR, {0xB0, 111, 0}}},
         "two loop starts: marker \"loopStart\" at 3:1 (4.000 s) and controller 111 on channel 1 at 5:1 (9.000 s)"},
        {{{4 * BAR, marker("[")}, {2 * BAR, marker("]")}},
         "the loop end is not after the loop start: marker \"]\" at 3:1 (4.000 s), marker \"[\" at 5:1 (9.000 s)"},
        {{{2 * BAR, marker("loopStart")}, {5 * BAR, marker("loopEnd")}, {6 * BAR, marker("loopEnd")}},
         "two loop ends: marker \"loopEnd\" at 6:1 (12.000 s) and marker \"loopEnd\" at 7:1 (15.000 s)"},
        {{{6 * BAR, marker("loopEnd")}}, "a loop end without a loop start: marker \"loopEnd\" at 7:1 (15.000 s)"},
    };
    for (const Case& c : cases) {
        const Loop loop = tvx::cut::find_loop(read(song(c.marks)));
        EXPECT_TRUE(loop.found());
        EXPECT_EQ(loop.reason, c.reason);
    }
}

// The notes of a part's MIDI file: note ons less note offs at its end, and
// the state set at its tick 0.
struct PartEvents {
    int sounding = 0;
    std::vector<Bytes> at_zero;
};

PartEvents events_of(const Bytes& midi) {
    PartEvents p;
    read(midi).for_each_event([&p](uint64_t tick, uint16_t, std::span<const uint8_t> ev) {
        const uint8_t hi = ev[0] & 0xF0;
        if (hi == 0x90 && ev[2]) p.sounding++;
        if (hi == 0x80 || (hi == 0x90 && !ev[2])) p.sounding--;
        if (tick == 0) p.at_zero.emplace_back(ev.begin(), ev.end());
    });
    return p;
}

bool has(const std::vector<Bytes>& events, const Bytes& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

// The loop of bars 3 to 5, across the note held into bar 3 and the one
// held across bar 6.
const std::vector<Timed> BARS_3_TO_5 = {{2 * BAR, marker("loopStart")}, {5 * BAR, marker("loopEnd")}};

// The marked lengths are 4 s of intro and 2 + 3 + 3 = 8 s of loop: whole
// interrupts at every rate, so ten passes of the loop must land within an
// interrupt of 80 s, though the loop's events fall between interrupts and
// its tempo changes inside it.
TEST(Loop, IntroAndLoopLastTheirMarkedLengthsOnEveryPlatform) {
    const Source source = read(song(BARS_3_TO_5));
    const Loop loop = tvx::cut::find_loop(source);
    ASSERT_TRUE(loop.ok()) << loop.reason;
    for (uint16_t platform = 0; platform < tvx::format::PLATFORM_COUNT; platform++) {
        SCOPED_TRACE(tvx::format::platform_names[platform]);
        tvx::engine::Settings s;
        s.platform = platform;
        s.exact_timing = s.keep_end_silence = true;
        const uint16_t rate = tvx::format::default_rate[platform];
        const tvx::cut::LoopSongs songs = tvx::cut::convert_loop(source, loop, s);
        ASSERT_TRUE(songs.ok()) << songs.reason;
        ASSERT_TRUE(songs.intro);
        EXPECT_DOUBLE_EQ(songs.intro->exact_interrupts, 4.0 * rate);
        EXPECT_DOUBLE_EQ(songs.loop.exact_interrupts, 8.0 * rate);
        EXPECT_LE(std::abs(static_cast<double>(songs.intro->interrupts) - songs.intro->exact_interrupts), 0.5);
        EXPECT_LE(std::abs(static_cast<double>(songs.loop.interrupts) - songs.loop.exact_interrupts), 0.5);
        EXPECT_LT(std::abs(10.0 * static_cast<double>(songs.loop.interrupts) - 10 * songs.loop.exact_interrupts), 1.0);
        EXPECT_FALSE(songs.intro->song.empty());
        EXPECT_FALSE(songs.loop.song.empty());
    }
}

TEST(Loop, EachSongStartsWithTheStateInForceAndEndsEveryNote) {
    const Source source = read(song(BARS_3_TO_5));
    tvx::engine::Settings s;
    s.exact_timing = s.keep_end_silence = true;
    const tvx::cut::LoopSongs songs = tvx::cut::convert_loop(source, tvx::cut::find_loop(source), s);
    ASSERT_TRUE(songs.ok()) << songs.reason;

    // The intro ends the note held across the loop start; the one whose
    // note off is on the loop start is not cut.
    ASSERT_EQ(songs.intro->part.ended.size(), 1u);
    EXPECT_EQ(songs.intro->part.ended[0].key, 0x3C);
    EXPECT_EQ(events_of(songs.intro->part.midi).sounding, 0);

    // The loop starts at 120 bpm with the program, volume and bend in force
    // and restarts the held note, not the one that ended on its start.
    const PartEvents loop = events_of(songs.loop.part.midi);
    EXPECT_TRUE(has(loop.at_zero, tempo(500000)));
    EXPECT_TRUE(has(loop.at_zero, {0xC0, 5}));
    EXPECT_TRUE(has(loop.at_zero, {0xB0, 7, 100}));
    EXPECT_TRUE(has(loop.at_zero, {0xE0, 0, 0x50}));
    EXPECT_TRUE(has(loop.at_zero, {0x90, 0x3C, 0x40}));
    EXPECT_FALSE(has(loop.at_zero, {0x90, 0x3E, 0x40}));
    ASSERT_EQ(songs.loop.part.restarted.size(), 1u);
    EXPECT_EQ(songs.loop.part.restarted[0].key, 0x3C);
    ASSERT_EQ(songs.loop.part.ended.size(), 1u);
    EXPECT_EQ(songs.loop.part.ended[0].key, 0x40);
    EXPECT_EQ(loop.sounding, 0);
}

TEST(Loop, ALoopFromTheStartHasNoIntro) {
    const Source source = read(song({{0, marker("[")}, {6 * BAR, marker("]")}}));
    const tvx::cut::LoopSongs songs = tvx::cut::convert_loop(source, tvx::cut::find_loop(source), {});
    EXPECT_TRUE(songs.ok()) << songs.reason;
    EXPECT_FALSE(songs.intro);
    EXPECT_TRUE(songs.loop.part.restarted.empty());
}

}  // namespace

namespace {

// The engine takes one event a track in turn at a tick: the state a
// channel's notes need must come before them in the song, wherever the
// file set it. Here the first track sets the program and volume of the
// channel the second track plays, and a note starts on the loop start.
TEST(Loop, TheStateComesBeforeTheNotesOfItsChannel) {
    const Bytes conductor = track_events({{0, tempo(500000)},
                                          {0, {0xC1, 9}},
                                          {0, {0xB1, 7, 80}},
                                          {BAR, marker("loopStart")},
                                          {2 * BAR, marker("loopEnd")}});
    const Bytes lead = track_events({{0, {0x91, 0x3C, 0x40}},
                                     {BAR - 10, {0x91, 0x40, 0x40}},
                                     {BAR, {0x91, 0x43, 0x40}},
                                     {BAR + 50, {0x81, 0x40, 0}},
                                     {BAR + 60, {0x81, 0x43, 0}},
                                     {BAR + 70, {0x81, 0x3C, 0}}});
    const Source source = read(smf(1, 96, {mtrk(conductor), mtrk(lead, BAR - 70)}));
    tvx::engine::Settings s;
    s.exact_timing = s.keep_end_silence = true;
    const tvx::cut::LoopSongs songs = tvx::cut::convert_loop(source, tvx::cut::find_loop(source), s);
    ASSERT_TRUE(songs.ok()) << songs.reason;
    EXPECT_EQ(songs.loop.part.restarted.size(), 2u);
    tvx::format::SongFile file;
    tvx::format::SongFault fault;
    ASSERT_TRUE(tvx::format::read_song(songs.loop.song.data(), songs.loop.song.size(), tvx::format::SongSettings{},
                                       file, fault))
        << fault.what;
    std::vector<std::string> kinds;
    for (const tvx::format::SongItem& i : file.items)
        if (i.kind == tvx::format::ItemKind::Event && kinds.size() < 3)
            kinds.push_back(tvx::format::type_names[i.type]);
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], "program change");
    EXPECT_EQ(kinds[1], "control change");
    EXPECT_EQ(kinds[2], "note on");
}

}  // namespace
