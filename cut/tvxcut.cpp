#include "tvxcut.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>

#include "tvxmidi.h"
#include "tvxoutput.h"
#include "tvxprintf.h"

using tvx::format::format_text;

namespace tvx::cut {

std::string BarBeat::text() const { return beat > 1 ? format_text("%u:%u", bar, beat) : format_text("%u", bar); }

std::optional<BarBeat> parse_bar_beat(std::string_view text) {
    BarBeat at;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    auto number = [&](uint32_t& n) {
        if (p == end || *p < '0' || *p > '9') return false;
        auto [next, ec] = std::from_chars(p, end, n);
        p = next;
        return ec == std::errc() && n >= 1;
    };
    if (!number(at.bar)) return std::nullopt;
    if (p != end && *p == ':') {
        p++;
        if (!number(at.beat)) return std::nullopt;
    }
    if (p != end) return std::nullopt;
    return at;
}

// Records every event the engine reads, with its status byte, by track.
class Reading : public engine::Observer {
public:
    explicit Reading(Source& s) : s_(s) {}
    bool ended = false;

    void header(int16_t format, uint16_t /*tracks*/, int16_t division) override {
        s_.format_ = format;
        s_.division_ = division;
        s_.bars_ = Bars(division > 0 ? static_cast<uint32_t>(division) : 1);
    }
    void event(const engine::MidiEvent& e) override {
        const auto track = static_cast<uint16_t>(e.track - 1);
        if (s_.track_ends_.size() <= track) s_.track_ends_.resize(track + 1u, 0);
        if (e.outcome == engine::Outcome::TrackEnd) {
            s_.track_ends_[track] = e.tick;
            s_.end_tick_ = std::max(s_.end_tick_, e.tick);
            return;
        }
        Source::Event ev{e.tick, static_cast<uint32_t>(s_.bytes_.size()), 0, track};
        // Running status is the file's; the part writes every status.
        if (e.status < 0xF0 && (e.bytes.empty() || e.bytes[0] < 0x80)) s_.bytes_.push_back(e.status);
        s_.bytes_.insert(s_.bytes_.end(), e.bytes.begin(), e.bytes.end());
        ev.length = static_cast<uint32_t>(s_.bytes_.size() - ev.offset);
        s_.events_.push_back(ev);
        if (e.status == 0xFF && e.meta_type == 0x58 && e.meta_data.size() >= 2 && s_.division_ > 0)
            s_.bars_.add(e.tick, e.meta_data[0], e.meta_data[1]);
    }
    void end(uint32_t /*song_offset*/, uint64_t /*time*/) override { ended = true; }

private:
    Source& s_;
};

Source Source::read(std::span<const uint8_t> midi, const engine::Settings& settings) {
    Source s;
    Reading reading(s);
    const engine::ConvertResult r = convert_song(midi, settings, &reading).result;
    if (!reading.ended) s.reason_ = r.reason.empty() ? "not read" : r.reason;
    s.lost_ = r.lost;
    return s;
}

uint32_t Source::last_bar() const {
    const Bars::Position p = bars_.at(end_tick_);
    return p.bar > 1 && p.beat == 1 && p.beat_tick == 0 ? p.bar - 1 : p.bar;
}

Source::Tick Source::tick_of(const BarBeat& at, bool past_end_ok) const {
    Tick t;
    if (smpte()) {
        t.reason = "the song is timed in SMPTE frames and has no bars";
        return t;
    }
    const std::optional<uint64_t> tick = bars_.tick_of(at.bar, at.beat);
    if (!tick) {
        t.reason = format_text("bar %u has %u beats, not %u", at.bar, bars_.beats_in(at.bar), at.beat);
        return t;
    }
    t.tick = *tick;
    if (past_end_ok ? t.tick > end_tick_ : t.tick >= end_tick_) {
        if (past_end_ok) {
            t.tick = end_tick_;
        } else {
            t.reason = format_text("%s is past the song's end, in bar %u", at.text().c_str(), last_bar());
        }
    }
    return t;
}

std::string Range::options() const {
    std::string out;
    if (from) out += "--from " + from->text();
    if (until) out += (out.empty() ? "--until " : " --until ") + until->text();
    return out;
}

Source::Resolved Source::resolve(const Range& range) const {
    Resolved r;
    if (range.from) {
        const Tick t = tick_of(*range.from, false);
        if (!t.ok()) {
            r.reason = "--from " + range.from->text() + ": " + t.reason;
            return r;
        }
        r.cut.from = t.tick;
    }
    if (range.until) {
        const Tick t = tick_of(*range.until, true);
        if (!t.ok()) {
            r.reason = "--until " + range.until->text() + ": " + t.reason;
            return r;
        }
        // The end is the start of the bar after the last, as --from's
        // last place is in the last bar.
        const uint32_t last = last_bar();
        const BarBeat after_last{last + 1, 1};
        if (const std::optional<uint64_t> end = bars_.tick_of(after_last.bar);
            end && bars_.tick_of(range.until->bar, range.until->beat) > std::max(*end, end_tick_)) {
            r.reason = format_text("--until %s: %s is past the song's end: it has %u bar%s, and --until %s ends it",
                                   range.until->text().c_str(), range.until->text().c_str(), last, last == 1 ? "" : "s",
                                   after_last.text().c_str());
            return r;
        }
        if (t.tick <= r.cut.from) {
            const BarBeat from = range.from.value_or(BarBeat{});
            const std::string start = range.from ? "--from " + range.from->text() : std::string("the song's start");
            const bool later = range.until->bar != from.bar ? range.until->bar > from.bar
                                                            : range.until->beat > from.beat;
            r.reason = later ? format_text(
                                   "--until %s falls on the same tick as %s (tick %llu): its bars are "
                                   "shorter than one tick of the file's %u per quarter note",
                                   range.until->text().c_str(), start.c_str(), static_cast<unsigned long long>(t.tick),
                                   bars_.tpq())
                             : "--until " + range.until->text() + " is not after " + start;
            return r;
        }
        r.cut.until = t.tick;
    }
    return r;
}

namespace {

// What a channel message is to the cut.
enum class Kind : uint8_t { NoteOn, NoteOff, State, ResetControllers, NotesOff, Other };

Kind kind_of(std::span<const uint8_t> ev) {
    const uint8_t hi = ev[0] & 0xF0;
    if (hi == 0x90 && ev.size() >= 3) return ev[2] ? Kind::NoteOn : Kind::NoteOff;
    if (hi == 0x80) return Kind::NoteOff;
    if (hi == 0xB0 && ev.size() >= 3) {
        if (ev[1] == 121) return Kind::ResetControllers;
        if (ev[1] == 120 || ev[1] == 123) return Kind::NotesOff;
        return Kind::State;
    }
    if (hi == 0xC0 || hi == 0xD0 || hi == 0xE0) return Kind::State;
    if (ev[0] == 0xFF && ev.size() >= 2) {
        const uint8_t type = ev[1];
        if (type == 0x51 || type == 0x58 || type == 0x59 || type == 0x03 || type == 0x04) return Kind::State;
    }
    return Kind::Other;
}

// The state an event sets, one key per thing set: a later event with the
// same key replaces it. Names belong to their track; the rest to the song.
uint32_t state_key(std::span<const uint8_t> ev, uint16_t track) {
    if (ev[0] == 0xFF) {
        const uint32_t type = ev[1];
        return type == 0x03 || type == 0x04 ? (type << 16) | track : type << 16;
    }
    const uint32_t hi = ev[0] & 0xF0u, ch = ev[0] & 0x0Fu;
    return (hi << 16) | (ch << 8) | (hi == 0xB0 ? ev[1] : 0u);
}

bool per_track(uint32_t key) { return (key >> 16) == 0x03 || (key >> 16) == 0x04; }

struct Held {
    uint16_t track;
    uint8_t velocity;
    uint64_t tick;
};

using Notes = std::map<uint16_t, std::deque<Held>>;  // by channel << 8 | key

void clear_channel(Notes& notes, uint8_t channel) {
    for (auto& [k, held] : notes)
        if ((k >> 8) == channel) held.clear();
}

// Ends the earliest note of the key; false when none sounds.
bool end_one(Notes& notes, uint16_t key) {
    auto held = notes.find(key);
    if (held == notes.end() || held->second.empty()) return false;
    held->second.pop_front();
    return true;
}

uint16_t note_key(std::span<const uint8_t> ev) {
    return static_cast<uint16_t>((ev[0] & 0x0F) << 8 | (ev.size() > 1 ? ev[1] & 0x7F : 0));
}

}  // namespace

// What the events before a tick leave: the state they set and the notes
// they hold. Read on from one start to a later one, it is what reading
// from the song's start to the later one gives.
struct Before {
    size_t next = 0;  // the first event not read
    Notes held;
    std::map<uint32_t, size_t> state;  // key -> index into events_

    void read_to(const Source& s, uint64_t tick) {
        for (; next < s.events_.size() && s.events_[next].tick < tick; next++) read(s, next);
    }

private:
    void read(const Source& s, size_t i) {
        const Source::Event& e = s.events_[i];
        const std::span<const uint8_t> ev(s.bytes_.data() + e.offset, e.length);
        const uint8_t ch = ev[0] & 0x0F;
        switch (kind_of(ev)) {
        case Kind::NoteOn: held[note_key(ev)].push_back({e.track, ev[2], e.tick}); break;
        case Kind::NoteOff: end_one(held, note_key(ev)); break;
        case Kind::NotesOff: clear_channel(held, ch); break;
        case Kind::ResetControllers:
            std::erase_if(state, [ch](const auto& st) {
                const uint32_t hi = st.first >> 16;
                return (hi == 0xB0 || hi == 0xD0 || hi == 0xE0) && ((st.first >> 8) & 0xFF) == ch;
            });
            state[state_key(ev, e.track)] = i;
            break;
        case Kind::State: state[state_key(ev, e.track)] = i; break;
        case Kind::Other: break;
        }
    }
};

// One cut: the events before the start set the state and hold notes, those
// of the part are written, and what still sounds at the end is ended.
class Cutting {
public:
    Cutting(const Source& s, const Cut& where, Before before, Part& part)
        : s_(s),
          where_(where),
          part_(part),
          until_(where.until.value_or(UINT64_MAX)),
          before_(std::move(before.held)),
          state_(std::move(before.state)),
          first_(before.next) {
        const size_t tracks = std::max<size_t>(s.track_ends_.size(), 1);
        out_.resize(tracks);
        at_.assign(tracks, 0);
    }

    void run() {
        size_t i = first_;
        find_players(i);
        write_state();
        ending_at_start(i);
        held_at_start();
        for (; i < s_.events_.size() && s_.events_[i].tick < until_; i++) in_part(s_.events_[i]);
        for (; i < s_.events_.size() && s_.events_[i].tick == until_; i++) {
            const std::span<const uint8_t> ev = bytes(s_.events_[i]);
            if (kind_of(ev) == Kind::NoteOff) ending_at_end_[note_key(ev)]++;
        }
        if (where_.until) end_sounding();
        finish();
    }

private:
    std::span<const uint8_t> bytes(const Source::Event& e) const {
        return std::span<const uint8_t>(s_.bytes_.data() + e.offset, e.length);
    }
    void write(uint16_t track, uint64_t tick, std::span<const uint8_t> ev) {
        out_[track].event(static_cast<uint32_t>(tick - at_[track]), ev);
        at_[track] = tick;
    }

    // The engine takes one event a track in turn at a tick, so a channel's
    // state must lead the track whose events first use the channel in the
    // part, or that track's first note would come before it.
    void find_players(size_t i) {
        for (; i < s_.events_.size() && s_.events_[i].tick < until_; i++) {
            const Source::Event& e = s_.events_[i];
            const uint8_t status = s_.bytes_[e.offset];
            if (status >= 0x80 && status < 0xF0 && player_[status & 0x0F] < 0) player_[status & 0x0F] = e.track;
        }
    }
    uint16_t player(uint8_t channel) const {
        return player_[channel] < 0 ? 0 : static_cast<uint16_t>(player_[channel]);
    }

    // The state in force, in the order it was set: the song's in the first
    // track, so that it comes before every event of the part at the same
    // tick, a channel's in the track that plays it first, a name in its own.
    void write_state() {
        std::vector<std::pair<size_t, uint32_t>> in_force;
        for (const auto& [key, index] : state_) in_force.emplace_back(index, key);
        std::sort(in_force.begin(), in_force.end());
        for (const auto& [index, key] : in_force) {
            const Source::Event& e = s_.events_[index];
            const std::span<const uint8_t> ev = bytes(e);
            write(per_track(key) ? e.track : ev[0] < 0xF0 ? player(ev[0] & 0x0F) : 0, 0, ev);
        }
    }

    // A note whose note off falls on the start itself ends there: it is
    // neither left out nor restarted, and its note off is not written.
    void ending_at_start(size_t i) {
        for (; i < s_.events_.size() && s_.events_[i].tick == where_.from; i++) {
            const std::span<const uint8_t> ev = bytes(s_.events_[i]);
            if (kind_of(ev) == Kind::NoteOff && end_one(before_, note_key(ev))) ended_at_start_[note_key(ev)]++;
        }
    }

    void held_at_start() {
        for (auto& [k, notes] : before_) {
            for (const Held& h : notes) {
                const CutNote note{h.tick, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k & 0x7F)};
                if (!where_.restart_held) {
                    part_.left_out.push_back(note);
                    continue;
                }
                const uint8_t on[3] = {static_cast<uint8_t>(0x90 | note.channel), note.key, h.velocity};
                write(player(note.channel), 0, on);
                during_[k].push_back({player(note.channel), h.velocity, where_.from});
                part_.restarted.push_back(note);
            }
            if (where_.restart_held) notes.clear();
        }
    }

    void in_part(const Source::Event& e) {
        const std::span<const uint8_t> ev = bytes(e);
        switch (kind_of(ev)) {
        case Kind::NoteOn: during_[note_key(ev)].push_back({e.track, ev[2], e.tick}); break;
        case Kind::NoteOff:
            if (e.tick == where_.from && ended_at_start_[note_key(ev)] > 0) {
                ended_at_start_[note_key(ev)]--;
                return;
            }
            if (end_one(before_, note_key(ev))) return;  // its note was not started
            end_one(during_, note_key(ev));
            break;
        case Kind::NotesOff: clear_channel(during_, ev[0] & 0x0F); break;
        default: break;
        }
        write(e.track, e.tick - where_.from, ev);
    }

    void end_sounding() {
        for (const auto& [k, notes] : during_) {
            for (const Held& h : notes) {
                const uint8_t off[3] = {static_cast<uint8_t>(0x80 | (k >> 8)), static_cast<uint8_t>(k & 0x7F), 0};
                write(h.track, until_ - where_.from, off);
                // One whose note off is on the end itself is not cut.
                if (auto ends = ending_at_end_.find(k); ends != ending_at_end_.end() && ends->second > 0) {
                    ends->second--;
                    continue;
                }
                part_.ended.push_back({h.tick, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k & 0x7F)});
            }
        }
    }

    // Every track ends at its own end, or at the part's when that is sooner.
    void finish() {
        std::vector<midi::Bytes> bodies;
        for (size_t t = 0; t < out_.size(); t++) {
            const uint64_t track_end = t < s_.track_ends_.size() ? s_.track_ends_[t] : 0;
            const uint64_t end = track_end > where_.from ? std::min(track_end, until_) - where_.from : 0;
            out_[t].end(static_cast<uint32_t>(std::max(end, at_[t]) - at_[t]));
            bodies.push_back(std::move(out_[t].body));
        }
        part_.midi = midi::file(static_cast<uint16_t>(s_.format_), static_cast<uint16_t>(s_.division_), bodies);
    }

    const Source& s_;
    const Cut& where_;
    Part& part_;
    const uint64_t until_;
    Notes before_;
    std::map<uint32_t, size_t> state_;  // key -> index into events_
    const size_t first_;                // the part's first event
    std::vector<midi::Track> out_;
    std::vector<uint64_t> at_;  // the last tick written in each track, in the part
    Notes during_;
    std::map<uint16_t, uint32_t> ended_at_start_;  // note offs at the start, by key
    int32_t player_[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // by channel: a track
    std::map<uint16_t, uint32_t> ending_at_end_;  // note offs at the end, by key
};

Part Source::cut(const Cut& where) const {
    Part part;
    Before before;
    before.read_to(*this, where.from);
    Cutting(*this, where, std::move(before), part).run();
    return part;
}

Cutter::Cutter(const Source& source) : source_(source), before_(std::make_unique<Before>()) {}

Cutter::~Cutter() = default;

Part Cutter::cut(const Cut& where) {
    before_->read_to(source_, where.from);
    Part part;
    Cutting(source_, where, *before_, part).run();
    return part;
}

}  // namespace tvx::cut
