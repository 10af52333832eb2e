// Exact time and musical position of a tick, from the MIDI file's tempo map
// and time signatures as the observer saw them. The report asks only these
// few questions of it, so that another clock can answer them.
#pragma once
#include <cstdint>
#include <vector>

#include "tvxbars.h"
#include "tvxcollect.h"
#include "tvxreport.h"

namespace tvx::report {

class Clock {
public:
    // part: the song converted is a part of a song, whose bars its places
    // and grid count in.
    Clock(const Collector& c, const Settings& settings, const PartOf* part = nullptr);

    bool smpte() const { return smpte_; }
    uint32_t tpq() const { return tpq_; }

    double seconds(uint64_t tick) const;
    // Fills in the place's seconds and, with beats, its bar:beat:tick.
    void place(Place& p) const;
    // Bar and beat lines up to tick end.
    std::vector<Report::Line> grid(uint64_t end, size_t max_lines) const;

private:
    struct Tempo {
        uint64_t tick;
        double seconds;
        double us;
    };

    void add_tempo(uint64_t tick, uint32_t us);

    bool smpte_ = false;
    double ticks_per_second_ = 1;
    uint32_t tpq_ = 1;
    std::vector<Tempo> tempos_;
    cut::Bars bars_;
    uint64_t offset_ = 0;  // the part's start in the song's ticks
};

}  // namespace tvx::report
