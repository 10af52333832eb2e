// The conversion engine: one Standard MIDI File image in, one song file out.
//
// The state of one conversion lives in one object (engine/tvxstate.h), made
// fresh for every call and passed along every routine, where the original
// design kept module-level state and reset it per call: two threads can
// convert at once.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "tvxformat.h"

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

// The song file header, serialised field by field by the format's codec.
using SONG_HEADER = tvxformat::SongHeader;
constexpr uint32_t SONG_HEADER_SIZE = tvxformat::MUS_HEADER_SIZE;
constexpr uint32_t GMS_HEADER_SIZE = tvxformat::GMS_HEADER_SIZE;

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

// The output block the engine counts in: twice the input holds every event
// stream; the margin holds what a song file adds beyond its events
// (header, end byte, instrument list), so a small file of dense events has
// room too.
constexpr uint32_t OUTPUT_MARGIN = 256;
constexpr uint64_t output_counted(uint32_t inLength) { return 2 * uint64_t{inLength} + OUTPUT_MARGIN; }
// The output block a caller gives the engine: as counted, but no larger than
// the largest song file and a margin. A song that grows past the largest
// file is refused for its length; in a block of this size the engine goes
// on counting its bytes in place, so the refusal and every offset told to
// an observer stay those of a block as counted.
constexpr uint32_t OUTPUT_CAP = tvxformat::MAX_TOTAL + 2 * OUTPUT_MARGIN;
constexpr uint32_t output_capacity(uint32_t inLength) {
    return output_counted(inLength) < OUTPUT_CAP ? static_cast<uint32_t>(output_counted(inLength)) : OUTPUT_CAP;
}
// The largest input whose block as counted still has a 32-bit length: what
// a front end reads at most.
constexpr uint64_t LONGEST_INPUT = (0xFFFFFFFFull - OUTPUT_MARGIN) / 2;

namespace tvx {

// How to convert: parlok's flag word and arguments as named fields.
struct Settings {
    uint16_t platform = PLATFORM_PC;  // PLATFORM_*; others are refused
    uint16_t rate = 0;                // interrupts per second; 0: the platform's default
    uint16_t tempo = 0;               // starting tempo forced, 10-256 bpm; 0: the file's (120 until it says)
    uint8_t mix = 0;                  // PC speaker mix channels, 0-31
    bool v2 = false;                  // asks for a version 2.0 file (the header comes out the same)
    bool dynamic = false;             // dynamic voice allocation
    bool two_byte_bend = false;       // SNES: both pitch-bend data bytes
    bool gms = false;                 // the .GMS form
    bool shift = false;               // melodic channels down one
    bool log_volumes = false;         // note velocities through the log table
    bool old_bend = false;            // SEGA: frequency-form pitch bend
    bool quick_start = false;         // leading silence dropped
    // Beyond the original converter; parlok() never sets them.
    bool exact_timing = false;      // delays from exact tempos and tick rates
    bool keep_end_silence = false;  // a delay before the end byte up to the song's end
};

struct ConvertResult {
    uint32_t length = 0;  // of the song file; 0 on failure
    int16_t error = 0;    // code of errtool.h when a check failed, else 0
    std::string log;      // the lines parlok prints, as text
    std::string reason;   // on failure, why, in words ("unexpected end of MIDI data in track 2")
    bool ok() const { return length != 0; }
};

// What happened to one MIDI event.
enum class Outcome : uint8_t {
    Written,   // an event of the song
    Repeat,    // an exact repeat of the song's last event, dropped
    Skipped,   // meta, system exclusive or a system message (F1-FE), passed over
    Tempo,     // a tempo meta event that the timing now follows
    TrackEnd,  // the end-of-track meta event that closes the track
};

struct MidiEvent {
    int track = 0;                       // from 1
    uint64_t tick = 0;                   // absolute, in the track
    uint32_t offset = 0;                 // of bytes[0] in the MIDI image
    std::span<const uint8_t> bytes;      // as in the file; no status byte under running status
    uint8_t status = 0;                  // the status in effect
    uint8_t meta_type = 0;               // meta events: their type
    std::span<const uint8_t> meta_data;  // meta events: their data, after type and length (within bytes)
    Outcome outcome = Outcome::Written;
    uint64_t time = 0;  // interrupts from the song's start at which it plays
    // Written: the event in the song (its event byte may still gain the
    // delay-follows bit when a delay is placed behind it).
    uint32_t song_offset = 0;
    std::span<const uint8_t> song_bytes;
    // Tempo: the event's value and the whole beats per minute used.
    uint32_t microseconds = 0;
    uint32_t bpm = 0;
};

// Told what the engine does, in the order it does it. Every default does
// nothing; a conversion without an observer pays nothing for it.
struct Observer {
    virtual ~Observer() = default;
    // The MIDI header as read.
    virtual void header(int16_t /*format*/, int16_t /*tracks*/, int16_t /*division*/) {}
    // A chunk after the header: a track taken, or a chunk of another type passed over.
    virtual void chunk(uint32_t /*offset*/, const char (&/*type*/)[4], uint32_t /*length*/, bool /*track*/) {}
    virtual void event(const MidiEvent&) {}
    // A delay field at song_offset holding value interrupts; lead: behind the
    // delay-only byte before every event; merged: it replaces the field
    // that ended the stream, now holding the sum.
    virtual void delay(uint32_t /*song_offset*/, uint32_t /*value*/, bool /*lead*/, bool /*merged*/) {}
    // The end byte at song_offset, at interrupt time.
    virtual void end(uint32_t /*song_offset*/, uint64_t /*time*/) {}
    // The instrument list of a .MUS song, as written after the end byte
    // (also for a song then refused as too long for its header).
    virtual void instruments(std::span<const uint8_t> /*list*/) {}
};

// What a conversion counts of its song beyond the bytes the block keeps,
// for a song refused after its end byte (too long for its header, say):
// where the end byte stands, the instrument list, and the bytes of the
// events each unlike the event before it in the song (the delay-follows
// bit aside). The song's stream is read back where it is final, so the
// count costs nothing per event; the bytes of events are counted only up
// to the first that passes the largest song file (MAX_TOTAL), beyond which
// no form holds them.
struct SongCount {
    bool ended = false;         // the end byte was written
    uint32_t end_offset = 0;    // of the end byte
    uint32_t list_length = 0;   // .MUS: entries in the instrument list
    uint64_t unlike_bytes = 0;  // only of a song refused after its end byte
};

// Converts the MIDI image midi into a song file in out. Reads and writes
// nothing outside the two spans. count, when given, is made afresh.
ConvertResult convert(std::span<const uint8_t> midi, std::span<uint8_t> out, const Settings& settings,
                      Observer* observer = nullptr, SongCount* count = nullptr);

// The settings parlok() takes from its arguments and the pitch-bend switches.
Settings settings_from_flags(int16_t intRate, int16_t inTempo, ushort flagWord, bool two_byte_bend, bool old_bend);

}  // namespace tvx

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
