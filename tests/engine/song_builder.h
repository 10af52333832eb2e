// Small helpers to write MIDI fixtures in tests and to run the engine on them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "errtool.h"
#include "tvxconv.h"

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Variable-length number as in a MIDI track.
inline Bytes vlq(uint32_t v) {
    Bytes out{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    return out;
}

inline Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// "MTrk" chunk around the given events; the end-of-track event is added.
inline Bytes mtrk(const Bytes& events, uint32_t end_delta = 0) {
    Bytes body = cat({events, vlq(end_delta), {0xFF, 0x2F, 0x00}});
    return cat({{'M', 'T', 'r', 'k'}, be32(static_cast<uint32_t>(body.size())), body});
}

inline Bytes mthd(int16_t format, int16_t tracks, uint16_t division) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6,
            static_cast<uint8_t>(format >> 8), static_cast<uint8_t>(format),
            static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks),
            static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
}

inline Bytes smf(int16_t format, uint16_t division, std::initializer_list<Bytes> tracks) {
    Bytes out = mthd(format, static_cast<int16_t>(tracks.size()), division);
    for (const Bytes& t : tracks) out = cat({out, t});
    return out;
}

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
    if (capacity == 0) capacity = static_cast<uint32_t>(2 * midi.size());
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
