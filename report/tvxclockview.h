// Exact time and musical position of a tick: the time from the engine's
// tempo map (tvx::engine::TempoMap) of the tempos the observer saw, the position
// from the time signatures (cut::Bars). The report asks only these few
// questions of it.
#pragma once
#include <cstdint>
#include <vector>

#include "tvxbars.h"
#include "tvxclock.h"
#include "tvxcollect.h"
#include "tvxreport.h"

namespace tvx::report {

class Clock {
public:
    // part: the song converted is a part of a song, whose bars its places
    // and grid count in.
    Clock(const Collector& c, const engine::Settings& settings, const PartOf* part = nullptr);

    bool smpte() const { return map_.smpte(); }
    uint32_t tpq() const { return map_.tpq(); }

    double seconds(uint64_t tick) const { return map_.seconds(tick); }
    // Fills in the place's seconds and, with beats, its bar:beat:tick.
    void place(Place& p) const;
    // Bar and beat lines up to tick end.
    std::vector<Report::Line> grid(uint64_t end, size_t max_lines) const;

private:
    // Beats from the part's start up to tick last, in the song's ticks.
    uint64_t beats_up_to(uint64_t last) const;
    // The lines of signature i's bars (and beats) up to tick last.
    void lines_of(size_t i, uint64_t last, bool beats, size_t max_lines, std::vector<Report::Line>& lines) const;

    engine::TempoMap map_;
    cut::Bars bars_;
    uint64_t offset_ = 0;  // the part's start in the song's ticks
};

}  // namespace tvx::report
