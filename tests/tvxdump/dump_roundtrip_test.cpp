// MIDI fixtures converted by parlok on every platform, exported again by
// tvxdump --midi: every note must start and end within half an interrupt of
// its time in the original.
#include "dump_util.h"

namespace {

// Notes on one channel at uneven ticks; offs alternate between 0x8n and
// note on with velocity 0.
void add_notes(std::vector<Timed>& ev, uint8_t ch, int count, uint32_t first, uint32_t step, int base_key,
               uint32_t min_len) {
    for (int i = 0; i < count; i++) {
        const uint32_t start = first + static_cast<uint32_t>(i) * step + static_cast<uint32_t>(i % 3) * 17;
        const uint32_t len = min_len + static_cast<uint32_t>(i * 37) % 300;
        const uint8_t key = static_cast<uint8_t>(base_key + (i * 7) % 12);
        ev.push_back({start, {static_cast<uint8_t>(0x90 | ch), key, static_cast<uint8_t>(60 + i % 60)}});
        if (i % 2)
            ev.push_back({start + len, {static_cast<uint8_t>(0x80 | ch), key, 0x40}});
        else
            ev.push_back({start + len, {static_cast<uint8_t>(0x90 | ch), key, 0x00}});
    }
}

// Three tracks at 480 ticks per beat with tempo changes, running status,
// meta and system-exclusive events, controllers, bends and pressure.
Bytes fixture_multitrack() {
    std::vector<Timed> conductor = {
        // clang-format off
        {0, tempo(500000)},                                   // 120 beats per minute
        {0, {0xFF, 0x01, 0x05, 'r', 'o', 'u', 'n', 'd'}},     // text
        {1920, tempo(400000)},                                // 150
        {3840, tempo(600000)},                                // 100
        {5760, tempo(625000)},                                // 96
        // clang-format on
    };
    std::vector<Timed> lead = {
        // clang-format off
        {0, {0xC0, 0x10}},
        {0, {0xB0, 0x07, 0x64}},
        {1000, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {2222, {0xE0, 0x00, 0x30}},
        {2600, {0xE0, 0x00, 0x40}},
        // clang-format on
    };
    add_notes(lead, 0, 30, 0, 233, 60, 40);
    // Controller sweep on channel 0 between notes.
    for (uint32_t t = 3001; t < 3600; t += 111) lead.push_back({t, {0xB0, 0x0B, static_cast<uint8_t>(40 + t % 80)}});
    std::vector<Timed> rhythm = {
        {0, {0xC1, 0x21}},
        {5000, {0xA1, 0x30, 0x50}},
        {5003, {0xD1, 0x44}},
        {6100, {0xE1, 0x7F, 0x7F}},
    };
    add_notes(rhythm, 1, 12, 120, 577, 36, 200);
    for (uint32_t i = 0; i < 40; i++) {
        const uint8_t drum = i % 4 == 0 ? 36 : i % 4 == 2 ? 38 : 42;
        rhythm.push_back({i * 180 + 3, {0x99, drum, 0x50}});
        rhythm.push_back({i * 180 + 3 + 1 + i % 5, {0x89, drum, 0x00}});
    }
    return cat({mthd(1, 3, 480), mtrk(track_events(conductor), 1920), mtrk(track_events(lead), 480),
                mtrk(track_events(rhythm), 7)});
}

// One track at 96 ticks per beat that begins with a rest.
Bytes fixture_single() {
    std::vector<Timed> ev = {
        {0, tempo(400000)},  // 150 beats per minute
        {144, {0xC2, 0x03}},
        // clang-format off
        {1000, tempo(750000)},                   // 80
        {1800, {0xFF, 0x06, 0x01, 'x'}},         // a marker alone after the last note
        // clang-format on
    };
    add_notes(ev, 2, 16, 144, 91, 67, 3);
    return cat({mthd(0, 1, 96), mtrk(track_events(ev), 50)});
}

struct Target {
    const char* name;
    const char* parlok_options;
    const char* tvxdump_options;
    const char* song;
    uint16_t rate;
};

const Target targets[] = {
    {"pc", "/p0", "--platform pc", "SONG.MUS", 146},
    {"snes", "/p1", "--platform snes", "SONG.MUS", 100},
    {"snes two-byte bend", "/p1 /b", "--platform snes --two-byte-bend", "SONG.MUS", 100},
    {"sega", "/p2", "--platform sega", "SONG.MUS", 300},
    {"sega old bend", "/p2 /o", "--platform sega --old-bend", "SONG.MUS", 300},
    {"sega-old", "/p3", "--platform sega-old", "SONG.MUS", 60},
    {"sega-old-pal", "/p4", "--platform sega-old-pal", "SONG.MUS", 50},
    {"pc at 1000 per second", "/i1000", "--platform pc", "SONG.MUS", 1000},
    {"pc .GMS", "/g", "--platform pc", "SONG.GMS", 146},
    {"sega .GMS", "/p2 /g", "--platform sega", "SONG.GMS", 300},
    {"snes .GMS at 120 per second", "/p1 /g /i120", "--platform snes --rate 120", "SONG.GMS", 120},
};

void round_trip(const Bytes& fixture) {
    const std::vector<MidiNote> original = midi_notes(parse_midi(fixture));
    ASSERT_GT(original.size(), 10u);
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        ScratchDir dir;
        write_file(dir.path() / "song.mid", fixture);
        RunResult conv = run_in(dir, TVX_PARLOK, std::string("song.mid ") + t.parlok_options);
        ASSERT_EQ(conv.status, 0) << conv.out << conv.err;
        RunResult dump = run_in(dir, TVX_TVXDUMP, std::string(t.tvxdump_options) + " " + t.song + " --midi back.mid");
        ASSERT_EQ(dump.status, 0) << dump.err;
        const std::vector<MidiNote> back = midi_notes(parse_midi(read_file(dir.path() / "back.mid")));
        ASSERT_EQ(back.size(), original.size());
        // Both lists are in order of start; equal starts keep the merge order.
        std::vector<MidiNote> a = original, b = back;
        auto order = [](const MidiNote& x, const MidiNote& y) {
            if (x.channel != y.channel) return x.channel < y.channel;
            if (x.key != y.key) return x.key < y.key;
            return x.start < y.start;
        };
        std::sort(a.begin(), a.end(), order);
        std::sort(b.begin(), b.end(), order);
        const double half = 0.5 + 1e-6;
        for (size_t i = 0; i < a.size(); i++) {
            SCOPED_TRACE(testing::Message() << "note " << i << " ch " << a[i].channel << " key " << a[i].key << " at "
                                            << a[i].start << " s");
            ASSERT_EQ(b[i].channel, a[i].channel);
            ASSERT_EQ(b[i].key, a[i].key);
            ASSERT_GE(b[i].end, 0.0) << "note without an end";
            EXPECT_LE(std::fabs(b[i].start - a[i].start) * t.rate, half);
            EXPECT_LE(std::fabs(b[i].end - a[i].end) * t.rate, half);
        }
    }
}

}  // namespace

TEST(InspectRoundTrip, MultiTrackSongOnEveryPlatform) { round_trip(fixture_multitrack()); }

TEST(InspectRoundTrip, SingleTrackWithLeadingRestOnEveryPlatform) { round_trip(fixture_single()); }
