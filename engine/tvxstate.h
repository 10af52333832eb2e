// The state of one conversion: its parts (messages, clock, translation,
// song writer) and the merger's track cursors. A Conversion is made for one
// call of tvx::engine::convert() and dropped after it; nothing outlives it.
#pragma once
#include <cstdint>
#include <span>

#include "tvxclock.h"
#include "tvxconv_private.h"
#include "tvxdiag.h"
#include "tvxreader.h"
#include "tvxsongwriter.h"
#include "tvxtranslate.h"

namespace tvx::engine {

// Where the merge loop stands between cycles. The loop works on a copy in
// its locals (tvxmerge.h) and puts it back whole.
struct MergeState {
    uint32_t delta_time = 0;  // of get_delta and process_delta
    uint64_t now = 0;         // tick of the current cycle
    uint64_t active = 0;      // bit i: track i has not ended
    uint64_t again = 0;       // tracks the next cycle looks at alone; 0: all
    uint64_t rest_least = 0;  // least tick of the other tracks, while again is not empty
    int16_t tracksDone = 0;
};

struct Conversion {
    Conversion() { timing.clock.steps = &clock_steps; }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    Settings settings;
    Observer* obs = nullptr;
    ushort quickstart = 0;
    ushort oldGMS = 0;

    Translator tr;
    SongWriter out;
    Timing timing;
    SegmentClock::Table clock_steps;

    // ---- track cursors -----------------------------------------------------
    std::span<const uchar> image;
    MASTER_HEADER mHeader{};
    MTRACK mTrax[MAX_TRACKS];
    // A track's delta counted from the song's start: a track is due when its
    // tick is the cycle's, and no cycle has to count every delta down.
    uint64_t due[MAX_TRACKS] = {};  // tick of each track's next event
    MergeState merge;

    Diagnostics diag;
    std::optional<LostTracks> lost;  // the scan ended before the tracks announced

    ushort Validate_Args();
    int keep_end_silence();
    uint32_t smallest_Delta() const;
    int scan_tracks();
    int16_t tonvex();
    uint32_t run(std::span<const uchar> midi);

    // Observer reports; each is one branch when there is no observer.
    void tell(int i, const uchar* start, Outcome outcome, uint8_t meta_type = 0, uint32_t us = 0, uint32_t bpm = 0,
              std::span<const uchar> meta_data = {});
};

}  // namespace tvx::engine
