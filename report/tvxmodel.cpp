// The song's places and times, and its size against the header's limits.
#include "tvxmodel.h"

#include <algorithm>
#include <map>
#include <set>

#include "tvxtext.h"

using tvx::format::format_text;
using tvx::format::grouped;

namespace tvx::report {

namespace {

// Turns the collected events of one conversion into places, seconds, names and the byte counts of
// a report. A Song comes first, built from settings, rate, part and track names already in the
// report. count_sizes then runs size_of before bytes_by, which needs the stream end and instrument
// count stored there; a song that does not fit goes on to the excess, what could be dropped and
// how far it fits. Byte sums take written events only. With quick start, time begins at the first
// note on, key pressure or channel pressure that was written or repeated.
bool sounds(const Event& e) {
    const uint8_t hi = e.status >> 4;
    return (e.outcome == engine::Outcome::Written || e.outcome == engine::Outcome::Repeat) &&
           (hi == 0x9 || hi == 0xA || hi == 0xD);
}

}  // namespace

// The collector, the settings and the track names are held by reference, and the clock is handed a
// pointer to the report's part, so both arguments must stay in place as long as the Song lives.
// Only the rate is a copy.
Song::Song(const Collector& collector, const Report& r)
    : c(collector),
      settings(r.settings),
      rate(r.rate),
      track_names_(r.track_names),
      clock_(collector, r.settings, r.part ? &*r.part : nullptr) {
    // Without quick start, or when nothing sounds, the origin stays at tick 0 and time 0.
    if (!settings.quick_start) return;
    const auto first = std::find_if(c.events.begin(), c.events.end(), sounds);
    if (first == c.events.end()) return;
    origin_tick_ = first->tick;
    origin_time_ = first->time;
}

namespace {

// Copies just the fields that Song's constructor reads. A field that constructor comes to need
// must be copied here too, or a TempoSource's song would see its default.
Report facts_of(const Report& r) {
    Report f;
    f.settings = r.settings;
    f.rate = r.rate;
    f.part = r.part;
    f.track_names = r.track_names;
    return f;
}

}  // namespace

// The struct declares collector and facts before song, so both exist when the song binds to them.
// Keep the object in place: the song in a copied or moved one would still refer to the first one's
// facts.
TempoSource::TempoSource(std::shared_ptr<const Collector> collected, const Report& r)
    : collector(std::move(collected)), facts(facts_of(r)), song(*collector, facts) {}

Place Song::place(const Event& e, std::string what) const {
    Place p;
    p.track = e.track;
    // Tracks count from 1, so a track of 0 or one past the names leaves the name empty.
    if (e.track >= 1 && static_cast<size_t>(e.track) <= track_names_.size())
        p.track_name = track_names_[static_cast<size_t>(e.track - 1)];
    p.tick = e.tick;
    clock_.place(p);
    p.what = std::move(what);
    // Only statuses 0x80 to 0xEF carry a channel; system and meta events keep the default.
    if (e.status >= 0x80 && e.status < 0xF0) p.channel = e.channel();
    // Without its top bit the high nibble is 0 for note off, 1 for note on and 2 for key pressure,
    // the kinds whose first data byte is a key. Status 0x93 gives 9 & 7 = 1, so its key is taken.
    const uint8_t kind = (e.status >> 4) & 7;
    if (e.status < 0xF0 && (kind == 0 || kind == 1 || kind == 2) && e.ndata) p.key = e.data[0];
    return p;
}

double Song::song_seconds(uint64_t time) const {
    // The counts are unsigned, so a time before the origin is held at 0 instead of wrapping. At
    // 146 interrupts per second, a time 292 past an origin that lies 1.5 s into the file gives 292
    // / 146 + 1.5 = 3.5 s.
    const double t = time >= origin_time_ ? static_cast<double>(time - origin_time_) : 0.0;
    return t / rate + clock_.seconds(origin_tick_);
}

std::string position_text(const Place& p) {
    if (p.bar == 0) return format_text("%.3fs", p.seconds);
    return format_text("%u:%u:%u", p.bar, p.beat, p.beat_tick);
}

std::vector<std::string> track_names(const Collector& c) {
    std::vector<std::string> names(static_cast<size_t>(c.tracks), "");
    for (const Event& e : c.events) {
        // Only a track name (meta type 0x03) with a stored text passes. UINT32_MAX marks an event
        // without one and must be ruled out before it is used as an index.
        if (e.status != 0xFF || e.meta_type != 0x03 || e.text == UINT32_MAX || e.track < 1) continue;
        const size_t t = static_cast<size_t>(e.track);
        if (t > names.size()) names.resize(t);
        // Shown wherever its track is named: cut, so it is never repeated long.
        if (names[t - 1].empty()) names[t - 1] = format::cut_text(format::midi_text(c.texts[e.text]));
    }
    return names;
}

std::vector<std::string> channel_names(const Collector& c, const std::vector<std::string>& track_names) {
    std::vector<std::string> names(16);
    bool seen[16] = {};
    for (const Event& e : c.events) {
        // A note on with velocity 0 is a note off in MIDI, so it does not claim the channel. A
        // channel counts as seen even if its track has no name, so a later named track cannot take
        // it over.
        if ((e.status & 0xF0) != 0x90 || e.ndata < 2 || e.data[1] == 0 || seen[e.channel()]) continue;
        seen[e.channel()] = true;
        if (e.track >= 1 && static_cast<size_t>(e.track) <= track_names.size())
            names[e.channel()] = track_names[static_cast<size_t>(e.track - 1)];
    }
    return names;
}

std::vector<Limit> limits_of(const Collector& c, const engine::Settings& s) {
    return song::limits_of({c.stream_end(), c.size()}, s);
}

namespace {

// The song's size as the engine gave it, else as counted.
void size_of(const Collector& c, Report& r) {
    r.stream_end = c.stream_end();
    r.instruments = c.list_length;
    r.counted_size = r.size = c.size();
    // A length below the stream end is passed over, which also keeps the subtraction below from
    // wrapping.
    if (r.converted && r.engine_length >= r.stream_end) {
        // The engine's own count wins where it gave one.
        r.size = r.engine_length;
        r.instruments = r.settings.gms ? 0 : r.size - r.stream_end;
    }
    r.limits = limits_of(c, r.settings);
    r.binding = song::binding_of(r.limits);
    r.fits = song::all_fit(r.limits);
}

void bytes_by(const Collector& c, Report& r) {
    uint64_t kinds[format::TYPE_COUNT] = {};
    std::map<int, uint64_t> channels;
    for (const Event& e : c.events) {
        if (e.outcome != engine::Outcome::Written) continue;
        kinds[e.song_type()] += e.song_size;
        channels[e.channel()] += e.song_size;
    }
    const uint32_t header = r.settings.gms ? format::GMS_HEADER_SIZE : format::MUS_HEADER_SIZE;
    // What is left after the header and the end byte is events and delays; a stream of 1000 bytes
    // with 800 event bytes has 200 of delays. Both differences are unsigned and stop at 0.
    const uint64_t stream = r.stream_end > header ? r.stream_end - header - 1 : 0;
    const uint64_t delays = stream >= c.event_bytes ? stream - c.event_bytes : 0;
    r.by_kind = {
        {kind_names[1], -1, kinds[1]}, {kind_names[0], -1, kinds[0]},
        {kind_names[6], -1, kinds[6]}, {kind_names[3], -1, kinds[3]},
        {kind_names[4], -1, kinds[4]}, {"pressure", -1, kinds[2] + kinds[5]},
        {"delays", -1, delays},        {"header and list", -1, header + 1ull + r.instruments},
    };
    for (const auto& [ch, bytes] : channels) r.by_channel.push_back({format_text("ch %d", ch + 1), ch, bytes});
    // enough adds up channels from the front, so largest first is what makes its set the fewest.
    // The stable sort keeps equal rows in the order they were listed.
    const auto larger = [](const Bytes& a, const Bytes& b) { return a.bytes > b.bytes; };
    std::stable_sort(r.by_kind.begin(), r.by_kind.end(), larger);
    std::stable_sort(r.by_channel.begin(), r.by_channel.end(), larger);
}

// A channel as a person reads it, from 1, with the tracks that play on it.
std::string channel_named(const Song& song, int channel) {
    std::set<int> tracks;
    for (const Event& e : song.c.events)
        if (e.outcome == engine::Outcome::Written && e.channel() == channel) tracks.insert(e.track);
    std::string names;
    for (int t : tracks) {
        const std::string& name = t >= 1 && static_cast<size_t>(t) <= song.track_names().size()
                                      ? song.track_names()[t - 1]
                                      : std::string();
        if (name.empty()) continue;
        names += (names.empty() ? "" : ", ") + name;
    }
    std::string text = format_text("channel %d", channel + 1);
    return names.empty() ? text : text + " (" + names + ")";
}

// The kinds and channels whose bytes alone would do, else the fewest
// channels that would do together. The notes themselves are no kind to
// drop, and dropping every channel is no advice: those are left out.
void enough(const Song& song, Report& r) {
    for (const Bytes& b : r.by_kind)
        if (b.what != "delays" && b.what != "header and list" && b.what != kind_names[format::TYPE_NOTE_ON] &&
            b.what != kind_names[format::TYPE_NOTE_OFF] && b.bytes > 0 && b.bytes >= r.excess)
            r.enough_alone.push_back(format_text("all %s events (%s byte%s)", b.what.c_str(), grouped(b.bytes).c_str(),
                                                 format::plural(b.bytes)));
    const size_t channels = r.by_channel.size();
    if (channels > 1)
        for (const Bytes& b : r.by_channel)
            if (b.bytes >= r.excess)
                r.enough_alone.push_back(channel_named(song, b.channel) + " (" + grouped(b.bytes) + " byte" +
                                         format::plural(b.bytes) + ")");
    if (!r.enough_alone.empty()) return;
    uint64_t sum = 0;
    std::string names;
    size_t used = 0;
    // With an excess of 900 and channels of 500, 300, 200 and 100 bytes, the sums run 500, 800,
    // 1000 and three channels are named. If it took all four, nothing would be offered.
    for (; used < channels && sum < r.excess; used++) {
        sum += r.by_channel[used].bytes;
        names += (used ? "; " : "") + channel_named(song, r.by_channel[used].channel);
    }
    if (sum >= r.excess && used < channels)
        r.together = format_text("%s together (%s byte%s)", names.c_str(), grouped(sum).c_str(), format::plural(sum));
}

// The song cut after an event keeps the events before it and the end byte
// (and the whole list, to be safe).
void fits_until(const Song& song, Report& r) {
    const bool mus = !r.settings.gms;
    for (const Event& e : song.c.events) {
        if (e.outcome != engine::Outcome::Written) continue;
        const uint64_t stream_end = uint64_t{e.song_offset} + e.song_size + 1;
        const bool fits = stream_end + (mus ? r.instruments : 0) <= format::MAX_TOTAL &&
                          (!mus || stream_end <= format::MAX_TABLE_OFFSET);
        // Each event that fits replaces the one before, so the last of them stays. When even the
        // first is too far, fits_until remains unset.
        if (!fits) break;
        r.fits_until = song.place(e, format_text("%s ch %d", kind_names[e.song_type()], e.channel() + 1));
    }
}

}  // namespace

void count_sizes(const Song& song, Report& r) {
    size_of(song.c, r);
    bytes_by(song.c, r);
    if (r.fits || r.binding < 0) return;
    // The margin is negative when over the limit: -120 becomes an excess of 120 bytes.
    r.excess = static_cast<uint64_t>(-r.limits[static_cast<size_t>(r.binding)].margin());
    enough(song, r);
    fits_until(song, r);
}

}  // namespace tvx::report
