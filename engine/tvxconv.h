// The conversion engine: one Standard MIDI File image in, one song file out.
#pragma once
#include <cstdint>

using uchar = uint8_t;
using ushort = uint16_t;

// Chunk header as it stands in a MIDI file (big-endian there, host order here).
struct CHUNK_HEADER {
    char type[4];
    int32_t length;
};

// The MIDI header chunk, 14 bytes in the file.
struct MASTER_HEADER {
    CHUNK_HEADER header;
    int16_t format;
    int16_t num_tracks;
    int16_t ticks_per_beat;
};

// The song file header: 16 bytes, little-endian, no gaps in the file.
// It is serialised field by field, so the host layout does not matter.
struct SONG_HEADER {
    ushort length;           // total length - 2
    uchar v2_stop;           // 0xFC
    uchar version;           // 0x38
    uchar header_length;     // 16
    uchar pc_mix_channels;   // flag bits 0-4
    uchar dynamic_allocation;
    ushort src_interrupt_rate;
    uint32_t src_tempo;
    int16_t table_offset;    // start of the instrument list
    uchar table_length;      // entries in the instrument list
};
constexpr uint32_t SONG_HEADER_SIZE = 16;
constexpr uint32_t GMS_HEADER_SIZE = 2;

// One track's read cursor.
struct MTRACK {
    const uchar* ptr;
    uint32_t delta;
    int8_t active;
    uchar lastCommand;
};
constexpr int MAX_TRACKS = 64;

union long_byte {
    uint32_t lng;
    uchar bytes[4];
};

// Flag word bits.
constexpr ushort FLAG_MIX_MASK = 0x1F;
constexpr ushort FLAG_VERSION2 = 0x20;
constexpr ushort FLAG_DYNAMIC = 0x40;
constexpr ushort FLAG_SHIFT = 0x80;
constexpr ushort FLAG_LOG_VOLUMES = 0x100;
constexpr ushort FLAG_QUICKSTART = 0x200;
constexpr ushort FLAG_GMS = 0x400;
constexpr int FLAG_PLATFORM_SHIFT = 11;
constexpr ushort FLAG_PLATFORM_MASK = 7 << FLAG_PLATFORM_SHIFT;

enum Platform : ushort {
    PLATFORM_PC = 0,
    PLATFORM_SNES = 1,
    PLATFORM_SEGA = 2,
    PLATFORM_SEGA_OLD = 3,
    PLATFORM_SEGA_OLD_PAL = 4,
};
constexpr int PLATFORM_COUNT = 5;

// Pitch-bend form switches, set by the caller before parlok.
extern uchar pb_2_bytes;   // SNES: pass both pitch-bend data bytes
extern uchar pb_old_sega;  // SEGA: old frequency-form pitch bend

// The output block a caller gives parlok: twice the input holds every event
// stream; the margin holds what a song file adds beyond its events (header,
// end byte, instrument list), so a small file of dense events has room too.
constexpr uint32_t OUTPUT_MARGIN = 256;
constexpr uint32_t output_capacity(uint32_t inLength) { return 2 * inLength + OUTPUT_MARGIN; }

// Converts the MIDI image inBuffer[0..inLength) into a song file at
// outBuffer[0..outCapacity). Returns the song file's length, 0 on failure
// (global_error then tells why). Progress and diagnostics go to stdout.
// Every call starts from fresh engine state.
uint32_t parlok(const uchar* inBuffer, uchar* outBuffer, int16_t intRate, int16_t inTempo,
             ushort flagWord, uint32_t inLength, uint32_t outCapacity);
