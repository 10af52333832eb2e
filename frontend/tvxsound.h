// What a render plays, taken from a song or a MIDI file, and the render
// written out: shared by tonvex render and tvxdump --wav.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tvxaudio.h"
#include "tvxconv.h"
#include "tvxexport.h"

namespace tvx {

// Events and the length they fill, in seconds from the song's start.
struct Timeline {
    std::vector<audio::Event> events;
    double length = 0;
};

// What the driver plays of a song read back from its bytes.
Timeline song_timeline(const format::SongFile& song);

struct TimelineResult {
    Timeline timeline;
    std::string error;  // why there is none
    bool ok() const { return error.empty(); }
};

// The song convert would write with these settings, read back from its bytes.
TimelineResult converted_timeline(std::span<const uint8_t> midi, const engine::Settings& settings);

// The MIDI file as written: every channel message at its exact time (within
// one sample), up to the end of its longest track.
TimelineResult written_timeline(std::span<const uint8_t> midi);

// The SoundFont a render is to use, checked before any work: empty when it
// can be read, else the line's WHAT (for the default one, naming its package).
std::string soundfont_problem(const std::string& soundfont);

// Writes a render to path through a temporary file renamed over it, or to
// standard output for "-"; false with the system's reason.
bool write_render(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

}  // namespace tvx
