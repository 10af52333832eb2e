/*
 * Builds Standard MIDI Files in memory by appending to byte vectors, and checks whether bytes
 * start like one. Track gathers one track's events, each as a delta time and then its bytes, and
 * file() wraps the finished bodies in chunks behind the header. A chunk states its length ahead of
 * its body, so a body must be complete, end event included, before it is wrapped. Nothing here
 * adds that end event: the caller calls end() last.
 */
#include "tvxmidi.h"

#include <algorithm>

namespace tvx::midi {

void put_varlen(Bytes& out, uint32_t v) {
    // Five bytes hold any uint32_t, since 32 bits in groups of seven need five groups. The groups
    // come out lowest first, so they are stored here and then pushed backwards: 200 gives 0x48,
    // then 0x81, and is written 81 48.
    uint8_t tmp[5];
    int n = 0;
    tmp[n++] = v & 0x7F;
    while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n > 0) out.push_back(tmp[--n]);
}

void put_be(Bytes& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_chunk(Bytes& out, const char (&type)[5], std::span<const uint8_t> body) {
    out.insert(out.end(), type, type + 4);
    put_be(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
}

void put_header(Bytes& out, uint16_t format, uint16_t tracks, uint16_t division) {
    Bytes body;
    put_be(body, format, 2);
    put_be(body, tracks, 2);
    put_be(body, division, 2);
    put_chunk(out, "MThd", body);
}

Bytes meta_event(uint8_t type, std::span<const uint8_t> data) {
    Bytes out{0xFF, type};
    put_varlen(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes tempo_event(uint32_t us) {
    // The tempo takes three bytes, so bits above the low 24 are dropped: 500000 is 0x07A120 and
    // goes out as 07 A1 20.
    const uint8_t data[3] = {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)};
    return meta_event(0x51, data);
}

Track& Track::event(uint32_t delta, std::span<const uint8_t> bytes) {
    put_varlen(body, delta);
    body.insert(body.end(), bytes.begin(), bytes.end());
    return *this;
}

Track& Track::meta(uint32_t delta, uint8_t type, std::span<const uint8_t> data) {
    return event(delta, meta_event(type, data));
}

Track& Track::sysex(uint32_t delta, std::span<const uint8_t> data) {
    // Written here and not through event(), because the length stands between the F0 and the data.
    put_varlen(body, delta);
    body.push_back(0xF0);
    put_varlen(body, static_cast<uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    return *this;
}

Track& Track::tempo(uint32_t delta, uint32_t us) { return event(delta, tempo_event(us)); }

Track& Track::end(uint32_t delta) { return meta(delta, 0x2F, {}); }

Bytes file(uint16_t format, uint16_t division, std::span<const Bytes> tracks) {
    Bytes out;
    put_header(out, format, static_cast<uint16_t>(tracks.size()), division);
    for (const Bytes& t : tracks) put_chunk(out, "MTrk", t);
    return out;
}

bool has_midi_magic(std::span<const uint8_t> bytes) {
    static constexpr uint8_t magic[4] = {'M', 'T', 'h', 'd'};
    return bytes.size() >= 4 && std::equal(magic, magic + 4, bytes.begin());
}

std::string not_midi_reason(std::span<const uint8_t> bytes) {
    if (has_midi_magic(bytes)) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string shown;
    // The min keeps first() within an input shorter than four bytes; an empty input shows as empty
    // quotes.
    for (uint8_t b : bytes.first(std::min<size_t>(bytes.size(), 4))) {
        // Quotes and backslashes are escaped so that the quoted text has one reading.
        if (b == '"' || b == '\\') {
            shown += '\\';
            shown += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7F) {
            shown += static_cast<char>(b);
        } else {
            shown += "\\x";
            shown += hex[b >> 4];
            shown += hex[b & 15];
        }
    }
    return "not a MIDI file: it begins with \"" + shown + "\"";
}

}  // namespace tvx::midi
