// Writes the example song examples/tune.mid: a short three-track tune with
// a tempo change, program changes, running status, a pitch bend, a text
// event and a system-exclusive message, so one conversion shows every path.
//
//   make_tune OUT.MID
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tvxmidi.h"

namespace {

using Bytes = tvx::midi::Bytes;
using tvx::midi::Track;

struct Note {
    uint8_t key;
    uint32_t beats8;  // length in eighth notes; key 0 is a rest
};

constexpr uint32_t TPB = 96;  // ticks per beat
constexpr uint32_t EIGHTH = TPB / 2;

// Notes one after another on a channel, using running status for the note offs.
void line(Track& t, uint8_t channel, const Note* notes, int count, uint8_t velocity) {
    uint32_t rest = 0;
    for (int n = 0; n < count; n++) {
        uint32_t len = notes[n].beats8 * EIGHTH;
        if (notes[n].key == 0) {
            rest += len;
            continue;
        }
        t.event(rest, {static_cast<uint8_t>(0x90 | channel), notes[n].key, velocity});
        t.event(len, {notes[n].key, 0x00});  // running status: note on, velocity 0
        rest = 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tune OUT.MID\n");
        return 2;
    }

    const Note melody[] = {
        {72, 2}, {74, 2}, {76, 2}, {72, 2}, {76, 2}, {77, 2}, {79, 4}, {79, 1},
        {81, 1}, {79, 1}, {77, 1}, {76, 2}, {72, 2}, {74, 2}, {67, 2}, {72, 4},
    };
    const Note bass[] = {
        {48, 4}, {43, 4}, {48, 4}, {43, 4}, {41, 4}, {43, 4}, {36, 8},
    };
    const uint8_t drum_keys[] = {36, 42, 38, 42};

    Track conductor;  // track 1: tempo and a title
    conductor.meta(0, 0x03, Bytes{'T', 'u', 'n', 'e'});
    conductor.tempo(0, 500000);         // 120 bpm
    conductor.tempo(12 * TPB, 545454);  // 110 bpm
    conductor.end(4 * TPB);

    Track lead;  // track 2: melody on channel 0, with a bend into the last note
    lead.sysex(0, Bytes{0x7E, 0x7F, 0x09, 0x01, 0xF7});
    lead.event(0, {0xC0, 0x49});        // flute
    lead.event(0, {0xB0, 0x07, 0x64});  // volume
    line(lead, 0, melody, 15, 100);
    lead.event(0, {0xE0, 0x00, 0x30});  // bend down, then back
    lead.event(0, {0x90, 72, 100});
    lead.event(EIGHTH, {0xE0, 0x00, 0x40});
    lead.event(3 * EIGHTH, {0x80, 72, 0x40});
    lead.end(0);

    Track low;                   // track 3: bass on channel 1
    low.event(0, {0xC1, 0x20});  // acoustic bass
    line(low, 1, bass, 7, 90);
    low.end(0);

    Track drums;  // track 4: drums on channel 9
    for (int beat = 0; beat < 16; beat++) {
        uint8_t key = drum_keys[beat % 4];
        drums.event(beat ? TPB - TPB / 4 : 0, {0x99, key, 80});
        drums.event(TPB / 4, {0x89, key, 0x00});
    }
    drums.end(0);

    const Bytes tracks[] = {conductor.body, lead.body, low.body, drums.body};
    const Bytes file = tvx::midi::file(1, TPB, tracks);

    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
