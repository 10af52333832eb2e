#include "tvxclockview.h"

#include <algorithm>

namespace tvx::report {

Clock::Clock(const Collector& c, const Settings& settings) : map_(c.division, settings.tempo) {
    if (map_.smpte()) return;
    signatures_.push_back({0, 0, 4, 2});
    for (const Event& e : c.events) {
        if (e.outcome == Outcome::Tempo) map_.add_tempo(e.tick, e.microseconds);
        if (e.status == 0xFF && e.meta_type == 0x58 && e.text != UINT32_MAX && c.texts[e.text].size() >= 2) {
            const auto& t = c.texts[e.text];
            add_signature(e.tick, static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1]));
        }
    }
}

void Clock::place(Place& p) const {
    p.seconds = seconds(p.tick);
    if (smpte()) return;
    const Signature& s = *std::prev(std::upper_bound(signatures_.begin(), signatures_.end(), p.tick,
                                                     [](uint64_t k, const Signature& g) { return k < g.tick; }));
    // Whole beats in units of 1/2^dd of a tick.
    const uint64_t scaled = (p.tick - s.tick) << s.dd;
    const uint64_t beat_len = 4ull * tpq();
    const uint64_t beats = scaled / beat_len;
    p.bar = static_cast<uint32_t>(s.bar + beats / s.nn + 1);
    p.beat = static_cast<uint32_t>(beats % s.nn + 1);
    p.beat_tick = static_cast<uint32_t>((scaled % beat_len) >> s.dd);
}

std::vector<Report::Line> Clock::grid(uint64_t end, size_t max_lines) const {
    std::vector<Report::Line> lines;
    if (smpte()) {
        for (uint32_t s = 0; s <= seconds(end) && lines.size() < max_lines; s++)
            lines.push_back({static_cast<double>(s), true, s});
        return lines;
    }
    uint64_t beats_total = 0;
    for (size_t i = 0; i < signatures_.size(); i++) {
        const uint64_t stop = i + 1 < signatures_.size() ? signatures_[i + 1].tick : end;
        beats_total += (((stop - signatures_[i].tick) << signatures_[i].dd) / (4ull * tpq())) + 1;
    }
    const bool beats = beats_total <= max_lines;
    for (size_t i = 0; i < signatures_.size(); i++) {
        const Signature& s = signatures_[i];
        const uint64_t stop = i + 1 < signatures_.size() ? signatures_[i + 1].tick : end + 1;
        for (uint64_t b = 0;; b++) {
            const uint64_t tick = s.tick + ((b * 4ull * tpq()) >> s.dd);
            if (tick >= stop || tick > end || lines.size() >= max_lines) break;
            const bool bar = b % s.nn == 0;
            if (bar || beats) lines.push_back({seconds(tick), bar, static_cast<uint32_t>(s.bar + b / s.nn + 1)});
        }
    }
    return lines;
}

void Clock::add_signature(uint64_t tick, uint8_t nn, uint8_t dd) {
    if (nn == 0 || dd > 6) return;  // not a signature a bar can follow
    const Signature& last = signatures_.back();
    const uint64_t beats = ((tick - last.tick) << last.dd) / (4ull * tpq());
    // A new signature starts a bar, also in the middle of one.
    const uint64_t bars =
        beats / last.nn + (beats % last.nn || ((tick - last.tick) << last.dd) % (4ull * tpq()) ? 1 : 0);
    Signature s{tick, last.bar + bars, nn, dd};
    if (last.tick == tick) {
        s.bar = last.bar;
        signatures_.back() = s;
    } else {
        signatures_.push_back(s);
    }
}

}  // namespace tvx::report
