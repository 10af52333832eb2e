// Writes the songs the page's tests convert into a folder: the fixtures of
// the other tests, songs made from a fixed seed that use every kind of
// event, and files the page must refuse. Usage: make_web_songs DIR
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "midi_fixture.h"

using tvxtest::Bytes;
using tvxtest::Timed;

namespace {

struct Random {
    uint32_t state;
    uint32_t operator()(uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

Bytes meta(uint8_t type, const std::string& text) {
    return tvx::midi::meta_event(type, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A format 1 song: a conductor track of tempos and time signatures, then
// tracks of notes, controllers, programs, pitch bends and aftertouch on
// channels that include the drums, with names that are hostile to a page.
Bytes random_song(uint32_t seed, int16_t division) {
    Random rnd{seed * 2654435761u + 1};
    const int tracks = 2 + static_cast<int>(rnd(7));
    const uint32_t length = 4000 + rnd(20000);
    std::vector<Bytes> chunks;
    std::vector<Timed> conductor = {{0, meta(0x03, "Conductor \"one\" </svg>")}};
    for (uint32_t t = 0; t < length; t += 500 + rnd(3000)) {
        const uint32_t us = 250000 + rnd(900000);
        conductor.push_back({t,
                             {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                              static_cast<uint8_t>(us)}});
        if (rnd(3) == 0) conductor.push_back({t, {0xFF, 0x58, 0x04, static_cast<uint8_t>(2 + rnd(6)), 2, 24, 8}});
    }
    chunks.push_back(tvxtest::mtrk(tvxtest::track_events(conductor), rnd(200)));
    for (int k = 1; k < tracks; k++) {
        const uint8_t ch = static_cast<uint8_t>(rnd(4) == 0 ? 9 : rnd(16));
        std::vector<Timed> ev = {{0, meta(0x03, "<script>alert(" + std::to_string(k) + ")</script>")},
                                 {0, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(rnd(128))}}};
        for (uint32_t t = rnd(100); t < length; t += rnd(4) == 0 ? 0 : 1 + rnd(240)) {
            const uint8_t key = static_cast<uint8_t>(24 + rnd(80));
            switch (rnd(10)) {
            case 0:
                ev.push_back({t,
                              {static_cast<uint8_t>(0xB0 | ch), static_cast<uint8_t>(rnd(128)),
                               static_cast<uint8_t>(rnd(128))}});
                break;
            case 1:
                ev.push_back({t,
                              {static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(rnd(128)),
                               static_cast<uint8_t>(rnd(128))}});
                break;
            case 2: ev.push_back({t, {static_cast<uint8_t>(0xA0 | ch), key, static_cast<uint8_t>(rnd(128))}}); break;
            case 3: ev.push_back({t, {static_cast<uint8_t>(0xD0 | ch), static_cast<uint8_t>(rnd(128))}}); break;
            case 4: ev.push_back({t, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(rnd(128))}}); break;
            default: {
                const uint32_t held = 1 + rnd(400);
                ev.push_back({t, {static_cast<uint8_t>(0x90 | ch), key, static_cast<uint8_t>(1 + rnd(127))}});
                // Note off as a note on of velocity 0 now and then.
                ev.push_back({t + held, rnd(2) ? Bytes{static_cast<uint8_t>(0x80 | ch), key, 0x40}
                                               : Bytes{static_cast<uint8_t>(0x90 | ch), key, 0}});
            }
            }
        }
        chunks.push_back(tvxtest::mtrk(tvxtest::track_events(ev), rnd(500)));
    }
    Bytes song = tvxtest::mthd(1, static_cast<int16_t>(chunks.size()), static_cast<uint16_t>(division));
    for (const Bytes& c : chunks) song.insert(song.end(), c.begin(), c.end());
    return song;
}

// The song with one more track that holds loop marks: text markers
// (0xFF 0x06), cue points (0xFF 0x07) or controllers.
Bytes with_marks(Bytes song, const std::vector<Timed>& marks) {
    const Bytes track = tvxtest::mtrk(tvxtest::track_events(marks));
    const uint16_t tracks = static_cast<uint16_t>((song[10] << 8 | song[11]) + 1);
    song[10] = static_cast<uint8_t>(tracks >> 8);
    song[11] = static_cast<uint8_t>(tracks);
    song.insert(song.end(), track.begin(), track.end());
    return song;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_web_songs DIR\n");
        return 2;
    }
    const tvxtest::fs::path dir = argv[1];
    tvxtest::fs::create_directories(dir);
    auto put = [&dir](const std::string& name, const Bytes& b) { tvxtest::write_file(dir / name, b); };

    const Bytes rich = tvxtest::rich_song();
    put("rich.mid", rich);
    put("NOTES.MID", song_gen::notes(5, 300).midi);
    put("meta.mid", song_gen::meta_heavy(2, 20000, 4).midi);
    put("too-long.mid", song_gen::notes_sized(16, 200000, 3).midi);  // more than the header can point to
    put("ten-minutes.mid", song_gen::notes(4, 1200, 96).midi);       // a note each half second
    // One note from 0.5 s to 1 s at 120 bpm, the track ending at 1.5 s: where the player's sound starts.
    put("one-note.mid",
        tvxtest::smf(0, 96,
                     {tvxtest::mtrk(tvxtest::track_events(
                                        {{0, tvxtest::tempo(500000)}, {96, {0x90, 60, 100}}, {192, {0x80, 60, 0}}}),
                                    96)}));
    const int16_t divisions[] = {96, 480, 24, 1, static_cast<int16_t>(0xE728)};  // the last: 25 fps, 40 per frame
    for (uint32_t seed = 0; seed < 10; seed++)
        put("random-" + std::to_string(seed) + ".mid", random_song(seed, divisions[seed % 5]));

    // Loop marks in each convention, one loop without an intro, one without
    // an end, and marks that contradict each other.
    const Bytes base = random_song(3, 480);
    put("loop-markers.mid", with_marks(base, {{1920, meta(0x06, "loopStart")}, {9600, meta(0x06, "loopEnd")}}));
    put("loop-cues.mid", with_marks(random_song(5, 96), {{0, meta(0x07, "[")}, {96 * 4 * 6, meta(0x07, "]")}}));
    put("loop-cc111.mid", with_marks(random_song(8, 24), {{24 * 4 * 2, {0xB0, 111, 0}}}));
    put("loop-twice.mid", with_marks(base, {{1920, meta(0x06, "loop_start")}, {3840, meta(0x06, "LOOPSTART")}}));

    // Three tracks, the second's chunk ID "MTr\0": the scan of chunks ends
    // there and two tracks are lost, which the report lists first.
    Bytes lost = tvxtest::smf(
        1, 96,
        {tvxtest::mtrk({0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0}), tvxtest::mtrk({0x00, 0x90, 64, 64, 0x60, 0x80, 64, 0}),
         tvxtest::mtrk({0x00, 0x90, 67, 64, 0x60, 0x80, 67, 0})});
    lost[14 + 20 + 3] = 0;
    put("lost-track.mid", lost);

    // What the page must refuse, each with its own line.
    put("empty.mid", {});
    tvxtest::write_file(dir / "notes.txt", std::string_view("These are not the notes you are looking for.\n"));
    put("truncated.mid", Bytes(rich.begin(), rich.begin() + static_cast<long>(rich.size() - 9)));
    put("no-tracks.mid", tvxtest::mthd(1, 2, 96));
    return 0;
}
