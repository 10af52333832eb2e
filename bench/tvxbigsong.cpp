// Writes a large generated MIDI file for measurements of parlok.
// Usage: tvxbigsong notes|spread|meta|repeats|mix TRACKS MEGABYTES FILE
//   notes   note pairs in running status, tracks interleaved
//   spread  the same with every track on an instant of its own
//   meta    mostly text and system-exclusive events, a few notes
//   repeats a controller repeated with no time between and text events: converts to little
//   mix     like a real song: 16 tracks of notes, controllers, bends and tempo changes (TRACKS is ignored)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_songs.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tvxbigsong notes|spread|meta|repeats|mix TRACKS MEGABYTES FILE\n");
        return 1;
    }
    const std::string kind = argv[1];
    const long tracks = std::strtol(argv[2], nullptr, 10);
    const double mb = std::strtod(argv[3], nullptr);
    if (tracks < 1 || tracks > 64 || mb <= 0) {
        std::fprintf(stderr, "tvxbigsong: 1 to 64 tracks and a size above 0 MB\n");
        return 1;
    }
    const auto bytes = static_cast<uint64_t>(mb * 1048576.0);
    const auto t = static_cast<uint16_t>(tracks);
    song_gen::Song song;
    if (kind == "notes") {
        song = song_gen::notes_sized(t, bytes);
    } else if (kind == "spread") {
        song = song_gen::notes_sized(t, bytes, 64);
    } else if (kind == "meta") {
        song = song_gen::meta_heavy(t, bytes, 64);
    } else if (kind == "repeats") {
        song = bench::repeats(t, bytes);
    } else if (kind == "mix") {
        song = bench::mix(bytes);
    } else {
        std::fprintf(stderr, "tvxbigsong: unknown kind %s\n", kind.c_str());
        return 1;
    }
    FILE* f = std::fopen(argv[4], "wb");
    if (f == nullptr || std::fwrite(song.midi.data(), 1, song.midi.size(), f) != song.midi.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "tvxbigsong: cannot write %s\n", argv[4]);
        return 1;
    }
    std::printf("%s: %zu bytes, %d tracks, %llu events\n", argv[4], song.midi.size(),
                (song.midi[10] << 8) | song.midi[11], static_cast<unsigned long long>(song.events));
    return 0;
}
