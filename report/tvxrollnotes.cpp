// The notes of the piano roll: the MIDI file's at their exact times, the
// song's at the times they play, and the bar and beat lines.
#include <algorithm>
#include <map>

#include "tvxmodel.h"
#include "tvxprintf.h"
#include "tvxroll.h"

namespace tvx::report {

namespace {

constexpr size_t MAX_ROLL_NOTES = 20000;
constexpr size_t MAX_GRID_LINES = 2000;

// Notes still sounding, by channel and key.
class Open {
public:
    explicit Open(std::vector<RollNote>& out) : out_(out) {}

    void start(std::pair<int, int> k, const RollNote& n) { open_[k] = n; }

    void close(std::pair<int, int> k, double at) {
        auto it = open_.find(k);
        if (it == open_.end()) return;
        it->second.end = std::max(at, it->second.start);
        out_.push_back(it->second);
        open_.erase(it);
    }

    void close_all(double at) {
        while (!open_.empty()) close(open_.begin()->first, at);
    }

private:
    std::map<std::pair<int, int>, RollNote> open_;
    std::vector<RollNote>& out_;
};

class Notes {
public:
    Notes(const Song& song, Report& r) : song_(song), r_(r), midi_(r.original), played_(r.converted_notes) {}

    // A MIDI note is ended by its note off, a note on of the same key, or
    // the song's end. False once the roll is cut.
    bool midi(const Event& e) {
        const uint8_t hi = e.status >> 4;
        if ((hi != 0x8 && hi != 0x9) || e.ndata != 2 || e.outcome == engine::Outcome::Skipped) return true;
        const std::pair<int, int> k{e.channel(), e.data[0]};
        const double at = song_.clock().seconds(e.tick);
        const bool on = hi == 0x9 && e.data[1];
        // A picture of a few thousand notes says all a picture can.
        if (on && ++started_ > MAX_ROLL_NOTES) {
            r_.roll_cut = true;
            r_.roll_seconds = at;
            return false;
        }
        midi_.close(k, at);
        if (on) midi_.start(k, {at, at, e.channel(), e.data[0], e.data[1]});
        return true;
    }

    void played(const Event& e) {
        if (e.outcome != engine::Outcome::Written || e.song_type() > 1) return;
        const std::pair<int, int> k{e.song_channel(), e.song[1]};
        const double at = song_.song_seconds(e.time);
        played_.close(k, at);
        if (e.song_type() == 1) played_.start(k, {at, at, e.channel(), e.song[1], e.song[2]});
    }

    void end(double song_end) {
        const double stop = r_.roll_cut ? r_.roll_seconds : r_.length_seconds;
        midi_.close_all(stop);
        played_.close_all(r_.roll_cut ? stop : song_end);
        std::erase_if(r_.converted_notes, [&](const RollNote& n) { return n.start > stop; });
        std::erase_if(r_.grid, [&](const Report::Line& g) { return g.seconds > stop; });
    }

private:
    const Song& song_;
    Report& r_;
    Open midi_, played_;
    size_t started_ = 0;
};

// Every note the song plays, to the song's end whatever the roll draws,
// counted as the roll's strip counts them.
void count_voices(const Song& song, Report& r, double song_end) {
    pianoroll::Layer played;
    std::vector<const Event*> starts;
    std::map<std::pair<int, int>, size_t> open;
    for (const Event& e : song.c.events) {
        if (e.outcome != engine::Outcome::Written || e.song_type() > 1) continue;
        const std::pair<int, int> k{e.song_channel(), e.song[1]};
        const double at = song.song_seconds(e.time);
        if (auto it = open.find(k); it != open.end()) {
            played.notes[it->second].end = std::max(at, played.notes[it->second].start);
            open.erase(it);
        }
        if (e.song_type() != 1) continue;
        open[k] = played.notes.size();
        played.notes.push_back({at, at, e.channel(), e.song[1], e.song[2]});
        starts.push_back(&e);
    }
    for (const auto& [k, i] : open) played.notes[i].end = std::max(song_end, played.notes[i].start);
    for (const pianoroll::Voices& v : pianoroll::voices_of(played)) {
        Voices out{v.channel, v.peak, std::nullopt};
        if (v.peak) {
            const Event& e = *starts[v.note];
            out.at = song.place(e, format::format_text("note on key %d ch %d", e.song[1], e.channel() + 1));
        }
        r.voices.push_back(std::move(out));
    }
}

}  // namespace

void draw_notes(const Song& song, Report& r) {
    uint64_t end_tick = 0;
    for (const Event& e : song.c.events) end_tick = std::max(end_tick, e.tick);
    r.length_seconds = song.clock().seconds(end_tick);
    r.grid = song.clock().grid(end_tick, MAX_GRID_LINES);
    const double song_end = song.c.ended ? song.song_seconds(song.c.end_time) : r.length_seconds;
    r.length_seconds = std::max(r.length_seconds, song_end);
    r.roll_seconds = r.length_seconds;
    Notes notes(song, r);
    for (const Event& e : song.c.events) {
        if (!notes.midi(e)) break;
        notes.played(e);
    }
    notes.end(song_end);
    count_voices(song, r, song_end);
}

}  // namespace tvx::report
