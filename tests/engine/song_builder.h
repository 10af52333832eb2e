// Small helpers to write MIDI fixtures in tests and to run the engine on them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/midi_fixture.h"
#include "errtool.h"
#include "tvxconv.h"

struct Settings {
    int16_t rate = 0;
    int16_t tempo = 0;
    uint16_t flags = 0;
    uint8_t pb2 = 0;
    uint8_t pbold = 0;
};

struct Result {
    uint32_t length;
    Bytes song;      // the whole song file
    Bytes stream;    // the event stream alone
    std::string out; // what the engine printed
    int16_t error;
};

inline Result convert(const Bytes& midi, Settings s = {}, uint32_t capacity = 0) {
    if (capacity == 0) capacity = output_capacity(static_cast<uint32_t>(midi.size()));
    Bytes out(capacity + 1, 0xEE);  // one guard byte behind the capacity
    pb_2_bytes = s.pb2;
    pb_old_sega = s.pbold;
    testing::internal::CaptureStdout();
    uint32_t n = parlok(midi.data(), out.data(), s.rate, s.tempo, s.flags,
                        static_cast<uint32_t>(midi.size()), capacity);
    std::fflush(stdout);
    Result r{n, {}, {}, testing::internal::GetCapturedStdout(), global_error};
    EXPECT_EQ(out[capacity], 0xEE) << "write past the output capacity";
    r.song.assign(out.begin(), out.begin() + n);
    if (n != 0) {
        size_t head = (s.flags & FLAG_GMS) ? 2 : 16;
        size_t tail = (s.flags & FLAG_GMS) ? 0 : r.song[15];
        r.stream.assign(r.song.begin() + head, r.song.end() - tail);
    }
    return r;
}

constexpr uint16_t platform_flag(int p) { return static_cast<uint16_t>(p << FLAG_PLATFORM_SHIFT); }

// The two header lines the engine prints for a good header.
inline std::string header_lines(int format, int tracks) {
    return "\nType " + std::to_string(format) + " MIDI file.\nNumber of tracks specified in header is " +
           std::to_string(tracks) + ".\n";
}
