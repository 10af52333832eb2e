// A song cut at bars: where the bars fall, and the part's MIDI events.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "midi_fixture.h"
#include "tvxcut.h"
#include "tvxmidi.h"

using namespace tvxtest;
using tvx::cut::BarBeat;
using tvx::cut::Range;
using tvx::cut::Source;

namespace {

// 96 ticks a beat. Bars 1 and 2 in 4/4 (384 ticks), 3/4 from bar 3 at tick
// 768 (288 ticks): bar 4 at 1056, 5 at 1344, 6 at 1632; the song ends at
// 1920, where bar 7 would start.
Bytes song() {
    const Bytes sig44 = tvx::midi::meta_event(0x58, std::initializer_list<uint8_t>{4, 2, 24, 8});
    const Bytes sig34 = tvx::midi::meta_event(0x58, std::initializer_list<uint8_t>{3, 2, 24, 8});
    const Bytes name = tvx::midi::meta_event(0x03, std::initializer_list<uint8_t>{'L', 'e', 'a', 'd'});
    const Bytes conductor = track_events({{0, tempo(500000)}, {0, sig44}, {768, sig34}, {1000, tempo(400000)}});
    const Bytes lead = track_events({
        {0, name},
        {0, {0xC0, 5}},
        {0, {0xB0, 7, 100}},
        {100, {0xE0, 0, 0x50}},
        {300, {0x90, 0x3C, 0x40}},  // sounds across bar 2
        {400, {0x90, 0x40, 0x50}},
        {420, {0x90, 0x40, 0x00}},  // a note on of velocity 0 ends it
        {450, {0x80, 0x3C, 0x00}},
        {700, {0xB0, 7, 80}},
        {700, {0x90, 0x43, 0x60}},  // sounds across bar 3
        {800, {0x80, 0x43, 0x00}},
        {1100, {0x90, 0x45, 0x60}},
        {1200, {0x80, 0x45, 0x00}},
    });
    return smf(1, 96, {mtrk(conductor, 1920 - 1000), mtrk(lead, 1900 - 1200)});
}

Source source() {
    Source s = Source::read(song(), {});
    EXPECT_TRUE(s.ok()) << s.reason();
    return s;
}

TEST(Cut, PlacesFollowTheTimeSignatures) {
    const Source s = source();
    EXPECT_EQ(s.end_tick(), 1920u);
    EXPECT_EQ(s.last_bar(), 6u);
    struct Case {
        const char* from;
        const char* until;
        uint64_t from_tick;
        int64_t until_tick;  // -1: to the end
        const char* reason;  // empty: resolves
    };
    const Case cases[] = {
        {"1", nullptr, 0, -1, ""},
        {"2", nullptr, 384, -1, ""},
        {nullptr, "4:2", 0, 1152, ""},  // beat 2 of a 3/4 bar
        {"3:3", "4", 960, 1056, ""},    // the last beat of bar 3
        {"3:4", nullptr, 0, 0, "--from 3:4: bar 3 has 3 beats, not 4"},
        {"2:4", nullptr, 672, -1, ""},  // bar 2 is still 4/4
        {"7", nullptr, 0, 0, "--from 7: 7 is past the song's end, in bar 6"},
        {"6:3", "7", 1824, 1920, ""},  // the start of the bar after the last is the song's end
        {"6:3", "40", 0, 0, "--until 40: 40 is past the song's end: it has 6 bars, and --until 7 ends it"},
        {nullptr, "7:2", 0, 0, "--until 7:2: 7:2 is past the song's end: it has 6 bars, and --until 7 ends it"},
        {"3", "2", 0, 0, "--until 2 is not after --from 3"},
        {"5", "5", 0, 0, "--until 5 is not after --from 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from ? c.from : "-") + " " + (c.until ? c.until : "-"));
        Range range;
        if (c.from) range.from = tvx::cut::parse_bar_beat(c.from);
        if (c.until) range.until = tvx::cut::parse_bar_beat(c.until);
        const Source::Resolved r = s.resolve(range);
        EXPECT_EQ(r.reason, c.reason);
        if (!r.ok()) continue;
        EXPECT_EQ(r.cut.from, c.from_tick);
        EXPECT_EQ(r.cut.until.has_value(), c.until_tick >= 0);
        if (c.until_tick >= 0 && r.cut.until) {
            EXPECT_EQ(*r.cut.until, static_cast<uint64_t>(c.until_tick));
        }
    }
}

// One tick a quarter note in 1/64: sixteen bars to a tick. A range whose
// ends fall on one tick says so, not that its end is not after its start.
TEST(Cut, BarsShorterThanATickAreSaidSo) {
    const Bytes sig = tvx::midi::meta_event(0x58, std::initializer_list<uint8_t>{1, 6, 24, 8});
    const Source s = Source::read(
        smf(0, 1, {mtrk(track_events({{0, sig}, {0, {0x90, 0x3C, 0x40}}, {8, {0x80, 0x3C, 0x00}}}))}), {});
    ASSERT_TRUE(s.ok()) << s.reason();
    struct Case {
        const char* from;
        const char* until;
        const char* reason;
    };
    const Case cases[] = {
        {"2", "3",
         "--until 3 falls on the same tick as --from 2 (tick 0): its bars are shorter than one tick of the file's 1 "
         "per quarter note"},
        {nullptr, "2",
         "--until 2 falls on the same tick as the song's start (tick 0): its bars are shorter than one tick of the "
         "file's 1 per quarter note"},
        {"3", "2", "--until 2 is not after --from 3"},
        {"2", "17", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from ? c.from : "-") + " " + c.until);
        Range range;
        if (c.from) range.from = tvx::cut::parse_bar_beat(c.from);
        range.until = tvx::cut::parse_bar_beat(c.until);
        EXPECT_EQ(s.resolve(range).reason, c.reason);
    }
}

TEST(Cut, BarAndBeatAreReadStrictly) {
    for (const char* bad : {"", "0", "2:", "2:0", ":3", "x", "-1", "2:3:4", " 2", "2.5"})
        EXPECT_FALSE(tvx::cut::parse_bar_beat(bad)) << bad;
    const auto at = tvx::cut::parse_bar_beat("12:3");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->bar, 12u);
    EXPECT_EQ(at->beat, 3u);
    EXPECT_EQ(at->text(), "12:3");
    EXPECT_EQ(tvx::cut::parse_bar_beat("12:1")->text(), "12");
}

// Bars 2 of the song: the state in force at its start in the first track,
// at time 0, in the order it was set; the note sounding across the start
// left out, with its note off; the one sounding across the end ended there.
TEST(Cut, APartStartsWithItsStateAndCutsNoNoteInHalf) {
    const Source s = source();
    const tvx::cut::Part part = s.cut({384, 768, false});

    tvx::midi::Track conductor, lead;
    // The song's state in the first track, the channel's ahead of the
    // track that plays it.
    conductor.tempo(0, 500000).meta(0, 0x58, std::initializer_list<uint8_t>{4, 2, 24, 8}).end(384);
    lead.meta(0, 0x03, std::initializer_list<uint8_t>{'L', 'e', 'a', 'd'})
        .event(0, {0xC0, 5})
        .event(0, {0xB0, 7, 100})
        .event(0, {0xE0, 0, 0x50})
        .event(16, {0x90, 0x40, 0x50})
        .event(20, {0x90, 0x40, 0x00})
        .event(280, {0xB0, 7, 80})
        .event(0, {0x90, 0x43, 0x60})
        .event(68, {0x80, 0x43, 0x00})
        .end(0);
    const tvx::midi::Bytes tracks[] = {conductor.body, lead.body};
    EXPECT_EQ(part.midi, tvx::midi::file(1, 96, tracks));

    ASSERT_EQ(part.left_out.size(), 1u);
    EXPECT_EQ(part.left_out[0].tick, 300u);
    EXPECT_EQ(part.left_out[0].key, 0x3C);
    ASSERT_EQ(part.ended.size(), 1u);
    EXPECT_EQ(part.ended[0].tick, 700u);
    EXPECT_EQ(part.ended[0].key, 0x43);

    // The part converts, and a part read again reads as a song of its own.
    const Source again = Source::read(part.midi, {});
    EXPECT_TRUE(again.ok()) << again.reason();
    EXPECT_EQ(again.end_tick(), 384u);
}

// A part that repeats: the note held across its start starts again there.
TEST(Cut, AHeldNoteCanBeRestartedAtTheStart) {
    const Source s = source();
    const tvx::cut::Part part = s.cut({384, 768, true});
    ASSERT_EQ(part.restarted.size(), 1u);
    EXPECT_EQ(part.restarted[0].key, 0x3C);
    EXPECT_TRUE(part.left_out.empty());
    // Its note on follows its channel's state, its note off stays.
    const Bytes on = {0x00, 0x90, 0x3C, 0x40};
    EXPECT_NE(std::search(part.midi.begin(), part.midi.end(), on.begin(), on.end()), part.midi.end());
    const Bytes off = {0x80, 0x3C, 0x00};
    EXPECT_NE(std::search(part.midi.begin(), part.midi.end(), off.begin(), off.end()), part.midi.end());
}

// Parts cut one after the other, as --split tries them: each start read on
// from the one before gives what a cut of its own gives, and a start cut
// again (the state held, notes ended) finds the state it found the first time.
TEST(Cut, ACutterCutsAsEachCutAlone) {
    const Source s = source();
    const tvx::cut::Cut cuts[] = {
        {0, 384, false},
        {0, std::nullopt, false},
        {384, 768, false},
        {384, 1056, true},
        {384, 768, false},
        {700, 800, false},
        {700, 1920, true},
        {768, 1344, false},
        {1344, std::nullopt, false},
        {1920, std::nullopt, false},
    };
    tvx::cut::Cutter cutter(s);
    for (const tvx::cut::Cut& c : cuts) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.until.value_or(0));
        const tvx::cut::Part alone = s.cut(c), on = cutter.cut(c);
        EXPECT_EQ(on.midi, alone.midi);
        auto ticks = [](const std::vector<tvx::cut::CutNote>& notes) {
            std::vector<uint64_t> t;
            for (const tvx::cut::CutNote& n : notes) t.push_back(n.tick << 16 | n.channel << 8 | n.key);
            return t;
        };
        EXPECT_EQ(ticks(on.left_out), ticks(alone.left_out));
        EXPECT_EQ(ticks(on.ended), ticks(alone.ended));
        EXPECT_EQ(ticks(on.restarted), ticks(alone.restarted));
    }
}

TEST(Cut, ASongTimedInFramesHasNoBars) {
    const Bytes smpte = smf(0, 0xE728, {mtrk(track_events({{0, {0x90, 60, 64}}, {40, {0x80, 60, 0}}}))});
    const Source s = Source::read(smpte, {});
    ASSERT_TRUE(s.ok()) << s.reason();
    Range range;
    range.from = BarBeat{2, 1};
    EXPECT_EQ(s.resolve(range).reason, "--from 2: the song is timed in SMPTE frames and has no bars");
}

TEST(Cut, AFileTheEngineRefusesIsNotCut) {
    const Source s = Source::read(text("hello, not a song at all"), {});
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(s.reason().empty());
}

}  // namespace
