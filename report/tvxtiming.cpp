// The timing of the song's notes against the MIDI file's exact times, and
// the tempos the conversion uses.
#include <cmath>

#include "tvxmodel.h"
#include "tvxoutput.h"
#include "tvxtext.h"

namespace tvx::report {

namespace {

// The timing of the song's notes, summed as the events come.
struct TimingSum {
    Timing t;
    double sum = 0;
    // The event behind largest_ms, meaningful only once t.notes is above zero.
    Event largest;
    bool origin_known = false;
    // Song time that counts as zero: 0 normally, the time of the first sound with quick start.
    uint64_t origin_time = 0;
};

// Events must come in song order: an early one fixes the origin, and end_drift_ms is overwritten
// by each note until the last one stands.
void timing_add(const Song& song, TimingSum& s, const Event& e) {
    // Quick start: the song's time starts at the first sound.
    const bool quick = song.settings.quick_start;
    // With quick start a repeat at the origin tick fixes the origin too, though it is not measured
    // as a note below.
    if (!s.origin_known && (!quick || (e.tick == song.origin_tick() && (e.outcome == engine::Outcome::Written ||
                                                                        e.outcome == engine::Outcome::Repeat)))) {
        s.origin_known = true;
        s.origin_time = quick ? e.time : 0;
    }
    if (e.outcome != engine::Outcome::Written || e.song_type() > 1) return;
    // Both times are unsigned, so an event before the origin is held at 0 rather than wrapping to
    // a huge value.
    const double from = e.time >= s.origin_time ? static_cast<double>(e.time - s.origin_time) : 0.0;
    const Clock& clock = song.clock();
    // Positive means late. At rate 100 and origin 0, time 150 is 1.5 s; a note due at 1.496 s
    // gives +4 ms.
    const double diff = (from / song.rate + clock.seconds(song.origin_tick()) - clock.seconds(e.tick)) * 1000.0;
    Timing& t = s.t;
    t.notes++;
    s.sum += std::fabs(diff);
    // The first note is taken even at a difference of 0, so largest always holds a real event once
    // notes is above zero.
    if (t.notes == 1 || std::fabs(diff) > t.largest_ms) {
        t.largest_ms = std::fabs(diff);
        t.largest_signed_ms = diff;
        s.largest = e;
    }
    t.end_drift_ms = diff;
}

Timing timing_end(const Song& song, const TimingSum& s) {
    Timing t = s.t;
    // Returning here keeps the mean from dividing by zero and the place from being built of an
    // empty event.
    if (!t.notes) return t;
    t.mean_ms = s.sum / t.notes;
    const Event& e = s.largest;
    t.largest_at = song.place(
        e, format::format_text("%s key %d ch %d", kind_names[e.song_type()], e.song[1], e.channel() + 1));
    return t;
}

// A tempo as the conversion uses it; e is null for the starting tempo.
TempoUse tempo_use(const Song& song, const Event* e, uint32_t us, uint32_t bpm) {
    const Clock& clock = song.clock();
    TempoUse u;
    if (e) {
        u.place = song.place(*e, format::format_text("tempo %u us per quarter note", us));
    } else {
        clock.place(u.place);
        u.place.what = song.settings.tempo ? "forced tempo" : "starting tempo";
    }
    u.microseconds = e ? us : 0;
    u.exact_bpm = us ? 60e6 / us : 0;
    u.bpm = bpm;
    u.exact_ticks_per_second = clock.tpq() * u.exact_bpm / 60.0;
    // Whole-number division drops the fraction, and that loss is what slow_percent measures. At
    // 100 ticks per quarter note and 125 bpm, 208.33 becomes 208, about 0.16 percent slow.
    u.ticks_per_second = static_cast<uint64_t>(clock.tpq()) * bpm / 60;
    if (!song.settings.exact_timing && u.ticks_per_second)
        u.slow_percent = (u.exact_ticks_per_second / static_cast<double>(u.ticks_per_second) - 1.0) * 100.0;
    return u;
}

// --tempo: the one tempo, exact as given.
TempoUse forced_tempo(const Song& song) {
    const engine::Settings& s = song.settings;
    // Needs a nonzero tempo, which tempo_uses checks first. The microseconds are cut to a whole
    // number (130 bpm gives 461538), so the exact figures are set again below from the tempo
    // itself.
    TempoUse u = tempo_use(song, nullptr, static_cast<uint32_t>(60000000u / s.tempo), s.tempo);
    u.exact_bpm = s.tempo;
    u.exact_ticks_per_second = song.clock().tpq() * s.tempo / 60.0;
    u.slow_percent = s.exact_timing || !u.ticks_per_second
                         ? 0
                         : (u.exact_ticks_per_second / u.ticks_per_second - 1.0) * 100.0;
    return u;
}

// The first LIST_CAP tempos; count gets them all.
std::vector<TempoUse> tempos(const Song& song, size_t& count) {
    std::vector<TempoUse> uses;
    // The count goes on past LIST_CAP, so it can exceed the size of the list.
    count = tempo_uses(song, [&](const TempoUse& u) {
        if (uses.size() < LIST_CAP) uses.push_back(u);
    });
    return uses;
}

}  // namespace

size_t tempo_uses(const Song& song, const std::function<void(const TempoUse&)>& use) {
    if (song.settings.tempo) {
        use(forced_tempo(song));
        return 1;
    }
    size_t count = 0;
    bool start_given = false;
    for (const Event& e : song.c.events)
        if (e.outcome == engine::Outcome::Tempo && e.tick == 0) start_given = true;
    // Without a tempo event at tick 0 the song starts at 120 bpm, 500000 us per quarter note, and
    // that use is handed out first.
    if (!start_given) {
        use(tempo_use(song, nullptr, 500000, 120));
        count++;
    }
    for (const Event& e : song.c.events) {
        if (e.outcome != engine::Outcome::Tempo) continue;
        use(tempo_use(song, &e, e.microseconds, e.bpm()));
        count++;
    }
    return count;
}

void each_tempo(const Report& r, const std::function<void(const TempoUse&)>& use) {
    // r.tempos stops at LIST_CAP, so the full list is worked out again from the song when
    // every_tempo is set.
    if (r.every_tempo) {
        tempo_uses(r.every_tempo->song, use);
        return;
    }
    for (const TempoUse& t : r.tempos) use(t);
}

void time_notes(const Song& song, Report& r) {
    TimingSum s;
    for (const Event& e : song.c.events) timing_add(song, s, e);
    r.timing = timing_end(song, s);
    // With an SMPTE clock the notes are still timed, but the tempo list and its count are left
    // untouched.
    if (song.clock().smpte()) return;
    r.tempos = tempos(song, r.tempo_count);
}

void time_exactly(const Song& song, std::span<const uint8_t> midi, Report& r) {
    engine::Settings exact = r.settings;
    exact.exact_timing = true;
    exact.carry_long_rests = true;
    // Sums its timing as the events come, keeping none.
    struct Summing : Collector {
        const Song& song;
        TimingSum sum;
        Summing(const engine::Settings& s, const Song& of) : Collector(s, Keep::Size), song(of) {}
        void seen(const Event& e) override { timing_add(song, sum, e); }
    } summing(exact, song);
    convert_song(midi, exact, &summing);
    // A conversion that did not end leaves the exact figures in r as they were.
    if (!summing.ended) return;
    r.exact_timing = timing_end(song, summing.sum);
    r.exact_timing_size = summing.size();
}

}  // namespace tvx::report
