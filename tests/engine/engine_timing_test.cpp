// Timing choices beyond the original converter: exact timing, checked
// against an exact rational computation of every note's time, and the kept
// end silence; and a song long enough that a 64-bit segment start in 2^-32
// interrupts would wrap. The clock's exact-time view (TempoMap) against the
// same computation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert.h"
#include "midi_fixture.h"
#include "tvxclock.h"
#include "tvxconv.h"

using namespace tvxtest;

namespace {

__extension__ typedef __int128 i128;

tvx::engine::ConvertResult run(const Bytes& midi, const tvx::engine::Settings& s, Bytes& song) {
    Converted c = convert(midi, s);
    song = c.song;
    return {c.length, c.error, c.log, c.reason, {}};
}

// Interrupt times of the notes in a song of note ons and offs, and the time
// of its end byte. The test's own reading: note on has two data bytes, note
// off one, on every target.
struct Timed {
    std::vector<uint64_t> notes;
    uint64_t end = 0;
};

uint32_t delay_at(const Bytes& s, size_t& p) {
    uint32_t d = s.at(p++);
    if (d & 0x80) d = (d & 0x7F) | (uint32_t{s.at(p++)} << 7);
    return d;
}

Timed note_times(const Bytes& song, bool gms) {
    Timed t;
    size_t p = gms ? 2 : 16;
    uint64_t now = 0;
    if (song.at(p) == 0xB0) {
        p++;
        now += delay_at(song, p);
    }
    while (song.at(p) != 0xFC) {
        uint8_t b = song[p++];
        int type = (b >> 4) & 7;
        EXPECT_TRUE(type == 0 || type == 1) << "event byte " << int(b);
        p += type == 1 ? 2 : 1;
        t.notes.push_back(now);
        if (b & 0x80) now += delay_at(song, p);
    }
    t.end = now;
    return t;
}

// A one-track song: a note on or off every `gap` ticks, keys rising so that
// no event repeats, tempo events where `tempos` says (tick, microseconds).
struct Plan {
    uint16_t division;
    int notes;
    uint32_t gap;
    std::vector<std::pair<uint32_t, uint32_t>> tempos;  // sorted by tick
};

Bytes tempo_event(uint32_t us) { return {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)}; }

Bytes build(const Plan& plan) {
    Bytes events;
    uint32_t now = 0;
    size_t next_tempo = 0;
    for (int n = 0; n < plan.notes; n++) {
        uint32_t at = static_cast<uint32_t>(n) * plan.gap;
        while (next_tempo < plan.tempos.size() && plan.tempos[next_tempo].first <= at) {
            events = cat(
                {events, vlq(plan.tempos[next_tempo].first - now), tempo_event(plan.tempos[next_tempo].second)});
            now = plan.tempos[next_tempo].first;
            next_tempo++;
        }
        uint8_t key = static_cast<uint8_t>(20 + n / 2 % 80);
        Bytes ev = n % 2 == 0 ? Bytes{0x90, key, 100} : Bytes{0x80, key, 0};
        events = cat({events, vlq(at - now), ev});
        now = at;
    }
    return smf(0, plan.division, {mtrk(events)});
}

// The exact time of tick `tick` in interrupts, as num / den.
struct Exact {
    i128 num;
    i128 den;
};

Exact exact_time(const Plan& plan, uint32_t tick, uint32_t rate) {
    if (plan.division & 0x8000) {
        int fps = -static_cast<int8_t>(plan.division >> 8);
        int tpf = plan.division & 0xFF;
        // ticks per second: fps * tpf, or 30000/1001 * tpf for 29.97
        i128 tps_num = fps == 29 ? i128{30000} * tpf : i128{fps} * tpf;
        i128 tps_den = fps == 29 ? 1001 : 1;
        return {i128{tick} * rate * tps_den, tps_num};
    }
    i128 us_ticks = 0;  // sum of microseconds-per-beat times ticks
    uint32_t from = 0, us = 500000;
    for (auto [at, value] : plan.tempos) {
        if (at >= tick) break;
        us_ticks += i128{us} * (at - from);
        from = at;
        us = value;
    }
    us_ticks += i128{us} * (tick - from);
    return {us_ticks * rate, i128{1000000} * plan.division};
}

// How far a song time lies from the exact one, in half interrupts (<= 1 is
// within half an interrupt).
double half_interrupts_off(uint64_t song, Exact e) {
    i128 diff = i128{song} * e.den * 2 - e.num * 2;
    if (diff < 0) diff = -diff;
    return static_cast<double>(diff) / static_cast<double>(e.den);
}

struct TimingCase {
    const char* name;
    Plan plan;
};

std::vector<TimingCase> timing_cases() {
    std::vector<std::pair<uint32_t, uint32_t>> many;
    for (uint32_t n = 0; n < 60; n++) many.push_back({n * 113, 300000 + (n * 7919) % 700000});
    return {
        {"82.85 bpm", {96, 400, 37, {{0, 724200}}}},
        {"128 bpm at 96 ticks per beat", {96, 400, 24, {{0, 468750}}}},
        {"many tempo changes", {480, 600, 53, many}},
        {"SMPTE 25 fps", {static_cast<uint16_t>(0xE728), 300, 17, {}}},
        {"SMPTE 29.97 fps", {static_cast<uint16_t>(0xE350), 300, 29, {}}},
    };
}

TEST(ExactTiming, EveryNoteWithinHalfAnInterruptOnEveryPlatformsRate) {
    for (const TimingCase& c : timing_cases()) {
        Bytes midi = build(c.plan);
        for (uint16_t platform = 0; platform < tvx::format::PLATFORM_COUNT; platform++) {
            for (uint16_t rate : {uint16_t{0}, uint16_t{1000}}) {
                tvx::engine::Settings s;
                s.platform = platform;
                s.rate = rate;
                s.exact_timing = true;
                Bytes song;
                tvx::engine::ConvertResult r = run(midi, s, song);
                ASSERT_TRUE(r.ok()) << c.name << ": " << r.log;
                uint32_t used = rate ? rate : tvx::format::default_rate[platform];
                Timed t = note_times(song, false);
                ASSERT_EQ(t.notes.size(), static_cast<size_t>(c.plan.notes)) << c.name;
                for (int n = 0; n < c.plan.notes; n++) {
                    Exact e = exact_time(c.plan, static_cast<uint32_t>(n) * c.plan.gap, used);
                    ASSERT_LE(half_interrupts_off(t.notes[n], e), 1.0)
                        << c.name << ", platform " << platform << ", rate " << used << ", note " << n;
                }
            }
        }
    }
}

TEST(TempoMap, EveryNoteOfEveryTimingCaseAtItsExactTime) {
    for (const TimingCase& c : timing_cases()) {
        tvx::engine::TempoMap map(static_cast<int16_t>(c.plan.division), 0);
        for (auto [at, us] : c.plan.tempos) map.add_tempo(at, us);
        for (int n = 0; n < c.plan.notes; n++) {
            const uint32_t tick = static_cast<uint32_t>(n) * c.plan.gap;
            const Exact e = exact_time(c.plan, tick, 1000000);  // in microseconds
            const double want = static_cast<double>(e.num) / static_cast<double>(e.den) / 1e6;
            ASSERT_NEAR(map.seconds(tick), want, 1e-9 * (1 + want)) << c.name << ", tick " << tick;
            ASSERT_NEAR(map.interrupts(tick, 146), want * 146, 1e-7 * (1 + want)) << c.name << ", tick " << tick;
        }
    }
}

TEST(TempoMap, ForcedTempoSmpteAndOddDivisions) {
    struct Case {
        const char* what;
        uint16_t division;
        uint16_t forced;
        std::vector<std::pair<uint64_t, uint32_t>> tempos;
        uint64_t tick;
        double seconds;
    };
    const Case cases[] = {
        {"120 bpm until the file says", 480, 0, {}, 960, 1.0},
        {"a tempo from its tick on", 480, 0, {{480, 1000000}}, 960, 1.5},
        {"a later tempo at the same tick replaces it", 480, 0, {{0, 250000}, {0, 1000000}}, 480, 1.0},
        {"a forced tempo ignores the file's", 96, 100, {{0, 250000}}, 96, 0.6},
        {"a tempo of 0 is passed over", 480, 0, {{0, 0}}, 480, 0.5},
        {"division 0 counts as 1", 0, 0, {}, 3, 1.5},
        {"SMPTE 25 fps, 40 ticks a frame", 0xE728, 0, {{0, 1000000}}, 500, 0.5},
        {"SMPTE 29.97 fps", 0xE350, 0, {}, 2400, 2400 / (30000.0 / 1001.0 * 80)},
        {"a frame rate the conversion refuses still gives a time", 0xE90A, 0, {}, 230, 1.0},
        {"SMPTE with 0 ticks a frame", 0xE700, 0, {}, 7, 7.0},
    };
    for (const Case& c : cases) {
        tvx::engine::TempoMap map(static_cast<int16_t>(c.division), c.forced);
        for (auto [at, us] : c.tempos) map.add_tempo(at, us);
        EXPECT_DOUBLE_EQ(map.seconds(c.tick), c.seconds) << c.what;
        EXPECT_EQ(map.smpte(), (c.division & 0x8000) != 0) << c.what;
    }
}

TEST(ExactTiming, WholeBpmTimingDriftsWhereExactTimingDoesNot) {
    // The same songs without the choice: whole bpm and whole ticks per
    // second put the last notes many interrupts late.
    for (int which : {0, 1}) {
        TimingCase c = timing_cases()[which];
        Bytes midi = build(c.plan);
        Bytes song;
        ASSERT_TRUE(run(midi, tvx::engine::Settings{}, song).ok());
        Timed t = note_times(song, false);
        int last = c.plan.notes - 1;
        Exact e = exact_time(c.plan, static_cast<uint32_t>(last) * c.plan.gap, 146);
        EXPECT_GT(half_interrupts_off(t.notes[last], e), 2.0) << c.name;
        EXPECT_GT(static_cast<double>(t.notes[last]) * static_cast<double>(e.den), static_cast<double>(e.num))
            << c.name << ": truncation makes the song slow";
    }
}

TEST(ExactTiming, ForcedTempoIsExactToo) {
    // /t100 at 96 ticks per beat on the SNES: 10 ticks are exactly 6.25 interrupts.
    Plan plan{96, 40, 10, {}};
    tvx::engine::Settings s;
    s.platform = tvx::format::PLATFORM_SNES;
    s.tempo = 100;
    s.exact_timing = true;
    Bytes song;
    ASSERT_TRUE(run(build(plan), s, song).ok());
    Timed t = note_times(song, false);
    for (size_t n = 0; n < t.notes.size(); n++) {
        i128 num = i128{100} * 60 * static_cast<int64_t>(n) * 10;  // rate * 60 * ticks
        EXPECT_LE(half_interrupts_off(t.notes[n], {num, i128{100} * 96}), 1.0) << "note " << n;
    }
    EXPECT_EQ(song[9], 100) << "the header keeps the whole bpm";
}

// Three seconds of rest after the last note, on a second track whose end
// comes last: 120 bpm, 96 ticks per beat, so 576 ticks.
Bytes song_with_rest() {
    Bytes notes = cat({vlq(0), {0x90, 60, 100}, vlq(96), {0x80, 60, 0}});
    return smf(1, 96, {mtrk(notes), mtrk({}, 96 + 576)});
}

TEST(EndSilence, KeptOnEveryPlatformWhenAsked) {
    for (uint16_t platform = 0; platform < tvx::format::PLATFORM_COUNT; platform++) {
        for (bool gms : {false, true}) {
            tvx::engine::Settings s;
            s.platform = platform;
            s.gms = gms;
            uint32_t rate = tvx::format::default_rate[platform];
            Bytes plain, kept;
            ASSERT_TRUE(run(song_with_rest(), s, plain).ok());
            s.keep_end_silence = true;
            ASSERT_TRUE(run(song_with_rest(), s, kept).ok());
            Timed p = note_times(plain, gms), k = note_times(kept, gms);
            // Ticks become interrupts through whole ticks per second (192).
            uint64_t note_off = (uint64_t{rate} * 96 * 2 + 192) / (2 * 192);
            uint64_t end = (uint64_t{rate} * 672 * 2 + 192) / (2 * 192);
            EXPECT_EQ(p.end, note_off) << "platform " << platform << ": not kept by default";
            EXPECT_EQ(k.end, end) << "platform " << platform << ": 3 s of rest kept";
            EXPECT_EQ(k.end - k.notes.back(), uint64_t{rate} * 3) << "platform " << platform;
        }
    }
}

TEST(EndSilence, MergesWithATrailingDelayAndIsRefusedWhenTooLong) {
    tvx::engine::Settings s;
    s.keep_end_silence = true;
    // A tempo event after the note off leaves a delay field at the end of
    // the stream: the silence joins it.
    Bytes notes = cat({vlq(0), {0x90, 60, 100}, vlq(96), {0x80, 60, 0}, vlq(96), tempo_event(500000)});
    Bytes song;
    ASSERT_TRUE(run(smf(0, 96, {mtrk(notes, 384)}), s, song).ok());
    Timed t = note_times(song, false);
    EXPECT_EQ(t.end - t.notes.back(), 146u * 5 / 2);

    s.rate = 32766;  // 3 s at 32766 interrupts per second exceeds a delay field
    tvx::engine::ConvertResult r = run(song_with_rest(), s, song);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.log.find("delta time overflow delta_time = 98298\n"), std::string::npos) << r.log;
    EXPECT_NE(r.reason.find("98298 interrupts, is longer than one delay can hold (at most 16383); convert with "
                            "--drop-end-silence"),
              std::string::npos)
        << r.reason;
}

TEST(EndSilence, NothingToKeepInASilentQuickStartSong) {
    tvx::engine::Settings s;
    s.keep_end_silence = true;
    s.quick_start = true;
    Bytes song;
    ASSERT_TRUE(run(smf(0, 96, {mtrk({}, 960)}), s, song).ok());
    EXPECT_EQ(Bytes(song.begin() + 16, song.end()), Bytes{0xFC});
}

TEST(LongSongs, ASegmentStartPastTwoToThe32InterruptsDoesNotWrap) {
    // 262,161 one-tick events of 16,383 interrupts each (/i32766, 2 ticks per
    // second), then a tempo event and one more note: past 2^32 interrupts.
    Bytes events;
    events.reserve(262161 * 3 + 64);
    events = cat({vlq(1), {0x90, 60, 100}});
    for (int n = 1; n < 262161; n++) {
        events.push_back(1);
        events.push_back(static_cast<uint8_t>(60 + n % 2));
        events.push_back(100);
    }
    events = cat({events, vlq(0), tempo_event(500000), vlq(1), {0x90, 62, 100}});
    Bytes midi = smf(0, 1, {mtrk(events)});
    tvx::engine::Settings s;
    s.rate = 32766;
    Bytes song;
    tvx::engine::ConvertResult r = run(midi, s, song);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.log.find("desired clock"), std::string::npos) << r.log.substr(0, 400);
    EXPECT_NE(r.log.find("is too long for the song file header.\n"), std::string::npos) << r.log;
}

}  // namespace

// The clock's steps against the exact sum of ticks * inc / den, for rates
// of every size (den 1 and a den whose reciprocal is furthest off included)
// and steps that hit and miss its table.
TEST(SegmentClockTest, StepsSumExactlyForEveryRate) {
    using tvx::engine::u128;
    const uint64_t rates[][2] = {{1, 1},
                                 {120, 96},
                                 {60, 7},
                                 {500000 * 240ull, 1000000 * 960ull},
                                 {65535, 3},
                                 {7, (1ull << 63) + 1},
                                 {~0ull, ~0ull - 1},
                                 {30000, 1001},
                                 {1ull << 40, 3},
                                 {1, ~0ull}};
    const uint32_t steps[] = {0, 1, 2, 17, 96, 113, 1000, 65535, 0x0FFFFFFF, 33, 1, 0x0FFFFFFF};
    for (const auto& rate : rates) {
        tvx::engine::SegmentClock::Table table;
        tvx::engine::SegmentClock c;
        c.steps = &table;
        c.set_rate(rate[0], rate[1]);
        u128 ticks = 0;
        for (int round = 0; round < 3; round++)
            for (uint32_t s : steps) {
                c.advance(s);
                ticks += s;
                const u128 exact = ticks * rate[0];
                ASSERT_EQ(c.m, static_cast<uint64_t>(exact / rate[1])) << rate[0] << "/" << rate[1] << " after " << s;
                ASSERT_EQ(c.k, static_cast<uint64_t>(exact % rate[1])) << rate[0] << "/" << rate[1];
            }
    }
}
