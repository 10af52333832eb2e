// Renders of small songs, through the timelines the front ends play: the
// length of each, silence and sound where the song rests and plays, and a
// controller the target drops heard only from where it stands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "midi_fixture.h"
#include "tvxaudio.h"
#include "tvxtimeline.h"

namespace {

using tvxtest::Bytes;

constexpr double RATE = tvx::audio::SAMPLE_RATE;

// The left and right samples of a 16-bit stereo WAV render.
std::vector<int16_t> samples(const tvx::audio::Rendered& r) {
    EXPECT_GE(r.bytes.size(), 44u);
    std::vector<int16_t> s((r.bytes.size() - 44) / 2);
    std::memcpy(s.data(), r.bytes.data() + 44, s.size() * 2);
    return s;
}

double rms(const std::vector<int16_t>& s, double from, double to) {
    const size_t a = static_cast<size_t>(from * RATE) * 2, b = static_cast<size_t>(to * RATE) * 2;
    double sum = 0;
    for (size_t i = a; i < b && i < s.size(); i++) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(b - a));
}

tvx::audio::Rendered render(const tvx::timeline::TimelineResult& t) {
    EXPECT_TRUE(t.ok()) << t.error;
    tvx::audio::Rendered r = tvx::audio::render(t.timeline.events, t.timeline.length, {});
    EXPECT_TRUE(r.ok()) << r.error;
    return r;
}

tvx::engine::Settings on(uint16_t platform) {
    tvx::engine::Settings s;
    s.platform = platform;
    s.log_volumes = platform >= tvx::format::PLATFORM_SEGA;  // as the SEGA targets always have
    return s;
}

// One track at 96 ticks per beat (us per beat) with its end-of-track end_delta ticks after the last event.
Bytes song(std::vector<tvxtest::Timed> events, uint32_t end_delta = 0, uint32_t us = 500000) {
    events.insert(events.begin(), {0, tvxtest::tempo(us)});
    return tvxtest::smf(0, 96, {tvxtest::mtrk(tvxtest::track_events(events), end_delta)});
}

// At 100 bpm (0.6 s a beat), which no platform's rate divides evenly:
// notes for 5 beats and 37 ticks.
const Bytes uneven = song(
    {{0, {0x90, 60, 100}}, {96 * 5 + 37, {0x80, 60, 0}}, {200, {0x91, 64, 90}}, {300, {0x81, 64, 0}}}, 0, 600000);
constexpr double UNEVEN_SECONDS = (96 * 5 + 37) * 0.6 / 96;

TEST(Render, LengthIsTheSongsOnEveryPlatformsRate) {
    const uint16_t rates[] = {146, 100, 300, 60, 50};
    for (uint16_t p = 0; p < tvx::format::PLATFORM_COUNT; p++) {
        SCOPED_TRACE(p);
        const tvx::timeline::TimelineResult t = tvx::timeline::converted_timeline(uneven, on(p));
        const tvx::audio::Rendered r = render(t);
        // The song's length in interrupts, then its release: exactly.
        EXPECT_EQ(r.frames, tvx::audio::render_frames(t.timeline.length));
        EXPECT_EQ(r.bytes.size(), 44 + r.frames * 4);
        const double sound = static_cast<double>(r.frames) / RATE - tvx::audio::RELEASE_SECONDS;
        EXPECT_NEAR(sound, UNEVEN_SECONDS, 1.0 / rates[p]);
    }
    const tvx::audio::Rendered written = render(tvx::timeline::written_timeline(uneven));
    EXPECT_NEAR(static_cast<double>(written.frames) / RATE - tvx::audio::RELEASE_SECONDS, UNEVEN_SECONDS, 1 / RATE);
}

TEST(Render, SilentWhereTheSongRestsAndSoundingWhereItPlays) {
    // An organ (it stops at once when let go) for a beat, 3 beats of rest, then a beat again.
    const Bytes rests = song(
        {{0, {0xC0, 16}}, {0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}, {384, {0x90, 67, 100}}, {480, {0x80, 67, 0}}}, 96);
    for (bool original : {false, true}) {
        SCOPED_TRACE(original ? "as written" : "as converted");
        const std::vector<int16_t> s = samples(render(original ? tvx::timeline::written_timeline(rests)
                                                               : tvx::timeline::converted_timeline(rests, on(0))));
        EXPECT_GT(rms(s, 0.05, 0.45), 300);  // the first note
        EXPECT_LT(rms(s, 1.2, 1.9), 5);      // the rest, once the reverb is gone
        EXPECT_GT(rms(s, 2.05, 2.45), 300);  // the second note
        EXPECT_LT(rms(s, 3.7, 5.0), 5);      // the release, let go at the end
    }
}

TEST(Render, APedalThePcDropsIsHeardFromWhereItStandsOnly) {
    // A piano note held by the sustain pedal from beat 1 on and let go at
    // beat 2: as written it rings on; the PC keeps no control change's data.
    const Bytes pedal = song({{0, {0x90, 60, 100}}, {96, {0xB0, 64, 127}}, {192, {0x80, 60, 0}}}, 192);
    tvx::engine::Settings pc = on(tvx::format::PLATFORM_PC);
    pc.keep_end_silence = true;  // as long as the file
    const std::vector<int16_t> converted = samples(render(tvx::timeline::converted_timeline(pedal, pc)));
    const std::vector<int16_t> written = samples(render(tvx::timeline::written_timeline(pedal)));
    ASSERT_EQ(converted.size(), written.size());
    const size_t pedal_at = static_cast<size_t>(0.5 * RATE) - 64;  // within a block of the synthesizer
    EXPECT_TRUE(std::equal(converted.begin(), converted.begin() + static_cast<long>(pedal_at) * 2, written.begin()));
    EXPECT_GT(rms(written, 1.3, 1.9), 4 * rms(converted, 1.3, 1.9));
}

TEST(Render, EndSilenceKeptLastsItsThreeSeconds) {
    // 3 s of rest between the last note and the end of the track.
    const Bytes tail = song({{0, {0x90, 60, 100}}, {192, {0x80, 60, 0}}}, 96 * 6);
    tvx::engine::Settings keep = on(tvx::format::PLATFORM_SNES);
    keep.keep_end_silence = true;
    const tvx::audio::Rendered dropped = render(
        tvx::timeline::converted_timeline(tail, on(tvx::format::PLATFORM_SNES)));
    const tvx::audio::Rendered kept = render(tvx::timeline::converted_timeline(tail, keep));
    EXPECT_NEAR(static_cast<double>(kept.frames - dropped.frames) / RATE, 3.0, 1.0 / 100);
    const tvx::audio::Rendered written = render(tvx::timeline::written_timeline(tail));
    EXPECT_EQ(written.frames, kept.frames);
}

TEST(Render, CompressedFormsAndRefusals) {
    const tvx::timeline::TimelineResult t = tvx::timeline::converted_timeline(uneven, on(0));
    struct Case {
        tvx::audio::Container container;
        const char* magic;
    } cases[] = {{tvx::audio::Container::Flac, "fLaC"}, {tvx::audio::Container::Ogg, "OggS"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magic);
        tvx::audio::Settings s;
        s.container = c.container;
        const tvx::audio::Rendered r = tvx::audio::render(t.timeline.events, t.timeline.length, s);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 4), c.magic);
        // Whole blocks of the synthesizer.
        EXPECT_GE(r.frames, tvx::audio::render_frames(t.timeline.length));
        EXPECT_LT(r.frames, tvx::audio::render_frames(t.timeline.length) + 64);
    }
    tvx::audio::Settings bad;
    bad.soundfont = "/no/such.sf2";
    EXPECT_EQ(tvx::audio::render(t.timeline.events, t.timeline.length, bad).fault, tvx::audio::Fault::SoundFont);
    EXPECT_EQ(tvx::audio::render({}, tvx::audio::LONGEST_SECONDS + 1, {}).fault, tvx::audio::Fault::TooLong);
    EXPECT_EQ(tvx::audio::container_for("a.WAV"), tvx::audio::Container::Wav);
    EXPECT_EQ(tvx::audio::container_for("a.oga"), tvx::audio::Container::Ogg);
    EXPECT_EQ(tvx::audio::container_for("a.mp3"), std::nullopt);
    EXPECT_EQ(tvx::audio::container_for("dir.wav/a"), std::nullopt);
}

}  // namespace
