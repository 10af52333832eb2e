// Generators of large MIDI images for the benchmark, the large-song tool and
// the tests: many tracks, many events, or mostly meta and system-exclusive
// data. Sizes are approximate; every image is a valid format 1 file.
#pragma once
#include <cstdint>
#include <vector>

namespace song_gen {

using Bytes = std::vector<uint8_t>;

inline void put_be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

inline void put_vlq(Bytes& b, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    tmp[n++] = v & 0x7F;
    while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n > 0) b.push_back(tmp[--n]);
}

inline Bytes header(uint16_t tracks, uint16_t division = 96) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks),
            static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
}

// Appends a track chunk whose body is built by fill(body).
template <typename Fill>
void add_track(Bytes& song, Fill fill) {
    Bytes body;
    fill(body);
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    song.insert(song.end(), {'M', 'T', 'r', 'k'});
    put_be32(song, static_cast<uint32_t>(body.size()));
    song.insert(song.end(), body.begin(), body.end());
}

struct Song {
    Bytes midi;
    uint64_t events;  // MIDI events in the tracks, end-of-track events excluded
};

// Note events: per track a program change, then note on and off pairs in
// running status, `gap` ticks apart. Track k starts k ticks late, so the
// tracks interleave as well as meet. About 3.5 bytes per event.
inline Song notes(uint16_t tracks, uint32_t events_per_track, uint32_t gap = 12) {
    Song s{header(tracks), 0};
    for (uint16_t k = 0; k < tracks; k++) {
        add_track(s.midi, [&](Bytes& b) {
            uint8_t ch = static_cast<uint8_t>(k % 16);
            b.insert(b.end(), {static_cast<uint8_t>(k % gap), static_cast<uint8_t>(0xC0 | ch),
                               static_cast<uint8_t>(k % 128)});
            b.insert(b.end(), {0x00, static_cast<uint8_t>(0x90 | ch)});
            for (uint32_t i = 0; i + 1 < events_per_track; i++) {
                if (i > 0) put_vlq(b, gap);
                uint8_t note = static_cast<uint8_t>(36 + (i / 2 * 7 + k) % 48);
                b.insert(b.end(), {note, static_cast<uint8_t>(i % 2 == 0 ? 0x50 + (i & 0x1F) : 0x00)});
            }
        });
        s.events += events_per_track;
    }
    return s;
}

// A notes() song of about `bytes` bytes in all.
inline Song notes_sized(uint16_t tracks, uint64_t bytes, uint32_t gap = 12) {
    uint64_t per_track = bytes / tracks;
    uint32_t events = static_cast<uint32_t>(per_track * 2 / 7);  // 3.5 bytes an event
    return notes(tracks, events < 2 ? 2 : events, gap);
}

// Mostly meta and system-exclusive data: per track, groups of a text event
// of 200 bytes, a system-exclusive message of 1000 bytes and a note on and
// off, until the track holds about bytes / tracks bytes. The song stays
// short enough for the song file header only while the notes are few.
inline Song meta_heavy(uint16_t tracks, uint64_t bytes, uint32_t notes_every = 1) {
    Song s{header(tracks), 0};
    const uint64_t per_track = bytes / tracks;
    for (uint16_t k = 0; k < tracks; k++) {
        add_track(s.midi, [&](Bytes& b) {
            uint8_t ch = static_cast<uint8_t>(k % 16);
            uint32_t group = 0;
            while (b.size() < per_track) {
                b.insert(b.end(), {0x00, 0xFF, 0x01});
                put_vlq(b, 200);
                b.insert(b.end(), 200, static_cast<uint8_t>('a' + group % 26));
                b.insert(b.end(), {0x10, 0xF0});
                put_vlq(b, 1000);
                b.insert(b.end(), 999, 0x11);
                b.push_back(0xF7);
                s.events += 2;
                if (group % notes_every == 0) {
                    uint8_t note = static_cast<uint8_t>(40 + group % 40);
                    b.insert(b.end(), {0x08, static_cast<uint8_t>(0x90 | ch), note, 0x40, 0x08,
                                       static_cast<uint8_t>(0x80 | ch), note, 0x00});
                    s.events += 2;
                }
                group++;
            }
        });
    }
    return s;
}

}  // namespace song_gen
