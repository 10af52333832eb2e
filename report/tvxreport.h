// The report of what a conversion does to one song, as data: its size
// against the file's limits and the ways to fit, what the target drops or
// changes and where, how far its timing drifts, its loop and the notes to
// draw; and the overview of many songs. Building it is tvxbuild.h's,
// showing it tvxrender.h's.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvxbars.h"
#include "tvxconv.h"
#include "tvxcut.h"
#include "tvxfit.h"

namespace tvx::report {

// A place in the MIDI file: its track, tick and musical position.
struct Place {
    int track = 0;           // from 1
    std::string track_name;  // printable; empty when the track has none
    uint64_t tick = 0;
    double seconds = 0;  // exact time in the MIDI file
    // bar:beat:tick from the time signatures (4/4 until one says otherwise);
    // bar 0 for a file timed in SMPTE frames, which has no beats.
    uint32_t bar = 0, beat = 0, beat_tick = 0;
    std::string what;  // the event, as a short text
    int channel = -1;  // MIDI channel from 0; -1 for none
    int key = -1;      // note, when there is one
};

// "12:3:40", or "4.250s" without beats.
std::string position_text(const Place& place);

struct Count {
    std::string what;
    uint64_t count = 0;
};

// One kind of change the target makes.
struct Finding {
    std::string id;      // stable name, e.g. "control_change_data"
    bool heard = false;  // a change a listener hears, listed before those not heard
    std::string what;    // one line for people
    uint64_t count = 0;
    std::vector<Count> parts;       // by sub-kind, largest first
    std::optional<double> largest;  // the largest change, in unit
    std::string unit;
    std::vector<Place> first;  // the first few places
    std::vector<Place> marks;  // places for the piano roll (capped)
};

// A bend range the file sets on a channel (registered parameter 0), which
// the cents of its bends count at; ±2 semitones until it sets one.
struct BendRange {
    int channel = 0;  // MIDI channel from 0
    int cents = 200;
    Place at;  // the data entry that sets it
};

using song::Alternative;
using song::Limit;

struct Bytes {
    std::string what;  // kind name, or "ch N"
    int channel = -1;  // by channel only
    uint64_t bytes = 0;
};

struct TempoUse {
    Place place;
    uint32_t microseconds = 0;  // per quarter note; 0 for the starting tempo
    double exact_bpm = 0;
    uint32_t bpm = 0;  // whole beats per minute the timing uses
    double exact_ticks_per_second = 0;
    uint64_t ticks_per_second = 0;  // whole ticks per second from the bpm used
    double slow_percent = 0;        // how much slower the song plays there
};

struct Timing {
    uint64_t notes = 0;     // note ons and offs compared
    double largest_ms = 0;  // largest |song - exact|
    std::optional<Place> largest_at;
    double largest_signed_ms = 0;
    double mean_ms = 0;       // mean |song - exact|
    double end_drift_ms = 0;  // song - exact at the last note; > 0: late
};

// A note as drawn: times in seconds.
struct RollNote {
    double start = 0, end = 0;
    uint8_t channel = 0, key = 0, velocity = 0;
};

// How many notes the song as converted sounds at once (the driver's
// voices), and where that many first sound: in all, or on one channel.
struct Voices {
    int channel = -1;  // MIDI channel from 0; -1 for all of them
    uint32_t peak = 0;
    std::optional<Place> at;  // the note that starts then; none without notes
};

// The song converted is a part of a larger one, cut by the options given.
struct PartOf {
    cut::Bars bars;       // the whole song's, which places count in
    uint64_t start = 0;   // the part's start, in the whole song's ticks
    std::string options;  // "--from 12 --until 40"
};

// Every list of the report keeps at most this many items, and its whole
// count beside it: a file of a million tempos makes no million lines.
// Unless the report is built with all (--all): then the JSON and the page
// list everything.
constexpr size_t LIST_CAP = 1000;

// Every tempo of a report built with all, read from the song as it is
// written: a million kept as TempoUse would take 200 MB.
struct TempoSource;

// What the manual promises of the forms, for a MIDI file of N bytes: the
// page at most 1 MB + 128 N, the JSON at most 4 MB + 8 N. The worst
// measured: a page of 1 MB + 78 N, from a 131 KB song of many notes, each
// drawn twice in the roll; 1.5 MB of JSON from a 23 KB song with every
// list full at LIST_CAP, each tempo's place naming a track of 200
// characters of two bytes.
constexpr size_t PAGE_BOUND_CONSTANT = size_t{1} << 20, PAGE_BOUND_PER_BYTE = 128;
constexpr size_t JSON_BOUND_CONSTANT = size_t{4} << 20, JSON_BOUND_PER_BYTE = 8;

// The loop the song's marks make, and the intro and loop songs cut at them
// (convert --loops).
struct LoopPart {
    std::string name;    // "intro" or "loop"
    Place from, until;   // where it is cut, in the song
    double seconds = 0;  // exact length
    double exact_interrupts = 0;
    uint64_t interrupts = 0;       // as converted, to the end byte
    uint32_t bars = 0, beats = 0;  // its length in whole bars and beats (no bars: 0)
    uint32_t size = 0;             // of its song file; 0 when refused
    std::string error;             // the engine's reason when it refused the part
    double drift_ms = 0;           // song less exact, per pass: what a loop gains each time round
};

// A note cut or restarted at one of the cuts.
struct LoopNote {
    std::string cut;     // "loop start" or "loop end"
    std::string action;  // "ended in the intro", "restarted in the loop", "ended in the loop"
    Place note;          // where the note starts, with its channel and key
};

struct LoopReport {
    std::string convention;    // the conventions of the marks found
    std::vector<Place> marks;  // what: the mark as it stands; at most LIST_CAP
    size_t mark_count = 0;     // of all marks found
    std::string error;         // marks that contradict each other, with both times
    bool end_marked = false;   // else the loop runs to the song's end
    std::optional<LoopPart> intro, loop;
    std::vector<LoopNote> notes;  // at most LIST_CAP
    size_t note_count = 0;        // of all notes cut or restarted
};

struct Report {
    std::string file;
    bool all = false;  // every list whole (--all), none cut at LIST_CAP
    std::optional<PartOf> part;
    std::optional<LoopReport> loop;  // when the song has loop marks
    // convert --loops was asked for: a song without marks says it is
    // converted whole. Set by the front end; no other line changes.
    bool loops_asked = false;
    engine::Settings settings;
    uint16_t rate = 0;  // interrupts per second used
    int16_t format = 0, division = 0;
    uint16_t tracks = 0;
    std::vector<std::string> track_names;  // by track from 1; printable
    // By channel from 0: the name of the first track that plays notes on it.
    std::vector<std::string> channel_names;

    // The engine's answer. too_long: refused only because the song does not
    // fit the header; the report then counts what it would have been.
    bool converted = false;
    bool too_long = false;
    std::string error;  // the engine's last line when it refused the file
    std::string log;    // the engine's lines

    // Fit.
    uint32_t size = 0;  // the song's length: the engine's when it made the song
    uint32_t engine_length = 0;
    uint32_t counted_size = 0;  // counted from the observer; equals size when the engine made the song
    uint32_t stream_end = 0;    // offset just past the end byte
    uint32_t instruments = 0;
    std::vector<Limit> limits;
    int binding = -1;  // index into limits
    bool fits = false;
    std::vector<Bytes> by_kind, by_channel;  // largest first

    // Ways to fit, when it does not: only those that fit or shrink the song,
    // the smallest change first.
    std::vector<Alternative> ways;
    uint64_t excess = 0;                    // bytes over the binding limit
    std::vector<std::string> enough_alone;  // kinds or channels whose bytes alone would do
    std::string together;                   // else the fewest channels that would do together
    std::optional<Place> fits_until;        // the last event of the part of the song that fits
    std::string fits_options;               // the options that convert a part that fits, tried

    std::vector<Finding> findings;       // in the order of one table, those a listener hears first
    std::vector<BendRange> bend_ranges;  // each change, in order; the first LIST_CAP, even with all
    size_t bend_range_count = 0;

    Timing timing;
    std::optional<Timing> exact_timing;  // timed exactly, when the settings truncate
    uint32_t exact_timing_size = 0;
    std::vector<TempoUse> tempos;                    // the first LIST_CAP
    size_t tempo_count = 0;                          // all of them
    std::shared_ptr<const TempoSource> every_tempo;  // all: each of them, in order

    // The piano roll: the MIDI file's notes at their exact times and the
    // song's notes at their played times, grid lines at bars and beats.
    std::vector<RollNote> original, converted_notes;
    struct Line {
        double seconds;
        bool bar;
        uint32_t number;
    };
    std::vector<Line> grid;
    double length_seconds = 0;
    double roll_seconds = 0;  // the part drawn: all of it unless a very long song was cut
    bool roll_cut = false;
    // Notes at once: in all first, then each channel with notes, in order.
    std::vector<Voices> voices;
};

// The tempos the forms list, in order: tempos, or every one when the
// report was built with all.
void each_tempo(const Report& report, const std::function<void(const TempoUse&)>& use);

// One row of the soundtrack overview.
struct OverviewRow {
    std::string file;
    bool counted = false;  // converted, or too long but counted; else refused
    std::string error;     // refused: why
    bool fits = false;
    uint32_t size = 0;
    int64_t margin = 0;  // at the binding limit
    std::optional<song::LimitKind> binding;
    std::string platform;  // converted for
    double drift_ms = 0;   // at the last note
    uint64_t audible = 0;  // changes a listener hears
};

// Many songs: their rows, the sum of their bytes and the budget held
// against it.
struct Overview {
    std::vector<OverviewRow> rows;
    // "pc at 146 interrupts per second, .MUS form": what the counted songs
    // were converted for, each once (one, in a run of tonvex report).
    std::vector<std::string> converted_for;
    uint64_t total = 0;
    std::optional<uint64_t> budget;
    bool all_fit = true;
    bool within_budget = true;
};

}  // namespace tvx::report
