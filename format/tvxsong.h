// Song file reader: strict decoding of the .MUS and .GMS forms into a list
// of items, for the dump tool's listing and exports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tvxformat.h"  // platform numbers, header layout, the stream's bytes

namespace tvx::format {

// What the header does not record: how the song was converted.
struct SongSettings {
    uint8_t platform = PLATFORM_PC;
    bool gms = false;            // the 2-byte-header form
    bool two_byte_bend = false;  // SNES: both pitch-bend bytes kept
    bool old_bend = false;       // SEGA: frequency-form pitch bend
    uint16_t rate = 0;           // .GMS only: interrupt rate, 0 = platform default
};

enum class ItemKind : uint8_t {
    Event,      // event byte and its data bytes
    DelayOnly,  // the byte 0xB0 before the first event
    Delay,      // a delay field
    End,        // the end byte 0xFC
};

struct SongItem {
    uint32_t offset = 0;  // in the file
    uint8_t size = 0;     // bytes of this item
    ItemKind kind = ItemKind::Event;
    uint32_t time = 0;  // interrupts from the start of the song
    uint8_t type = 0;   // message type 0-6 (events)
    uint8_t low = 0;    // low nibble of the event byte
    uint8_t ndata = 0;
    uint8_t data[2] = {0, 0};
    uint16_t delay = 0;  // delay fields
};

struct SongFile {
    bool gms = false;
    uint8_t platform = PLATFORM_PC;
    BendForm bend = BendForm::AsRead;
    uint32_t size = 0;         // bytes in the file
    bool header_read = false;  // the header passed its checks
    SongHeader header;         // .GMS: only length; the rest stay 0
    uint16_t rate = 0;         // interrupts per second used for seconds and exports
    std::vector<SongItem> items;
    std::vector<uint8_t> instruments;
    uint32_t end_time = 0;  // interrupt of the end byte
};

struct SongFault {
    uint32_t offset = 0;
    std::string what;
};

// Data bytes of an event of this type on this platform and bend form.
int song_data_count(uint8_t platform, BendForm bend, uint8_t type);

// Reads and checks the whole file. On a fault returns false with the first
// fault; song.items then holds the items read before it.
bool read_song(const uint8_t* data, size_t size, const SongSettings& settings, SongFile& song, SongFault& fault);

// Semitones above note 0 of a frequency-form bend (frequency, octave bits),
// taking the octave that lies nearest to the given note.
double frequency_to_semitones(uint16_t freq, uint8_t octave, int near_note);

}  // namespace tvx::format
