// Track reading and merging, timing, and the delay fields of the event stream.
#include "convert.h"
#include "midi_fixture.h"
#include "song_check.h"
#include "tvxoutput.h"

using namespace tvxtest;

namespace {

// With 96 ticks per beat at 120 beats per minute, 192 interrupts per second
// make one tick one interrupt.
const ParlokArgs kTickRate{.rate = 192};

Bytes note_pair(uint32_t gap) {  // note on at 0, note off `gap` ticks later
    return cat({{0x00, 0x90, 0x3C, 0x40}, vlq(gap), {0x80, 0x3C, 0x00}});
}

TEST(EngineStream, DelayFieldEncoding) {
    struct Case {
        uint32_t delay;
        Bytes field;
    };
    const Case cases[] = {
        // clang-format off
        {1, {0x01}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {200, {0xC8, 0x01}},
        {292, {0xA4, 0x02}}, {16383, {0xFF, 0x7F}},
        // clang-format on
    };
    for (const Case& c : cases) {
        Converted r = convert(smf(0, 96, {mtrk(note_pair(c.delay))}), kTickRate);
        EXPECT_EQ(r.stream, cat({{0x90, 0x3C, 0x40}, c.field, {0x00, 0x3C, 0xFC}})) << c.delay;
    }
    // 16384 interrupts do not fit the 14 bits of the field.
    Converted r = convert(smf(0, 96, {mtrk(note_pair(16384))}), kTickRate);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(r.error, 16);
    EXPECT_EQ(r.log, header_lines(0, 1) + "delta time overflow delta_time = 16384\n");
}

TEST(EngineStream, TwoTrackMergeOrder) {
    // clang-format off
    const Bytes track0 = {0x00, 0xC0, 0x00,        // program change ch 0
                          0x00, 0x90, 0x3C, 0x40,  // note on ch 0
                          0x60, 0x80, 0x3C, 0x00};  // 96: note off ch 0
    const Bytes track1 = {0x00, 0x91, 0x40, 0x40,             // note on ch 1
                          0x81, 0x40, 0x81, 0x40, 0x00};     // 192: note off ch 1
    const Bytes expected = {0x40, 0x00, 0x11, 0x40, 0x40, 0x90, 0x3C, 0x40, 0x1E,
                            0x80, 0x3C, 0x1E, 0x01, 0x40, 0xFC};
    // clang-format on
    EXPECT_EQ(convert(smf(1, 96, {mtrk(track0), mtrk(track1)}), {.rate = 60}).stream, expected);
    // Track 0 ending 48 ticks after its last event changes no delay.
    EXPECT_EQ(convert(smf(1, 96, {mtrk(track0, 48), mtrk(track1)}), {.rate = 60}).stream, expected);
    // Events of one tick come out track by track in turn.
    const Bytes a = {0x00, 0xC0, 0x01, 0x00, 0xC0, 0x02};
    const Bytes b = {0x00, 0xC1, 0x03};
    EXPECT_EQ(convert(smf(1, 96, {mtrk(a), mtrk(b)})).stream, (Bytes{0x40, 0x01, 0x41, 0x03, 0x40, 0x02, 0xFC}));
    // Chains of one tick of unequal length, a track ending inside one, and a
    // track due a little later: each turn takes every track still due at the
    // tick once, and the later track keeps its time.
    const Bytes chain = {0x00, 0xC0, 0x01, 0x00, 0xC0, 0x02, 0x00, 0xC0, 0x03, 0x0A, 0xC0, 0x04};
    const Bytes short_chain = {0x00, 0xC1, 0x05};  // its end follows at the same tick
    const Bytes later = {0x05, 0xC2, 0x06};
    EXPECT_EQ(convert(smf(1, 96, {mtrk(chain), mtrk(short_chain), mtrk(later)}), kTickRate).stream,
              (Bytes{0x40, 0x01, 0x41, 0x05, 0x40, 0x02, 0xC0, 0x03, 0x05, 0xC2, 0x06, 0x05, 0x40, 0x04, 0xFC}));
}

TEST(EngineStream, LeadingSilenceAndQuickStart) {
    // Program change and note on at tick 96: a delay-only event first.
    const Bytes late = {0x60, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00};
    EXPECT_EQ(convert(smf(0, 96, {mtrk(late)})).stream,
              (Bytes{0xB0, 0x49, 0x40, 0x05, 0x90, 0x3C, 0x64, 0x49, 0x00, 0x3C, 0xFC}));
    // Every silent instant before the first event keeps its own delay-only event.
    const Bytes meta_first = {0x60, 0xFF, 0x01, 0x01, 'x', 0x60, 0xC0, 0x05};
    EXPECT_EQ(convert(smf(0, 96, {mtrk(meta_first)}), {.rate = 60}).stream,
              (Bytes{0xB0, 0x1E, 0xB0, 0x1E, 0x40, 0x05, 0xFC}));
    // First event at tick 240: 75 interrupts.
    EXPECT_EQ(convert(smf(0, 96, {mtrk({0x81, 0x70, 0xC0, 0x01})}), {.rate = 60}).stream,
              (Bytes{0xB0, 0x4B, 0x40, 0x01, 0xFC}));
    // Quick start: program change at 0, note on at 240, back to back; later
    // delays count from tick 240.
    const Bytes qs = {0x00, 0xC0, 0x01, 0x81, 0x70, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00};
    EXPECT_EQ(convert(smf(0, 96, {mtrk(qs)}), {.rate = 60, .flags = tvx::engine::FLAG_QUICKSTART}).stream,
              (Bytes{0x40, 0x01, 0x90, 0x3C, 0x40, 0x1E, 0x00, 0x3C, 0xFC}));
    // A silence far longer than a delay field can hold is dropped, not refused.
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00};
    EXPECT_EQ(convert(smf(0, 96, {mtrk(huge)}), {.rate = 60, .flags = tvx::engine::FLAG_QUICKSTART}).stream,
              (Bytes{0x90, 0x3C, 0x40, 0x1E, 0x00, 0x3C, 0xFC}));
    EXPECT_EQ(convert(smf(0, 96, {mtrk(huge)}), {.rate = 60}).error, 16);
}

TEST(EngineStream, DelaysAcrossSilentInstantsAreMerged) {
    // Note on, a text event 96 ticks later, note off 96 ticks after that:
    // one field of 60 instead of two of 30.
    const Bytes events = {0x00, 0x90, 0x3C, 0x40, 0x60, 0xFF, 0x01, 0x00, 0x60, 0x80, 0x3C, 0x00};
    EXPECT_EQ(convert(smf(0, 96, {mtrk(events)}), {.rate = 60}).stream,
              (Bytes{0x90, 0x3C, 0x40, 0x3C, 0x00, 0x3C, 0xFC}));
    // The merged field grows to two bytes when it must.
    const Bytes wide = {0x00, 0x90, 0x3C, 0x40, 0x64, 0xFF, 0x01, 0x00, 0x64, 0x80, 0x3C, 0x00};
    EXPECT_EQ(convert(smf(0, 96, {mtrk(wide)}), kTickRate).stream,
              (Bytes{0x90, 0x3C, 0x40, 0xC8, 0x01, 0x00, 0x3C, 0xFC}));
    // The sum may overflow even when each part fits.
    const Bytes over = {0x00, 0x90, 0x3C, 0x40, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0x02, 0x80, 0x3C, 0x00};
    Converted r = convert(smf(0, 96, {mtrk(over)}), kTickRate);
    EXPECT_EQ(r.error, 16);
    EXPECT_EQ(r.log, header_lines(0, 1) + "delta time overflow delta_time = 16385\n");
    // A delay behind only meta events at the end stays before the end byte.
    const Bytes tail = {0x00, 0x90, 0x3C, 0x40, 0x60, 0xFF, 0x01, 0x00};
    EXPECT_EQ(convert(smf(0, 96, {mtrk(tail)}), {.rate = 60}).stream, (Bytes{0x90, 0x3C, 0x40, 0x1E, 0xFC}));
    // The time to the end-of-track event itself is not written.
    EXPECT_EQ(convert(smf(0, 96, {mtrk({0x00, 0x90, 0x3C, 0x40}, 1000)})).stream, (Bytes{0x10, 0x3C, 0x40, 0xFC}));
}

// A track alone takes a straight path for its notes, other tracks beside
// it one of their own, and with an observer every event takes the general
// one: the same events as the only track, and as the first beside a track
// of nothing that ends with them, with and without an observer, make the
// same song. The cases leave the notes' paths in their ways, at their start
// and in their middle, and fail in them.
TEST(EngineStream, ATrackAloneAsBesideAnother) {
    struct Ev {
        uint32_t delta;
        Bytes bytes;
    };
    struct Case {
        const char* what;
        std::vector<Ev> events;
        ParlokArgs args;
        bool ended = true;      // an end-of-track event closes the track
        uint32_t capacity = 0;  // of the output block; 0: the usual one
    };
    const Bytes on = {0x90, 0x3C, 0x40};
    const Bytes tempo_fast = {0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90};  // 250000 us a beat
    // 300 notes, on and off, for a block too small.
    std::vector<Ev> many;
    for (int i = 0; i < 300; i++)
        many.push_back(
            {12, {static_cast<tvx::engine::uchar>(0x30 + i % 24), static_cast<tvx::engine::uchar>(i % 2 * 0x40)}});
    many[0].bytes.insert(many[0].bytes.begin(), 0x90);
    const Case cases[] = {
        // clang-format off
        {"on and off, running status, chords, both kinds of note off",
         {{0, on}, {12, {0x3C, 0x00}}, {12, {0x3E, 0x50}}, {0, {0x41, 0x50}}, {12, {0x3E, 0x00}}, {0, {0x41, 0x00}},
          {12, {0x80, 0x3C, 0x00}}, {12, {0x3E, 0x10}}, {12, {0x91, 0x3C, 0x40}}, {12, {0x3C, 0x00}}}, {.rate = 60}},
        {"repeats at one interrupt are dropped",
         {{0, on}, {0, {0x3C, 0x40}}, {12, {0x3E, 0x40}}, {0, {0x3E, 0x40}}, {1, {0x3E, 0x40}}, {12, {0x3E, 0x00}}},
         {.rate = 60}},
        {"delays and deltas of two bytes",
         {{0, on}, {100, {0x3C, 0x00}}, {127, {0x3E, 0x40}}, {200, {0x3E, 0x00}}, {127, {0x3C, 0x40}}, {5, {0x3C, 0x00}}},
         {.rate = 384}},
        {"steps of one slot in the clock's table",
         {{0, on}, {1, {0x3C, 0x00}}, {17, {0x3C, 0x40}}, {1, {0x3C, 0x00}}, {17, {0x3C, 0x40}}, {33, {0x3C, 0x00}}},
         {.rate = 146}},
        {"a tempo change, other events, a delay merged behind a text",
         {{0, on}, {12, {0x3C, 0x00}}, {12, tempo_fast}, {12, {0x3C, 0x40}}, {12, {0xB0, 0x07, 0x64}},
          {12, {0x90, 0x3C, 0x00}}, {0, {0xC0, 0x05}}, {12, {0x90, 0x3E, 0x40}}, {12, {0xFF, 0x01, 0x00}},
          {12, {0x3E, 0x00}}, {12, {0xE0, 0x00, 0x40}}, {12, {0x90, 0x3E, 0x40}}}, {}},
        {"a delay too long for its field", {{0, on}, {12, {0x3C, 0x00}}, {127, {0x3C, 0x40}}}, {.rate = 32767}},
        {"the track ends inside a note", {{0, on}, {12, {0x3C, 0x00}}, {12, {0x3C}}}, {}, false},
        {"the track ends inside a delta of two bytes", {{0, on}, {12, {0x3C, 0x00, 0x81}}}, {}, false},
        {"a status inside a note", {{0, on}, {12, {0x3C, 0x00}}, {12, {0x3C, 0x90, 0x40}}}, {}, false},
        {"the block runs out", many, {}, true, 400},
        // clang-format on
    };
    for (const Case& c : cases) {
        Bytes body;
        uint32_t ticks = 0;
        for (const Ev& e : c.events) {
            body = cat({body, vlq(e.delta), e.bytes});
            ticks += e.delta;
        }
        // A track cut off reads on to the image's end: it is the last
        // chunk, after the other, which ends a tick later.
        const Bytes track = c.ended ? mtrk(body) : track_chunk(body);
        const Converted alone = convert(smf(0, 96, {track}), c.args, c.capacity);
        const Bytes two = c.ended ? smf(1, 96, {track, mtrk({}, ticks)}) : smf(1, 96, {mtrk({}, ticks + 1), track});
        tvx::engine::Observer quiet;
        std::string lines = alone.log.substr(header_lines(0, 1).size());
        if (!c.ended) lines.replace(lines.rfind("track 1."), 8, "track 2.");
        for (tvx::engine::Observer* obs : {static_cast<tvx::engine::Observer*>(nullptr), &quiet}) {
            const Converted beside = convert(two, settings_of(c.args), c.capacity, obs);
            const std::string what = std::string(c.what) + (obs ? ", observed" : "");
            EXPECT_EQ(alone.stream, beside.stream) << what;
            EXPECT_EQ(alone.length, beside.length) << what;
            EXPECT_EQ(alone.error, beside.error) << what;
            EXPECT_EQ(header_lines(1, 2) + lines, beside.log) << what;
        }
    }
}

TEST(EngineStream, Timing) {
    // 77 beats per minute: one beat is 47 interrupts at 60 per second.
    EXPECT_EQ(convert(smf(0, 96, {mtrk(note_pair(96))}), {.rate = 60, .tempo = 77}).stream,
              (Bytes{0x90, 0x3C, 0x40, 0x2F, 0x00, 0x3C, 0xFC}));
    // 1 tick rounds to 0 interrupts, 2 ticks to 1 (at 60 per second).
    EXPECT_EQ(convert(smf(0, 96, {mtrk(note_pair(2))}), {.rate = 60}).stream,
              (Bytes{0x90, 0x3C, 0x40, 0x01, 0x00, 0x3C, 0xFC}));

    // 120 to 240 beats per minute at tick 384 (interrupt 120): tick 480 is interrupt 135.
    const Bytes change = {0x00, 0x90, 0x3C, 0x40,                    // 0: note on
                          0x83, 0x00, 0x80, 0x3C, 0x00,              // 384: note off
                          0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // 384: tempo 250000 us
                          0x60, 0x90, 0x3E, 0x40};                   // 480: note on
    EXPECT_EQ(convert(smf(0, 96, {mtrk(change)}), {.rate = 60}).stream,
              (Bytes{0x90, 0x3C, 0x40, 0x78, 0x80, 0x3C, 0x0F, 0x10, 0x3E, 0x40, 0xFC}));
    // A forced tempo ignores the event; so does a tempo of 0 or a bad length.
    const Bytes forced_expect = {0x90, 0x3C, 0x40, 0x78, 0x80, 0x3C, 0x1E, 0x10, 0x3E, 0x40, 0xFC};
    EXPECT_EQ(convert(smf(0, 96, {mtrk(change)}), {.rate = 60, .tempo = 120}).stream, forced_expect);
    for (Bytes bad : {Bytes{0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}, Bytes{0x00, 0xFF, 0x51, 0x00},
                      Bytes{0x00, 0xFF, 0x51, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00}}) {
        Bytes ev = cat({Bytes(change.begin(), change.begin() + 9), bad, {0x60, 0x90, 0x3E, 0x40}});
        EXPECT_EQ(convert(smf(0, 96, {mtrk(ev)}), {.rate = 60}).stream, forced_expect);
    }
    // A one-byte value is microseconds too: 255 us per beat leaves no delay.
    // clang-format off
    Bytes one = cat({Bytes(change.begin(), change.begin() + 9), {0x00, 0xFF, 0x51, 0x01, 0xFF}, {0x60, 0x90, 0x3E, 0x40}});
    // clang-format on
    EXPECT_EQ(convert(smf(0, 96, {mtrk(one)}), {.rate = 60}).stream,
              (Bytes{0x90, 0x3C, 0x40, 0x78, 0x00, 0x3C, 0x10, 0x3E, 0x40, 0xFC}));
}

TEST(EngineStream, TimeDivisionChecks) {
    Converted zero = convert(smf(0, 0, {mtrk(note_pair(96))}));
    EXPECT_EQ(zero.error, 16);
    EXPECT_EQ(zero.log, header_lines(0, 1) + "ERROR: time division 0 is too small for tempo 120.\n");
    // Checked before any track is read: a header without tracks fails too.
    EXPECT_EQ(convert(mthd(0, 0, 0)).error, 16);
    // A tempo event that slows 5 ticks per beat below one tick per second.
    Bytes slow = {0x00, 0xFF, 0x51, 0x03, 0x98, 0x96, 0x80, 0x00, 0x90, 0x3C, 0x40};  // 10 s per beat
    Converted r = convert(smf(0, 5, {mtrk(slow)}));
    EXPECT_EQ(r.log, header_lines(0, 1) + "ERROR: time division 5 is too small for tempo 6.\n");
}

TEST(EngineStream, SmpteDivision) {
    // 25 frames of 40 ticks: 1000 ticks per second; 100 interrupts per second.
    EXPECT_EQ(convert(smf(0, 0xE728, {mtrk(note_pair(2000))}), {.rate = 100}).stream,
              (Bytes{0x90, 0x3C, 0x40, 0xC8, 0x01, 0x00, 0x3C, 0xFC}));
    // 29.97 frames of 100 ticks: 2997 ticks are 100 interrupts (99.99, rounded).
    EXPECT_EQ(convert(smf(0, 0xE364, {mtrk(note_pair(2997))}), {.rate = 100}).stream,
              (Bytes{0x90, 0x3C, 0x40, 0x64, 0x00, 0x3C, 0xFC}));
    // Tempo events leave SMPTE timing alone.
    Bytes t = cat({{0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01}, note_pair(2000)});
    EXPECT_EQ(convert(smf(0, 0xE728, {mtrk(t)}), {.rate = 100}).stream,
              (Bytes{0x90, 0x3C, 0x40, 0xC8, 0x01, 0x00, 0x3C, 0xFC}));
    for (uint16_t div : {0xE600, 0xE700, 0x8028}) {  // 26 fps, 0 ticks per frame, 128 fps
        Converted r = convert(smf(0, div, {mtrk(note_pair(10))}));
        EXPECT_EQ(r.error, 16) << div;
        EXPECT_EQ(r.log, header_lines(0, 1) + "ERROR: unsupported SMPTE time division.\n") << div;
    }
}

TEST(EngineStream, ChunkScan) {
    const Bytes t = mtrk({0x00, 0xC0, 0x01});
    const Bytes alien = {'X', 'F', 'I', 'H', 0x00, 0x00, 0x00, 0x02, 0xAB, 0xCD};
    // An alien chunk with a printable type is passed over.
    EXPECT_EQ(convert(cat({mthd(1, 2, 96), alien, t, alien, mtrk({0x00, 0xC1, 0x02})})).stream,
              (Bytes{0x40, 0x01, 0x41, 0x02, 0xFC}));
    // A type with other bytes ends the scan; the tracks found are merged.
    Bytes junk = {0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00};
    Converted fewer = convert(cat({mthd(1, 3, 96), t, t, junk}));
    EXPECT_EQ(fewer.log, header_lines(1, 3) + "Number of tracks found is 2.\n");
    EXPECT_EQ(fewer.stream, (Bytes{0x40, 0x01, 0xFC}));
    // The header promises more tracks than the file holds.
    EXPECT_EQ(convert(cat({mthd(1, 3, 96), t})).log, header_lines(1, 3) + "Number of tracks found is 1.\n");
    // No track chunk at all.
    Converted none = convert(cat({mthd(1, 1, 96), junk}));
    EXPECT_EQ(none.length, 0u);
    EXPECT_EQ(none.log, header_lines(1, 1) + "ERROR: no track chunk found.\n");
    // A chunk length past the end ends the scan after that chunk.
    Bytes longchunk = t;
    longchunk[4] = 0x7F;
    EXPECT_EQ(convert(cat({mthd(1, 2, 96), longchunk, t})).log, header_lines(1, 2) + "Number of tracks found is 1.\n");
    Bytes huge = t;
    huge[4] = 0xFF;  // over 2^31: no cursor moves backwards
    EXPECT_EQ(convert(cat({mthd(1, 2, 96), huge, t})).stream, (Bytes{0x40, 0x01, 0xFC}));

    // Where the scan ends early the result names the place and the count;
    // the tracks found are converted.
    struct Case {
        const char* what;
        Bytes midi;
        std::string lost;  // LostTracks::text(); empty: none lost
    };
    const Case cases[] = {
        {"alien chunks passed over", cat({mthd(1, 2, 96), alien, t, alien, t}), ""},
        {"ID not printable", cat({mthd(1, 3, 96), t, t, junk}),
         "the scan for tracks ended at chunk \"\\x00\\x01\\x02\\x03\" at byte 44, ID not printable: 2 tracks of "
         "the 3 the header announces converted, 1 lost"},
        {"the file ends", cat({mthd(1, 3, 96), t}),
         "the scan for tracks ended at byte 29, the end of the file: 1 track of the 3 the header announces "
         "converted, 2 lost"},
        {"a tail too short for a chunk", cat({mthd(1, 2, 96), t, {'M', 'T'}}),
         "the scan for tracks ended at byte 29, 2 bytes too few for a chunk header: 1 track of the 2 the header "
         "announces converted, 1 lost"},
        {"a chunk length past the end", cat({mthd(1, 2, 96), longchunk, t}),
         "the scan for tracks ended at chunk \"MTrk\" at byte 14, length 2130706439 runs past the end: 1 track of "
         "the 2 the header announces converted, 1 lost"},
    };
    for (const Case& c : cases) {
        const Converted r = convert(c.midi);
        EXPECT_NE(r.length, 0u) << c.what;
        EXPECT_EQ(r.lost ? r.lost->text() : "", c.lost) << c.what;
    }
}

TEST(EngineStream, MalformedTracks) {
    struct Case {
        const char* what;
        Bytes track_data;  // the body of the second track chunk
        std::string message;
    };
    const Case cases[] = {
        // clang-format off
        {"ends inside a message", {0x00, 0x90, 0x3C}, "ERROR: unexpected end of MIDI data in track 2.\n"},
        {"no end-of-track event", {0x00, 0xC0, 0x01}, "ERROR: unexpected end of MIDI data in track 2.\n"},
        {"ends inside a delta", {0x00, 0xC0, 0x01, 0x81}, "ERROR: unexpected end of MIDI data in track 2.\n"},
        {"meta longer than the file", {0x00, 0xFF, 0x01, 0x10, 'a'}, "ERROR: unexpected end of MIDI data in track 2.\n"},
        {"lone 0xFF at the end", {0x00, 0xFF}, "ERROR: unexpected end of MIDI data in track 2.\n"},
        {"five-byte delta", {0x81, 0x81, 0x81, 0x81, 0x01, 0xC0, 0x01}, "ERROR: invalid variable-length number in track 2.\n"},
        {"five-byte length", {0x00, 0xF0, 0x81, 0x81, 0x81, 0x81, 0x01}, "ERROR: invalid variable-length number in track 2.\n"},
        {"data byte first", {0x00, 0x3C, 0x40}, "ERROR: data byte without status in track 2.\n"},
        {"status inside a message", {0x00, 0x90, 0x3C, 0x90, 0x3C, 0x40}, "ERROR: truncated MIDI message in track 2.\n"},
        // clang-format on
    };
    const Bytes good = mtrk({0x00, 0xC0, 0x01});
    for (const Case& c : cases) {
        Bytes bad = cat({{'M', 'T', 'r', 'k'}, be32(static_cast<uint32_t>(c.track_data.size())), c.track_data});
        Converted r = convert(cat({mthd(1, 2, 96), good, bad}));
        EXPECT_EQ(r.length, 0u) << c.what;
        EXPECT_EQ(r.error, 16) << c.what;
        EXPECT_EQ(r.log, header_lines(1, 2) + c.message) << c.what;
    }
    // The end-of-track test needs only 0xFF 0x2F, no length byte.
    Bytes bare = cat({{'M', 'T', 'r', 'k'}, be32(6), {0x00, 0xC0, 0x01, 0x00, 0xFF, 0x2F}});
    EXPECT_EQ(convert(cat({mthd(0, 1, 96), bare})).stream, (Bytes{0x40, 0x01, 0xFC}));
}

TEST(EngineStream, SystemEventsArePassedOver) {
    const Bytes events = {
        // clang-format off
        0x00, 0x90, 0x3C, 0x40,                   // note on, sets running status
        0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,       // system exclusive, 3 bytes
        0x00, 0xF7, 0x01, 0x55,                   // escape, 1 byte
        0x00, 0xF2, 0x10, 0x20,                   // song position, 2 data bytes
        0x00, 0xF1, 0x10, 0x00, 0xF3, 0x01,       // quarter frame, song select
        0x00, 0xF8, 0x00, 0xFE, 0x00, 0xF6,       // clock, active sensing, tune request
        0x00, 0xFF, 0x01, 0x81, 0x48,             // text of 200 bytes follows
        // clang-format on
    };
    Bytes text(200, 'a');
    Bytes track = cat({events, text, {0x00, 0x3E, 0x40}});  // running status still holds
    EXPECT_EQ(convert(smf(0, 96, {mtrk(track)})).stream, (Bytes{0x10, 0x3C, 0x40, 0x10, 0x3E, 0x40, 0xFC}));
}

}  // namespace

// A rest longer than one delay: each full delay but the last is followed by
// a carrier, an event the driver plays as nothing (a control change without
// data, or on the SEGA a repeat of the volume in force), on every target,
// mid-song, across an instant that writes nothing and before the song's end.
// Without carriers (parlok's settings) it is refused as parlok refuses it.
TEST(EngineStream, LongRestsAreCarriedByEventsThatPlayAsNothing) {
    struct Read {
        std::vector<uint64_t> note_ons;
        uint64_t end = 0;
        std::vector<Bytes> carriers;  // every event not a note
        uint32_t longest = 0;
    };
    const auto read = [](const Bytes& stream, uint16_t platform) {
        Read r;
        uint64_t now = 0;
        for (size_t p = 0; stream.at(p) != 0xFC;) {
            const uint8_t b = stream[p], type = (b >> 4) & 7;
            const size_t n = song_check::kData[platform][type];
            if (type == 1) r.note_ons.push_back(now);
            if (type > 1) r.carriers.push_back(Bytes(stream.begin() + p, stream.begin() + p + 1 + n));
            p += 1 + n;
            if (b & 0x80) {
                const uint32_t d = stream[p] < 0x80 ? stream[p] : (stream[p] & 0x7F) + 128u * stream[p + 1];
                p += stream[p] < 0x80 ? 1 : 2;
                now += d;
                r.longest = std::max(r.longest, d);
            }
        }
        r.end = now;
        return r;
    };
    const auto at = [](uint64_t tick, uint32_t rate) { return (tick * rate * 2 + 192) / (2 * 192); };
    const uint64_t last = 96 + REST_TICKS;
    for (RestEnd where : {RestEnd::Note, RestEnd::LoopEnd, RestEnd::MarkerMidway}) {
        for (uint16_t platform = 0; platform < tvx::format::PLATFORM_COUNT; platform++) {
            SCOPED_TRACE(testing::Message() << "platform " << platform << " end " << static_cast<int>(where));
            const Bytes midi = long_rest_song(where, true);
            tvx::engine::Settings s;
            s.platform = platform;
            s.log_volumes = platform >= tvx::format::PLATFORM_SEGA;
            s.exact_timing = s.keep_end_silence = s.carry_long_rests = true;
            const tvx::engine::Converted c = tvx::engine::convert_song(midi, s);
            ASSERT_TRUE(c.result.ok()) << c.result.reason;
            const Read r = read(Bytes(c.song.begin() + 16, c.song.end() - c.song[15]), platform);
            const uint32_t rate = tvx::format::default_rate[platform];
            const std::vector<uint64_t> ons = where == RestEnd::LoopEnd ? std::vector<uint64_t>{0}
                                                                        : std::vector<uint64_t>{0, at(last, rate)};
            EXPECT_EQ(r.note_ons, ons);
            EXPECT_EQ(r.end, at(where == RestEnd::LoopEnd ? last : last + 96, rate));
            EXPECT_EQ(r.longest, tvx::format::MAX_DELAY);
            // 400 s: one carrier for each full delay it passes.
            const size_t carriers = (at(last, rate) - at(96, rate) - 1) / tvx::format::MAX_DELAY;
            const Bytes carrier = platform == tvx::format::PLATFORM_SEGA ? Bytes{0xB0, 7, 100} : Bytes{0xB0};
            ASSERT_EQ(r.carriers.size(), 1 + carriers);  // the volume, then the carriers
            for (size_t i = 1; i < r.carriers.size(); i++) EXPECT_EQ(r.carriers[i], carrier) << i;

            // parlok's settings refuse it, the marker's delay too, and say where.
            s.exact_timing = s.keep_end_silence = s.carry_long_rests = false;
            const tvx::engine::ConvertResult refused = tvx::engine::convert_song(midi, s).result;
            EXPECT_FALSE(refused.ok());
            EXPECT_EQ(refused.reason.rfind("a delay of ", 0), 0u) << refused.reason;
            EXPECT_TRUE(refused.rest_refused);
            EXPECT_EQ(refused.rest_track, 1);
            // Refused where the delay first passes one field: at the marker,
            // or joined with the delay after it at the note.
            const uint64_t mid = 96 + REST_TICKS / 2;
            const bool at_marker = where == RestEnd::MarkerMidway &&
                                   at(mid, rate) - at(96, rate) > tvx::format::MAX_DELAY;
            EXPECT_EQ(refused.rest_tick, at_marker ? mid : last);
        }
    }
}

// On the SEGA a control change keeps its data: only a value in force can
// carry a rest, and without one the rest is refused with its place.
TEST(EngineStream, ALongRestWithoutAValueInForceIsRefused) {
    struct Case {
        const char* name;
        Bytes before;  // the events at tick 0, before the note
        bool ok;
    };
    const Case cases[] = {
        {"no control change", {}, false},
        {"data entry, no value to repeat", {0x00, 0xB0, 6, 2}, false},
        {"a volume, then all notes off on its channel", {0x00, 0xB0, 7, 100, 0x00, 0xB0, 123, 0}, false},
        {"all notes off on another channel", {0x00, 0xB0, 7, 100, 0x00, 0xB1, 123, 0}, true},
        {"a pan", {0x00, 0xB3, 10, 64}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes midi = smf(0, 96,
                               {mtrk(cat({c.before,
                                          {0x00, 0x90, 60, 100},
                                          vlq(96),
                                          {0x80, 60, 0},
                                          vlq(REST_TICKS),
                                          {0x90, 62, 100},
                                          vlq(96),
                                          {0x80, 62, 0}}))});
        tvx::engine::Settings s;
        s.platform = tvx::format::PLATFORM_SEGA;
        s.exact_timing = s.keep_end_silence = s.carry_long_rests = true;
        const tvx::engine::ConvertResult r = tvx::engine::convert_song(midi, s).result;
        EXPECT_EQ(r.ok(), c.ok) << r.reason;
        if (c.ok) continue;
        EXPECT_EQ(r.reason,
                  "a rest of 120000 interrupts is longer than one delay holds (at most 16383), and this target has "
                  "no control change in force to carry it");
        EXPECT_EQ(r.rest_tick, 96 + REST_TICKS);
        EXPECT_EQ(r.rest_interrupts, 120000u);
    }
}
