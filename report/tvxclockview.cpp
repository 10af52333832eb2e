/*
 * Turns ticks into seconds, bars and beats, and lays out the grid lines. Seconds come from the
 * tempo map in the part's own ticks, while bars are counted in the whole song's ticks, so offset_
 * is added before a bar lookup and taken off before a time lookup. With SMPTE division there are
 * no bars, and lines fall on whole seconds.
 */
#include "tvxclockview.h"

#include <algorithm>

namespace tvx::report {

Clock::Clock(const Collector& c, const engine::Settings& settings, const PartOf* part)
    : map_(c.division, settings.tempo) {
    if (map_.smpte()) return;
    bars_ = cut::Bars(tpq());
    for (const Event& e : c.events) {
        if (e.outcome == engine::Outcome::Tempo) map_.add_tempo(e.tick, e.microseconds);
        if (!part && e.status == 0xFF && e.meta_type == 0x58 && e.text != UINT32_MAX && c.texts[e.text].size() >= 2) {
            const auto& t = c.texts[e.text];
            bars_.add(e.tick, static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1]));
        }
    }
    if (part) {
        bars_ = part->bars;
        offset_ = part->start;
    }
}

void Clock::place(Place& p) const {
    p.seconds = seconds(p.tick);
    if (smpte()) return;
    const cut::Bars::Position at = bars_.at(p.tick + offset_);
    p.bar = at.bar;
    p.beat = at.beat;
    p.beat_tick = at.beat_tick;
}

uint64_t Clock::beats_up_to(uint64_t last) const {
    const auto& signatures = bars_.signatures();
    uint64_t beats = 0;
    for (size_t i = 0; i < signatures.size(); i++) {
        const uint64_t start = std::max(signatures[i].tick, offset_);
        uint64_t stop = i + 1 < signatures.size() ? signatures[i + 1].tick : last;
        if (offset_ > 0) {
            stop = std::min(stop, last);
            // Skips a signature that ends before the part starts; the unsigned subtraction below
            // would wrap.
            if (stop < start) continue;
        }
        beats += (((stop - start) << signatures[i].dd) / (4ull * tpq())) + 1;
    }
    return beats;
}

void Clock::lines_of(size_t i, uint64_t last, bool beats, size_t max_lines, std::vector<Report::Line>& lines) const {
    const auto& signatures = bars_.signatures();
    const cut::Bars::Signature& s = signatures[i];
    const uint64_t stop = i + 1 < signatures.size() ? signatures[i + 1].tick : last + 1;
    if (stop <= offset_) return;
    // The first beat at or after the part's start.
    uint64_t b = 0;
    // Rounds up: at 480 ticks per quarter and dd 2, an offset of 500 gives (2000 + 1919) / 1920 =
    // 2, the beat at tick 960.
    if (offset_ > s.tick) b = (((offset_ - s.tick) << s.dd) + 4ull * tpq() - 1) / (4ull * tpq());
    for (;; b++) {
        // Worked out from b each time, so a rounded beat length never adds up to drift.
        const uint64_t tick = s.tick + ((b * 4ull * tpq()) >> s.dd);
        if (tick >= stop || tick > last || lines.size() >= max_lines) break;
        const bool bar = b % s.nn == 0;
        // With nn 3 and s.bar 4, b = 6 opens the bar labelled 4 + 2 + 1 = 7.
        if (bar || beats) lines.push_back({seconds(tick - offset_), bar, static_cast<uint32_t>(s.bar + b / s.nn + 1)});
    }
}

std::vector<Report::Line> Clock::grid(uint64_t end, size_t max_lines) const {
    std::vector<Report::Line> lines;
    if (smpte()) {
        for (uint32_t s = 0; s <= seconds(end) && lines.size() < max_lines; s++)
            lines.push_back({static_cast<double>(s), true, s});
        return lines;
    }
    // In the song's ticks: the part drawn runs from offset_ to last.
    const uint64_t last = offset_ + end;
    // If the beats would exceed max_lines, only bars are drawn, so the limit reaches further into
    // the song.
    const bool beats = beats_up_to(last) <= max_lines;
    for (size_t i = 0; i < bars_.signatures().size(); i++) lines_of(i, last, beats, max_lines, lines);
    return lines;
}

}  // namespace tvx::report
