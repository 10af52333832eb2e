// The songs the benchmark converts, each made once on first use and kept.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "midi_fixture.h"

namespace bench {

// A song like a real one, of about `bytes` bytes: 16 tracks at 480 ticks
// per beat; a tempo map track with a tempo change every 8 beats; 15
// instrument tracks of chords and lines (note pairs in running status,
// mostly), controllers, pitch bends, aftertouch and a program change now
// and then, names and text. Fixed pseudo-random choices, so the song is
// the same every run.
inline song_gen::Song mix(uint64_t bytes) {
    using song_gen::Bytes;
    const uint64_t per_track = bytes / 16;
    uint64_t events = 0, longest = 0;  // longest: the last instrument track's length in ticks
    std::vector<Bytes> parts;
    for (uint8_t k = 1; k < 16; k++) {
        const uint8_t ch = k == 10 ? 9 : k - 1;
        uint32_t rnd = 0x9E3779B9u * k;
        auto next = [&rnd](uint32_t n) {
            rnd = rnd * 1664525u + 1013904223u;
            return (rnd >> 8) % n;
        };
        // Made from the list rather than grown by it: GCC 12 takes the growth
        // of an empty vector for a write past the list's size.
        // clang-format off
        Bytes b{0x00, 0xFF, 0x03, 0x04, 'P', 'a', 'r', 't', 0x00, static_cast<uint8_t>(0xC0 | ch),
                static_cast<uint8_t>(k * 7 % 128), 0x00, static_cast<uint8_t>(0xB0 | ch), 7, 100};
        // clang-format on
        events += 3;
        uint8_t status = 0;
        uint64_t ticks = 0;
        auto event = [&](uint32_t delta, uint8_t st, std::initializer_list<uint8_t> data) {
            tvx::midi::put_varlen(b, delta);
            ticks += delta;
            if (st != status || st >= 0xF0) b.push_back(st);
            status = st < 0xF0 ? st : status;
            b.insert(b.end(), data);
            events++;
        };
        const uint8_t on = static_cast<uint8_t>(0x90 | ch);
        while (b.size() < per_track) {
            const uint32_t r = next(100);
            const uint8_t key = static_cast<uint8_t>(36 + next(48));
            if (r < 70) {  // a note, sometimes a chord; released by note on with velocity 0
                const int notes = r < 15 ? 3 : 1;
                for (int n = 0; n < notes; n++)
                    event(n == 0 ? 120 * next(4) : 0, on,
                          {static_cast<uint8_t>(key + 4 * n), static_cast<uint8_t>(40 + next(80))});
                for (int n = 0; n < notes; n++)
                    event(n == 0 ? 60 + 60 * next(4) : 0, on, {static_cast<uint8_t>(key + 4 * n), 0});
            } else if (r < 82) {
                event(next(30), static_cast<uint8_t>(0xB0 | ch),
                      {static_cast<uint8_t>(next(2) ? 1 : 11), static_cast<uint8_t>(next(128))});
            } else if (r < 92) {
                event(next(10), static_cast<uint8_t>(0xE0 | ch),
                      {static_cast<uint8_t>(next(128)), static_cast<uint8_t>(next(128))});
            } else if (r < 97) {
                event(next(10), static_cast<uint8_t>(0xD0 | ch), {static_cast<uint8_t>(next(128))});
            } else if (r < 99) {
                event(0, static_cast<uint8_t>(0xC0 | ch), {static_cast<uint8_t>(next(128))});
            } else {
                event(0, 0xFF, {0x01, 0x06, 'v', 'e', 'r', 's', 'e', ' '});
            }
        }
        longest = ticks > longest ? ticks : longest;
        parts.push_back(std::move(b));
    }
    song_gen::Song s{tvxtest::mthd(1, 16, 480), events};
    // The tempo map: a change every 8 beats, as long as the longest part.
    song_gen::add_track(s.midi, [&](Bytes& b) {
        b.insert(b.end(), {0x00, 0xFF, 0x03, 0x05, 'T', 'e', 'm', 'p', 'o', 0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8});
        s.events += 2;
        uint32_t us = 500000;
        for (uint64_t t = 8 * 480; t < longest; t += 8 * 480) {
            tvx::midi::put_varlen(b, 8 * 480);
            us = 400000 + (us * 7 + 13) % 300000;
            b.insert(b.end(), {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                               static_cast<uint8_t>(us)});
            s.events++;
        }
    });
    for (const Bytes& b : parts) song_gen::add_track(s.midi, [&](Bytes& body) { body = b; });
    return s;
}

// A song that converts to little: in each track one note, then a
// controller repeated with no time between (each an exact repeat, which
// the song drops) and a short text every 16 repeats; about `bytes` bytes.
// Track k starts at tick k, so that each is due alone.
inline song_gen::Song repeats(uint16_t tracks, uint64_t bytes) {
    song_gen::Song s{tvxtest::mthd(1, static_cast<int16_t>(tracks), 96), 0};
    const uint64_t per_track = bytes / tracks;
    for (uint16_t k = 0; k < tracks; k++) {
        song_gen::add_track(s.midi, [&](song_gen::Bytes& b) {
            const auto ch = static_cast<uint8_t>(k % 16);
            b.insert(b.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(0x90 | ch), 60, 64});
            s.events++;
            while (b.size() < per_track) {
                b.insert(b.end(), {0x00, static_cast<uint8_t>(0xB0 | ch), 7, 100});
                for (int n = 0; n < 15; n++) b.insert(b.end(), {0x00, 7, 100});
                b.insert(b.end(), {0x00, 0xFF, 0x01, 0x04, 't', 'e', 'x', 't'});
                s.events += 17;
            }
            b.insert(b.end(), {0x60, static_cast<uint8_t>(0x80 | ch), 60, 0});
            s.events++;
        });
    }
    return s;
}

struct SongCase {
    std::string name;
    std::function<song_gen::Song()> make;
};

// Every song of the benchmark, by name, in the order they are reported.
inline const std::vector<SongCase>& song_cases() {
    static const std::vector<SongCase> cases = [] {
        std::vector<SongCase> c;
        for (uint16_t tracks : {1, 16, 64})
            for (uint64_t kb : {64, 4096, 16384})
                c.push_back({"notes" + std::to_string(tracks) + "/" + std::to_string(kb) + "KB",
                             [=] { return song_gen::notes_sized(tracks, kb << 10); }});
        for (uint64_t kb : {4096, 16384})
            c.push_back(
                {"spread64/" + std::to_string(kb) + "KB", [=] { return song_gen::notes_sized(64, kb << 10, 64); }});
        for (uint64_t kb : {4096, 16384})
            c.push_back({"mix16/" + std::to_string(kb) + "KB", [=] { return mix(kb << 10); }});
        for (uint16_t tracks : {1, 16})
            for (uint64_t kb : {1024, 16384})
                c.push_back({"meta" + std::to_string(tracks) + "/" + std::to_string(kb) + "KB",
                             [=] { return song_gen::meta_heavy(tracks, kb << 10, 64); }});
        for (uint16_t tracks : {1, 16})
            c.push_back(
                {"repeats" + std::to_string(tracks) + "/16384KB", [=] { return repeats(tracks, 16384 << 10); }});
        return c;
    }();
    return cases;
}

// The song of a case, made on first use.
inline const song_gen::Song& song(const SongCase& c) {
    static std::map<std::string, song_gen::Song> made;
    auto it = made.find(c.name);
    if (it == made.end()) it = made.emplace(c.name, c.make()).first;
    return it->second;
}

}  // namespace bench
