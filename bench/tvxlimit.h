// The limit the engine is measured against: the least work any converter
// must do on a MIDI image. It walks every event (delta times, status and
// running status, data bytes, meta and system-exclusive lengths), merges the
// tracks by a linear scan of the track table per step (as the engine does
// where more than one track is left), and writes one byte per event. No
// timing, no translation, no song file.
#pragma once
#include <cstdint>
#include <span>

namespace tvxlimit {

// Reads a variable-length number at p (end: the image's end); 0 when cut off
// or longer than four bytes.
inline const uint8_t* varlen(const uint8_t* p, const uint8_t* end, uint32_t& v) {
    v = 0;
    for (int n = 0; n < 4 && p < end; n++) {
        uint8_t b = *p++;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) return p;
    }
    return nullptr;
}

// Returns the bytes written to out, or 0 when the image is not walkable.
inline uint32_t walk(std::span<const uint8_t> midi, std::span<uint8_t> out) {
    constexpr int MAX_TRACKS = 64;
    struct Track {
        const uint8_t* p;
        uint32_t delta;
        uint8_t status;
        bool active;
    };
    Track tracks[MAX_TRACKS];
    const uint8_t* const begin = midi.data();
    const uint8_t* const end = begin + midi.size();
    if (midi.size() < 14) return 0;
    auto be32 = [](const uint8_t* p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };
    const int wanted = (begin[10] << 8) | begin[11];
    if (wanted > MAX_TRACKS) return 0;

    // Chunk scan: track chunks are taken, others passed over.
    int count = 0;
    uint64_t pos = 8 + uint64_t{be32(begin + 4)};
    while (count < wanted && pos + 8 <= midi.size()) {
        const uint8_t* c = begin + pos;
        if (c[0] == 'M' && c[1] == 'T' && c[2] == 'r' && c[3] == 'k') {
            Track& t = tracks[count++];
            t.p = varlen(c + 8, end, t.delta);
            if (t.p == nullptr) return 0;
            t.status = 0;
            t.active = true;
        }
        pos += 8 + uint64_t{be32(c + 4)};
    }

    uint8_t* o = out.data();
    uint8_t* const o_end = o + out.size();
    // Data bytes of the channel messages 0x80-0xE0, by their high nibble.
    static constexpr uint8_t channel_data[8] = {2, 2, 2, 2, 1, 1, 2, 0};
    int done = 0;
    uint32_t step = 0xFFFFFFFF;
    for (int i = 0; i < count; i++)
        if (tracks[i].delta < step) step = tracks[i].delta;
    while (done < count) {
        uint32_t next = 0xFFFFFFFF;
        for (int i = 0; i < count; i++) {
            Track& t = tracks[i];
            if (!t.active) continue;
            t.delta -= step;
            if (t.delta == 0) {
                const uint8_t* p = t.p;
                if (p >= end) return 0;
                uint8_t s = *p;
                if (s & 0x80) {
                    p++;
                } else if (t.status == 0) {
                    return 0;
                } else {
                    s = t.status;
                }
                if (s == 0xFF) {
                    uint32_t len;
                    if (end - p < 1) return 0;
                    const uint8_t type = *p++;
                    if ((p = varlen(p, end, len)) == nullptr || static_cast<uint32_t>(end - p) < len) return 0;
                    p += len;
                    if (type == 0x2F) {
                        t.active = false;
                        done++;
                        continue;
                    }
                } else if (s == 0xF0 || s == 0xF7) {
                    uint32_t len;
                    if ((p = varlen(p, end, len)) == nullptr || static_cast<uint32_t>(end - p) < len) return 0;
                    p += len;
                } else if (s >= 0xF0) {
                    const uint32_t len = (s == 0xF1 || s == 0xF3) ? 1 : s == 0xF2 ? 2 : 0;
                    if (static_cast<uint32_t>(end - p) < len) return 0;
                    p += len;
                } else {
                    t.status = s;
                    const uint32_t len = channel_data[(s >> 4) & 7];
                    if (static_cast<uint32_t>(end - p) < len) return 0;
                    p += len;
                }
                if (o == o_end) return 0;
                *o++ = s;
                if ((t.p = varlen(p, end, t.delta)) == nullptr) return 0;
            }
            if (t.delta < next) next = t.delta;
        }
        step = next;
    }
    return static_cast<uint32_t>(o - out.data());
}

}  // namespace tvxlimit
