// Builds the report from what the engine tells its observer: the song as
// converted, then again with the choices that change its size or timing.
#include "tvxbuild.h"

#include "tvxcollect.h"
#include "tvxmodel.h"
#include "tvxoutput.h"
#include "tvxrest.h"
#include "tvxtext.h"

using tvx::format::printable;

namespace tvx::report {

namespace {

// The conversion of one song and what the report needs of it.
struct Run {
    Collector collector;
    engine::ConvertResult result;
    Run(const engine::Settings& s, Collector::Keep keep) : collector(s, keep) {}
};

// events: how many the engine will tell, when known (those the song's
// source read, and a track end for each track), so that the collection
// is made at its size rather than grown to up to twice it.
Run run(std::span<const uint8_t> midi, const engine::Settings& settings, Collector::Keep keep, size_t events = 0) {
    Run r(settings, keep);
    r.collector.events.reserve(events);
    r.result = convert_song(midi, settings, &r.collector).result;
    return r;
}

// Only a song too long for its header has ways to fit, and a part of it
// that fits.
void fit(std::span<const uint8_t> midi, const cut::Source* source, const cut::Range& range, const cut::Cut& at,
         Report& r) {
    if (r.fits || (!r.converted && !r.too_long)) return;
    const uint32_t now = r.binding >= 0 ? r.limits[static_cast<size_t>(r.binding)].value : r.size;
    r.ways = song::ways_to_fit(midi, r.settings, now);
    if (r.fits_until && source)
        r.fits_options = song::part_that_fits(*source, range, at, r.fits_until->bar, r.settings);
}

// whole: the song read for its cuts, when the report is of the whole song;
// lost: the tracks a part's song never read (a whole song's, the engine says).
Report build(std::span<const uint8_t> midi, const engine::Settings& settings, const std::string& name,
             std::optional<PartOf> part, const cut::Source* whole, const engine::LostTracks* lost, bool all) {
    Report r;
    r.all = all;
    r.file = printable(name);
    r.part = std::move(part);
    r.settings = settings;
    r.rate = song::rate_in_use(settings);

    constexpr size_t TRACK_ENDS = 64;  // one a track, of at most 64
    const size_t events = whole && whole->ok() ? whole->event_count() + TRACK_ENDS : 0;
    const auto main = std::make_shared<const Run>(run(midi, settings, Collector::Keep::All, events));
    const Collector& c = main->collector;
    r.format = c.format;
    r.tracks = c.tracks;
    r.division = c.division;
    r.converted = main->result.ok();
    r.engine_length = main->result.length;
    r.log = main->result.log;
    if (!r.converted) {
        // Too long for the header is the one refusal that still has a song to count.
        r.too_long = c.ended && !song::all_fit(limits_of(c, settings));
        if (!r.too_long) {
            // A rest no event can carry is refused with its place and a way
            // that converts it.
            const song::InSong in = r.part ? song::InSong{&r.part->bars, r.part->start} : song::InSong{};
            r.error = printable(main->result.rest_refused ? song::rest_refusal(midi, settings, main->result, in)
                                                          : main->result.reason);
            return r;
        }
    }
    r.track_names = track_names(c);
    r.channel_names = channel_names(c, r.track_names);
    // The song the report reads; with all it stays, for the tempos.
    auto source = std::make_shared<const TempoSource>(std::shared_ptr<const Collector>(main, &c), r);
    const Song& song = source->song;
    count_sizes(song, r);
    if (!lost && main->result.lost) lost = &*main->result.lost;
    r.findings = find_changes(song, lost, r);
    time_notes(song, r);
    if (all && !r.tempos.empty()) r.every_tempo = source;
    draw_notes(song, r);
    if (whole && whole->ok()) r.loop = loop_report(*whole, song, all ? SIZE_MAX : LIST_CAP);

    if (!settings.exact_timing) time_exactly(song, midi, r);
    return r;
}

}  // namespace

Report build_report(std::span<const uint8_t> midi, const engine::Settings& settings, const std::string& name,
                    bool all) {
    const cut::Source source = cut::Source::read(midi, settings);
    Report r = build(midi, settings, name, std::nullopt, &source, nullptr, all);
    fit(midi, &source, {}, {}, r);
    return r;
}

Report build_report(const cut::Source& source, const cut::Range& range, const engine::Settings& settings,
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
    Report r = build(part.midi, settings, name, PartOf{source.bars(), at.cut.from, range.options()}, nullptr,
                     source.lost() ? &*source.lost() : nullptr, all);
    fit(part.midi, &source, range, at.cut, r);
    return r;
}

}  // namespace tvx::report
