// The song file format: every fact about its bytes that the converter and the
// reader both need, written once.
#pragma once
#include <cstdint>

// Targets, numbered as the converter's /p option numbers them.
enum Platform : uint16_t {
    PLATFORM_PC = 0,
    PLATFORM_SNES = 1,
    PLATFORM_SEGA = 2,
    PLATFORM_SEGA_OLD = 3,
    PLATFORM_SEGA_OLD_PAL = 4,
};
constexpr int PLATFORM_COUNT = 5;

namespace tvxformat {

// ---- header -----------------------------------------------------------------

// .MUS: 16 bytes, little-endian, no gaps. .GMS: the length field alone.
constexpr uint32_t MUS_HEADER_SIZE = 16;
constexpr uint32_t GMS_HEADER_SIZE = 2;

// Offsets of the .MUS header fields.
constexpr uint32_t AT_LENGTH = 0;         // 2: total length - 2
constexpr uint32_t AT_V2_STOP = 2;        // 1: V2_STOP
constexpr uint32_t AT_VERSION = 3;        // 1: VERSION
constexpr uint32_t AT_HEADER_LENGTH = 4;  // 1: MUS_HEADER_SIZE
constexpr uint32_t AT_MIX = 5;            // 1: PC speaker mix channels
constexpr uint32_t AT_DYNAMIC = 6;        // 1: dynamic voice allocation
constexpr uint32_t AT_RATE = 7;           // 2: interrupts per second
constexpr uint32_t AT_TEMPO = 9;          // 4: starting tempo, beats per minute
constexpr uint32_t AT_TABLE_OFFSET = 13;  // 2: start of the instrument list
constexpr uint32_t AT_TABLE_LENGTH = 15;  // 1: entries in the instrument list

constexpr uint8_t V2_STOP = 0xFC;
constexpr uint8_t VERSION = 0x38;

// Limits the header's fields put on a song.
constexpr uint32_t MAX_LENGTH_FIELD = 0xFFFF;  // so a file holds at most 65,537 bytes
constexpr uint32_t MAX_TOTAL = MAX_LENGTH_FIELD + 2;
constexpr uint32_t MAX_TABLE_OFFSET = 32767;   // the offset field is signed

// ---- event stream -------------------------------------------------------------

constexpr uint8_t END_BYTE = 0xFC;
constexpr uint8_t DELAY_ONLY = 0xB0;     // stands before a delay that precedes every event
constexpr uint8_t DELAY_FOLLOWS = 0x80;  // event-byte bit: a delay field follows the data
constexpr uint32_t MAX_DELAY = 16383;    // the two-byte delay field carries 14 bits

// Message types as the event byte carries them (bits 4-6).
constexpr int TYPE_COUNT = 7;
enum EventType : uint8_t {
    TYPE_NOTE_OFF = 0,
    TYPE_NOTE_ON = 1,
    TYPE_POLY_PRESSURE = 2,
    TYPE_CONTROL = 3,
    TYPE_PROGRAM = 4,
    TYPE_CHANNEL_PRESSURE = 5,
    TYPE_PITCH_BEND = 6,
};

// Names as the command lines spell them, by platform.
constexpr const char* platform_names[PLATFORM_COUNT] = {"pc", "snes", "sega", "sega-old", "sega-old-pal"};

// Interrupts per second when the conversion names no rate.
constexpr uint16_t default_rate[PLATFORM_COUNT] = {146, 100, 300, 60, 50};

// Data bytes written per message type, before the pitch-bend choices.
constexpr uint8_t data_bytes_table[PLATFORM_COUNT][TYPE_COUNT] = {
    {1, 2, 1, 0, 1, 0, 2},  // PC
    {1, 2, 1, 0, 1, 0, 1},  // SNES
    {1, 2, 1, 2, 1, 0, 1},  // SEGA
    {1, 2, 1, 0, 1, 0, 1},  // SEGA, old driver (NTSC)
    {1, 2, 1, 0, 1, 0, 1},  // SEGA, old driver (PAL)
};

// Both pitch-bend bytes stay on the SNES with the two-byte choice, and the
// SEGA's frequency form takes two.
constexpr uint8_t data_bytes(uint16_t platform, uint8_t type, bool two_byte_bend, bool old_bend) {
    if (type == TYPE_PITCH_BEND &&
        ((platform == PLATFORM_SNES && two_byte_bend) || (platform == PLATFORM_SEGA && old_bend)))
        return 2;
    return data_bytes_table[platform][type];
}

// On the SNES, drum notes on MIDI channel 10 (status 0x99) that list an
// instrument: note 36 lists 63, 38 lists 62, 42 lists 61, 44 lists 60.
struct DrumInstrument {
    uint8_t note;
    uint8_t instrument;
};
constexpr DrumInstrument snes_drum_instruments[] = {{36, 63}, {38, 62}, {42, 61}, {44, 60}};

// The instrument a SNES drum note lists, or -1.
constexpr int snes_drum_instrument(uint8_t note) {
    for (const DrumInstrument& d : snes_drum_instruments)
        if (d.note == note) return d.instrument;
    return -1;
}

// A delay field: one byte for 1-127, else two (low seven bits with bit 7
// set, then the high seven).
constexpr uint32_t delay_size(uint32_t delay) { return delay < 128 ? 1 : 2; }

// Writes the field for delay (at most MAX_DELAY); returns its size.
inline uint32_t encode_delay(uint32_t delay, uint8_t* out) {
    if (delay < 128) {
        out[0] = static_cast<uint8_t>(delay);
        return 1;
    }
    out[0] = static_cast<uint8_t>(0x80 | (delay & 0x7F));
    out[1] = static_cast<uint8_t>((delay >> 7) & 0x7F);
    return 2;
}

// Reads the field at p (avail bytes there); returns its size, or 0 when the
// field is cut off. The value is not checked: 0 and a two-byte form of a
// one-byte value are the reader's to judge.
inline uint32_t decode_delay(const uint8_t* p, uint32_t avail, uint32_t& delay) {
    if (avail < 1) return 0;
    if (!(p[0] & 0x80)) {
        delay = p[0];
        return 1;
    }
    if (avail < 2) return 0;
    delay = (p[0] & 0x7Fu) | (static_cast<uint32_t>(p[1] & 0x7F) << 7);
    return 2;
}

}  // namespace tvxformat
