// Exact time and musical position of a tick: the time from the engine's
// tempo map (tvx::TempoMap) of the tempos the observer saw, the position
// from the time signatures. The report asks only these few questions of it.
#pragma once
#include <cstdint>
#include <vector>

#include "tvxclock.h"
#include "tvxcollect.h"
#include "tvxreport.h"

namespace tvx::report {

class Clock {
public:
    Clock(const Collector& c, const Settings& settings);

    bool smpte() const { return map_.smpte(); }
    uint32_t tpq() const { return map_.tpq(); }

    double seconds(uint64_t tick) const { return map_.seconds(tick); }
    // Fills in the place's seconds and, with beats, its bar:beat:tick.
    void place(Place& p) const;
    // Bar and beat lines up to tick end.
    std::vector<Report::Line> grid(uint64_t end, size_t max_lines) const;

private:
    struct Signature {
        uint64_t tick;
        uint64_t bar;  // whole bars before it
        uint32_t nn;
        uint32_t dd;
    };

    void add_signature(uint64_t tick, uint8_t nn, uint8_t dd);

    TempoMap map_;
    std::vector<Signature> signatures_;
};

}  // namespace tvx::report
