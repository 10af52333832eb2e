// The report as one JSON object, its fields in the order the manual gives
// them; made whole, or streamed a list item at a time.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "tvxloop.h"
#include "tvxrender_common.h"

namespace tvx::report {

namespace {

using json = nlohmann::ordered_json;

// Streamed, the long lists stand as holes in the object made: a string of
// HOLE and the list's name, which no text of a report holds (they are
// printable), filled in as the object is written.
constexpr char HOLE = '\x01';
// The opening quote is part of the pattern, so only a string value that begins with HOLE matches.
// It is seven characters long, the quote and the six of the escape, and the list's name follows
// directly.
constexpr std::string_view HOLE_DUMPED = "\"\\u0001";  // as dump writes its start

// The name given here must be one that stream_list tells apart, since it is read back out of the
// dumped text to choose the list.
json hole(const char* list) { return std::string(1, HOLE) + list; }

// The optional fields are left out, not written as null: bar 0 drops bar, beat and beat_tick
// together, and a negative channel or key drops that field. Channel 0 and key 0 are real values
// and are kept.
json place_json(const Place& p) {
    json j = {{"track", p.track},     {"track_name", p.track_name},   {"tick", p.tick},
              {"seconds", p.seconds}, {"position", position_text(p)}, {"what", p.what}};
    if (p.bar) {
        j["bar"] = p.bar;
        j["beat"] = p.beat;
        j["beat_tick"] = p.beat_tick;
    }
    if (p.channel >= 0) j["channel0"] = p.channel;  // from 0; people read it from 1
    if (p.key >= 0) j["key"] = p.key;
    return j;
}

json timing_json(const Timing& t) {
    json j = {{"notes", t.notes},
              {"largest_ms", t.largest_signed_ms},
              {"mean_ms", t.mean_ms},
              {"end_drift_ms", t.end_drift_ms}};
    // The key is written even without a place, as null, so a reader can count on finding it.
    j["largest_at"] = t.largest_at ? place_json(*t.largest_at) : json(nullptr);
    return j;
}

json fit_json(const Report& r) {
    // Begun as an array, not left as a null value, so that with no limits it dumps as [] and not
    // null. The other lists here are begun the same way for the same reason.
    json limits = json::array();
    for (size_t i = 0; i < r.limits.size(); i++) {
        const Limit& l = r.limits[i];
        limits.push_back({{"name", l.name()},
                          {"value", l.value},
                          {"limit", l.limit},
                          {"margin", l.margin()},
                          {"binds", static_cast<int>(i) == r.binding}});
    }
    json kinds = json::array(), channels = json::array();
    for (const Bytes& b : r.by_kind) kinds.push_back({{"kind", b.what}, {"bytes", b.bytes}});
    for (const Bytes& b : r.by_channel) channels.push_back({{"channel0", b.channel}, {"bytes", b.bytes}});
    // binding is an index into limits, negative when none binds; then the name is null and no
    // entry above has binds true. With binding 1, the second limit has binds true and its name is
    // repeated here.
    return {{"size", r.size},
            {"fits", r.fits},
            {"stream_end", r.stream_end},
            {"instruments", r.instruments},
            {"limits", limits},
            {"binding", r.binding >= 0 ? json(r.limits[static_cast<size_t>(r.binding)].name()) : json(nullptr)},
            {"bytes_by_kind", kinds},
            {"bytes_by_channel", channels}};
}

json ways_json(const Report& r) {
    // A song that fits needs no ways, so the whole field is null. An empty tried list therefore
    // means that it does not fit and that nothing was tried.
    if (r.fits) return nullptr;
    json tried = json::array();
    for (const Alternative& a : r.ways)
        tried.push_back({{"change", a.change},
                         {"converted", a.converted},
                         {"size", a.size},
                         {"binding_value", a.binding_value},
                         {"fits", a.fits}});
    // Null when no alternative fits; fits_with is then null and split is true, so the two fields
    // always agree.
    const Alternative* fit = song::first_fit(r.ways);
    return {{"tried", tried},
            {"fits_with", fit ? json(fit->change) : json(nullptr)},
            {"split", fit == nullptr},
            {"excess", r.excess},
            {"enough_alone", r.enough_alone},
            {"together", r.together.empty() ? json(nullptr) : json(r.together)},
            {"fits_until", r.fits_until ? place_json(*r.fits_until) : json(nullptr)},
            {"fits_options", r.fits_options.empty() ? json(nullptr) : json(r.fits_options)}};
}

json changes_json(const Report& r) {
    json findings = json::array();
    for (const Finding& f : r.findings) {
        json parts = json::array(), first = json::array();
        for (const Count& c : f.parts) parts.push_back({{"what", c.what}, {"count", c.count}});
        for (const Place& p : f.first) first.push_back(place_json(p));
        json o = {{"id", f.id}, {"what", f.what}, {"count", f.count}, {"parts", parts}, {"first", first}};
        // The unit is written only along with a value; without one the whole field is null.
        o["largest"] = f.largest ? json{{"value", *f.largest}, {"unit", f.unit}} : json(nullptr);
        findings.push_back(o);
    }
    return findings;
}

json bend_ranges_json(const Report& r) {
    json ranges = json::array();
    for (const BendRange& b : r.bend_ranges)
        ranges.push_back({{"channel0", b.channel}, {"cents", b.cents}, {"at", place_json(b.at)}});
    return ranges;
}

json tempo_json(const TempoUse& t) {
    return {{"at", place_json(t.place)},
            {"microseconds", t.microseconds},
            {"exact_bpm", t.exact_bpm},
            {"bpm", t.bpm},
            {"exact_ticks_per_second", t.exact_ticks_per_second},
            {"ticks_per_second", t.ticks_per_second},
            {"slow_percent", t.slow_percent}};
}

// With holes, the list of tempos is not built as JSON here but left as a placeholder for
// stream_list, which makes its items with the same each_tempo and tempo_json, so both ways give
// the same items.
json timings_json(const Report& r, bool holes) {
    json tempos = json::array();
    if (holes)
        tempos = hole("tempos");
    else
        each_tempo(r, [&](const TempoUse& t) { tempos.push_back(tempo_json(t)); });
    json timing = timing_json(r.timing);
    // The ordered object keeps keys as they are first assigned, so the tempo fields follow those
    // timing_json has set.
    timing["tempos"] = tempos;
    timing["tempo_count"] = r.tempo_count;  // tempos holds the first LIST_CAP
    if (r.exact_timing) {
        timing["exact_timing"] = timing_json(*r.exact_timing);
        // Added to the nested object after timing_json has filled it, so size comes last there,
        // and only there: the main timing has no such field.
        timing["exact_timing"]["size"] = r.exact_timing_size;
    } else {
        timing["exact_timing"] = nullptr;
    }
    return timing;
}

json loop_part_json(const LoopPart& p) {
    json j = {{"song", p.name},
              {"from", place_json(p.from)},
              {"until", place_json(p.until)},
              {"bars", p.bars},
              {"beats", p.beats},
              {"seconds", p.seconds},
              {"interrupts", p.interrupts},
              {"exact_interrupts", p.exact_interrupts},
              {"drift_ms", p.drift_ms},
              {"size", p.size}};
    j["error"] = p.error.empty() ? json(nullptr) : json(p.error);
    return j;
}

json loop_note_json(const LoopNote& n) { return {{"cut", n.cut}, {"action", n.action}, {"note", place_json(n.note)}}; }

// Three outcomes: null when there is no loop report and loops were not asked for, a fixed empty
// shape when they were asked for, and otherwise the loop report itself. The holes for marks and
// notes are made only in the last, which is what lets stream_list dereference r.loop.
json loop_json(const Report& r, bool holes) {
    if (!r.loop) {
        if (!r.loops_asked) return nullptr;
        // The shape of a loop found, with what convert --loops does instead.
        return {{"convention", ""},
                {"marks", json::array()},
                {"mark_count", 0},
                {"error", nullptr},
                {"end_marked", false},
                {"intro", nullptr},
                {"loop", nullptr},
                {"notes", json::array()},
                {"note_count", 0},
                {"whole", std::string(cut::LOOP_MARKS_HELP) + "; convert --loops converts the song whole"}};
    }
    const LoopReport& l = *r.loop;
    json marks = json::array(), notes = json::array();
    if (holes)
        marks = hole("marks");
    else
        for (const Place& m : l.marks) marks.push_back(place_json(m));
    if (holes)
        notes = hole("notes");
    else
        for (const LoopNote& n : l.notes) notes.push_back(loop_note_json(n));
    json j = {
        {"convention", l.convention}, {"marks", marks}, {"mark_count", l.mark_count}};  // marks: the first LIST_CAP
    // An error does not end the object: the fields after it are written as well, with intro and
    // loop null where they are not set.
    j["error"] = l.error.empty() ? json(nullptr) : json(l.error);
    j["end_marked"] = l.end_marked;
    j["intro"] = l.intro ? loop_part_json(*l.intro) : json(nullptr);
    j["loop"] = l.loop ? loop_part_json(*l.loop) : json(nullptr);
    j["notes"] = notes;  // the first LIST_CAP
    j["note_count"] = l.note_count;
    return j;
}

// Notes at once as converted: the most in all and on each channel with
// notes, each with the place of a note that starts then.
json voices_json(const Report& r) {
    json channels = json::array();
    // The entry with a negative channel is the one for all channels together, so it is kept out of
    // this list. An entry with a channel must have its place set, as it is dereferenced here.
    for (const Voices& v : r.voices)
        if (v.channel >= 0) channels.push_back({{"channel0", v.channel}, {"peak", v.peak}, {"at", place_json(*v.at)}});
    // The first entry is taken as the total over all channels. With no entries, or no place in the
    // first, the peak is 0 and its place null.
    const bool any = !r.voices.empty() && r.voices[0].at;
    return {{"peak", any ? r.voices[0].peak : 0},
            {"at", any ? place_json(*r.voices[0].at) : json(nullptr)},
            {"channels", channels}};
}

// Used both for the list made whole and for the streamed one, so the two stop at the same name.
// The result never exceeds the number of names, which keeps the iterator range and the index loop
// within the vector.
size_t names_shown(const Report& r) { return r.all ? r.track_names.size() : std::min(r.track_names.size(), LIST_CAP); }

// The order of the assignments is the order of the fields in the output, so moving one changes the
// report. With holes, the result is not yet the report: stream_json_at must fill the placeholders
// in its dumped text.
json report_json(const Report& r, bool holes) {
    json j;
    j["file"] = r.file;
    if (r.part) j["part"] = r.part->options;
    j["platform"] = platform_name(r.settings);
    j["form"] = r.settings.gms ? "gms" : "mus";
    j["rate"] = r.rate;
    // The names of the first LIST_CAP tracks (all of them with all), each
    // cut to SHOWN_CHARACTERS.
    const auto named = static_cast<std::ptrdiff_t>(names_shown(r));
    j["midi"] = {
        {"format", r.format},
        {"tracks", r.tracks},
        {"division", r.division},
        {"track_names", holes ? hole("track_names")
                              : json(std::vector<std::string>(r.track_names.begin(), r.track_names.begin() + named))}};
    j["converted"] = r.converted;
    j["too_long"] = r.too_long;
    // Only a song that failed for another reason than length stops here, with its error as the
    // last field. One that is too long goes on, so its fit and the ways to fit are still reported.
    if (!r.converted && !r.too_long) {
        j["error"] = r.error;
        return j;
    }
    j["fit"] = fit_json(r);
    j["ways_to_fit"] = ways_json(r);
    j["changes"] = changes_json(r);
    j["bend_ranges"] = bend_ranges_json(r);
    j["bend_range_count"] = r.bend_range_count;
    j["timing"] = timings_json(r, holes);
    j["loop"] = loop_json(r, holes);
    j["voices"] = voices_json(r);
    return j;
}

// A list as dump(2) writes it at the indent of its line: "[]", or an item a
// line, each item's lines indented two more.
class ListWriter {
public:
    // The sink is held by reference and must outlive the writer. indent is that of the line
    // holding the list's key, where the closing bracket goes too.
    ListWriter(const Sink& sink, size_t indent, bool sorted) : sink_(sink), indent_(indent), sorted_(sorted) {}
    void item(const json& j) {
        // clear() and append() rather than assigning a literal: GCC 12 at -O3
        // warns of an overlap in the assignment that cannot happen.
        piece_.clear();
        // The separator is written before an item, not after it, so no comma is left after the
        // last one and the list's length need not be known.
        piece_.append(any_ ? ",\n" : "[\n");
        any_ = true;
        // nlohmann::json keeps its keys sorted while the ordered type keeps insertion order, so
        // converting the item sorts its keys at every depth.
        const std::string text = sorted_ ? nlohmann::json(j).dump(2) : j.dump(2);
        piece_.append(indent_ + 2, ' ');
        // Newlines inside strings are escaped by dump, so each one met here is layout, and the
        // added spaces cannot alter a value. At indent 4, an item's braces stand at 6 and its keys
        // at 8.
        for (const char c : text) {
            piece_ += c;
            if (c == '\n') piece_.append(indent_ + 2, ' ');
        }
        sink_(piece_);
    }
    // To be called once, after the last item: it closes the bracket that the first item opened, or
    // writes the whole empty list if there was none.
    void end() {
        if (!any_) {
            sink_("[]");
            return;
        }
        piece_.clear();
        piece_ += '\n';
        piece_.append(indent_, ' ');
        piece_ += ']';
        sink_(piece_);
    }

private:
    const Sink& sink_;
    size_t indent_;
    bool sorted_;
    bool any_ = false;
    // Kept between items so that its storage is reused instead of allocated for each.
    std::string piece_;
};

void stream_list(const Report& r, std::string_view list, size_t indent, bool sorted, const Sink& sink) {
    ListWriter w(sink, indent, sorted);
    if (list == "tempos") {
        each_tempo(r, [&](const TempoUse& t) { w.item(tempo_json(t)); });
    } else if (list == "marks") {
        for (const Place& m : r.loop->marks) w.item(place_json(m));
    } else if (list == "notes") {
        for (const LoopNote& n : r.loop->notes) w.item(loop_note_json(n));
    } else {
        // Any name but the three above lands here; the hole made for it is track_names.
        for (size_t t = 0; t < names_shown(r); t++) w.item(r.track_names[t]);
    }
    w.end();
}

}  // namespace

std::string render_json(const Report& r) { return report_json(r, false).dump(2) + "\n"; }

void stream_json_at(const Report& r, const Sink& sink, bool sorted) {
    // Sorting moves the holes along with their keys, and they are found by their text, so the
    // lists come out wherever the keys now stand.
    const std::string doc = sorted ? nlohmann::json(report_json(r, true)).dump(2) : report_json(r, true).dump(2);
    size_t at = 0;
    for (size_t h; (h = doc.find(HOLE_DUMPED, at)) != std::string::npos;) {
        sink(std::string_view(doc).substr(at, h - at));
        // The hole names hold no quote or escape, so the next quote is the one that closes the
        // string.
        const size_t name = h + HOLE_DUMPED.size(), end = doc.find('"', name);
        // The indent is the number of spaces that begin the hole's line. For tempos, a key within
        // timing, that is 4, so its items start at 6. Were there no newline before the hole,
        // rfind's npos plus one would wrap to 0, the start of the text.
        const size_t line = doc.rfind('\n', h) + 1;
        stream_list(r, std::string_view(doc).substr(name, end - name), doc.find_first_not_of(' ', line) - line, sorted,
                    sink);
        // Goes past the closing quote, so the list replaces the whole string; the comma or newline
        // after it goes out with the next stretch of text.
        at = end + 1;
    }
    // The rest after the last hole, with the closing brace but no newline.
    sink(std::string_view(doc).substr(at));
}

void stream_json(const Report& r, const Sink& sink) {
    // Unsorted and with the newline added after it, the pieces join up to the text render_json
    // returns.
    stream_json_at(r, sink, false);
    sink("\n");
}

}  // namespace tvx::report
