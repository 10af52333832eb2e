#include "tvxparts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "tvxloop.h"
#include "tvxprintf.h"

using tvx::format::format_text;

namespace tvx::song {

using cut::BarBeat;
using cut::Bars;
using cut::Cut;
using cut::Part;
using cut::Range;
using cut::Source;

std::string part_name(const std::string& output, const std::string& part) {
    const size_t base = output.rfind('/') == std::string::npos ? 0 : output.rfind('/') + 1;
    const size_t dot = output.rfind('.');
    const size_t at = dot != std::string::npos && dot > base ? dot : output.size();
    return output.substr(0, at) + "-" + part + output.substr(at);
}

namespace {

// One part of a split: the bars it holds and its song.
struct Piece {
    uint32_t first = 1;
    std::optional<uint32_t> until;  // none: to the end
    std::vector<uint8_t> song;
};

// The first event a conversion writes past the end its song file may
// reach: from there on the song is refused, however it goes on.
class Overflow : public engine::Observer {
public:
    explicit Overflow(const engine::Settings& settings)
        : limit_(settings.gms ? format::MAX_TOTAL : format::MAX_TABLE_OFFSET) {}
    std::optional<uint64_t> tick;  // of the part

    void event(const engine::MidiEvent& e) override {
        // The end byte follows every event.
        if (!tick && e.outcome == engine::Outcome::Written &&
            uint64_t{e.song_offset} + e.song_bytes.size() + 1 > limit_)
            tick = e.tick;
    }

private:
    const uint32_t limit_;
};

// Cuts the song at bar lines into parts that each fit, each as long as
// the bars allow: the rest of the song when it fits, else the most bars
// that fit, found by halving.
//
// Each try of a part converts it, and a try of the rest of the song would
// cost the whole rest again for every part. The engine writes a part's
// events in time order, each as it comes, so the part up to a tick makes
// the same bytes whatever follows it: once a try writes past the limit at
// a tick, every longer part from the same bar passes it too, and is
// refused unconverted. Tries of 1, 2, 4, ... bars come first to find that
// tick; the halving then tries what it always tried and converts only
// parts shorter than one that failed, so a part costs a few conversions
// of about its own length.
class Splitter {
public:
    Splitter(const Source& source, const engine::Settings& settings)
        : source_(source), settings_(settings), cutter_(source) {}

    // The parts, or why the song cannot be split.
    std::string split(std::vector<Piece>& pieces) {
        if (source_.smpte()) return "the song is timed in SMPTE frames and has no bars to split at";
        const uint32_t last = source_.last_bar();
        for (uint32_t bar = 1;;) {
            start_part(bar, last);
            Piece piece{bar, std::nullopt, {}};
            std::string reason;
            if (fits(piece, reason)) {
                pieces.push_back(std::move(piece));
                return {};
            }
            piece.until = bar + 1;
            if (bar >= last || !fits(piece, reason))
                return format_text("bar %u alone does not fit: %s", bar, reason.c_str());
            uint32_t lo = bar + 1, hi = last;  // lo fits; hi + 1 is the end, which does not
            Piece best = std::move(piece);
            while (lo < hi) {
                Piece mid{bar, lo + (hi - lo + 1) / 2, {}};
                if (fits(mid, reason)) {
                    lo = *mid.until;
                    best = std::move(mid);
                } else {
                    hi = *mid.until - 1;
                }
            }
            pieces.push_back(std::move(best));
            bar = lo;
        }
    }

private:
    // A try as made: its song, or why it was refused.
    struct Tried {
        bool ok = false;
        std::string reason;
        std::vector<uint8_t> song;
    };

    // Tries 1, 2, 4, ... bars from bar, up to one that is refused or the
    // song's end.
    void start_part(uint32_t bar, uint32_t last) {
        from_ = *source_.bars().tick_of(bar);
        tried_.clear();
        refused_past_.reset();
        for (uint32_t bars = 1; bar + bars <= last; bars *= 2) {
            if (!tried(bar + bars).ok) break;
        }
    }

    // until: a bar, or 0 for the song's end.
    const Tried& tried(uint32_t until) {
        auto it = tried_.find(until);
        if (it != tried_.end()) return it->second;
        Cut at;
        at.from = from_;
        if (until) at.until = *source_.bars().tick_of(until);
        const Part part = cutter_.cut(at);
        Overflow overflow(settings_);
        engine::Converted c = convert_song(part.midi, settings_, &overflow);
        Tried t;
        t.ok = c.result.ok();
        if (t.ok) {
            t.song = std::move(c.song);
        } else {
            t.reason = std::move(c.result.reason);
        }
        // Only an event of the song itself, before the part's end, is in
        // every longer part too.
        if (overflow.tick && (!at.until || from_ + *overflow.tick < *at.until))
            refused_past_ = std::min(refused_past_.value_or(UINT64_MAX), from_ + *overflow.tick);
        return tried_.emplace(until, std::move(t)).first->second;
    }

    // A part past the tick some try overflowed at is refused untried.
    bool refused_untried(const Piece& piece) const {
        return refused_past_ && (!piece.until || *source_.bars().tick_of(*piece.until) > *refused_past_);
    }

    bool fits(Piece& piece, std::string& reason) {
        const uint32_t until = piece.until.value_or(0);
        if (!tried_.count(until) && refused_untried(piece)) return false;
        const Tried& t = tried(until);
        if (!t.ok) {
            reason = t.reason;
            return false;
        }
        piece.song = t.song;
        return true;
    }

    const Source& source_;
    const engine::Settings& settings_;
    cut::Cutter cutter_;
    uint64_t from_ = 0;                     // the part's start
    std::map<uint32_t, Tried> tried_;       // of the part, by its end bar
    std::optional<uint64_t> refused_past_;  // a tick of the song
};

}  // namespace

Songs split_songs(const Source& source, const engine::Settings& settings, const std::string& input,
                  const std::string& output) {
    Songs r;
    std::vector<Piece> pieces;
    if (std::string why = Splitter(source, settings).split(pieces); !why.empty()) {
        r.reason = std::move(why);
        return r;
    }
    std::string cuts;
    for (size_t i = 1; i < pieces.size(); i++)
        cuts += format_text("%s%u", i == 1 ? "" : i + 1 < pieces.size() ? ", " : " and ", pieces[i].first);
    r.head = pieces.size() == 1 ? input + ": 1 part, it fits whole\n"
                                : format_text("%s: %zu parts, cut at bar%s %s\n", input.c_str(), pieces.size(),
                                              format::plural(pieces.size() - 1), cuts.c_str());
    for (size_t i = 0; i < pieces.size(); i++) {
        Piece& p = pieces[i];
        Song s;
        // A song that fits whole keeps its own name, so a build can name it
        // before it is converted; only parts are numbered.
        s.path = pieces.size() == 1 ? output : part_name(output, std::to_string(i + 1));
        Range range;
        if (p.first > 1) range.from = BarBeat{p.first, 1};
        if (p.until) range.until = BarBeat{*p.until, 1};
        const uint32_t last = p.until ? *p.until - 1 : source.last_bar();
        s.line = format_text("%s: bars %u to %u%s%s, %zu bytes\n", s.path.c_str(), p.first, last,
                             range.whole() ? "" : ", ", range.options().c_str(), p.song.size());
        s.song = std::move(p.song);
        s.range = range;
        r.songs.push_back(std::move(s));
    }
    return r;
}

Songs loop_songs(const Source& source, const engine::Settings& settings, const std::string& input,
                 const std::string& output) {
    Songs r;
    const cut::Loop loop = cut::find_loop(source, settings.tempo);
    if (!loop.ok()) {
        r.reason = loop.reason;
        return r;
    }
    cut::LoopSongs songs = cut::convert_loop(source, loop, settings);
    if (!songs.ok()) {
        r.reason = songs.reason;
        return r;
    }
    auto place = [&source](uint64_t tick) {
        if (source.smpte()) return format_text("tick %llu", static_cast<unsigned long long>(tick));
        const Bars::Position p = source.bars().at(tick);
        std::string at = format_text("%u:%u", p.bar, p.beat);
        return p.beat_tick ? at + format_text(":%u", p.beat_tick) : at;
    };
    r.head = format_text("%s: loop by %s, from %s to %s%s\n", input.c_str(), loop.convention.c_str(),
                         place(loop.start).c_str(), place(loop.end).c_str(),
                         loop.end_marked ? "" : " (the song's end)");
    for (cut::LoopSong* s : {songs.intro ? &*songs.intro : nullptr, &songs.loop}) {
        if (!s) continue;
        Song p;
        p.path = part_name(output, s->name);
        p.line = format_text("%s: %.3f s, %llu interrupts (exact %.3f), %zu bytes\n", p.path.c_str(), s->seconds,
                             static_cast<unsigned long long>(s->interrupts), s->exact_interrupts, s->song.size());
        p.song = std::move(s->song);
        r.songs.push_back(std::move(p));
    }
    return r;
}

}  // namespace tvx::song
