// The engine's own part of tvxconv.h: the original converter's types, its
// flag word and its entry, parlok(), with the two pitch-bend switches it
// reads. The engine's parts include it; of the rest, only what calls
// parlok() or speaks its flag word (the command line, tests, fuzzers and
// benchmarks) does. Other libraries use tvxconv.h alone.
#pragma once
#include <cstdint>

#include "tvxconv.h"
#include "tvxformat.h"

namespace tvx::engine {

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
    uint16_t num_tracks;  // unsigned: 32768 and more are refused, not read as none
    int16_t ticks_per_beat;
};

// The song file header, serialised field by field by the format's codec.
using SONG_HEADER = format::SongHeader;
constexpr uint32_t SONG_HEADER_SIZE = format::MUS_HEADER_SIZE;
constexpr uint32_t GMS_HEADER_SIZE = format::GMS_HEADER_SIZE;

constexpr int MAX_TRACKS = 64;

// Flag word bits of parlok().
constexpr ushort FLAG_MIX_MASK = 0x1F;
constexpr ushort FLAG_VERSION2 = 0x20;
constexpr ushort FLAG_DYNAMIC = 0x40;
constexpr ushort FLAG_SHIFT = 0x80;
constexpr ushort FLAG_LOG_VOLUMES = 0x100;
constexpr ushort FLAG_QUICKSTART = 0x200;
constexpr ushort FLAG_GMS = 0x400;
constexpr int FLAG_PLATFORM_SHIFT = 11;
constexpr ushort FLAG_PLATFORM_MASK = 7 << FLAG_PLATFORM_SHIFT;

// The settings parlok() takes from its arguments and the pitch-bend switches.
Settings settings_from_flags(int16_t intRate, int16_t inTempo, ushort flagWord, bool two_byte_bend, bool old_bend);

// Pitch-bend form switches, set by the caller before parlok; one per thread.
// constinit tells every user that they need no per-thread initialiser, so
// they are reached directly rather than through an initialising wrapper
// (which GCC 12's null check at -O2 misreads as a null address).
extern thread_local constinit uchar pb_2_bytes;   // SNES: pass both pitch-bend data bytes
extern thread_local constinit uchar pb_old_sega;  // SEGA: old frequency-form pitch bend

// The original entry: converts inBuffer[0..inLength) into a song file at
// outBuffer[0..outCapacity). Returns the song file's length, 0 on failure
// (global_error then tells why). Progress and diagnostics go to stdout.
uint32_t parlok(const uchar* inBuffer, uchar* outBuffer, int16_t intRate, int16_t inTempo, ushort flagWord,
                uint32_t inLength, uint32_t outCapacity);

}  // namespace tvx::engine
