// Exact time and musical position of a tick, from the MIDI file's tempo map
// and time signatures as the observer saw them. The report asks only these
// few questions of it, so that another clock can answer them.
#pragma once
#include <cstdint>
#include <vector>

#include "tvxcollect.h"
#include "tvxreport.h"

namespace tvx::report {

class Clock {
public:
    Clock(const Collector& c, const Settings& settings);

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
    struct Signature {
        uint64_t tick;
        uint64_t bar;  // whole bars before it
        uint32_t nn;
        uint32_t dd;
    };

    void add_tempo(uint64_t tick, uint32_t us);
    void add_signature(uint64_t tick, uint8_t nn, uint8_t dd);

    bool smpte_ = false;
    double ticks_per_second_ = 1;
    uint32_t tpq_ = 1;
    std::vector<Tempo> tempos_;
    std::vector<Signature> signatures_;
};

}  // namespace tvx::report
