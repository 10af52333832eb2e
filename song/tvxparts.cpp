#include "tvxparts.h"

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

// Cuts the song at bar lines into parts that each fit, each as long as
// the bars allow: the rest of the song when it fits, else the most bars
// that fit, found by halving.
class Splitter {
public:
    Splitter(const Source& source, const engine::Settings& settings) : source_(source), settings_(settings) {}

    // The parts, or why the song cannot be split.
    std::string split(std::vector<Piece>& pieces) const {
        if (source_.smpte()) return "the song is timed in SMPTE frames and has no bars to split at";
        const uint32_t last = source_.last_bar();
        for (uint32_t bar = 1;;) {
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
    bool fits(Piece& piece, std::string& reason) const {
        Cut at;
        at.from = *source_.bars().tick_of(piece.first);
        if (piece.until) at.until = *source_.bars().tick_of(*piece.until);
        const Part part = source_.cut(at);
        engine::Converted c = convert_song(part.midi, settings_);
        if (!c.result.ok()) {
            reason = c.result.reason;
            return false;
        }
        piece.song = std::move(c.song);
        return true;
    }

    const Source& source_;
    const engine::Settings& settings_;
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
