// The conversion engine: one Standard MIDI File image in, one song file out.
//
// The state of one conversion lives in one object (engine/tvxstate.h), made
// fresh for every call and passed along every routine, where the original
// design kept module-level state and reset it per call: two threads can
// convert at once. The original entry, parlok(), and the types of its
// interface are the engine's own (tvxconv_private.h).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tvxformat.h"

namespace tvx::engine {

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
constexpr uint32_t OUTPUT_CAP = format::MAX_TOTAL + 2 * OUTPUT_MARGIN;
constexpr uint32_t output_capacity(uint32_t inLength) {
    return output_counted(inLength) < OUTPUT_CAP ? static_cast<uint32_t>(output_counted(inLength)) : OUTPUT_CAP;
}
// The carriers of a long rest (Settings::carry_long_rests) may take more
// than twice the input: with them a conversion gets the largest block.
constexpr uint32_t output_capacity(uint32_t inLength, bool carry_long_rests) {
    return carry_long_rests ? OUTPUT_CAP : output_capacity(inLength);
}
// The largest input whose block as counted still has a 32-bit length: what
// a front end reads at most.
constexpr uint64_t LONGEST_INPUT = (0xFFFFFFFFull - OUTPUT_MARGIN) / 2;

// The longest rest carried: one carrier of at least three bytes per full
// delay would pass the largest song file beyond it.
constexpr uint64_t MAX_CARRIED = uint64_t{format::MAX_TOTAL / 3} * format::MAX_DELAY;

// How to convert: parlok's flag word and arguments as named fields.
struct Settings {
    uint16_t platform = format::PLATFORM_PC;  // PLATFORM_*; others are refused
    uint16_t rate = 0;                        // interrupts per second; 0: the platform's default
    uint16_t tempo = 0;                       // starting tempo forced, 10-256 bpm; 0: the file's (120 until it says)
    uint8_t mix = 0;                          // PC speaker mix channels, 0-31
    bool v2 = false;                          // asks for a version 2.0 file (the header comes out the same)
    bool dynamic = false;                     // dynamic voice allocation
    bool two_byte_bend = false;               // SNES: both pitch-bend data bytes
    bool gms = false;                         // the .GMS form
    bool shift = false;                       // melodic channels down one
    bool log_volumes = false;                 // note velocities through the log table
    bool old_bend = false;                    // SEGA: frequency-form pitch bend
    bool quick_start = false;                 // leading silence dropped
    // Beyond the original converter; parlok() never sets them.
    bool exact_timing = false;      // delays from exact tempos and tick rates
    bool keep_end_silence = false;  // a delay before the end byte up to the song's end
    bool carry_long_rests = false;  // a rest longer than one delay carried by events played as nothing
};

// Tracks the header announces that the scan of chunks never reached: it
// ends at a chunk whose ID is not printable, past a chunk whose length
// runs beyond the file, or where the file ends. The song is made of the
// tracks found, as the original converter makes it.
struct LostTracks {
    uint16_t announced = 0, found = 0;
    uint32_t offset = 0;  // of the chunk named, or of the file's end
    std::string chunk;    // that chunk's ID, escaped ("MTr\x00"); empty where none was read
    std::string why;      // what ends the scan there, in words
    uint16_t lost() const { return static_cast<uint16_t>(announced - found); }
    // "chunk "MTr\x00" at byte 34, ID not printable"
    std::string where() const;
    // "the scan for tracks ended at " where ": 1 track of the 3 the header
    // announces converted, 2 lost"
    std::string text() const;
};

struct ConvertResult {
    uint32_t length = 0;             // of the song file; 0 on failure
    int16_t error = 0;               // code of errtool.h when a check failed, else 0
    std::string log;                 // the lines parlok prints, as text
    std::string reason;              // on failure, why, in words ("unexpected end of MIDI data in track 2")
    std::optional<LostTracks> lost;  // the scan ended before the tracks announced
    // On failure for a rest longer than a song file can carry: where it
    // ends (the tick of the event after it, or the song's end) and its track
    // from 1, and its length in interrupts.
    bool rest_refused = false;
    uint64_t rest_tick = 0;
    int rest_track = 0;
    uint64_t rest_interrupts = 0;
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
    virtual void header(int16_t /*format*/, uint16_t /*tracks*/, int16_t /*division*/) {}
    // A chunk after the header: a track taken, or a chunk of another type passed over.
    virtual void chunk(uint32_t /*offset*/, const char (&/*type*/)[4], uint32_t /*length*/, bool /*track*/) {}
    virtual void event(const MidiEvent&) {}
    // A delay field at song_offset holding value interrupts; lead: behind the
    // delay-only byte before every event; merged: it replaces the field
    // that ended the stream, now holding the sum.
    virtual void delay(uint32_t /*song_offset*/, uint32_t /*value*/, bool /*lead*/, bool /*merged*/) {}
    // An event written only to carry a rest longer than one delay, at
    // song_offset with its bytes, after interrupts before the next event
    // (or the end byte); it plays as nothing.
    virtual void carrier(uint32_t /*song_offset*/, std::span<const uint8_t> /*song_bytes*/, uint32_t /*after*/) {}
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

}  // namespace tvx::engine
