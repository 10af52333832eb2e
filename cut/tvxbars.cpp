#include "tvxbars.h"

#include <algorithm>

namespace tvx::cut {

Bars::Bars(uint32_t tpq) : tpq_(tpq ? tpq : 1) { signatures_.push_back({0, 0, 4, 2}); }

void Bars::add(uint64_t tick, uint8_t nn, uint8_t dd) {
    if (nn == 0 || dd > 6) return;  // not a signature a bar can follow
    const Signature& last = signatures_.back();
    const uint64_t beats = ((tick - last.tick) << last.dd) / (4ull * tpq_);
    // A new signature starts a bar, also in the middle of one.
    const uint64_t bars = beats / last.nn +
                          (beats % last.nn || ((tick - last.tick) << last.dd) % (4ull * tpq_) ? 1 : 0);
    Signature s{tick, last.bar + bars, nn, dd};
    if (last.tick == tick) {
        s.bar = last.bar;
        signatures_.back() = s;
    } else {
        signatures_.push_back(s);
    }
}

Bars::Position Bars::at(uint64_t tick) const {
    const Signature& s = *std::prev(std::upper_bound(signatures_.begin(), signatures_.end(), tick,
                                                     [](uint64_t k, const Signature& g) { return k < g.tick; }));
    // Whole beats in units of 1/2^dd of a tick.
    const uint64_t scaled = (tick - s.tick) << s.dd;
    const uint64_t beat_len = 4ull * tpq_;
    const uint64_t beats = scaled / beat_len;
    Position p;
    p.bar = static_cast<uint32_t>(s.bar + beats / s.nn + 1);
    p.beat = static_cast<uint32_t>(beats % s.nn + 1);
    p.beat_tick = static_cast<uint32_t>((scaled % beat_len) >> s.dd);
    return p;
}

const Bars::Signature& Bars::signature_of_bar(uint32_t bar) const {
    // The last signature that starts at or before the bar.
    return *std::prev(std::upper_bound(signatures_.begin(), signatures_.end(), bar,
                                       [](uint32_t b, const Signature& g) { return b < g.bar + 1; }));
}

std::optional<uint64_t> Bars::tick_of(uint32_t bar, uint32_t beat) const {
    if (bar == 0 || beat == 0) return std::nullopt;
    const Signature& s = signature_of_bar(bar);
    if (beat > s.nn) return std::nullopt;
    const uint64_t b = (bar - 1 - s.bar) * uint64_t{s.nn} + (beat - 1);
    return s.tick + ((b * 4ull * tpq_) >> s.dd);
}

uint32_t Bars::beats_in(uint32_t bar) const { return bar == 0 ? 0 : signature_of_bar(bar).nn; }

}  // namespace tvx::cut
