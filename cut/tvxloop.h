// A song's loop as its composer marked it, and the two songs a game plays
// for it: the intro once, from the start to the loop start, then the loop
// forever, from the loop start to the loop end. Each is a cut of the song
// (tvxcut.h) converted by the engine; the loop restarts the notes held into
// its start, so that every pass sounds the same, and lasts exactly its
// marked length, rounded once to whole interrupts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvxcut.h"

namespace tvx::cut {

// One mark found.
struct LoopMark {
    uint64_t tick = 0;
    uint16_t track = 0;  // from 0
    bool start = true;   // a loop start, else a loop end
    std::string what;    // as it stands: marker "loopStart", cue point "]", controller 111 on channel 1
    double seconds = 0;  // exact time in the song
};

// The marks of a song and the loop they make.
struct Loop {
    std::vector<LoopMark> marks;  // every mark found, in time order
    std::string convention;       // the conventions found: "loopStart/loopEnd markers", "controller 111", ...
    // Marks that contradict each other (two starts, an end before its start,
    // an end without a start): why, with the times of both.
    std::string reason;
    uint64_t start = 0, end = 0;  // in the song's ticks; end: the song's end when no end is marked
    bool end_marked = false;

    bool found() const { return !marks.empty(); }
    bool ok() const { return found() && reason.empty(); }
    bool has_intro() const { return start > 0; }
};

// The marks in the conventions people use: marker and cue-point texts
// loopStart/loopEnd (any case, also loop_start/loop_end) and [ and ]; and
// controller 111 as a loop start with the loop running to the song's end.
// forced_bpm as in the settings (the marks' seconds follow it).
Loop find_loop(const Source& source, uint16_t forced_bpm = 0);

// "loop: no loop marks (...)": what to mark, for a song without a loop.
extern const char* const LOOP_MARKS_HELP;

// One of the two songs.
struct LoopSong {
    const char* name = "loop";  // "intro" or "loop"
    Cut cut;
    Part part;
    std::vector<uint8_t> song;  // the song file; empty when the engine refused it
    engine::ConvertResult result;
    uint64_t interrupts = 0;      // the song's length as converted, to its end byte
    double exact_interrupts = 0;  // its exact length at the rate used
    double seconds = 0;           // its exact length
};

struct LoopSongs {
    std::optional<LoopSong> intro;  // none when the loop starts the song
    LoopSong loop;
    std::string reason;  // empty when both converted
    bool ok() const { return reason.empty(); }
};

// Cuts and converts the intro and the loop of an ok() loop with settings.
LoopSongs convert_loop(const Source& source, const Loop& loop, const engine::Settings& settings);

}  // namespace tvx::cut
