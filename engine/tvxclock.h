// The clock: MIDI ticks into driver interrupts. A segment clock counts
// exactly from the last tempo change; Timing holds the tempo and places
// each event on the interrupt nearest to it; TempoMap gives the exact time
// of any tick from a song's tempo map, for those who look at a song after
// its conversion.
#pragma once
#include <cstdint>
#include <vector>

#include "tvxconv.h"
#include "tvxdiag.h"

namespace tvx::engine {

__extension__ typedef unsigned __int128 u128;

// Interrupts since a segment start, carried forward as whole interrupts m and
// a remainder k in units of 1/den interrupt; every tick adds inc/den. The
// quotient for a step of some length is found once per segment and kept in
// a small table, since a song's steps take few lengths; a step not in the
// table is divided by multiplying with den's reciprocal.
struct SegmentClock {
    struct Step {
        uint32_t ticks = 0;
        uint64_t q = 0;  // whole interrupts and remainder of ticks * inc / den
        uint64_t r = 0;
    };
    // The steps between the events of a song of several tracks take many
    // lengths: measured, 16 missed one step in four on such songs.
    static constexpr int STEPS = 64;

    uint64_t inc = 0;
    uint64_t den = 1;
    uint64_t inv = ~uint64_t{0};  // floor((2^64 - 1) / den)
    uint64_t m = 0;
    uint64_t k = 0;
    // Apart from the clock, which the merge loop copies into locals: an
    // array inside would keep the copy in memory.
    struct Table {
        Step at[STEPS];
    };
    Table* steps = nullptr;  // the owner's

    void set_rate(uint64_t new_inc, uint64_t new_den) {
        inc = new_inc;
        den = new_den;
        inv = ~uint64_t{0} / new_den;
        for (Step& s : steps->at) s = Step{};
    }
    [[gnu::always_inline]] void advance(uint32_t ticks) {
        Step& s = steps->at[ticks % STEPS];
        if (s.ticks != ticks) {
            u128 p = u128{inc} * ticks;
            if ((p >> 64) == 0) {
                // The estimate is at most two short of the quotient.
                const uint64_t p64 = static_cast<uint64_t>(p);
                uint64_t q = static_cast<uint64_t>((u128{p64} * inv) >> 64);
                uint64_t r = p64 - q * den;
                while (r >= den) {
                    q++;
                    r -= den;
                }
                s.q = q;
                s.r = r;
            } else {
                s.q = static_cast<uint64_t>(p / den);
                s.r = static_cast<uint64_t>(p % den);
            }
            s.ticks = ticks;
        }
        step(s, den, m, k);
    }
    // Position m, k moved on by step s of a clock of denominator den.
    [[gnu::always_inline]] static void step(const Step& s, uint64_t den, uint64_t& m, uint64_t& k) {
        // The carry is data, not control: a jump on it would be mispredicted.
        const uint64_t kr = k + s.r;
        const bool carry = kr >= den;
        k = carry ? kr - den : kr;
        m += s.q + carry;
    }
};

// The song's position and tempo. The position is base (in 2^-32
// interrupts: whole base_whole and fraction base_frac) plus the segment
// clock. With whole bpm timing a tempo change folds the segment into base;
// with exact timing and SMPTE divisions base stays 0 and only the clock's
// rate changes.
struct Timing {
    // Settings.
    uint16_t int_rate = 0;
    uint32_t tempo = 0;  // beats per minute
    uint16_t override_tempo = 0;
    bool exact = false;
    bool carry = false;  // a delay past one field is carried, not refused

    bool smpte = false;
    int32_t ticks = 0;  // per beat
    uint64_t t_per_minute = 0;
    uint64_t t_per_sec = 0;
    uint64_t base_whole = 0;
    uint32_t base_frac = 0;
    SegmentClock clock;
    uint64_t round_base = 0;  // see set_rounding()
    uint64_t round_k = 0;
    uint64_t dest_clock = 0;  // interrupts written so far

    int timing_setup(int16_t division, Diagnostics& d);
    int set_tempo(uint32_t microseconds, Diagnostics& d);
    // Leading silence dropped: the song starts here.
    void restart();

    // The interrupt nearest to the current position, halves up.
    [[gnu::always_inline]] uint64_t desired_clock() const {
        return round_base + clock.m + (clock.k >= round_k ? 1 : 0);
    }

    // Moves on by d_time ticks; delta_time becomes the delay to the
    // interrupt nearest to the new position, 0 while silent() (a leading
    // silence dropped by quick start, which cannot overflow). silent is
    // asked only here, where the caller can test it again for free.
    // 2: the delay is longer than one field and is to be carried
    // (SongWriter::carry_rest); it is at most MAX_CARRIED.
    template <class Silent>
    [[gnu::always_inline]] int process_delta(uint32_t d_time, Silent&& silent, uint32_t& delta_time, Diagnostics& d) {
        clock.advance(d_time);
        uint64_t desired = desired_clock();
        if (desired < dest_clock) {
            d.say("TONVEX ERROR desired clock less than destination clock\n");
            d.say("dest_clock= %lld desired_clock= %lld\n", static_cast<long long>(dest_clock),
                  static_cast<long long>(desired));
            dest_clock = desired;
        }
        uint64_t delay = desired - dest_clock;
        if (silent()) {
            dest_clock = desired;
            delta_time = 0;
            return 1;
        }
        if (delay > format::MAX_DELAY) [[unlikely]] {
            if (!carry) return d.delay_too_long(delay);
            if (delay > MAX_CARRIED) return d.rest_uncarried(delay, true);
            dest_clock += delay;
            delta_time = static_cast<uint32_t>(delay);
            return 2;
        }
        dest_clock += delay;
        delta_time = static_cast<uint32_t>(delay);
        return 1;
    }

private:
    int time_division_too_small(Diagnostics& d);
    void set_rounding();
    void rebase();
    void set_clock_rate(uint64_t inc, uint64_t den);
};

// The exact time of a tick from a song's division and tempo map, in
// seconds, as double precision gives it: where an event sounds, not where
// the driver's interrupts place it. SMPTE divisions count fixed frames;
// their frame rate is taken as it is, also one the conversion refuses, so
// the events of a refused song still have a time.
class TempoMap {
public:
    // forced_bpm: a forced starting tempo (then the song's tempos are not
    // followed), 0 for the file's (120 until it says).
    TempoMap(int16_t division, uint16_t forced_bpm);

    // A tempo event of us microseconds per beat at tick, in tick order; a
    // later one at the same tick replaces it. Passed over for a forced
    // tempo, for 0 and for SMPTE divisions.
    void add_tempo(uint64_t tick, uint32_t us);

    bool smpte() const { return smpte_; }
    uint32_t tpq() const { return tpq_; }  // ticks per beat, at least 1
    double seconds(uint64_t tick) const;
    double interrupts(uint64_t tick, uint16_t rate) const { return seconds(tick) * rate; }

private:
    struct Tempo {
        uint64_t tick;
        double seconds;
        double us;
    };
    bool smpte_ = false;
    bool forced_ = false;
    double ticks_per_second_ = 1;
    uint32_t tpq_ = 1;
    std::vector<Tempo> tempos_;
};

}  // namespace tvx::engine
