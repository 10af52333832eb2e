// What a render plays: the channel messages of a MIDI file as written, or
// of the song a conversion writes as the driver plays it, each at its time
// in seconds. The programs' renders and the page's player both play these.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tvxconv.h"
#include "tvxsong.h"

namespace tvx::timeline {

// How a timeline is played, by the programs' renders and the page's player
// alike: frames per second (two channels); the frames rendered at a time,
// each event played at the edge nearest to it; and after the song's end,
// where every note is let go, how long they are kept to fade.
constexpr uint32_t SAMPLE_RATE = 44100;
constexpr int BLOCK = 64;
constexpr double RELEASE_SECONDS = 2.0;

// One channel message at its time from the start of the song.
struct Event {
    double seconds = 0;
    uint8_t bytes[3] = {0, 0, 0};  // status and data bytes
    uint8_t size = 0;
};

// Events and the length they fill, in seconds from the song's start.
struct Timeline {
    std::vector<Event> events;
    double length = 0;
};

// What the driver plays of a song read back from its bytes.
Timeline song_timeline(const format::SongFile& song);

// A song file read back as tvxdump reads it, with the settings it was
// converted with.
struct ReadBack {
    format::SongFile song;
    std::string error;  // why there is none
    bool ok() const { return error.empty(); }
};
ReadBack read_back(std::span<const uint8_t> bytes, const engine::Settings& settings);

// The song convert would write with these settings, read back.
ReadBack converted_song(std::span<const uint8_t> midi, const engine::Settings& settings);

struct TimelineResult {
    Timeline timeline;
    std::string error;  // why there is none
    bool ok() const { return error.empty(); }
};

// What the driver plays of the song convert would write with these settings.
TimelineResult converted_timeline(std::span<const uint8_t> midi, const engine::Settings& settings);

// The MIDI file as written: every channel message at its exact time (within
// one sample), up to the end of its longest track.
TimelineResult written_timeline(std::span<const uint8_t> midi);

}  // namespace tvx::timeline
