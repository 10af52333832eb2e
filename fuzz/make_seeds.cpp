// Writes the fuzzer's seed corpus: small MIDI files like the test fixtures,
// each behind the 6-byte settings prefix that tvxfuzz reads.
// Usage: tvxseeds DIR
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "midi_fixture.h"

namespace {

using namespace tvxtest;

// flag word, rate, tempo byte, pitch-bend bits
Bytes prefix(uint16_t flags, uint16_t rate = 0, uint8_t tempo = 0, uint8_t pb = 0) {
    return {static_cast<uint8_t>(flags >> 8),
            static_cast<uint8_t>(flags),
            static_cast<uint8_t>(rate >> 8),
            static_cast<uint8_t>(rate),
            tempo,
            pb};
}

uint16_t platform(int p) { return static_cast<uint16_t>(p << 11); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tvxseeds DIR\n");
        return 1;
    }
    // The worked example: program, note on, note off by running status, note on.
    // clang-format off
    const Bytes example = mtrk({0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x83, 0x00, 0x3E,
                                0x64, 0x60, 0x80, 0x3E, 0x00});
    // clang-format on
    // Two tracks of one tick, then notes apart.
    const Bytes track0 = mtrk({0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00});
    const Bytes track1 = mtrk({0x00, 0x91, 0x40, 0x40, 0x81, 0x40, 0x81, 0x40, 0x00});
    // Tempo change, meta and system events, running status across them.
    // clang-format off
    const Bytes rich = mtrk({0x00, 0xFF, 0x03, 0x04, 'l', 'e', 'a', 'd', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1,
                             0x20, 0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0xF7,
                             0x01, 0x55, 0x00, 0xF2, 0x10, 0x20, 0x00, 0xF1, 0x10, 0x00, 0xF8, 0x83, 0x00,
                             0x80, 0x3C, 0x00, 0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x60, 0x3E, 0x40});
    // clang-format on
    // Every channel message type, bends around the note.
    // clang-format off
    const Bytes kinds = mtrk({0x00, 0x93, 0x3C, 0x40, 0x10, 0xA3, 0x3C, 0x20, 0x10, 0xB3, 0x07, 0x64, 0x10,
                              0xC3, 0x10, 0x10, 0xD3, 0x35, 0x10, 0xE3, 0x00, 0x40, 0x10, 0xE3, 0x7F, 0x7F,
                              0x10, 0xE3, 0x00, 0x00, 0x10, 0x99, 0x24, 0x64, 0x00, 0x26, 0x64, 0x10, 0x83,
                              0x3C, 0x00});
    // clang-format on
    // A leading silence and text events between notes.
    // clang-format off
    const Bytes late = mtrk({0x60, 0xFF, 0x01, 0x01, 'x', 0x60, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x40, 0x60, 0xFF,
                             0x01, 0x00, 0x60, 0x80, 0x3C, 0x00});
    // clang-format on
    const Bytes alien = {'X', 'F', 'I', 'H', 0x00, 0x00, 0x00, 0x02, 0xAB, 0xCD};

    struct Seed {
        const char* name;
        Bytes bytes;
    };
    const Seed seeds[] = {
        {"example_pc", cat({prefix(0), mthd(0, 1, 96), example})},
        {"example_gms_quick", cat({prefix(0x0600), mthd(0, 1, 96), example})},
        {"two_tracks_rate60", cat({prefix(0, 60), mthd(1, 2, 96), track0, track1})},
        {"rich_sega_log", cat({prefix(platform(2) | 0x100), mthd(1, 2, 96), rich, kinds})},
        {"kinds_snes_pb2", cat({prefix(platform(1), 0, 0, 1), mthd(0, 1, 96), kinds})},
        {"kinds_sega_old_bend", cat({prefix(platform(2), 0, 0, 2), mthd(0, 1, 96), kinds})},
        {"kinds_old_ntsc_shift", cat({prefix(platform(3) | 0x80), mthd(0, 1, 96), kinds})},
        {"late_pal_forced_tempo", cat({prefix(platform(4), 0, 111), mthd(0, 1, 96), late})},
        {"smpte25", cat({prefix(0, 100), mthd(0, 1, 0xE728), example})},
        {"smpte2997", cat({prefix(0, 100), mthd(0, 1, 0xE364), kinds})},
        {"alien_chunks", cat({prefix(0), mthd(1, 2, 96), alien, track0, alien, track1})},
        {"no_tracks", cat({prefix(0), mthd(0, 0, 96)})},
        {"three_tracks_dynamic", cat({prefix(0x0045), mthd(1, 3, 480), rich, late, kinds})},
    };
    for (const Seed& s : seeds) {
        std::string path = std::string(argv[1]) + "/" + s.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "tvxseeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
