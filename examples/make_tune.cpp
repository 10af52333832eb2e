// Writes the example song examples/tune.mid: a short three-track tune with
// a tempo change, program changes, running status, a pitch bend, a text
// event and a system-exclusive message, so one conversion shows every path.
//
//   make_tune OUT.MID
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void vlq(Bytes& b, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n--) b.push_back(static_cast<uint8_t>(tmp[n] | (n ? 0x80 : 0)));
}

void be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(Bytes& file, const char* type, const Bytes& body) {
    file.insert(file.end(), type, type + 4);
    be32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
}

struct Note {
    uint8_t key;
    uint32_t beats8;  // length in eighth notes; key 0 is a rest
};

constexpr uint32_t TPB = 96;  // ticks per beat
constexpr uint32_t EIGHTH = TPB / 2;

// Notes one after another on a channel, using running status for the note offs.
void line(Bytes& t, uint8_t channel, const Note* notes, int count, uint8_t velocity) {
    uint32_t rest = 0;
    for (int n = 0; n < count; n++) {
        uint32_t len = notes[n].beats8 * EIGHTH;
        if (notes[n].key == 0) {
            rest += len;
            continue;
        }
        vlq(t, rest);
        t.insert(t.end(), {static_cast<uint8_t>(0x90 | channel), notes[n].key, velocity});
        vlq(t, len);
        t.insert(t.end(), {notes[n].key, 0x00});  // running status: note on, velocity 0
        rest = 0;
    }
}

void end_of_track(Bytes& t, uint32_t delta) {
    vlq(t, delta);
    t.insert(t.end(), {0xFF, 0x2F, 0x00});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tune OUT.MID\n");
        return 2;
    }

    const Note melody[] = {
        {72, 2}, {74, 2}, {76, 2}, {72, 2}, {76, 2}, {77, 2}, {79, 4},
        {79, 1}, {81, 1}, {79, 1}, {77, 1}, {76, 2}, {72, 2}, {74, 2}, {67, 2}, {72, 4},
    };
    const Note bass[] = {
        {48, 4}, {43, 4}, {48, 4}, {43, 4}, {41, 4}, {43, 4}, {36, 8},
    };
    const uint8_t drum_keys[] = {36, 42, 38, 42};

    Bytes conductor;  // track 1: tempo and a title
    conductor.insert(conductor.end(), {0x00, 0xFF, 0x03, 0x04, 'T', 'u', 'n', 'e'});
    conductor.insert(conductor.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 120 bpm
    vlq(conductor, 12 * TPB);
    conductor.insert(conductor.end(), {0xFF, 0x51, 0x03, 0x08, 0x52, 0xAE});  // 110 bpm (545454 us)
    end_of_track(conductor, 4 * TPB);

    Bytes lead;  // track 2: melody on channel 0, with a bend into the last note
    lead.insert(lead.end(), {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});  // system exclusive
    lead.insert(lead.end(), {0x00, 0xC0, 0x49});                                // flute
    lead.insert(lead.end(), {0x00, 0xB0, 0x07, 0x64});                          // volume
    line(lead, 0, melody, 15, 100);
    lead.insert(lead.end(), {0x00, 0xE0, 0x00, 0x30});  // bend down, then back
    lead.insert(lead.end(), {0x00, 0x90, 72, 100});
    vlq(lead, EIGHTH);
    lead.insert(lead.end(), {0xE0, 0x00, 0x40});
    vlq(lead, 3 * EIGHTH);
    lead.insert(lead.end(), {0x80, 72, 0x40});
    end_of_track(lead, 0);

    Bytes low;  // track 3: bass on channel 1
    low.insert(low.end(), {0x00, 0xC1, 0x20});  // acoustic bass
    line(low, 1, bass, 7, 90);
    end_of_track(low, 0);

    Bytes drums;  // track 4: drums on channel 9
    for (int beat = 0; beat < 16; beat++) {
        uint8_t key = drum_keys[beat % 4];
        vlq(drums, beat ? TPB - TPB / 4 : 0);
        drums.insert(drums.end(), {0x99, key, 80});
        vlq(drums, TPB / 4);
        drums.insert(drums.end(), {0x89, key, 0x00});
    }
    end_of_track(drums, 0);

    Bytes file;
    chunk(file, "MThd", {0x00, 0x01, 0x00, 0x04, 0x00, TPB});
    chunk(file, "MTrk", conductor);
    chunk(file, "MTrk", lead);
    chunk(file, "MTrk", low);
    chunk(file, "MTrk", drums);

    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
