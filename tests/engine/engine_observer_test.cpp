// The observer hears every step of a conversion, in order, with positions
// in both files; watching changes nothing in the song.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "convert.h"
#include "midi_fixture.h"
#include "tvxconv.h"

using namespace tvxtest;

namespace {

std::string hex(std::span<const uint8_t> b) {
    std::string s;
    for (uint8_t x : b) {
        char t[4];
        std::snprintf(t, sizeof t, s.empty() ? "%02x" : " %02x", x);
        s += t;
    }
    return s;
}

struct Recorder : tvx::engine::Observer {
    std::vector<std::string> seen;
    void header(int16_t format, uint16_t tracks, int16_t division) override {
        seen.push_back("header " + std::to_string(format) + " " + std::to_string(tracks) + " " +
                       std::to_string(division));
    }
    void chunk(uint32_t offset, const char (&type)[4], uint32_t length, bool track) override {
        seen.push_back("chunk " + std::to_string(offset) + " " + std::string(type, 4) + " " + std::to_string(length) +
                       (track ? " track" : " skipped"));
    }
    void event(const tvx::engine::MidiEvent& e) override {
        static const char* const outcomes[] = {"written", "repeat", "skipped", "tempo", "end"};
        std::string s = "event t" + std::to_string(e.track) + " tick " + std::to_string(e.tick) + " at " +
                        std::to_string(e.offset) + " [" + hex(e.bytes) + "] " + outcomes[static_cast<int>(e.outcome)] +
                        " time " + std::to_string(e.time);
        if (e.outcome == tvx::engine::Outcome::Written)
            s += " -> " + std::to_string(e.song_offset) + " [" + hex(e.song_bytes) + "]";
        if (e.outcome == tvx::engine::Outcome::Skipped && e.status == 0xFF) s += " meta " + std::to_string(e.meta_type);
        if (e.outcome == tvx::engine::Outcome::Tempo)
            s += " " + std::to_string(e.microseconds) + " us " + std::to_string(e.bpm) + " bpm";
        if (!e.meta_data.empty()) s += " data [" + hex(e.meta_data) + "]";
        seen.push_back(s);
    }
    void delay(uint32_t offset, uint32_t value, bool lead, bool merged) override {
        seen.push_back("delay " + std::to_string(offset) + " " + std::to_string(value) + (lead ? " lead" : "") +
                       (merged ? " merged" : ""));
    }
    void end(uint32_t offset, uint64_t time) override {
        seen.push_back("end " + std::to_string(offset) + " time " + std::to_string(time));
    }
    void instruments(std::span<const uint8_t> list) override { seen.push_back("instruments [" + hex(list) + "]"); }
};

// 96 ticks per beat at 120 bpm on the PC: 192 ticks per second, 146 interrupts.
const Bytes kSong = cat({
    // clang-format off
    mthd(1, 1, 96),                                    // offset 0
    {'X', 'F', 'I', 'H', 0, 0, 0, 2, 0, 0},            // 14: a chunk of another kind
    {'M', 'T', 'r', 'k', 0, 0, 0, 41},                 // 24
    {0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'},      // 33: track name
    {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},        // 41: tempo 500,000 us
    {0x60, 0x90, 0x3C, 0x64},                          // 48: note on at tick 96
    {0x00, 0x90, 0x3C, 0x64},                          // 52: the same again
    {0x00, 0xF0, 0x02, 0x7E, 0xF7},                    // 56: system exclusive
    {0x0A, 0xFF, 0x01, 0x01, 'x'},                     // 61: text at tick 106
    {0x0A, 0x80, 0x3C, 0x40},                          // 66: note off at tick 116
    {0x00, 0xFF, 0x2F, 0x00},                          // 70: end of track
    // clang-format on
});

TEST(Observer, HearsEveryStepInOrder) {
    Recorder rec;
    Converted r = convert(kSong, tvx::engine::Settings{}, 0, &rec);
    ASSERT_EQ(r.length, 25u) << r.log;
    std::vector<std::string> want = {
        "header 1 1 96",
        "chunk 14 XFIH 2 skipped",
        "chunk 24 MTrk 41 track",
        "event t1 tick 0 at 33 [ff 03 04 4c 65 61 64] skipped time 0 meta 3 data [4c 65 61 64]",
        "event t1 tick 0 at 41 [ff 51 03 07 a1 20] tempo time 0 500000 us 120 bpm data [07 a1 20]",
        "delay 17 73 lead",
        "event t1 tick 96 at 48 [90 3c 64] written time 73 -> 18 [10 3c 64]",
        "event t1 tick 96 at 52 [90 3c 64] repeat time 73",
        "event t1 tick 96 at 56 [f0 02 7e f7] skipped time 73",
        "delay 21 8",
        "event t1 tick 106 at 61 [ff 01 01 78] skipped time 81 meta 1 data [78]",
        "delay 21 15 merged",
        "event t1 tick 116 at 66 [80 3c 40] written time 88 -> 22 [00 3c]",
        "event t1 tick 116 at 70 [ff 2f 00] end time 88",
        "end 24 time 88",
        "instruments []",
    };
    EXPECT_EQ(rec.seen, want);
    EXPECT_EQ(hex(r.stream), "b0 49 90 3c 64 0f 00 3c fc");
}

// The engine's loop is made apart for an observer and for settings that
// events test (shift, log volumes, quick start; the SNES's drums).
TEST(Observer, WatchingChangesNothing) {
    for (uint16_t platform = 0; platform < tvx::format::PLATFORM_COUNT; platform++)
        for (int extra = 0; extra < 4; extra++) {
            tvx::engine::Settings s;
            s.platform = platform;
            s.shift = extra == 1;
            s.log_volumes = extra == 2;
            s.quick_start = extra == 3;
            Recorder rec;
            Converted a = convert(kSong, s, 0, &rec);
            Converted b = convert(kSong, s);
            EXPECT_EQ(a.length, b.length);
            EXPECT_EQ(a.log, b.log);
            EXPECT_EQ(a.song, b.song) << "platform " << platform << ", setting " << extra;
        }
}

// Without an observer, on the plain settings, a run of exact repeats of a
// track due alone is passed over in the input; with one every repeat is
// told. Both make the same song, and the observer hears each repeat.
TEST(Observer, RepeatsPassedOverMakeTheSameSong) {
    auto times = [](const Bytes& part, int n) {
        Bytes b;
        for (int i = 0; i < n; i++) b = cat({b, part});
        return b;
    };
    const Bytes ctl = {0x00, 0xB0, 0x07, 0x64};
    const Bytes text = {0x00, 0xFF, 0x01, 0x01, 'x'};
    // clang-format off
    const Bytes runs = cat({
        {0x00, 0x90, 0x3C, 0x40}, times({0x00, 0x3C, 0x40}, 5),   // note ons in running status
        ctl, times({0x00, 0x07, 0x64}, 9), times(ctl, 4),         // running status, then by status
        {0x00, 0x07, 0x65}, times({0x00, 0x07, 0x64}, 3),         // a value between: written again
        text, times({0x00, 0x07, 0x64}, 3),                       // a text between
        {0x00, 0x07, 0x64, 0x05, 0x07, 0x64, 0x00, 0x07, 0x64},   // a repeat with ticks after it
        {0x00, 0xE0, 0x10, 0x50}, times({0x00, 0x10, 0x50}, 6),   // bends
        {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, times({0x00, 0xE0, 0x10, 0x50}, 2),
        {0x10, 0x80, 0x3C, 0x00}, times({0x00, 0x3C, 0x00}, 3),   // note offs
        {0x00, 0xC0, 0x05}, times({0x00, 0x05}, 3),               // one data byte: not passed over
    });
    // clang-format on
    auto starting = [&runs](uint8_t tick) {
        Bytes b = runs;
        b[0] = tick;
        return b;
    };
    struct Case {
        const char* name;
        Bytes midi;
        int repeats;
    };
    const Case cases[] = {
        // On the PC a controller is written without its value: 0x65 repeats 0x64.
        {"one track", smf(0, 96, {mtrk(runs)}), 5 + 13 + 4 + 2 + 3 + 6 + 2 + 3 + 3},
        // Each track due alone, one after another, in a song of several.
        {"tracks at their own ticks", smf(1, 96, {mtrk(runs), mtrk(starting(3)), mtrk(starting(0x7F))}), 0},
        // Due together: the tracks take turns and repeat each other.
        {"tracks at the same ticks", smf(1, 96, {mtrk(runs), mtrk(runs)}), 0},
        // A run up to the track's cut end: the same refusal.
        {"a track cut in a run",
         smf(0, 96, {cat({{'M', 'T', 'r', 'k', 0, 0, 0, 18}, ctl, times({0x00, 0x07, 0x64}, 4), {0x00, 0x07}})}), -1},
    };
    struct Repeats : tvx::engine::Observer {
        int n = 0;
        void event(const tvx::engine::MidiEvent& e) override { n += e.outcome == tvx::engine::Outcome::Repeat; }
    };
    for (const Case& c : cases) {
        for (uint16_t platform = 0; platform < tvx::format::PLATFORM_COUNT; platform++) {
            SCOPED_TRACE(std::string(c.name) + ", platform " + std::to_string(platform));
            tvx::engine::Settings s;
            s.platform = platform;
            Repeats heard;
            Converted a = convert(c.midi, s, 0, &heard);
            Converted b = convert(c.midi, s);
            EXPECT_EQ(a.length, b.length);
            EXPECT_EQ(a.log, b.log);
            EXPECT_EQ(a.song, b.song);
            EXPECT_EQ(c.repeats < 0, b.length == 0) << b.log;
            if (c.repeats > 0 && platform == tvx::format::PLATFORM_PC) {
                EXPECT_EQ(heard.n, c.repeats);
            }
        }
    }
}

TEST(Observer, HearsTheInstrumentListAlsoOfASongTooLongForItsHeader) {
    // Programs 5 and 2, and on the SNES the drum note 38 that lists 62.
    Bytes events = cat({vlq(0), {0xC0, 5}, vlq(0), {0xC1, 2}, vlq(0), {0x99, 38, 100}});
    for (int n = 0; n < 11000; n++) events = cat({events, vlq(1), {0x90, uint8_t(40 + n % 20), 100}});
    Bytes midi = smf(0, 96, {mtrk(events)});
    for (uint16_t platform : {uint16_t{tvx::format::PLATFORM_PC}, uint16_t{tvx::format::PLATFORM_SNES}}) {
        Recorder rec;
        tvx::engine::Settings s;
        s.platform = platform;
        Bytes out(tvx::engine::output_capacity(static_cast<uint32_t>(midi.size())));
        tvx::engine::ConvertResult r = tvx::engine::convert(midi, out, s, &rec);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.reason.find("too long for the song file header"), std::string::npos) << r.reason;
        EXPECT_EQ(rec.seen.back(),
                  platform == tvx::format::PLATFORM_SNES ? "instruments [02 05 3e]" : "instruments [02 05]");
    }
}

TEST(Observer, ARunningStatusEventShowsItsDataBytesAndTheStatusInEffect) {
    struct Last : tvx::engine::Observer {
        tvx::engine::MidiEvent e;
        void event(const tvx::engine::MidiEvent& ev) override {
            if (ev.outcome == tvx::engine::Outcome::Written) e = ev;
        }
    } last;
    Bytes midi = smf(0, 96, {mtrk({0x00, 0x93, 0x3C, 0x64, 0x10, 0x3E, 0x64})});
    ASSERT_NE(convert(midi, tvx::engine::Settings{}, 0, &last).length, 0u);
    EXPECT_EQ(hex(last.e.bytes), "3e 64");
    EXPECT_EQ(last.e.status, 0x93);
    EXPECT_EQ(last.e.tick, 16u);
}

}  // namespace
