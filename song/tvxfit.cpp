#include "tvxfit.h"

#include <algorithm>
#include <set>

#include "tvxprintf.h"
#include "tvxsongs.h"

using tvx::format::format_text;
using tvx::format::grouped;

namespace tvx::song {

namespace {

// By LimitKind.
constexpr const char* LIMIT_NAMES[] = {"total length", "instrument list offset"};
constexpr const char* LIMIT_WORDS[] = {
    "the song would be %s bytes, %s past the %s a song file can hold",
    "the instrument list would start at byte %s, %s past the %s a .MUS header can hold",
};

// A way's size is told by its end byte and its list alone.
Alternative attempt(std::span<const uint8_t> midi, const std::string& change, const engine::Settings& s) {
    engine::SongCount count;
    engine::convert_song(midi, s, nullptr, &count);
    const Size size = size_of(count);
    Alternative alt;
    alt.change = change;
    alt.converted = count.ended;
    alt.size = size.length;
    const std::vector<Limit> limits = limits_of(size, s);
    const int bind = binding_of(limits);
    alt.binding_value = bind >= 0 ? limits[static_cast<size_t>(bind)].value : 0;
    alt.fits = count.ended && all_fit(limits);
    return alt;
}

// Whether a way fits, and nothing else of it: the engine makes a song
// exactly when it fits, so no observer need count it. In a block that
// holds the largest song of the form and a margin, and no more, the
// engine stops where the song passes it rather than read on to the end.
Alternative fit_of(std::span<const uint8_t> midi, const std::string& change, const engine::Settings& s) {
    // A .MUS song's instrument list, of 128 programs at most, follows its
    // stream.
    const uint32_t largest = s.gms ? format::MAX_TOTAL : format::MAX_TABLE_OFFSET + 128;
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(midi.size(), UINT32_MAX / 4));
    std::vector<uint8_t> block(std::min(engine::output_capacity(length), largest + engine::OUTPUT_MARGIN));
    Alternative alt;
    alt.change = change;
    alt.fits = alt.converted = engine::convert(midi, block, s).ok();
    return alt;
}

// The rates tried, highest first.
std::vector<uint16_t> rates_to_try() {
    std::set<uint16_t> rates{240, 200, 150, 120, 100, 75, 60, 50, 40, 30};
    for (uint16_t d : format::default_rate) rates.insert(d);
    return {rates.rbegin(), rates.rend()};
}

// The search of one song: the settings it has, the rate they use and the
// ways tried so far, each a conversion of the song, up to max_tries.
struct Search {
    std::span<const uint8_t> midi;
    const engine::Settings& settings;
    uint16_t rate;
    uint32_t now;  // the binding limit's value as converted
    std::vector<Alternative> ways;
    uint32_t max_tries = UINT32_MAX;
    uint32_t tries = 0;
    bool cut_short = false;  // a way was left untried at max_tries

    // Whether one more way may be tried; else the search is cut short.
    bool may_try() {
        if (tries < max_tries) {
            tries++;
            return true;
        }
        cut_short = true;
        return false;
    }
};

// Each choice alone: the other form, quick start, each lower rate; with
// until_first_fit, only until one fits (the later ones are then no answer),
// and of a lower rate only whether it fits (the form's and quick start's
// sizes still choose what is tried together).
void try_alone(Search& f, const std::vector<uint16_t>& rates, bool until_first_fit) {
    // True where the search ends: a way fits, or none more may be tried.
    auto fits = [&](const std::string& change, const engine::Settings& s, bool sized = true) {
        if (!f.may_try()) return true;
        f.ways.push_back(sized ? attempt(f.midi, change, s) : fit_of(f.midi, change, s));
        return until_first_fit && f.ways.back().fits;
    };
    if (!f.settings.gms) {
        engine::Settings s = f.settings;
        s.gms = true;
        if (fits("--gms", s)) return;
    }
    if (!f.settings.quick_start) {
        engine::Settings s = f.settings;
        s.quick_start = true;
        if (fits("--quick-start", s)) return;
    }
    for (uint16_t rate : rates) {
        if (rate >= f.rate) continue;
        engine::Settings s = f.settings;
        s.rate = rate;
        if (fits(format_text("--rate %u", rate), s, !until_first_fit)) return;
    }
}

// The choice alone was tried and made the song smaller.
bool shrank(const Search& f, const std::string& change) {
    for (const Alternative& a : f.ways)
        if (a.change == change) return a.converted && a.binding_value < f.now;
    return false;
}

// None alone: the choices that helped alone, together with each lower
// rate, at the highest rate that fits, else the lowest tried. sized: each
// counted, else only whether it fits.
void try_together(Search& f, const std::vector<uint16_t>& rates, bool sized) {
    engine::Settings s = f.settings;
    std::string both;
    if (!f.settings.gms && shrank(f, "--gms")) {
        s.gms = true;
        both += "--gms ";
    }
    if (!f.settings.quick_start && shrank(f, "--quick-start")) {
        s.quick_start = true;
        both += "--quick-start ";
    }
    if (both.empty()) return;  // a lower rate alone is tried already
    for (size_t i = 0; i < rates.size(); i++) {
        if (rates[i] > f.rate) continue;
        s.rate = rates[i];
        const std::string change = both + format_text("--rate %u", rates[i]);
        if (!f.may_try()) return;
        f.ways.push_back(sized ? attempt(f.midi, change, s) : fit_of(f.midi, change, s));
        if (f.ways.back().fits) break;
        if (i + 1 < rates.size()) f.ways.pop_back();
    }
}

// Only what helps is offered: a change that fits, or that shrinks the
// song at its binding limit, in the order tried (the smallest change
// first); below the highest rate that fits, lower rates only cost more.
std::vector<Alternative> what_helps(const Search& f) {
    std::vector<Alternative> kept;
    bool rate_fits = false;
    for (const Alternative& a : f.ways) {
        const bool rate = a.change.find("--rate") != std::string::npos;
        if (!a.converted || (!a.fits && a.binding_value >= f.now) || (rate && rate_fits)) continue;
        rate_fits |= rate && a.fits;
        kept.push_back(a);
    }
    return kept;
}

}  // namespace

const char* limit_name(LimitKind kind) { return LIMIT_NAMES[static_cast<size_t>(kind)]; }

const char* Limit::name() const { return limit_name(kind); }

Size size_of(const engine::SongCount& count) {
    if (!count.ended) return {count.end_offset + 1, 0};
    return {count.end_offset + 1, count.end_offset + 1 + count.list_length};
}

std::vector<Limit> limits_of(const Size& size, const engine::Settings& s) {
    std::vector<Limit> limits{{LimitKind::TotalLength, format::MAX_TOTAL, size.length}};
    if (!s.gms) limits.push_back({LimitKind::ListOffset, format::MAX_TABLE_OFFSET, size.stream_end});
    return limits;
}

int binding_of(const std::vector<Limit>& limits) {
    int best = -1;
    for (size_t i = 0; i < limits.size(); i++)
        if (best < 0 || limits[i].margin() < limits[static_cast<size_t>(best)].margin()) best = static_cast<int>(i);
    return best;
}

bool all_fit(const std::vector<Limit>& limits) {
    return std::all_of(limits.begin(), limits.end(), [](const Limit& l) { return l.margin() >= 0; });
}

uint16_t rate_in_use(const engine::Settings& s) {
    return s.rate ? s.rate : format::default_rate[s.platform < format::PLATFORM_COUNT ? s.platform : 0];
}

namespace {

Search search(std::span<const uint8_t> midi, const engine::Settings& settings, uint32_t now, bool until_first_fit,
              uint32_t max_tries) {
    Search f{midi, settings, rate_in_use(settings), now, {}, max_tries};
    const std::vector<uint16_t> rates = rates_to_try();
    try_alone(f, rates, until_first_fit);
    const bool one_fits = std::any_of(f.ways.begin(), f.ways.end(), [](const Alternative& a) { return a.fits; });
    if (!one_fits && !f.cut_short && (!settings.gms || !settings.quick_start)) try_together(f, rates, !until_first_fit);
    return f;
}

}  // namespace

std::vector<Alternative> ways_to_fit(std::span<const uint8_t> midi, const engine::Settings& settings, uint32_t now,
                                     bool until_first_fit) {
    return what_helps(search(midi, settings, now, until_first_fit, UINT32_MAX));
}

FirstWays first_ways(std::span<const uint8_t> midi, const engine::Settings& settings, uint32_t now,
                     uint32_t max_tries) {
    const Search f = search(midi, settings, now, true, max_tries);
    return {what_helps(f), f.tries, f.cut_short};
}

const Alternative* first_fit(const std::vector<Alternative>& ways) {
    for (const Alternative& a : ways)
        if (a.fits) return &a;
    return nullptr;
}

// The ways change only the timing and the form, never an event's bytes;
// what the timing decides is whether an event that repeats the last one
// written is dropped (no delay between them). So an event unlike the one
// before it in the song is written in every way. Each form's limit holds
// its header, then the events, then the end byte.
bool beyond_every_way(uint64_t unlike_bytes, const engine::Settings& s) {
    const bool gms_beyond = format::GMS_HEADER_SIZE + unlike_bytes + 1 > format::MAX_TOTAL;
    const bool mus_beyond = format::MUS_HEADER_SIZE + unlike_bytes + 1 > format::MAX_TABLE_OFFSET;
    return gms_beyond && (s.gms || mus_beyond);
}

// Each try adds the cut's state and its note ends, so a few bars before
// the one where the song stops fitting are tried, not one.
std::string part_that_fits(const cut::Source& source, const cut::Range& range, const cut::Cut& at, uint32_t bar,
                           const engine::Settings& settings) {
    constexpr uint32_t TRIES = 8;
    if (source.smpte()) return {};
    const uint32_t first = range.from ? range.from->bar + 1 : 2;
    for (uint32_t tries = 0; bar >= first && tries < TRIES; bar--, tries++) {
        cut::Cut c = at;
        c.until = source.bars().tick_of(bar);
        if (!c.until || (at.until && *c.until >= *at.until)) continue;
        const cut::Part part = source.cut(c);
        if (!engine::convert_song(part.midi, settings).result.ok()) continue;
        cut::Range fits = range;
        fits.until = cut::BarBeat{bar, 1};
        return fits.options();
    }
    return {};
}

std::string too_long_reason(const Limit& l, const std::vector<Alternative>& ways, bool cut_short) {
    std::string line = "too long: " + format_text(LIMIT_WORDS[static_cast<size_t>(l.kind)], grouped(l.value).c_str(),
                                                  grouped(static_cast<uint64_t>(-l.margin())).c_str(),
                                                  grouped(l.limit).c_str());
    if (const Alternative* a = first_fit(ways)) return line + "; it fits with " + a->change;
    return line + (cut_short ? "; no option tried makes it fit" : "; no option makes it fit") +
           ": --split writes it as parts that do";
}

std::string refusal_line(std::span<const uint8_t> midi, const engine::Settings& settings,
                         const engine::ConvertResult& result, const std::string& options, const std::string& name,
                         const engine::SongCount* counted) {
    engine::SongCount own;
    bool converted = result.ok();
    if (!counted) {
        converted = engine::convert_song(midi, settings, nullptr, &own).result.ok();
        counted = &own;
    }
    const std::vector<Limit> limits = limits_of(size_of(*counted), settings);
    const int binding = binding_of(limits);
    // Too long for the header is the one refusal that has ways to fit.
    if (converted || !counted->ended || all_fit(limits) || binding < 0) return result.reason;
    const Limit& bind = limits[static_cast<size_t>(binding)];
    FirstWays ways;
    if (!beyond_every_way(counted->unlike_bytes, settings)) ways = first_ways(midi, settings, bind.value);
    return too_long_reason(bind, ways.ways, ways.cut_short) + " (tonvex report " +
           (options.empty() ? "" : options + " ") + (name == "standard input" ? "-" : name) + " tells more)";
}

}  // namespace tvx::song
