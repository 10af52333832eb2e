// What a render plays: the MIDI file's channel messages at their exact
// times through a tempo change, and the converted song read back at its
// interrupts, within half an interrupt of them; the refusals said.
#include <gtest/gtest.h>

#include <cmath>

#include "midi_fixture.h"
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

TEST(Timeline, RefusalsAreSaid) {
    const Bytes text(40, 'x');
    EXPECT_FALSE(tvx::timeline::written_timeline(text).ok());
    const tvx::timeline::ReadBack refused = tvx::timeline::converted_song(text, {});
    EXPECT_FALSE(refused.ok());
    const tvx::timeline::ReadBack garbage = tvx::timeline::read_back(text, {});
    EXPECT_NE(garbage.error.find("does not read back"), std::string::npos) << garbage.error;
}

}  // namespace
