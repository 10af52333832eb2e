// Large and wide songs in process: the cost grows linearly with the input.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <string>

#include "midi_fixture.h"
#include "song_count.h"
#include "tvxconv_private.h"
#include "tvxformat.h"

using namespace tvxtest;

namespace {

// CPU time of this thread: a loaded machine preempts the test, which wall
// time would count and this does not.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best of five in-process conversions, in seconds of CPU time.
double convert_seconds(const song_gen::Song& song, uint32_t* length) {
    const auto in_len = static_cast<uint32_t>(song.midi.size());
    Bytes out(tvx::engine::output_capacity(in_len));
    double best = 1e9;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; i++) {
        const double t0 = thread_seconds();
        *length = tvx::engine::parlok(song.midi.data(), out.data(), 0, 0, 0, in_len, static_cast<uint32_t>(out.size()));
        best = std::min(best, thread_seconds() - t0);
    }
    testing::internal::GetCapturedStdout();
    return best;
}

TEST(LargeSongs, CostGrowsLinearly) {
    struct Case {
        const char* what;
        song_gen::Song small, large;  // the large one four times the small
    };
    const Case cases[] = {
        {"64 interleaved tracks", song_gen::notes_sized(64, 256 << 10), song_gen::notes_sized(64, 1 << 20)},
        {"64 tracks, each on its own instant", song_gen::notes_sized(64, 256 << 10, 64),
         song_gen::notes_sized(64, 1 << 20, 64)},
        {"meta and system exclusive", song_gen::meta_heavy(16, 4 << 20, 64), song_gen::meta_heavy(16, 16 << 20, 64)},
    };
    for (const Case& c : cases) {
        uint32_t n_small = 0, n_large = 0;
        double t_small = convert_seconds(c.small, &n_small);
        double t_large = convert_seconds(c.large, &n_large);
        // Linear is 4 times; quadratic would be 16. The floor keeps timer
        // noise of very fast runs out.
        EXPECT_LT(t_large, 8 * std::max(t_small, 0.002)) << c.what << ": " << t_small << " s, then " << t_large << " s";
    }
}

// Everything an observer is told, as text, song bytes included.
struct Trace : tvx::engine::Observer {
    std::string text;
    void add(std::initializer_list<uint64_t> v) {
        for (uint64_t x : v) text += std::to_string(x) + ' ';
        text += '\n';
    }
    void event(const tvx::engine::MidiEvent& e) override {
        add({1, static_cast<uint64_t>(e.outcome), e.time, e.song_offset, e.song_bytes.size()});
        for (uint8_t b : e.song_bytes) text += std::to_string(b) + ' ';
    }
    void delay(uint32_t at, uint32_t value, bool lead, bool merged) override { add({2, at, value, lead, merged}); }
    void end(uint32_t at, uint64_t time) override { add({3, at, time}); }
    void instruments(std::span<const uint8_t> list) override {
        text += "4 ";
        for (uint8_t b : list) text += std::to_string(b) + ' ';
    }
};

// A song past the largest song file, in the capped block, where the engine
// only counts its bytes after a point: the refusal, its lengths and all
// an observer is told are those of a block of twice the input.
TEST(LargeSongs, CappedBlockCountsAsTwiceTheInput) {
    struct Case {
        const char* what;
        song_gen::Song song;
        tvx::engine::Settings settings;
    };
    tvx::engine::Settings quick, gms, end_silence;
    quick.quick_start = true;
    gms.gms = true;
    end_silence.keep_end_silence = true;
    const Case cases[] = {
        {"1 track", song_gen::notes_sized(1, 200 << 10), {}},
        {"16 tracks, quick start", song_gen::notes_sized(16, 300 << 10), quick},
        {".GMS", song_gen::notes_sized(4, 150 << 10), gms},
        {"end silence kept", song_gen::notes_sized(3, 120 << 10, 200), end_silence},
        {"64 tracks", song_gen::notes_sized(64, 400 << 10), {}},
    };
    for (const Case& c : cases) {
        const auto in_len = static_cast<uint32_t>(c.song.midi.size());
        ASSERT_EQ(tvx::engine::output_capacity(in_len), tvx::engine::OUTPUT_CAP) << c.what;
        Bytes capped(tvx::engine::OUTPUT_CAP), full(tvx::engine::output_counted(in_len));
        Trace in_capped, in_full;
        const tvx::engine::ConvertResult a = tvx::engine::convert(c.song.midi, capped, c.settings, &in_capped);
        const tvx::engine::ConvertResult b = tvx::engine::convert(c.song.midi, full, c.settings, &in_full);
        EXPECT_EQ(a.length, 0u) << c.what;
        EXPECT_EQ(a.error, b.error) << c.what;
        EXPECT_EQ(a.log, b.log) << c.what;
        EXPECT_NE(a.log.find("is too long for the song file header"), std::string::npos) << c.what << a.log;
        EXPECT_EQ(a.reason, b.reason) << c.what;
        EXPECT_TRUE(in_capped.text == in_full.text) << c.what;
    }
}

// A control change a beat in, then the same again and again, each a beat
// later. On the PC its event byte with a delay behind it reads as the
// delay-only byte that stands before the first event otherwise.
Bytes controls_after_a_beat(int count) {
    Bytes events;
    for (int i = 0; i < count; i++) events.insert(events.end(), {0x60, 0xB0, 0x07, 0x64});
    return smf(0, 96, {mtrk(events)});
}

// Notes a beat apart after two text events a beat apart each: three
// delays before the first note, each behind a delay-only byte.
Bytes notes_after_texts(int count) {
    Bytes events = {0x60, 0xFF, 0x01, 0x01, 'x', 0x60, 0xFF, 0x01, 0x01, 'y'};
    for (int i = 0; i < count; i++) events.insert(events.end(), {0x60, 0x90, static_cast<uint8_t>(40 + i % 40), 0x40});
    return smf(0, 96, {mtrk(events)});
}

// What the engine counts of a song as it converts (the end byte, the
// instrument list, and the bytes of events each unlike the one before) is
// what an observer sees written: in the capped block, where the stream
// leaves the block as the song goes on, and in one the song fits.
TEST(LargeSongs, TheCountIsWhatAnObserverSees) {
    const auto on = [](uint16_t platform, void (*more)(tvx::engine::Settings&) = nullptr) {
        tvx::engine::Settings s;
        s.platform = platform;
        if (more) more(s);
        return s;
    };
    const struct {
        const char* what;
        Bytes midi;
        tvx::engine::Settings settings;
        uint64_t unlike = 0;  // where it is plain to see
    } cases[] = {
        {"1 track, past the block", song_gen::notes_sized(1, 200 << 10).midi, {}},
        {"16 tracks, quick start", song_gen::notes_sized(16, 300 << 10).midi,
         on(tvx::format::PLATFORM_PC, [](tvx::engine::Settings& s) { s.quick_start = true; })},
        {".GMS, SNES", song_gen::notes_sized(4, 150 << 10).midi,
         on(tvx::format::PLATFORM_SNES, [](tvx::engine::Settings& s) { s.gms = true; })},
        {"end silence kept, SEGA", song_gen::notes_sized(3, 120 << 10, 200).midi,
         on(tvx::format::PLATFORM_SEGA, [](tvx::engine::Settings& s) { s.keep_end_silence = true; })},
        {"64 tracks, shift and log volumes", song_gen::notes_sized(64, 400 << 10).midi,
         on(tvx::format::PLATFORM_PC, [](tvx::engine::Settings& s) { s.shift = s.log_volumes = true; })},
        {"too long for .MUS, within the block", notes_a_second_apart(3640), {}},
        {"past the block, old SEGA bend", notes_a_second_apart(20000),
         on(tvx::format::PLATFORM_SEGA, [](tvx::engine::Settings& s) { s.old_bend = true; })},
        {"one control change again and again, PC", controls_after_a_beat(40000), {}, 1},
        {"one control change again and again, SEGA", controls_after_a_beat(20000), on(tvx::format::PLATFORM_SEGA), 3},
        {"three delay-only bytes before the first note", notes_after_texts(9000), {}, 27000},
        {"fits", controls_after_a_beat(10), {}},
        {"not MIDI", tvxtest::text("MThd"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(tvx::engine::output_capacity(static_cast<uint32_t>(c.midi.size())));
        song_count::Observed seen;
        tvx::engine::SongCount counted;
        const tvx::engine::ConvertResult r = tvx::engine::convert(c.midi, out, c.settings, &seen, &counted);
        EXPECT_EQ(song_count::differs(counted, seen.count, !r.ok()), "");
        if (c.unlike) {
            EXPECT_EQ(counted.unlike_bytes, c.unlike);
        }
        // Without the observer, the same.
        tvx::engine::SongCount alone;
        tvx::engine::convert(c.midi, out, c.settings, nullptr, &alone);
        EXPECT_EQ(song_count::differs(alone, seen.count, !r.ok()), "");
    }
}

// A fuzzed song, refused, whose rests are carried (exact timing, the end's
// silence kept, on the PC): its carriers count among its events, for the
// observer as for the engine's own count.
TEST(LargeSongs, CarriersCountAmongTheEvents) {
    const Bytes midi = {0x4D, 0x54, 0x64, 0x68, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x60, 0x4D, 0x54,
                        0x72, 0x6B, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x93, 0x3C, 0x40, 0x10, 0xA3, 0x3C, 0x20, 0x10, 0xB3,
                        0x07, 0x64, 0x10, 0xC3, 0x10, 0x10, 0xD3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68, 0x64, 0x00, 0x00,
                        0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x98, 0x00, 0xFE, 0xFF, 0xFF, 0xFA, 0x00, 0x00,
                        0x00, 0x00, 0x73, 0x6D, 0x61, 0x6C, 0x6C, 0x00, 0xCA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00, 0xFF, 0x2F, 0x00};
    tvx::engine::Settings s;
    s.exact_timing = s.keep_end_silence = s.carry_long_rests = true;
    Bytes out(tvx::engine::output_capacity(static_cast<uint32_t>(midi.size()), true));
    song_count::Observed seen;
    const tvx::engine::ConvertResult r = tvx::engine::convert(midi, out, s, &seen);
    tvx::engine::SongCount counted;
    tvx::engine::convert(midi, out, s, nullptr, &counted);
    EXPECT_EQ(song_count::differs(counted, seen.count, !r.ok()), "");
}

// A block smaller than the largest song file still overflows where it ends.
TEST(LargeSongs, SmallBlockStillOverflows) {
    const song_gen::Song song = song_gen::notes_sized(1, 200 << 10);
    Bytes out(40000);
    const tvx::engine::ConvertResult r = tvx::engine::convert(song.midi, out, tvx::engine::Settings{});
    EXPECT_EQ(r.length, 0u);
    EXPECT_NE(r.log.find("song does not fit the output buffer"), std::string::npos) << r.log;
}

}  // namespace
