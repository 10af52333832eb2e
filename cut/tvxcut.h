// A part of a song: a MIDI image cut between two ticks into a MIDI image of
// its own, which the engine converts like any other. The part starts with
// the state in force at its start (tempo, time and key signature,
// programs, controllers, pressure and bend, as events at time 0) and cuts
// no note in half: a note sounding across the start is left out, one
// sounding across the end is ended there.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvxbars.h"
#include "tvxconv.h"

namespace tvx::cut {

// A bar and beat as a person writes it, "12" or "12:3", both from 1.
struct BarBeat {
    uint32_t bar = 1, beat = 1;
    std::string text() const;  // "12", or "12:3" past the first beat
};
// From "BAR" or "BAR:BEAT"; none for anything else.
std::optional<BarBeat> parse_bar_beat(std::string_view text);

// A note left out at the start, ended at the end or restarted.
struct CutNote {
    uint64_t tick = 0;  // in the song it was cut from
    uint8_t channel = 0, key = 0;
};

struct Part {
    std::vector<uint8_t> midi;       // the part's MIDI file
    std::vector<CutNote> left_out;   // sounding across the start, not started
    std::vector<CutNote> ended;      // sounding across the end, ended there
    std::vector<CutNote> restarted;  // held across the start and started again (Cut::restart_held)
};

// Where to cut, in ticks of the song.
struct Cut {
    uint64_t from = 0;
    std::optional<uint64_t> until;  // none: to the song's end
    // A note held across the start is started again at the start instead of
    // being left out, so that a part that repeats sounds the same each time.
    bool restart_held = false;
};

// Where to cut, in bars and beats as given; either end may be open.
struct Range {
    std::optional<BarBeat> from, until;
    bool whole() const { return !from && !until; }
    std::string options() const;  // "--from 12 --until 40:3"
};

// A MIDI image read once, by the engine, to be cut at bars.
class Source {
public:
    // Reads midi as the engine does with settings (a song only too long for
    // its header reads whole). On failure, reason says why.
    static Source read(std::span<const uint8_t> midi, const engine::Settings& settings);

    bool ok() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    // Tracks the header announces that the scan never reached; a part cut
    // from the song has none of them either.
    const std::optional<engine::LostTracks>& lost() const { return lost_; }

    // Timed in SMPTE frames: no bars to cut at.
    bool smpte() const { return division_ < 0; }
    const Bars& bars() const { return bars_; }
    // The tick of the last track's end, and the bar it falls in.
    uint64_t end_tick() const { return end_tick_; }
    uint32_t last_bar() const;

    // The tick of a bar and beat, or why there is none: a beat past its
    // bar's beats, a bar after the song's end (past_end_ok: an end past the
    // song's is the song's end), or a song without bars.
    struct Tick {
        uint64_t tick = 0;
        std::string reason;
        bool ok() const { return reason.empty(); }
    };
    Tick tick_of(const BarBeat& at, bool past_end_ok) const;

    // The range in ticks, or why it names no part of the song.
    struct Resolved {
        Cut cut;
        std::string reason;
        bool ok() const { return reason.empty(); }
    };
    Resolved resolve(const Range& range) const;

    Part cut(const Cut& where) const;

    // Every event read, in the engine's merge order, with its status byte;
    // f(tick, track from 0, bytes).
    template <class F>
    void for_each_event(F&& f) const {
        for (const Event& e : events_) f(e.tick, e.track, std::span<const uint8_t>(bytes_.data() + e.offset, e.length));
    }
    int16_t division() const { return division_; }
    // The events read: those for_each_event gives.
    size_t event_count() const { return events_.size(); }

private:
    friend class Reading;
    friend class Cutting;
    friend struct Before;
    struct Event {
        uint64_t tick;
        uint32_t offset, length;  // in bytes_: the event with its status byte
        uint16_t track;           // from 0
    };
    std::vector<Event> events_;  // in the engine's merge order
    std::vector<uint8_t> bytes_;
    std::vector<uint64_t> track_ends_;
    int16_t format_ = 1, division_ = 96;
    uint64_t end_tick_ = 0;
    Bars bars_;
    std::string reason_;
    std::optional<engine::LostTracks> lost_;
};

struct Before;

// Cuts parts of one source whose starts never go back, as --split tries
// them: the state before a start is read on from the one before, so the
// song before the parts is read once, not once a part.
class Cutter {
public:
    explicit Cutter(const Source& source);
    ~Cutter();
    Cutter(const Cutter&) = delete;
    Cutter& operator=(const Cutter&) = delete;

    // As Source::cut; where.from is not before the last cut's.
    Part cut(const Cut& where);

private:
    const Source& source_;
    std::unique_ptr<Before> before_;
};

}  // namespace tvx::cut
