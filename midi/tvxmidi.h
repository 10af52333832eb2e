// The one MIDI writer: variable-length numbers, chunks, track events and a
// whole format 0 or 1 file, for the MIDI export, the example generator and
// the tests' fixtures.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace tvx::midi {

using Bytes = std::vector<uint8_t>;

// The largest number a MIDI file's four-byte varlen carries. Larger ones
// are still written, in five bytes, for fixtures of broken files.
constexpr uint32_t MAX_VARLEN = 0x0FFFFFFF;

// Seven bits a byte, the most significant first, bit 7 set on all but the last.
void put_varlen(Bytes& out, uint32_t v);

// The low `bytes` bytes of v (1 to 4), the most significant first.
void put_be(Bytes& out, uint32_t v, int bytes);

// A chunk: its four-character type, its length in four bytes, its body.
void put_chunk(Bytes& out, const char (&type)[5], std::span<const uint8_t> body);

// The header chunk "MThd" of six bytes.
void put_header(Bytes& out, uint16_t format, uint16_t tracks, uint16_t division);

// Events without their delta time: FF type, the data's length, the data;
// and a tempo of us microseconds per beat.
Bytes meta_event(uint8_t type, std::span<const uint8_t> data);
Bytes tempo_event(uint32_t us);

// The body of one track chunk, event by event, each behind its delta time.
// The bytes of an event go out as given: running status is the caller's.
struct Track {
    Bytes body;

    Track& event(uint32_t delta, std::span<const uint8_t> bytes);
    Track& event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
        return event(delta, std::span<const uint8_t>(bytes.begin(), bytes.size()));
    }
    Track& meta(uint32_t delta, uint8_t type, std::span<const uint8_t> data);
    // F0, the data's length, the data (the closing F7 is the data's).
    Track& sysex(uint32_t delta, std::span<const uint8_t> data);
    Track& tempo(uint32_t delta, uint32_t us);
    // The end-of-track meta event.
    Track& end(uint32_t delta);
};

// A whole file: the header chunk, then one "MTrk" chunk around each body.
Bytes file(uint16_t format, uint16_t division, std::span<const Bytes> tracks);

// ---- reading --------------------------------------------------------------

// A Standard MIDI File begins with its header chunk's type, "MThd".
bool has_midi_magic(std::span<const uint8_t> bytes);

// Empty when bytes begin as a MIDI file, else the reason said to a person:
// not a MIDI file: it begins with "hell" (bytes not printable as \xNN).
std::string not_midi_reason(std::span<const uint8_t> bytes);

}  // namespace tvx::midi
