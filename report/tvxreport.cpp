// Builds the report from what the engine tells its observer: the song as
// converted, then again with the choices that change its size or timing.
#include "tvxreport.h"

#include <algorithm>
#include <set>

#include "tvxcollect.h"
#include "tvxmodel.h"
#include "tvxtext.h"

namespace tvx::report {

namespace {

// The conversion of one song and what the report needs of it.
struct Run {
    Collector collector;
    ConvertResult result;
    Run(const Settings& s, Collector::Keep keep) : collector(s, keep) {}
};

Run run(std::span<const uint8_t> midi, const Settings& settings, Collector::Keep keep) {
    Run r(settings, keep);
    std::vector<uint8_t> out = output_block(midi);
    r.result = convert(midi, out, settings, &r.collector);
    return r;
}

// A way's size is told by its end byte and its list alone.
struct SizeCollector : Collector {
    explicit SizeCollector(const Settings& s) : Collector(s, Keep::Size) {}
    void event(const MidiEvent&) override {}
};

Alternative attempt(std::span<const uint8_t> midi, const std::string& change, const Settings& s) {
    SizeCollector c(s);
    std::vector<uint8_t> out = output_block(midi);
    convert(midi, out, s, &c);
    Alternative alt;
    alt.change = change;
    alt.converted = c.ended;
    alt.size = c.size();
    const std::vector<Limit> limits = limits_of(c, s);
    const int bind = binding_of(limits);
    alt.binding_value = bind >= 0 ? limits[static_cast<size_t>(bind)].value : 0;
    alt.fits = c.ended && all_fit(limits);
    return alt;
}

// Whether a way fits, and nothing else of it: the engine makes a song
// exactly when it fits, so no observer need count it.
Alternative fit_of(std::span<const uint8_t> midi, const std::string& change, const Settings& s) {
    std::vector<uint8_t> out = output_block(midi);
    Alternative alt;
    alt.change = change;
    alt.fits = alt.converted = convert(midi, out, s).ok();
    return alt;
}

// Interrupts per second of a conversion with s.
uint16_t rate_in_use(const Settings& s) {
    return s.rate ? s.rate : tvxformat::default_rate[s.platform < PLATFORM_COUNT ? s.platform : 0];
}

// The rates tried, highest first.
std::vector<uint16_t> rates_to_try() {
    std::set<uint16_t> rates{240, 200, 150, 120, 100, 75, 60, 50, 40, 30};
    for (uint16_t d : tvxformat::default_rate) rates.insert(d);
    return {rates.rbegin(), rates.rend()};
}

// Each choice alone: the other form, quick start, each lower rate; with
// until_first_fit, only until one fits (the later ones are then no answer),
// and of a lower rate only whether it fits (the form's and quick start's
// sizes still choose what is tried together).
void try_alone(std::span<const uint8_t> midi, const std::vector<uint16_t>& rates, Report& r, bool until_first_fit) {
    const Settings& settings = r.settings;
    auto fits = [&](const std::string& change, const Settings& s, bool sized = true) {
        r.ways.push_back(sized ? attempt(midi, change, s) : fit_of(midi, change, s));
        return until_first_fit && r.ways.back().fits;
    };
    if (!settings.gms) {
        Settings s = settings;
        s.gms = true;
        if (fits("--gms", s)) return;
    }
    if (!settings.quick_start) {
        Settings s = settings;
        s.quick_start = true;
        if (fits("--quick-start", s)) return;
    }
    for (uint16_t rate : rates) {
        if (rate >= r.rate) continue;
        Settings s = settings;
        s.rate = rate;
        if (fits(format_text("--rate %u", rate), s, !until_first_fit)) return;
    }
}

// The binding limit's value as converted.
uint32_t binding_value(const Report& r) {
    return r.binding >= 0 ? r.limits[static_cast<size_t>(r.binding)].value : r.size;
}

// The choice alone was tried and made the song smaller.
bool shrank(const Report& r, const std::string& change) {
    for (const Alternative& a : r.ways)
        if (a.change == change) return a.converted && a.binding_value < binding_value(r);
    return false;
}

// None alone: the choices that helped alone, together with each lower
// rate, at the highest rate that fits, else the lowest tried. sized: each
// counted, else only whether it fits.
void try_together(std::span<const uint8_t> midi, const std::vector<uint16_t>& rates, Report& r, bool sized) {
    const Settings& settings = r.settings;
    Settings s = settings;
    std::string both;
    if (!settings.gms && shrank(r, "--gms")) {
        s.gms = true;
        both += "--gms ";
    }
    if (!settings.quick_start && shrank(r, "--quick-start")) {
        s.quick_start = true;
        both += "--quick-start ";
    }
    if (both.empty()) return;  // a lower rate alone is tried already
    for (size_t i = 0; i < rates.size(); i++) {
        if (rates[i] > r.rate) continue;
        s.rate = rates[i];
        const std::string change = both + format_text("--rate %u", rates[i]);
        r.ways.push_back(sized ? attempt(midi, change, s) : fit_of(midi, change, s));
        if (r.ways.back().fits) break;
        if (i + 1 < rates.size()) r.ways.pop_back();
    }
}

// Only what helps is offered: a change that fits, or that shrinks the
// song at its binding limit, in the order tried (the smallest change
// first); below the highest rate that fits, lower rates only cost more.
void keep_what_helps(Report& r) {
    const uint32_t now = binding_value(r);
    std::vector<Alternative> kept;
    bool rate_fits = false;
    for (const Alternative& a : r.ways) {
        const bool rate = a.change.find("--rate") != std::string::npos;
        if (!a.converted || (!a.fits && a.binding_value >= now) || (rate && rate_fits)) continue;
        rate_fits |= rate && a.fits;
        kept.push_back(a);
    }
    r.ways = std::move(kept);
}

void ways_to_fit(std::span<const uint8_t> midi, Report& r, bool until_first_fit = false) {
    const std::vector<uint16_t> rates = rates_to_try();
    try_alone(midi, rates, r, until_first_fit);
    const bool one_fits = std::any_of(r.ways.begin(), r.ways.end(), [](const Alternative& a) { return a.fits; });
    if (!one_fits && (!r.settings.gms || !r.settings.quick_start)) try_together(midi, rates, r, !until_first_fit);
    keep_what_helps(r);
}

// No way can fit: the events alone pass the limits of every form the ways
// try (each form's header, then the events, then the end byte). The ways
// change only the timing and the form, never an event's bytes; what the
// timing decides is whether an event that repeats the last one written is
// dropped (no delay between them). So an event unlike the one before it in
// the song is written in every way: floor is their bytes (SongCount).
bool beyond_every_way(uint64_t floor, const Settings& s) {
    const bool gms_beyond = tvxformat::GMS_HEADER_SIZE + floor + 1 > tvxformat::MAX_TOTAL;
    const bool mus_beyond = tvxformat::MUS_HEADER_SIZE + floor + 1 > tvxformat::MAX_TABLE_OFFSET;
    return gms_beyond && (s.gms || mus_beyond);
}

const char* limit_words(const Limit& l) {
    return l.name == "instrument list offset" ? "the instrument list would start at byte %s, %s past the %s a .MUS "
                                                "header can hold"
                                              : "the song would be %s bytes, %s past the %s a song file can hold";
}

// The part before a bar line that fits, from the bar where the song stops
// fitting back, each tried: the cut adds its state and its note ends.
void part_that_fits(const cut::Source& source, const cut::Range& range, const cut::Cut& at, Report& r) {
    constexpr uint32_t TRIES = 8;
    if (!r.fits_until || source.smpte()) return;
    const uint32_t first = range.from ? range.from->bar + 1 : 2;
    for (uint32_t bar = r.fits_until->bar, tries = 0; bar >= first && tries < TRIES; bar--, tries++) {
        cut::Cut c = at;
        c.until = source.bars().tick_of(bar);
        if (!c.until || (at.until && *c.until >= *at.until)) continue;
        const cut::Part part = source.cut(c);
        std::vector<uint8_t> out = output_block(part.midi);
        if (!convert(part.midi, out, r.settings).ok()) continue;
        cut::Range fits = range;
        fits.until = cut::BarBeat{bar, 1};
        r.fits_options = fits.options();
        return;
    }
}

// whole: the song read for its cuts, when the report is of the whole song.
Report build(std::span<const uint8_t> midi, const Settings& settings, const std::string& name,
             std::optional<PartOf> part, const cut::Source* whole, bool all) {
    Report r;
    r.all = all;
    r.file = printable(name);
    r.part = std::move(part);
    r.settings = settings;
    r.rate = rate_in_use(settings);

    const auto main = std::make_shared<const Run>(run(midi, settings, Collector::Keep::All));
    const Collector& c = main->collector;
    r.format = c.format;
    r.tracks = c.tracks;
    r.division = c.division;
    r.converted = main->result.ok();
    r.engine_length = main->result.length;
    r.log = main->result.log;
    if (!r.converted) {
        // Too long for the header is the one refusal that still has a song to count.
        r.too_long = c.ended && !all_fit(limits_of(c, settings));
        if (!r.too_long) {
            r.error = printable(main->result.reason);
            return r;
        }
    }
    r.track_names = track_names(c);
    r.channel_names = channel_names(c, r.track_names);
    // The song the report reads; with all it stays, for the tempos.
    auto source = std::make_shared<const TempoSource>(std::shared_ptr<const Collector>(main, &c), r);
    const Song& song = source->song;
    count_sizes(song, r);
    r.findings = find_changes(song);
    time_notes(song, r);
    if (all && !r.tempos.empty()) r.every_tempo = source;
    draw_notes(song, r);
    if (whole && whole->ok()) r.loop = loop_report(*whole, song, all ? SIZE_MAX : LIST_CAP);

    if (!settings.exact_timing) time_exactly(song, midi, r);
    if (!r.fits) ways_to_fit(midi, r);
    return r;
}

}  // namespace

const Alternative* first_fit(const Report& r) {
    for (const Alternative& a : r.ways)
        if (a.fits) return &a;
    return nullptr;
}

std::string too_long_reason(const Report& r) {
    if (r.fits || r.binding < 0) return {};
    const Limit& l = r.limits[static_cast<size_t>(r.binding)];
    std::string line = "too long: " + format_text(limit_words(l), grouped(l.value).c_str(),
                                                  grouped(static_cast<uint64_t>(-l.margin())).c_str(),
                                                  grouped(l.limit).c_str());
    if (const Alternative* a = first_fit(r)) return line + "; it fits with " + a->change;
    return line + "; no option makes it fit: --split writes it as parts that do";
}

std::string refusal_line(const ConvertResult& result, const Report& report, const std::string& options,
                         const std::string& name) {
    if (!report.too_long) return result.reason;
    return too_long_reason(report) + " (tonvex report " + (options.empty() ? "" : options + " ") +
           (name == "standard input" ? "-" : name) + " tells more)";
}

std::string refusal_line(std::span<const uint8_t> midi, const Settings& settings, const ConvertResult& result,
                         const std::string& options, const std::string& name, const SongCount* counted) {
    SongCount own;
    bool converted = result.ok();
    if (!counted) {
        std::vector<uint8_t> out = output_block(midi);
        converted = convert(midi, out, settings, nullptr, &own).ok();
        counted = &own;
    }
    Collector c(settings, Collector::Keep::Size);
    c.ended = counted->ended;
    c.end_offset = counted->end_offset;
    c.list_length = counted->list_length;
    Report r;
    r.settings = settings;
    r.rate = rate_in_use(settings);
    r.limits = limits_of(c, settings);
    r.binding = binding_of(r.limits);
    r.fits = all_fit(r.limits);
    r.too_long = !converted && c.ended && !r.fits;
    if (r.too_long && !beyond_every_way(counted->unlike_bytes, settings)) ways_to_fit(midi, r, true);
    return refusal_line(result, r, options, name);
}

Report build_report(std::span<const uint8_t> midi, const Settings& settings, const std::string& name, bool all) {
    const cut::Source source = cut::Source::read(midi, settings);
    Report r = build(midi, settings, name, std::nullopt, &source, all);
    if (r.fits_until) part_that_fits(source, {}, {}, r);
    return r;
}

Report build_report(const cut::Source& source, const cut::Range& range, const Settings& settings,
                    const std::string& name, bool all) {
    const cut::Source::Resolved at = source.resolve(range);
    if (!source.ok() || !at.ok()) {
        Report r;
        r.file = printable(name);
        r.all = all;
        r.settings = settings;
        r.error = printable(source.ok() ? at.reason : source.reason());
        return r;
    }
    const cut::Part part = source.cut(at.cut);
    Report r = build(part.midi, settings, name, PartOf{source.bars(), at.cut.from, range.options()}, nullptr, all);
    if (r.fits_until) part_that_fits(source, range, at.cut, r);
    return r;
}

}  // namespace tvx::report
