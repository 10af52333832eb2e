// What a render plays: the MIDI file's channel messages at their exact
// times through a tempo change, and the converted song read back at its
// interrupts, within half an interrupt of them; the refusals said.
#include <gtest/gtest.h>

#include <cmath>

#include "midi_fixture.h"
#include "tvxexport.h"
#include "tvxtimeline.h"

namespace {

using tvxtest::Bytes;

// At 96 ticks a beat: a beat at 120 bpm, then 60 bpm from the second note on.
const Bytes changing = tvxtest::smf(0, 96,
                                    {tvxtest::mtrk(tvxtest::track_events({{0, tvxtest::tempo(500000)},
                                                                          {0, {0xC0, 5}},
                                                                          {0, {0x90, 60, 100}},
                                                                          {96, {0x80, 60, 0}},
                                                                          {96, tvxtest::tempo(1000000)},
                                                                          {96, {0x90, 62, 90}},
                                                                          {144, {0xE0, 0, 0x50}},
                                                                          {192, {0x80, 62, 0}}}),
                                                   96)});

std::vector<double> note_times(const tvx::timeline::Timeline& t) {
    std::vector<double> at;
    for (const tvx::timeline::Event& e : t.events)
        if ((e.bytes[0] & 0xF0) == 0x90 || (e.bytes[0] & 0xF0) == 0x80) at.push_back(e.seconds);
    return at;
}

TEST(Timeline, WrittenIsTimedExactlyThroughTheTempoChange) {
    const tvx::timeline::TimelineResult t = tvx::timeline::written_timeline(changing);
    ASSERT_TRUE(t.ok()) << t.error;
    const std::vector<double> want = {0.0, 0.5, 0.5, 1.5};
    EXPECT_EQ(note_times(t.timeline), want);
    EXPECT_DOUBLE_EQ(t.timeline.length, 2.5);  // the end of track, a beat after the last note
    ASSERT_EQ(t.timeline.events.size(), 6u);   // program, bend and the notes; no meta event
    EXPECT_EQ(t.timeline.events[0].size, 2);
    EXPECT_EQ(t.timeline.events[0].bytes[0], 0xC0);
}

TEST(Timeline, ConvertedPlaysTheSameNotesWithinHalfAnInterrupt) {
    for (const uint16_t platform : {tvx::format::PLATFORM_PC, tvx::format::PLATFORM_SNES}) {
        tvx::engine::Settings s;
        s.platform = platform;
        s.rate = 70;  // no divisor of the ticks a second
        const tvx::timeline::TimelineResult written = tvx::timeline::written_timeline(changing);
        const tvx::timeline::TimelineResult converted = tvx::timeline::converted_timeline(changing, s);
        ASSERT_TRUE(converted.ok()) << converted.error;
        const std::vector<double> a = note_times(written.timeline), b = note_times(converted.timeline);
        ASSERT_EQ(a.size(), b.size()) << "platform " << platform;
        for (size_t i = 0; i < a.size(); i++) EXPECT_LE(std::abs(a[i] - b[i]), 0.5 / s.rate + 1e-9) << i;
    }
}

// A rest of 400 s, carried on every target: the song read back, and the
// MIDI file exported from it, play its notes where the file has them.
TEST(Timeline, ALongRestKeepsItsNotesWhereTheFileHasThem) {
    for (const tvxtest::RestEnd where : {tvxtest::RestEnd::Note, tvxtest::RestEnd::MarkerMidway}) {
        const Bytes midi = tvxtest::long_rest_song(where, true);
        const tvx::timeline::TimelineResult written = tvx::timeline::written_timeline(midi);
        ASSERT_TRUE(written.ok()) << written.error;
        const std::vector<double> want = note_times(written.timeline);
        ASSERT_EQ(want.size(), 4u);
        EXPECT_DOUBLE_EQ(want[2], 400.5);
        for (uint16_t platform = 0; platform < tvx::format::PLATFORM_COUNT; platform++) {
            SCOPED_TRACE(testing::Message() << "platform " << platform << " end " << static_cast<int>(where));
            tvx::engine::Settings s;
            s.platform = platform;
            s.log_volumes = platform >= tvx::format::PLATFORM_SEGA;
            s.exact_timing = s.keep_end_silence = s.carry_long_rests = true;
            const double half = 0.5 / tvx::format::default_rate[platform] + 1e-9;
            const tvx::timeline::ReadBack back = tvx::timeline::converted_song(midi, s);
            ASSERT_TRUE(back.ok()) << back.error;
            const std::vector<double> got = note_times(tvx::timeline::song_timeline(back.song));
            Bytes exported;
            std::string error;
            ASSERT_TRUE(tvx::songdump::song_to_midi(back.song, exported, error)) << error;
            const tvx::timeline::TimelineResult again = tvx::timeline::written_timeline(exported);
            ASSERT_TRUE(again.ok()) << again.error;
            const std::vector<double> from_export = note_times(again.timeline);
            ASSERT_EQ(got.size(), want.size());
            ASSERT_EQ(from_export.size(), want.size());
            for (size_t i = 0; i < want.size(); i++) {
                EXPECT_LE(std::abs(got[i] - want[i]), half) << i;
                EXPECT_LE(std::abs(from_export[i] - want[i]), half) << i;
            }
        }
    }
}

TEST(Timeline, RefusalsAreSaid) {
    const Bytes text(40, 'x');
    EXPECT_FALSE(tvx::timeline::written_timeline(text).ok());
    const tvx::timeline::ReadBack refused = tvx::timeline::converted_song(text, {});
    EXPECT_FALSE(refused.ok());
    const tvx::timeline::ReadBack garbage = tvx::timeline::read_back(text, {});
    EXPECT_NE(garbage.error.find("does not read back"), std::string::npos) << garbage.error;
}

}  // namespace
