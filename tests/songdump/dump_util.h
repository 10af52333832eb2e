// Helpers for the inspector tests: song fixtures, a small MIDI reader and
// running the built programs in a scratch directory.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "midi_fixture.h"
#include "process.h"
#include "song_fixture.h"
#include "tvxexport.h"
#include "tvxlisting.h"
#include "tvxsong.h"

using namespace tvxtest;

// tvxdump or parlok run in dir with the arguments of a command line.
inline RunResult run_in(const ScratchDir& dir, const char* program, const std::string& args) {
    RunOptions o;
    o.dir = dir.path();
    return run(program, words(args), o);
}

// One MIDI channel message with its absolute tick.
struct MidiEvent {
    uint32_t tick;
    uint8_t status;
    uint8_t d1;
    uint8_t d2;
};

struct MidiNote {
    int channel;
    int key;
    double start;  // seconds
    double end;
};

struct MidiFile {
    int division = 0;
    std::vector<MidiEvent> events;       // channel messages of all tracks, by tick
    std::map<uint32_t, uint32_t> tempo;  // tick -> microseconds per beat
};

// Reads a format 0 or 1 file; fails the test on anything unexpected.
inline MidiFile parse_midi(const Bytes& b) {
    MidiFile m;
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) v = (v << 8) | b.at(at + static_cast<size_t>(i));
        return v;
    };
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "MThd");
    const uint32_t tracks = be(10, 2);
    m.division = static_cast<int>(be(12, 2));
    size_t pos = 8 + be(4, 4);
    for (uint32_t t = 0; t < tracks; t++) {
        EXPECT_EQ(std::string(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos) + 4), "MTrk");
        const size_t end = pos + 8 + be(pos + 4, 4);
        pos += 8;
        uint32_t tick = 0;
        uint8_t status = 0;
        auto vlq = [&]() {
            uint32_t v = 0;
            uint8_t c;
            do {
                c = b.at(pos++);
                v = (v << 7) | (c & 0x7F);
            } while (c & 0x80);
            return v;
        };
        while (pos < end) {
            tick += vlq();
            uint8_t c = b.at(pos);
            if (c & 0x80) {
                pos++;
                if (c < 0xF0) status = c;
            }
            if (c == 0xFF) {
                uint8_t type = b.at(pos++);
                uint32_t len = vlq();
                if (type == 0x51) m.tempo[tick] = be(pos, 3);
                pos += len;
                if (type == 0x2F) break;
                continue;
            }
            if (c == 0xF0 || c == 0xF7) {
                const uint32_t len = vlq();
                pos += len;
                continue;
            }
            const int hi = status >> 4;
            MidiEvent e{tick, status, b.at(pos++), 0};
            if (hi != 0xC && hi != 0xD) e.d2 = b.at(pos++);
            m.events.push_back(e);
        }
        pos = end;
    }
    std::stable_sort(m.events.begin(), m.events.end(),
                     [](const MidiEvent& a, const MidiEvent& c) { return a.tick < c.tick; });
    return m;
}

// Seconds at a tick, through the tempo map (120 beats per minute before the first).
inline double midi_seconds(const MidiFile& m, uint32_t tick) {
    double sec = 0;
    uint32_t at = 0, us = 500000;
    for (const auto& [t, u] : m.tempo) {
        if (t >= tick) break;
        sec += static_cast<double>(t - at) * us / m.division / 1e6;
        at = t;
        us = u;
    }
    return sec + static_cast<double>(tick - at) * us / m.division / 1e6;
}

// Notes in order of start, paired first in, first out per channel and key.
inline std::vector<MidiNote> midi_notes(const MidiFile& m) {
    std::vector<MidiNote> notes;
    std::map<int, std::vector<size_t>> open;
    for (const MidiEvent& e : m.events) {
        const int hi = e.status >> 4, ch = e.status & 15, id = ch * 128 + e.d1;
        if (hi == 9 && e.d2 > 0) {
            open[id].push_back(notes.size());
            notes.push_back({ch, e.d1, midi_seconds(m, e.tick), -1});
        } else if ((hi == 8 || hi == 9) && !open[id].empty()) {
            notes[open[id].front()].end = midi_seconds(m, e.tick);
            open[id].erase(open[id].begin());
        }
    }
    return notes;
}
