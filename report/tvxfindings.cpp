// What the target drops or changes: one detector per kind of finding, each
// shown every event in turn, in the order of a constant table.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "tvxformat.h"
#include "tvxmodel.h"
#include "tvxsong.h"  // frequency_to_semitones
#include "tvxtext.h"

using tvx::format::format_text;

namespace tvx::report {

namespace {

// Both limits only bound what add() stores: a finding met 6000 times has a count of 6000, 5000
// marks and 5 first places.
constexpr size_t FIRST_PLACES = 5;
constexpr size_t MARKS_PER_FINDING = 5000;  // the page says how many more there are

// Null for a controller not listed here; control_change_data then shows the bare number.
const char* controller_name(uint8_t c) {
    switch (c) {
    case 0: return "bank select";
    case 1: return "modulation";
    case 6: return "data entry";
    case 7: return "volume";
    case 10: return "pan";
    case 11: return "expression";
    case 32: return "bank select LSB";
    case 38: return "data entry LSB";
    case 64: return "sustain";
    case 91: return "reverb";
    case 93: return "chorus";
    case 100: return "RPN LSB";
    case 101: return "RPN MSB";
    case 121: return "reset all controllers";
    case 123: return "all notes off";
    default: return nullptr;
    }
}

// The name is also the part under which meta_skipped counts, so all events of one type share a
// part, and an unlisted type gets a part of its own by its number.
std::string meta_name(uint8_t type) {
    switch (type) {
    case 0x00: return "sequence number";
    case 0x01: return "text";
    case 0x02: return "copyright";
    case 0x03: return "track name";
    case 0x04: return "instrument name";
    case 0x05: return "lyric";
    case 0x06: return "marker";
    case 0x07: return "cue point";
    case 0x20: return "channel prefix";
    case 0x21: return "port";
    case 0x51: return "tempo (the forced tempo stays)";
    case 0x54: return "SMPTE offset";
    case 0x58: return "time signature";
    case 0x59: return "key signature";
    case 0x7F: return "sequencer specific";
    default: return format_text("meta type 0x%02X", type);
    }
}

// The pitch-bend form the target takes.
using Bend = format::BendForm;

// The findings in the order first met, with the counts of their parts.
class Found {
public:
    // The reference points into a vector that may move when a new id is added, so it must not be
    // held across a get() for another id. The index keeps positions for the same reason. The text
    // is taken from the first call for an id and ignored afterwards.
    Finding& get(const std::string& id, const std::string& what) {
        auto it = index_.find(id);
        if (it != index_.end()) return all_[it->second];
        index_[id] = all_.size();
        all_.push_back({});
        all_.back().id = id;
        all_.back().what = what;
        return all_.back();
    }

    // Counted by finding id outside the finding itself; the parts reach Finding::parts only in
    // take().
    void part(const Finding& f, const std::string& what) { parts_[f.id][what]++; }

    // Parts largest first.
    std::vector<Finding> take() {
        // The map hands the parts over in alphabetical order, and the stable sort keeps that order
        // among equal counts, so the same song gives the same list every time.
        for (Finding& f : all_) {
            for (const auto& [what, n] : parts_[f.id]) f.parts.push_back({what, n});
            std::stable_sort(f.parts.begin(), f.parts.end(),
                             [](const Count& a, const Count& b) { return a.count > b.count; });
        }
        // This empties the store while the index keeps its old positions, so take() has to be the
        // last call.
        return std::move(all_);
    }

private:
    std::vector<Finding> all_;
    std::map<std::string, size_t> index_;
    std::map<std::string, std::map<std::string, uint64_t>> parts_;
};

// make() builds the place only when it is kept.
template <typename Make>
void add(Finding& f, Make make) {
    // The count rises before the limit is tested, so events past the last kept mark still count
    // while their place and text are never built.
    f.count++;
    if (f.marks.size() >= MARKS_PER_FINDING) return;
    // The place is copied into the first places before it is moved into the marks; the other way
    // round would copy an emptied one.
    Place p = make();
    if (f.first.size() < FIRST_PLACES) f.first.push_back(p);
    f.marks.push_back(std::move(p));
}

// An unset value differs from 0, so a first measure of 0 is recorded too.
void largest(Finding& f, double v, const char* unit) {
    f.unit = unit;
    if (!f.largest || v > *f.largest) f.largest = v;
}

// A note that sounds in the song, by song channel and key.
struct Sounding {
    // The pointer leads into the collector's events, which must stay unchanged while the scan
    // runs.
    uint64_t tick, time;
    const Event* on;
};

// What the detectors share while the events pass.
struct Scan {
    // The target's forms depend on the settings alone, so they are worked out once for the whole
    // song and not for each event.
    explicit Scan(const Song& of)
        : song(of),
          cc_dropped(format::data_bytes(of.settings.platform, format::TYPE_CONTROL, of.settings.two_byte_bend,
                                        of.settings.old_bend) == 0),
          bend(format::bend_form(of.settings.platform, of.settings.two_byte_bend, of.settings.old_bend)) {
        // No parameter is chosen at the start, and each channel bends by 200 cents, which is 2
        // semitones either way.
        for (int c = 0; c < 16; c++) {
            rpn_msb[c] = rpn_lsb[c] = 127;
            bend_range[c] = 200;
        }
    }

    const Song& song;
    Found found;
    const bool cc_dropped;
    const Bend bend;
    // Indexed by the song's channel, while the bend ranges below are indexed by the MIDI channel;
    // with shifted channels the two differ for one event. It stays 0 until the channel's first
    // note on.
    int last_note[16] = {};
    // Per MIDI channel: the registered parameter chosen (127: none) and the
    // bend range it set, in cents (RPN 0; 200 until a file sets it).
    uint8_t rpn_msb[16], rpn_lsb[16];
    int bend_range[16];
    // Keyed by song channel and key. follow() adds and removes the entries after the detectors
    // have run, so a detector sees the notes as they were before its event.
    std::map<std::pair<int, int>, Sounding> sounding;
    bool range_set[16] = {};
    std::vector<BendRange> ranges;
    size_t range_count = 0;
    const Event* last_written = nullptr;
    uint64_t end_tick = 0;

    // The finding of id, counted once more at e (its place made only when
    // kept), and one more of its part.
    template <typename What>
    Finding& found_at(const char* id, const char* what, const std::string& part, const Event& e, What text) {
        // Counting the part adds no finding, so the reference stays valid up to the return and the
        // caller can pass it to largest().
        Finding& f = found.get(id, what);
        add(f, [&] { return song.place(e, text()); });
        found.part(f, part);
        return f;
    }
};

// The status without its top bit, in the numbering of Event::song_type(), so the two can be
// compared: 0x90 gives 1, 0xB0 gives 3 and 0xE0 gives 6.
uint8_t kind_of(const Event& e) { return (e.status >> 4) & 7; }
bool written(const Event& e) { return e.outcome == engine::Outcome::Written; }
bool skipped(const Event& e) { return e.outcome == engine::Outcome::Skipped; }
// Taken from the song's bytes, which are filled in for written events only, so callers test
// written() first.
std::pair<int, int> song_key(const Event& e) { return {e.song_channel(), e.song[1]}; }

void repeat_dropped(Scan& s, const Event& e) {
    if (e.outcome != engine::Outcome::Repeat) return;
    const char* kind = kind_names[kind_of(e)];
    s.found_at("repeat_dropped", "exact repeats dropped", kind, e,
               [&] { return format_text("%s ch %d", kind, e.channel() + 1); });
}

// The part is the bare name and the quoted text goes to the place alone; otherwise every lyric
// would become a part of its own.
void meta_skipped(Scan& s, const Event& e) {
    if (!skipped(e) || e.status != 0xFF) return;
    const std::string name = meta_name(e.meta_type);
    std::string what = name;
    if (e.meta_type >= 1 && e.meta_type <= 7 && e.text != UINT32_MAX)
        what += " \"" + format::midi_text(s.song.c.texts[e.text]) + "\"";
    s.found_at("meta_skipped", "meta events passed over", name, e, [&] { return what; });
}

void sysex_skipped(Scan& s, const Event& e) {
    if (!skipped(e) || (e.status != 0xF0 && e.status != 0xF7)) return;
    s.found_at("sysex_skipped", "system exclusive messages passed over", format_text("0x%02X", e.status), e,
               [&] { return format_text("system exclusive 0x%02X", e.status); });
}

// Leaves out the statuses that meta_skipped and sysex_skipped take, so a skipped event is counted
// by exactly one of the three.
void system_skipped(Scan& s, const Event& e) {
    if (!skipped(e) || e.status == 0xFF || e.status == 0xF0 || e.status == 0xF7) return;
    s.found_at("system_skipped", "system messages passed over", format_text("0x%02X", e.status), e,
               [&] { return format_text("system message 0x%02X", e.status); });
}

// SNES drum notes list instruments, whether written or dropped.
void snes_drum_instruments(Scan& s, const Event& e) {
    if (s.song.settings.platform != format::PLATFORM_SNES || e.status != 0x99 || !e.ndata ||
        (e.outcome != engine::Outcome::Written && e.outcome != engine::Outcome::Repeat))
        return;
    // A negative result means that the key lists no instrument.
    const int instrument = format::snes_drum_instrument(e.data[0]);
    if (instrument < 0) return;
    s.found_at("snes_drum_instruments", "drum notes on channel 10 that list instruments 60-63",
               format_text("key %d: instrument %d", e.data[0], instrument), e,
               [&] { return format_text("drum key %d lists instrument %d", e.data[0], instrument); });
}

void control_change_data(Scan& s, const Event& e) {
    // The controller and value come from the MIDI bytes, since the song holds neither in this
    // form.
    if (!written(e) || kind_of(e) != 3 || !s.cc_dropped) return;
    const char* name = controller_name(e.data[0]);
    const std::string cc = name ? format_text("controller %d (%s)", e.data[0], name)
                                : format_text("controller %d", e.data[0]);
    s.found_at("control_change_data", "control changes written without their controller and value", cc, e,
               [&] { return format_text("%s value %d", cc.c_str(), e.data[1]); });
}

// How far a bend moved in the target's form, and in words.
struct BendChange {
    double cents = 0;
    std::string kept;
};

// v is the 14-bit bend with its centre at 8192. The result is the distance between the bend asked
// for and the one the song's bytes stand for, without a sign.
BendChange bend_change(const Scan& s, const Event& e, int v) {
    if (s.bend == Bend::OneByte || s.bend == Bend::LowBits) {
        // Rebuilds the bend from the byte written. With one byte, a bend of 8255 stored as 128
        // comes back as 8192: 63 steps lost, which at a range of 200 cents is 63 * 200 / 8192,
        // about 1.5 cents. With the low bits, the result lies between 8192 and 8319, so a bend of
        // 0 comes back as the centre, a full 200 cents off.
        const int back = s.bend == Bend::OneByte ? e.song[1] << 6 : 8192 + (e.song[1] & 0x7F);
        return {std::fabs(back - v) * s.bend_range[e.channel()] / 8192.0,
                format_text("%+d kept as %+d", v - 8192, back - 8192)};
    }
    // The frequency has 11 bits, its low 8 in the second byte and its high 3 in the third, with
    // the octave in the 3 bits above them. Bytes 0x69 and 0x22 give frequency 0x269 and octave 4.
    const uint16_t freq = static_cast<uint16_t>(e.song[1] | ((e.song[2] & 7) << 8));
    const uint8_t octave = (e.song[2] >> 3) & 7;
    const int note = s.last_note[e.song_channel()];
    const double got = format::frequency_to_semitones(freq, octave, note);
    // A full bend counts as 12 semitones here, whatever range the channel has set: a bend of 12288
    // asks for 6 semitones above the last note.
    const double want = note + (v - 8192) * 12.0 / 8192.0;
    const double cents = std::fabs(got - want) * 100.0;
    return {cents, format_text("%+d off by %.1f cents", v - 8192, cents)};
}

// "±12 semitones", "±2.50 semitones".
std::string range_text(int cents) {
    // The cents are padded to two digits, so 205 reads as 2.05 and not as 2.5.
    return cents % 100 ? format_text("±%d.%02d semitones", cents / 100, cents % 100)
                       : format_text("±%d semitones", cents / 100);
}

void pitch_bend_reduced(Scan& s, const Event& e) {
    // Both data bytes are needed to form the 14-bit value, low 7 bits first.
    if (!written(e) || kind_of(e) != 6 || s.bend == Bend::AsRead || e.ndata != 2) return;
    const BendChange change = bend_change(s, e, e.data[0] | (e.data[1] << 7));
    // Half a cent is the least that counts. At a range of 200 cents a loss of 20 steps (0.49
    // cents) passes and one of 21 (0.51 cents) is reported.
    if (change.cents < 0.5) return;
    const bool frequency = s.bend == Bend::Frequency;
    // The cents count at the channel's bend range, which the part says.
    const int range = s.bend_range[e.channel()];
    // The frequency form is measured against a fixed 12 semitones, so its part names no range. In
    // the other forms a channel that changes its range starts a new part.
    const std::string at_range = frequency ? std::string() : ", bend range " + range_text(range);
    Finding& f = s.found_at(
        "pitch_bend_reduced",
        frequency ? "pitch bends turned into a frequency" : "pitch bends reduced to the target's form",
        (s.bend == Bend::OneByte ? "top 8 bits kept"
         : frequency             ? "frequency form"
                                 : "low 7 bits kept") +
            at_range,
        e, [&] { return "pitch bend " + change.kept; });
    largest(f, change.cents, "cents");
}

// Every written pressure message counts, even when its value survives, because the channel is gone
// in any case.
void pressure_reduced(Scan& s, const Event& e) {
    const uint8_t kind = kind_of(e);
    if (!written(e) || (kind != 2 && kind != 5)) return;
    const char* id = "pressure_reduced";
    const char* what = "pressure messages without their channel";
    if (kind == 5) {
        // A pressure of 100 is kept as 4, a change of 96; values below 16 stay whole and measure
        // 0.
        const int v = e.data[0];
        Finding& f = s.found_at(id, what, "channel pressure: value kept to its low 4 bits", e,
                                [&] { return format_text("channel pressure %d kept as %d", v, v & 15); });
        largest(f, v - (v & 15), "steps of 127");
        return;
    }
    Finding& f = s.found_at(id, what, "poly pressure: key kept to its low 4 bits", e,
                            [&] { return format_text("poly pressure key %d: low 4 bits of the key kept", e.data[0]); });
    // Nothing is measured for the key, so 0 only stands in until a channel pressure gives a
    // figure, and one already found is kept.
    if (!f.largest) largest(f, 0, "steps of 127");
}

// Compares the velocity written with the one read, so notes the table leaves as they are do not
// count. The largest change is taken in either direction.
void velocity_log(Scan& s, const Event& e) {
    if (!written(e) || kind_of(e) != 1 || e.song_type() != 1 || !s.song.settings.log_volumes || e.ndata != 2 ||
        e.song[2] == e.data[1])
        return;
    Finding& f = s.found_at("velocity_log", "note velocities changed by the log volume table", "note on", e,
                            [&] { return format_text("velocity %d written as %d", e.data[1], e.song[2]); });
    largest(f, std::abs(e.song[2] - e.data[1]), "steps of 127");
}

// Only the song types that carry a channel in their low 4 bits are compared; the pressure messages
// hold other data there. An event written as a different type from the one read is passed over as
// well.
void channel_shift(Scan& s, const Event& e) {
    const uint8_t type = e.song_type();
    if (!written(e) || (type != 0 && type != 1 && type != 3 && type != 4 && type != 6)) return;
    if (e.song_channel() == e.channel() || kind_of(e) != type) return;
    s.found_at("channel_shift", "channels moved by --shift",
               format_text("ch %d -> ch %d", e.channel() + 1, e.song_channel() + 1), e, [&] {
                   return format_text("%s ch %d -> ch %d", kind_names[type], e.channel() + 1, e.song_channel() + 1);
               });
}

// The note itself is not in the map yet, as follow() enters it afterwards; entered earlier, every
// note would overlap itself. follow() then replaces the older note with this one.
void overlapping_notes(Scan& s, const Event& e) {
    if (!written(e) || e.song_type() != 1 || !s.sounding.contains(song_key(e))) return;
    s.found_at("overlapping_notes", "notes that start again on a key of a channel while it sounds",
               format_text("ch %d", e.song_channel() + 1), e,
               [&] { return format_text("key %d ch %d starts again", e.song[1], e.song_channel() + 1); });
}

// Counted at the note on.
void zero_length_notes(Scan& s, const Event& e) {
    if (!written(e) || e.song_type() != 0) return;
    const auto open = s.sounding.find(song_key(e));
    // Same time but different ticks: the note had a length in the MIDI file and lost it to the
    // interrupts. Notes on at tick 100 and off at 101, both at interrupt 37, count; a note that
    // starts and stops on one tick was empty from the beginning and does not.
    if (open == s.sounding.end() || open->second.time != e.time || open->second.tick == e.tick) return;
    const Event& on = *open->second.on;
    s.found_at("zero_length_notes", "notes that start and stop on the same interrupt",
               format_text("ch %d", e.song_channel() + 1), on,
               [&] { return format_text("note key %d ch %d", on.song[1], on.song_channel() + 1); });
}

// The time after the last written event, which the song does not keep.
void end_silence(Scan& s) {
    // Without a written event, or with the last one at or after the end of the longest track,
    // there is no silence to lose.
    const Event* last = s.last_written;
    if (!last || s.end_tick <= last->tick || s.song.settings.keep_end_silence) return;
    const double lost = s.song.clock().seconds(s.end_tick) - s.song.clock().seconds(last->tick);
    // Less than half an interrupt is taken as none; at 100 interrupts a second that is anything
    // under 0.005 s.
    if (lost * s.song.rate < 0.5) return;
    Finding& f = s.found.get("end_silence", "silence at the end not kept");
    // A copy of the last written event moved to the end tick, so that the place has an event to
    // describe.
    Event end = *last;
    end.tick = s.end_tick;
    end.status = 0xFF;
    add(f, [&] { return s.song.place(end, format_text("%.3f s of silence after the last event", lost)); });
    f.largest = lost;
    f.unit = "seconds";
}

// The events written only to carry a rest longer than one delay; the
// driver plays them as nothing.
void long_rest_carriers(Scan& s) {
    // Each carrier counts, so a rest that needs three of them adds three, each showing the length
    // of the whole rest. They are no MIDI events, hence the event made up for the place.
    for (const Carrier& k : s.song.c.carriers) {
        Finding& f = s.found.get("long_rest_carriers",
                                 "rests longer than one delay, carried by events that play as nothing");
        Event at;
        at.tick = k.tick;
        at.time = k.time;
        at.track = k.track;
        at.status = 0xFF;
        const double rest = static_cast<double>(k.rest) / s.song.rate;
        add(f, [&] { return s.song.place(at, format_text("carrier in a rest of %.3f s", rest)); });
        largest(f, rest, "seconds");
    }
}

// Registered parameter 0, the bend range: chosen by controllers 101 and
// 100, set by data entry 6 (semitones) and 38 (cents). Choosing a
// non-registered parameter (99, 98) leaves none chosen.
void follow_rpn(Scan& s, const Event& e) {
    // Repeats are followed too: the song drops them, but in the MIDI file they still choose and
    // set parameters.
    if ((e.status >> 4) != 0xB || e.ndata != 2 || (!written(e) && e.outcome != engine::Outcome::Repeat)) return;
    const int c = e.channel(), v = e.data[1];
    const int was = s.bend_range[c];
    switch (e.data[0]) {
    case 101: s.rpn_msb[c] = static_cast<uint8_t>(v); break;
    case 100: s.rpn_lsb[c] = static_cast<uint8_t>(v); break;
    case 99:
    case 98: s.rpn_msb[c] = s.rpn_lsb[c] = 127; break;
    // The semitones change and the cents stay. From 200, data entry 12 gives 1200; controller 38
    // with 50 then makes it 1250, with its own value held to 99 so that it never spills into the
    // semitones.
    case 6:
        if (s.rpn_msb[c] == 0 && s.rpn_lsb[c] == 0) s.bend_range[c] = v * 100 + s.bend_range[c] % 100;
        break;
    case 38:
        if (s.rpn_msb[c] == 0 && s.rpn_lsb[c] == 0) s.bend_range[c] = s.bend_range[c] / 100 * 100 + std::min(v, 99);
        break;
    default: return;
    }
    // Each range set: the first on its channel, then each change.
    const bool sets = (e.data[0] == 6 || e.data[0] == 38) && s.rpn_msb[c] == 0 && s.rpn_lsb[c] == 0;
    // The first range set on a channel is listed even when it equals the default of 200; later
    // ones only when they differ from the range before.
    if (!sets || (s.range_set[c] && s.bend_range[c] == was)) return;
    s.range_set[c] = true;
    // The count goes on past the cap, so the report can tell how many ranges there were beyond
    // those listed.
    if (s.range_count++ < LIST_CAP)
        s.ranges.push_back({c, s.bend_range[c], s.song.place(e, range_text(s.bend_range[c]))});
}

// What the detectors after this event need of it.
void follow(Scan& s, const Event& e) {
    // Runs before the test for written events, because repeats matter to it; the track ends below
    // are no written events either.
    follow_rpn(s, e);
    if (e.outcome == engine::Outcome::TrackEnd) s.end_tick = std::max(s.end_tick, e.tick);
    if (!written(e)) return;
    s.last_written = &e;
    const uint8_t type = e.song_type();
    if (type == 1) {
        s.last_note[e.song_channel()] = e.song[1];
        s.sounding[song_key(e)] = {e.tick, e.time, &e};
    }
    // A note off without a sounding note erases nothing.
    if (type == 0) s.sounding.erase(song_key(e));
}

// Either pointer may be null, and find_changes() skips it.
struct Detector {
    void (*event)(Scan&, const Event&);  // each event in turn
    void (*end)(Scan&);                  // after the last
};

// In this order within one event, so that the findings come in the order
// first met.
constexpr Detector detectors[] = {
    {repeat_dropped, nullptr},     {meta_skipped, nullptr},          {sysex_skipped, nullptr},
    {system_skipped, nullptr},     {snes_drum_instruments, nullptr}, {control_change_data, nullptr},
    {pitch_bend_reduced, nullptr}, {pressure_reduced, nullptr},      {velocity_log, nullptr},
    {channel_shift, nullptr},      {overlapping_notes, nullptr},     {zero_length_notes, nullptr},
    {nullptr, end_silence},        {nullptr, long_rest_carriers},
};

// Every kind of finding, in the order the report lists them: first what a
// listener hears (tracks lost, then the changes to what plays), then
// what changes no sound. The overview counts the heard ones, and the page
// draws them over the others.
struct Kind {
    // Must be spelled exactly as the id a detector passes, for the two are joined by this text
    // alone.
    const char* id;
    bool heard;
};
constexpr Kind kinds[] = {
    {"tracks_lost", true},       {"control_change_data", true},   {"pitch_bend_reduced", true},
    {"pressure_reduced", true},  {"snes_drum_instruments", true}, {"velocity_log", true},
    {"overlapping_notes", true}, {"zero_length_notes", true},     {"end_silence", true},
    {"sysex_skipped", true},     {"channel_shift", false},        {"repeat_dropped", false},
    {"meta_skipped", false},     {"system_skipped", false},       {"long_rest_carriers", false},
};

// An id missing from the table ranks past its end, which puts the finding last and leaves it
// unheard.
size_t rank_of(const std::string& id) {
    for (size_t k = 0; k < std::size(kinds); k++)
        if (id == kinds[k].id) return k;
    return std::size(kinds);
}

// The tracks the scan of chunks never reached, said where the first of
// them would have begun.
void tracks_lost(Scan& s, const engine::LostTracks& lost) {
    // Filled in directly and not through add(), since the count is the number of tracks lost while
    // there is only one place to show. With 3 tracks found of 5 announced, that place is on track
    // 4 at tick 0.
    Finding& f = s.found.get("tracks_lost", format_text("tracks lost where the scan of chunks ended (%u of %u read)",
                                                        lost.found, lost.announced));
    Event at;
    at.track = lost.found + 1;
    at.status = 0xFF;
    const Place p = s.song.place(at, lost.where());
    f.count = lost.lost();
    f.first.push_back(p);
}

}  // namespace

// Needs a collector that kept every event; with the size alone there are no events to pass to the
// detectors. Each event goes through all detectors and then to follow(), the end detectors run
// once after the last, and the findings are finally put in the order of the kinds.
std::vector<Finding> find_changes(const Song& song, const engine::LostTracks* lost, Report& r) {
    Scan s(song);
    if (lost) tracks_lost(s, *lost);
    for (const Event& e : song.c.events) {
        for (const Detector& d : detectors)
            if (d.event) d.event(s, e);
        // Only after all detectors, which compare the event with the state before it: the notes
        // sounding, the last note and the bend range.
        follow(s, e);
    }
    for (const Detector& d : detectors)
        if (d.end) d.end(s);
    r.bend_ranges = std::move(s.ranges);
    r.bend_range_count = s.range_count;
    std::vector<Finding> found = s.found.take();
    for (Finding& f : found) f.heard = rank_of(f.id) < std::size(kinds) && kinds[rank_of(f.id)].heard;
    // Sorted by rank, which replaces the order first met; that order is left only between ids the
    // table does not have.
    std::stable_sort(found.begin(), found.end(),
                     [](const Finding& a, const Finding& b) { return rank_of(a.id) < rank_of(b.id); });
    return found;
}

}  // namespace tvx::report
