// Building blocks for MIDI fixtures written as bytes in the tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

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
