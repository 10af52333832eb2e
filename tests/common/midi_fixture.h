// Builders of MIDI images for the tests, the fuzzer's seeds and the
// benchmark: small fixtures written as bytes, and generators of large songs.
#pragma once
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "bytes.h"
#include "tvxmidi.h"

namespace tvxtest {

// Variable-length number as in a MIDI track.
inline Bytes vlq(uint32_t v) {
    Bytes out;
    tvx::midi::put_varlen(out, v);
    return out;
}

// The header chunk; a negative format or track count makes a broken one.
inline Bytes mthd(int16_t format, int16_t tracks, uint16_t division) {
    Bytes out;
    tvx::midi::put_header(out, static_cast<uint16_t>(format), static_cast<uint16_t>(tracks), division);
    return out;
}

// A track chunk around body as it is, with no end-of-track event added.
inline Bytes track_chunk(const Bytes& body) {
    Bytes out;
    tvx::midi::put_chunk(out, "MTrk", body);
    return out;
}

// "MTrk" chunk around the given events; the end-of-track event is added.
inline Bytes mtrk(const Bytes& events, uint32_t end_delta = 0) {
    tvx::midi::Track t{events};
    return track_chunk(t.end(end_delta).body);
}

inline Bytes smf(int16_t format, uint16_t division, std::initializer_list<Bytes> tracks) {
    Bytes out = mthd(format, static_cast<int16_t>(tracks.size()), division);
    for (const Bytes& t : tracks) out = cat({out, t});
    return out;
}

// A tempo meta event (no delta time) of us microseconds per beat.
inline Bytes tempo(uint32_t us) { return tvx::midi::tempo_event(us); }

// An event at an absolute tick, its status byte included.
struct Timed {
    uint32_t tick;
    Bytes bytes;
};

// Events of one track by tick (stable), with delta times, leaving out
// repeated channel status bytes (running status).
inline Bytes track_events(std::vector<Timed> ev) {
    std::stable_sort(ev.begin(), ev.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    tvx::midi::Track out;
    uint32_t now = 0;
    uint8_t status = 0;
    for (const Timed& e : ev) {
        const uint8_t s = e.bytes[0];
        const bool channel = s >= 0x80 && s < 0xF0;
        out.event(e.tick - now, std::span<const uint8_t>(e.bytes).subspan(channel && s == status ? 1 : 0));
        now = e.tick;
        if (channel) status = s;
    }
    return out.body;
}

// A rest of 400 s, longer than one delay on every target, at 120 bpm and
// 96 ticks a beat: a note in bar 1, the rest, and then, as where says, a
// note at 201:2, a loop-end marker there (the rest ends the song), or a
// marker midway and the note (the rest spans an instant that writes
// nothing). control: a volume first, a value in force that carries the
// rest on the SEGA.
enum class RestEnd { Note, LoopEnd, MarkerMidway };
constexpr uint32_t REST_TICKS = 76800;  // 800 beats
inline Bytes long_rest_song(RestEnd where, bool control) {
    std::vector<Timed> ev = {{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}};
    if (control) ev.insert(ev.begin(), {0, {0xB0, 7, 100}});
    const uint32_t end = 96 + REST_TICKS;
    const Bytes marker = {0xFF, 0x06, 7, 'l', 'o', 'o', 'p', 'E', 'n', 'd'};
    if (where == RestEnd::LoopEnd) {
        ev.push_back({end, marker});
    } else {
        if (where == RestEnd::MarkerMidway) ev.push_back({96 + REST_TICKS / 2, {0xFF, 0x06, 1, 'm'}});
        ev.push_back({end, {0x90, 62, 100}});
        ev.push_back({end + 96, {0x80, 62, 0}});
    }
    return smf(0, 96, {mtrk(track_events(ev))});
}

// Format 0, one track, in which every setting of the converter changes
// something: leading silence, a program, a note whose channel shifts and
// whose velocity the log table changes, a pitch bend.
inline Bytes rich_song() {
    return {
        0x4d, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06,  // MThd, 6
        0x00, 0x00, 0x00, 0x01, 0x00, 0x60,              // format 0, one track, 96 ticks per beat
        0x4d, 0x54, 0x72, 0x6b, 0x00, 0x00, 0x00, 0x13,  // MTrk, 19 bytes
        0x60, 0xc1, 0x05,                                // 96: program 5, channel 2
        0x00, 0x91, 0x3c, 0x40,                          // 0: note on
        0x30, 0xe1, 0x00, 0x50,                          // 48: pitch bend up
        0x30, 0x81, 0x3c, 0x00,                          // 48: note off
        0x00, 0xff, 0x2f, 0x00,                          // end of track
    };
}

// Notes one second long, one second apart (120 bpm, 96 ticks per beat): on
// the PC each takes 3 + 2 + 2 + 2 bytes (note on, delay 146, note off,
// delay 146), at rates below 128 it takes 7.
inline Bytes notes_a_second_apart(int count) {
    Bytes events;
    for (int i = 0; i < count; i++) {
        const Bytes note = cat({vlq(i ? 192 : 0),
                                {0x90, 0x3C, 0x64,                 // note on
                                 0x81, 0x40, 0x80, 0x3C, 0x00}});  // 192 ticks later: note off
        events.insert(events.end(), note.begin(), note.end());
    }
    return smf(0, 96, {mtrk(events)});
}

// A single-channel song too long for a .MUS header that quick start makes
// longer still: a note on one tick in, then note off and on again 5 and 1
// ticks apart, whose delays the restarted clock rounds up more often.
inline Bytes grown_by_quick_start(int cycles = 5000) {
    Bytes events = {0x01, 0x90, 60, 100};
    for (int i = 0; i < cycles; i++) events.insert(events.end(), {0x05, 0x80, 60, 0, 0x01, 0x90, 60, 100});
    return smf(0, 96, {mtrk(events)});
}

}  // namespace tvxtest

// Generators of large MIDI images for the benchmark, the large-song tool and
// the tests: many tracks, many events, or mostly meta and system-exclusive
// data. Sizes are approximate; every image is a valid format 1 file.
namespace song_gen {

using Bytes = tvxtest::Bytes;

// Appends a track chunk whose body is built by fill(body).
template <typename Fill>
void add_track(Bytes& song, Fill fill) {
    Bytes body;
    // Room before the first bytes: GCC 12 sees the growth of an empty
    // vector by a list insert as a write past a block of the list's size.
    body.reserve(256);
    fill(body);
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    tvx::midi::put_chunk(song, "MTrk", body);
}

struct Song {
    Bytes midi;
    uint64_t events;  // MIDI events in the tracks, end-of-track events excluded
};

// Note events: per track a program change, then note on and off pairs in
// running status, `gap` ticks apart. Track k starts k ticks late, so the
// tracks interleave as well as meet. About 3.5 bytes per event.
inline Song notes(uint16_t tracks, uint32_t events_per_track, uint32_t gap = 12) {
    Song s{tvxtest::mthd(1, static_cast<int16_t>(tracks), 96), 0};
    for (uint16_t k = 0; k < tracks; k++) {
        add_track(s.midi, [&](Bytes& b) {
            uint8_t ch = static_cast<uint8_t>(k % 16);
            b.insert(b.end(),
                     {static_cast<uint8_t>(k % gap), static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(k % 128)});
            b.insert(b.end(), {0x00, static_cast<uint8_t>(0x90 | ch)});
            for (uint32_t i = 0; i + 1 < events_per_track; i++) {
                if (i > 0) tvx::midi::put_varlen(b, gap);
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
    Song s{tvxtest::mthd(1, static_cast<int16_t>(tracks), 96), 0};
    const uint64_t per_track = bytes / tracks;
    for (uint16_t k = 0; k < tracks; k++) {
        add_track(s.midi, [&](Bytes& b) {
            uint8_t ch = static_cast<uint8_t>(k % 16);
            uint32_t group = 0;
            while (b.size() < per_track) {
                b.insert(b.end(), {0x00, 0xFF, 0x01});
                tvx::midi::put_varlen(b, 200);
                b.insert(b.end(), 200, static_cast<uint8_t>('a' + group % 26));
                b.insert(b.end(), {0x10, 0xF0});
                tvx::midi::put_varlen(b, 1000);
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
