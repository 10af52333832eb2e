// Structural check of a finished song file: header fields, an event stream
// in which every event byte has its type, its data bytes and at most one
// delay field, the end byte last, and an ascending instrument list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "tvxconv_private.h"

namespace song_check {

// Data bytes per message type for each platform, pitch bend as by default.
constexpr uint8_t kData[tvx::format::PLATFORM_COUNT][7] = {
    {1, 2, 1, 0, 1, 0, 2},  // PC
    {1, 2, 1, 0, 1, 0, 1},  // SNES
    {1, 2, 1, 2, 1, 0, 1},  // SEGA
    {1, 2, 1, 0, 1, 0, 1},  // SEGA, old driver
    {1, 2, 1, 0, 1, 0, 1},  // SEGA, old driver (PAL)
};

inline uint32_t le16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }

// Reads one delay field at s[p]; returns its length (0 when not well formed).
inline size_t delay_field(const uint8_t* s, size_t n, size_t p) {
    if (p >= n) return 0;
    if (s[p] < 0x80) return s[p] != 0 ? 1 : 0;
    if (p + 1 >= n || s[p + 1] >= 0x80) return 0;
    uint32_t d = (s[p] & 0x7F) + 128u * s[p + 1];
    return d >= 128 ? 2 : 0;  // a value that fits one byte is never written in two
}

// Events from s[p] on, after at least one event or with the leading
// delay-only events consumed. Programs seen are marked in `programs`.
inline std::string parse_events(const uint8_t* s, size_t n, size_t p, const uint8_t* counts, bool* programs) {
    while (p < n) {
        uint8_t b = s[p];
        if (b == 0xFC) {
            if (p + 1 != n) return "end byte at " + std::to_string(p) + " is not the last byte";
            return "";
        }
        int type = (b >> 4) & 7;
        if (type == 7) return "event byte of type 7 at " + std::to_string(p);
        size_t data = counts[type];
        if (p + 1 + data > n) return "data bytes of the event at " + std::to_string(p) + " pass the end";
        if (type == 4) programs[s[p + 1] & 0x7F] = true;
        size_t q = p + 1 + data;
        if (b & 0x80) {
            size_t len = delay_field(s, n, q);
            if (len == 0) return "bad delay field at " + std::to_string(q);
            q += len;
        }
        p = q;
    }
    return "no end byte";
}

// Checks a song file of n bytes made with the given settings; "" when sound.
inline std::string check(const uint8_t* song, size_t n, uint16_t flags, uint8_t pb2, uint8_t pbold) {
    int platform = (flags >> tvx::engine::FLAG_PLATFORM_SHIFT) & 7;
    if (platform >= tvx::format::PLATFORM_COUNT) return "song made for a refused platform";
    uint8_t counts[7];
    for (int t = 0; t < 7; t++) counts[t] = kData[platform][t];
    if ((platform == tvx::format::PLATFORM_SNES && pb2 == 1) || (platform == tvx::format::PLATFORM_SEGA && pbold == 1))
        counts[6] = 2;

    bool gms = flags & tvx::engine::FLAG_GMS;
    size_t head = gms ? tvx::engine::GMS_HEADER_SIZE : tvx::engine::SONG_HEADER_SIZE;
    if (n < head + 1) return "song shorter than its header and end byte";
    if (le16(song) != n - 2)
        return "length field " + std::to_string(le16(song)) + " for " + std::to_string(n) + " bytes";
    size_t list = 0;
    if (!gms) {
        if (song[2] != 0xFC || song[3] != 0x38 || song[4] != 16) return "bad fixed header bytes";
        if (song[5] != (flags & tvx::engine::FLAG_MIX_MASK)) return "bad mix channel count";
        if (song[6] != ((flags & tvx::engine::FLAG_DYNAMIC) ? 1 : 0)) return "bad dynamic allocation byte";
        list = song[15];
        if (list > 128 || head + 1 + list > n) return "instrument list too long";
        if (le16(song + 13) != n - list) return "table offset does not point at the list";
        for (size_t i = n - list; i < n; i++) {
            if (song[i] > 127) return "program above 127 in the list";
            if (i > n - list && song[i] <= song[i - 1]) return "instrument list not ascending";
        }
    }
    const uint8_t* s = song + head;
    size_t len = n - head - list;
    // Before the first event 0xB0 is a delay-only event. On the SEGA a first
    // control change on channel 0 with a delay behind it starts with the same
    // byte, so each count of leading delay-only events is tried, most first,
    // and the song passes when one reading holds.
    size_t starts[64];
    size_t count = 0;
    size_t p = 0;
    starts[count++] = 0;
    while (p < len && s[p] == 0xB0) {
        size_t d = delay_field(s, len, p + 1);
        if (d == 0) break;
        p += 1 + d;
        if (count < 64)
            starts[count++] = p;
        else
            starts[count - 1] = p;
    }
    std::string first;
    for (size_t i = count; i-- > 0;) {
        bool programs[128] = {};
        std::string why = parse_events(s, len, starts[i], counts, programs);
        for (int prog = 0; why.empty() && !gms && prog < 128; prog++) {
            if (!programs[prog]) continue;
            bool listed = false;
            for (size_t j = n - list; j < n; j++) listed = listed || song[j] == prog;
            if (!listed) why = "program " + std::to_string(prog) + " used but not listed";
        }
        if (why.empty()) return "";
        if (first.empty()) first = why;
        if (platform != tvx::format::PLATFORM_SEGA) break;  // elsewhere the two readings are the same bytes
    }
    return "stream: " + first;
}

}  // namespace song_check
