// What the report computes from one conversion, between the observer's
// collection and the renderers: the song's places and times, its sizes
// against the limits, the findings, the timing and the notes to draw.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tvxclockview.h"
#include "tvxcollect.h"
#include "tvxformat.h"
#include "tvxreport.h"

namespace tvx::report {

inline constexpr const auto& kind_names = format::type_names;

// The converted song as the report reads it: its events, the MIDI file's
// clock, and where quick start makes the song's time begin.
class Song {
public:
    // settings, rate and track names are the report's, filled in before.
    Song(const Collector& c, const Report& r);

    const Collector& c;
    const engine::Settings& settings;
    uint16_t rate;
    const Clock& clock() const { return clock_; }
    const std::vector<std::string>& track_names() const { return track_names_; }
    uint64_t origin_tick() const { return origin_tick_; }

    // The event's track, place and channel, with what it is.
    Place place(const Event& e, std::string what) const;
    // When the song plays an interrupt count, in the MIDI file's seconds.
    double song_seconds(uint64_t time) const;

private:
    const std::vector<std::string>& track_names_;
    Clock clock_;
    uint64_t origin_tick_ = 0;  // quick start: time restarts at the first sound
    uint64_t origin_time_ = 0;
};

// The song a report built with all keeps, for its tempos: the collection
// it reads, and the report's facts the song refers to (copies, as the
// report may move).
struct TempoSource {
    TempoSource(std::shared_ptr<const Collector> collected, const Report& r);
    std::shared_ptr<const Collector> collector;
    Report facts;  // settings, rate, part and track names only
    Song song;
};

// The track names by track from 1, printable; empty where a track has none.
std::vector<std::string> track_names(const Collector& c);
// By channel from 0 (16 of them): the name of the first track that plays a
// note on it; empty when none does or that track has no name.
std::vector<std::string> channel_names(const Collector& c, const std::vector<std::string>& track_names);

// The song's limits, from what the collector counted.
std::vector<Limit> limits_of(const Collector& c, const engine::Settings& s);

// Fit: sizes, limits and bytes by kind and channel; when it does not fit,
// what would be enough and up to where it fits.
void count_sizes(const Song& song, Report& r);

// What the target drops or changes, by kind, in the report's order: the
// tracks lost (lost, when the scan of chunks ended early) and the changes a
// listener hears first. The bend ranges the file sets go to r.
std::vector<Finding> find_changes(const Song& song, const engine::LostTracks* lost, Report& r);

// Every tempo the song uses, in order (the starting one first), to use;
// returns how many.
size_t tempo_uses(const Song& song, const std::function<void(const TempoUse&)>& use);

// The timing of the song's notes and its tempos; exact_timing converts
// again timed exactly to sum its timing.
void time_notes(const Song& song, Report& r);
void time_exactly(const Song& song, std::span<const uint8_t> midi, Report& r);

// The notes and grid lines of the piano roll.
void draw_notes(const Song& song, Report& r);

// The song's loop marks and the intro and loop songs cut at them; none
// when the song has no loop marks.
// At most cap marks are kept.
std::optional<LoopReport> loop_report(const cut::Source& source, const Song& song, size_t cap);

}  // namespace tvx::report
