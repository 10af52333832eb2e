// The clock's routines of a segment's start: set-up and tempo changes.
#include "tvxclock.h"

#include <algorithm>
#include <iterator>

#include "errtool.h"

namespace tvx::engine {

namespace {

constexpr uint64_t HALF = uint64_t{1} << 31;  // half an interrupt in 2^-32 interrupts

}  // namespace

int Timing::time_division_too_small(Diagnostics& d) {
    return d.error_line(errors::ERR_BAD_DATA, "time division %i is too small for tempo %lu", ticks,
                        static_cast<unsigned long>(tempo));
}

int Timing::timing_setup(int16_t division, Diagnostics& d) {
    if (division < 0) {
        int fps = -static_cast<int8_t>(static_cast<uint16_t>(division) >> 8);
        int tpf = division & 0xFF;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || tpf == 0) {
            return d.error_line(errors::ERR_BAD_DATA, "unsupported SMPTE time division");
        }
        smpte = true;
        uint64_t num = fps == 29 ? 30000ull * tpf : static_cast<uint64_t>(fps) * tpf;
        uint64_t den = fps == 29 ? 1001 : 1;
        set_clock_rate(uint64_t{int_rate} * den, num);
        return 1;
    }
    ticks = division;
    t_per_minute = static_cast<uint64_t>(ticks) * tempo;
    t_per_sec = t_per_minute / 60;
    if (exact) {
        // Interrupts per tick: rate * 60 / (bpm * division) for a forced
        // tempo, rate * us / (10^6 * division) while the file's tempos count.
        if (ticks == 0) return time_division_too_small(d);
        if (override_tempo)
            set_clock_rate(60 * uint64_t{int_rate}, uint64_t{tempo} * static_cast<uint64_t>(ticks));
        else
            set_clock_rate(500000 * uint64_t{int_rate}, 1000000 * static_cast<uint64_t>(ticks));
        return 1;
    }
    if (t_per_sec == 0) return time_division_too_small(d);
    set_clock_rate(int_rate, t_per_sec);
    return 1;
}

// Where the rounding of desired_clock() turns up, fixed while base and the
// clock's unit are: the position base + m + k/den rounds up exactly when
// frac(base) + 1/2 + k/den reaches one more whole interrupt.
void Timing::set_rounding() {
    uint64_t h = uint64_t{base_frac} + HALF;
    round_base = base_whole + (h >> 32);
    uint64_t frac = h & 0xFFFFFFFFu;
    // Smallest k with k * 2^32 >= den * (2^32 - frac).
    u128 need = u128{clock.den} * ((uint64_t{1} << 32) - frac);
    round_k = static_cast<uint64_t>((need + 0xFFFFFFFFu) >> 32);
}

// Folds the segment into base, to 2^-32 interrupts, truncated.
void Timing::rebase() {
    uint64_t frac = static_cast<uint64_t>((u128{clock.k} << 32) / clock.den);
    uint64_t sum = uint64_t{base_frac} + frac;
    base_whole += clock.m + (sum >> 32);
    base_frac = static_cast<uint32_t>(sum);
    clock.m = clock.k = 0;
}

void Timing::set_clock_rate(uint64_t inc, uint64_t den) {
    clock.set_rate(inc, den);
    set_rounding();
}

void Timing::restart() {
    dest_clock = base_whole = base_frac = 0;
    clock.m = clock.k = 0;
    set_rounding();
}

// An applied tempo event starts a new segment at the current instant; with
// exact timing the clock only changes its rate.
int Timing::set_tempo(uint32_t microseconds, Diagnostics& d) {
    uint32_t new_tempo = 60000000u / microseconds;
    if (exact) {
        tempo = new_tempo;
        set_clock_rate(uint64_t{int_rate} * microseconds, clock.den);
        return 1;
    }
    uint64_t new_t_per_minute = static_cast<uint64_t>(ticks) * new_tempo;
    if (new_t_per_minute / 60 == 0) {
        tempo = new_tempo;
        return time_division_too_small(d);
    }
    rebase();
    tempo = new_tempo;
    t_per_minute = new_t_per_minute;
    t_per_sec = t_per_minute / 60;
    set_clock_rate(int_rate, t_per_sec);
    return 1;
}

// ---- exact time -----------------------------------------------------------

TempoMap::TempoMap(int16_t division, uint16_t forced_bpm) {
    if (division < 0) {
        const int fps = -static_cast<int8_t>(static_cast<uint16_t>(division) >> 8);
        const int tpf = division & 0xFF;
        smpte_ = true;
        ticks_per_second_ = (fps == 29 ? 30000.0 / 1001.0 : fps) * tpf;
        if (ticks_per_second_ <= 0) ticks_per_second_ = 1;
        return;
    }
    tpq_ = division > 0 ? static_cast<uint32_t>(division) : 1;
    forced_ = forced_bpm != 0;
    const double start_us = forced_ ? 60e6 / forced_bpm : 500000.0;
    tempos_.push_back({0, 0.0, start_us});
}

void TempoMap::add_tempo(uint64_t tick, uint32_t us) {
    if (smpte_ || forced_ || us == 0) return;
    const double at = seconds(tick);
    if (tempos_.back().tick == tick) tempos_.pop_back();
    tempos_.push_back({tick, at, static_cast<double>(us)});
}

double TempoMap::seconds(uint64_t tick) const {
    if (smpte_) return tick / ticks_per_second_;
    const Tempo& t = *std::prev(
        std::upper_bound(tempos_.begin(), tempos_.end(), tick, [](uint64_t k, const Tempo& s) { return k < s.tick; }));
    return t.seconds + static_cast<double>(tick - t.tick) * t.us / (1e6 * tpq_);
}

}  // namespace tvx::engine
