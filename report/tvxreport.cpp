// Builds the report from what the engine tells its observer.
#include "tvxreport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "tvxcollect.h"
#include "tvxformat.h"
#include "tvxsong.h"  // frequency_to_semitones
#include "tvxtext.h"

namespace tvx::report {

namespace {

constexpr size_t FIRST_PLACES = 5;
constexpr size_t MARKS_PER_FINDING = 200;
constexpr size_t MAX_ROLL_NOTES = 20000;

constexpr const auto& kind_names = tvxformat::type_names;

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
    default: return format("meta type 0x%02X", type);
    }
}

// Exact time and musical position of a tick, from the MIDI file's tempo map
// and time signatures.
class Clock {
public:
    Clock(const Collector& c, const Settings& settings) {
        if (c.division < 0) {
            const int fps = -static_cast<int8_t>(static_cast<uint16_t>(c.division) >> 8);
            const int tpf = c.division & 0xFF;
            smpte_ = true;
            ticks_per_second_ = (fps == 29 ? 30000.0 / 1001.0 : fps) * tpf;
            if (ticks_per_second_ <= 0) ticks_per_second_ = 1;
            return;
        }
        tpq_ = c.division > 0 ? static_cast<uint32_t>(c.division) : 1;
        const double start_us = settings.tempo ? 60e6 / settings.tempo : 500000.0;
        tempos_.push_back({0, 0.0, start_us});
        signatures_.push_back({0, 0, 4, 2});
        for (const Event& e : c.events) {
            if (e.outcome == Outcome::Tempo && !settings.tempo && e.microseconds) add_tempo(e.tick, e.microseconds);
            if (e.status == 0xFF && e.meta_type == 0x58 && e.text != UINT32_MAX && c.texts[e.text].size() >= 2) {
                const auto& t = c.texts[e.text];
                add_signature(e.tick, static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1]));
            }
        }
    }

    bool smpte() const { return smpte_; }
    uint32_t tpq() const { return tpq_; }

    double seconds(uint64_t tick) const {
        if (smpte_) return tick / ticks_per_second_;
        const Tempo& t = *std::prev(std::upper_bound(tempos_.begin(), tempos_.end(), tick,
                                                     [](uint64_t k, const Tempo& s) { return k < s.tick; }));
        return t.seconds + static_cast<double>(tick - t.tick) * t.us / (1e6 * tpq_);
    }

    void place(Place& p) const {
        p.seconds = seconds(p.tick);
        if (smpte_) return;
        const Signature& s = *std::prev(std::upper_bound(
            signatures_.begin(), signatures_.end(), p.tick,
            [](uint64_t k, const Signature& g) { return k < g.tick; }));
        // Whole beats in units of 1/2^dd of a tick.
        const uint64_t scaled = (p.tick - s.tick) << s.dd;
        const uint64_t beat_len = 4ull * tpq_;
        const uint64_t beats = scaled / beat_len;
        p.bar = static_cast<uint32_t>(s.bar + beats / s.nn + 1);
        p.beat = static_cast<uint32_t>(beats % s.nn + 1);
        p.beat_tick = static_cast<uint32_t>((scaled % beat_len) >> s.dd);
    }

    // Bar and beat lines up to tick end.
    std::vector<Report::Line> grid(uint64_t end, size_t max_lines) const {
        std::vector<Report::Line> lines;
        if (smpte_) {
            for (uint32_t s = 0; s <= seconds(end) && lines.size() < max_lines; s++)
                lines.push_back({static_cast<double>(s), true, s});
            return lines;
        }
        uint64_t beats_total = 0;
        for (size_t i = 0; i < signatures_.size(); i++) {
            const uint64_t stop = i + 1 < signatures_.size() ? signatures_[i + 1].tick : end;
            beats_total += (((stop - signatures_[i].tick) << signatures_[i].dd) / (4ull * tpq_)) + 1;
        }
        const bool beats = beats_total <= max_lines;
        for (size_t i = 0; i < signatures_.size(); i++) {
            const Signature& s = signatures_[i];
            const uint64_t stop = i + 1 < signatures_.size() ? signatures_[i + 1].tick : end + 1;
            for (uint64_t b = 0;; b++) {
                const uint64_t tick = s.tick + ((b * 4ull * tpq_) >> s.dd);
                if (tick >= stop || tick > end || lines.size() >= max_lines) break;
                const bool bar = b % s.nn == 0;
                if (bar || beats) lines.push_back({seconds(tick), bar, static_cast<uint32_t>(s.bar + b / s.nn + 1)});
            }
        }
        return lines;
    }

private:
    struct Tempo {
        uint64_t tick;
        double seconds;
        double us;
    };
    struct Signature {
        uint64_t tick;
        uint64_t bar;  // whole bars before it
        uint32_t nn;
        uint32_t dd;
    };

    void add_tempo(uint64_t tick, uint32_t us) {
        const double at = seconds(tick);
        if (tempos_.back().tick == tick) tempos_.pop_back();
        tempos_.push_back({tick, at, static_cast<double>(us)});
    }

    void add_signature(uint64_t tick, uint8_t nn, uint8_t dd) {
        if (nn == 0 || dd > 6) return;  // not a signature a bar can follow
        const Signature& last = signatures_.back();
        const uint64_t beats = ((tick - last.tick) << last.dd) / (4ull * tpq_);
        // A new signature starts a bar, also in the middle of one.
        const uint64_t bars = beats / last.nn + (beats % last.nn || ((tick - last.tick) << last.dd) % (4ull * tpq_) ? 1 : 0);
        Signature s{tick, last.bar + bars, nn, dd};
        if (last.tick == tick) {
            s.bar = last.bar;
            signatures_.back() = s;
        } else {
            signatures_.push_back(s);
        }
    }

    bool smpte_ = false;
    double ticks_per_second_ = 1;
    uint32_t tpq_ = 1;
    std::vector<Tempo> tempos_;
    std::vector<Signature> signatures_;
};

// The conversion of one song and what the report needs of it.
struct Run {
    Collector collector;
    ConvertResult result;
    Run(const Settings& s, Collector::Keep keep) : collector(s, keep) {}
};

// The block the front ends give the engine.
std::vector<uint8_t> output_block(std::span<const uint8_t> midi) {
    return std::vector<uint8_t>(output_capacity(static_cast<uint32_t>(std::min<size_t>(midi.size(), UINT32_MAX / 4))));
}

Run run(std::span<const uint8_t> midi, const Settings& settings, Collector::Keep keep) {
    Run r(settings, keep);
    std::vector<uint8_t> out = output_block(midi);
    r.result = convert(midi, out, settings, &r.collector);
    return r;
}

std::vector<Limit> limits_of(const Collector& c, const Settings& s) {
    std::vector<Limit> limits{{"total length", tvxformat::MAX_TOTAL, c.size()}};
    if (!s.gms) limits.push_back({"instrument list offset", tvxformat::MAX_TABLE_OFFSET, c.stream_end()});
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

class Builder {
public:
    Builder(Report& r, const Collector& c) : r_(r), c_(c), clock_(c, r.settings) {}

    void build() {
        names();
        origins();
        sizes();
        findings();
        timing();
        roll();
    }

private:
    Report& r_;
    const Collector& c_;
    Clock clock_;
    uint64_t origin_tick_ = 0;  // quick start: time restarts at the first sound
    uint64_t origin_time_ = 0;

    Place place(const Event& e, std::string what) const {
        Place p;
        p.track = e.track;
        if (e.track >= 1 && static_cast<size_t>(e.track) <= r_.track_names.size())
            p.track_name = r_.track_names[static_cast<size_t>(e.track - 1)];
        p.tick = e.tick;
        clock_.place(p);
        p.what = std::move(what);
        if (e.status >= 0x80 && e.status < 0xF0) p.channel = e.channel();
        const uint8_t kind = (e.status >> 4) & 7;
        if (e.status < 0xF0 && (kind == 0 || kind == 1 || kind == 2) && e.ndata) p.key = e.data[0];
        return p;
    }

    // make() builds the place only when it is kept.
    template <typename Make>
    static void add(Finding& f, Make make) {
        f.count++;
        if (f.marks.size() >= MARKS_PER_FINDING) return;
        Place p = make();
        if (f.first.size() < FIRST_PLACES) f.first.push_back(p);
        f.marks.push_back(std::move(p));
    }

    double song_seconds(uint64_t time) const {
        const double t = time >= origin_time_ ? static_cast<double>(time - origin_time_) : 0.0;
        return t / r_.rate + clock_.seconds(origin_tick_);
    }

    void names() {
        r_.track_names.assign(static_cast<size_t>(std::max<int16_t>(c_.tracks, 0)), "");
        for (const Event& e : c_.events) {
            if (e.status != 0xFF || e.meta_type != 0x03 || e.text == UINT32_MAX || e.track < 1) continue;
            const size_t t = static_cast<size_t>(e.track);
            if (t > r_.track_names.size()) r_.track_names.resize(t);
            if (r_.track_names[t - 1].empty()) r_.track_names[t - 1] = printable(c_.texts[e.text]);
        }
    }

    void origins() {
        if (!r_.settings.quick_start) return;
        for (const Event& e : c_.events) {
            const uint8_t hi = e.status >> 4;
            if ((e.outcome == Outcome::Written || e.outcome == Outcome::Repeat) && (hi == 0x9 || hi == 0xA || hi == 0xD)) {
                origin_tick_ = e.tick;
                origin_time_ = e.time;
                return;
            }
        }
    }

    void sizes() {
        r_.stream_end = c_.stream_end();
        r_.instruments = c_.list_length;
        r_.counted_size = r_.size = c_.size();
        if (r_.converted && r_.engine_length >= r_.stream_end) {
            // The engine's own count wins where it gave one.
            r_.size = r_.engine_length;
            r_.instruments = r_.settings.gms ? 0 : r_.size - r_.stream_end;
        }
        r_.limits = limits_of(c_, r_.settings);
        r_.binding = binding_of(r_.limits);
        r_.fits = all_fit(r_.limits);

        uint64_t kinds[tvxformat::TYPE_COUNT] = {};
        std::map<int, uint64_t> channels;
        for (const Event& e : c_.events) {
            if (e.outcome != Outcome::Written) continue;
            kinds[e.song_type()] += e.song_size;
            channels[e.channel()] += e.song_size;
        }
        const uint32_t header = r_.settings.gms ? tvxformat::GMS_HEADER_SIZE : tvxformat::MUS_HEADER_SIZE;
        const uint64_t stream = r_.stream_end > header ? r_.stream_end - header - 1 : 0;
        const uint64_t delays = stream >= c_.event_bytes ? stream - c_.event_bytes : 0;
        r_.by_kind = {
            {kind_names[1], -1, kinds[1]},    {kind_names[0], -1, kinds[0]},
            {kind_names[6], -1, kinds[6]},    {kind_names[3], -1, kinds[3]},
            {kind_names[4], -1, kinds[4]},    {"pressure", -1, kinds[2] + kinds[5]},
            {"delays", -1, delays},           {"header and list", -1, header + 1ull + r_.instruments},
        };
        for (const auto& [ch, bytes] : channels) r_.by_channel.push_back({format("ch %d", ch), ch, bytes});
        const auto larger = [](const Bytes& a, const Bytes& b) { return a.bytes > b.bytes; };
        std::stable_sort(r_.by_kind.begin(), r_.by_kind.end(), larger);
        std::stable_sort(r_.by_channel.begin(), r_.by_channel.end(), larger);

        if (!r_.fits && r_.binding >= 0) {
            r_.excess = static_cast<uint64_t>(-r_.limits[static_cast<size_t>(r_.binding)].margin());
            for (const Bytes& b : r_.by_kind)
                if (b.what != "delays" && b.what != "header and list" && b.bytes >= r_.excess)
                    r_.enough_alone.push_back(format("all %s events (%s bytes)", b.what.c_str(), grouped(b.bytes).c_str()));
            for (const Bytes& b : r_.by_channel)
                if (b.bytes >= r_.excess)
                    r_.enough_alone.push_back(format("channel %d (%s bytes)", b.channel, grouped(b.bytes).c_str()));
            if (r_.enough_alone.empty()) {
                uint64_t sum = 0;
                std::string names;
                for (size_t i = 0; i < r_.by_channel.size() && sum < r_.excess; i++) {
                    sum += r_.by_channel[i].bytes;
                    names += (i ? ", " : "") + std::to_string(r_.by_channel[i].channel);
                }
                if (sum >= r_.excess)
                    r_.together = format("channels %s together (%s bytes)", names.c_str(), grouped(sum).c_str());
            }
            fits_until();
        }
    }

    // The song cut after an event keeps the events before it and the end
    // byte (and the whole list, to be safe).
    void fits_until() {
        const bool mus = !r_.settings.gms;
        for (const Event& e : c_.events) {
            if (e.outcome != Outcome::Written) continue;
            const uint64_t stream_end = uint64_t{e.song_offset} + e.song_size + 1;
            const bool fits = stream_end + (mus ? r_.instruments : 0) <= tvxformat::MAX_TOTAL &&
                              (!mus || stream_end <= tvxformat::MAX_TABLE_OFFSET);
            if (!fits) break;
            r_.fits_until = place(e, format("%s ch %d", kind_names[e.song_type()], e.channel()));
        }
    }

    Finding& finding(std::vector<Finding>& all, std::map<std::string, size_t>& index, const std::string& id,
                     const std::string& what) {
        auto it = index.find(id);
        if (it != index.end()) return all[it->second];
        index[id] = all.size();
        all.push_back({});
        all.back().id = id;
        all.back().what = what;
        return all.back();
    }

    void findings() {
        const Settings& s = r_.settings;
        std::vector<Finding> all;
        std::map<std::string, size_t> index;
        std::map<std::string, std::map<std::string, uint64_t>> parts;
        auto largest = [](Finding& f, double v, const char* unit) {
            f.unit = unit;
            if (!f.largest || v > *f.largest) f.largest = v;
        };
        const bool cc_dropped = tvxformat::data_bytes(s.platform, tvxformat::TYPE_CONTROL, s.two_byte_bend, s.old_bend) == 0;
        // The pitch-bend form the target takes.
        using Bend = tvxformat::BendForm;
        const Bend bend = tvxformat::bend_form(s.platform, s.two_byte_bend, s.old_bend);

        int last_note[16] = {};
        struct Open {
            uint64_t tick, time;
            const Event* on;
        };
        std::map<std::pair<int, int>, Open> sounding;  // song channel, key
        const Event* last_written = nullptr;
        uint64_t end_tick = 0;

        for (const Event& e : c_.events) {
            const uint8_t hi = e.status >> 4;
            const uint8_t kind = hi & 7;
            if (e.outcome == Outcome::TrackEnd) end_tick = std::max(end_tick, e.tick);
            if (e.outcome == Outcome::Repeat) {
                Finding& f = finding(all, index, "repeat_dropped", "exact repeats dropped");
                add(f, [&] { return place(e, format("%s ch %d", kind_names[kind], e.channel())); });
                parts[f.id][kind_names[kind]]++;
            }
            if (e.outcome == Outcome::Skipped) {
                if (e.status == 0xFF) {
                    Finding& f = finding(all, index, "meta_skipped", "meta events passed over");
                    const std::string name = meta_name(e.meta_type);
                    std::string what = name;
                    if (e.meta_type >= 1 && e.meta_type <= 7 && e.text != UINT32_MAX)
                        what += " \"" + printable(c_.texts[e.text]) + "\"";
                    add(f, [&] { return place(e, what); });
                    parts[f.id][name]++;
                } else if (e.status == 0xF0 || e.status == 0xF7) {
                    Finding& f = finding(all, index, "sysex_skipped", "system exclusive messages passed over");
                    add(f, [&] { return place(e, format("system exclusive 0x%02X", e.status)); });
                    parts[f.id][format("0x%02X", e.status)]++;
                } else {
                    Finding& f = finding(all, index, "system_skipped", "system messages passed over");
                    add(f, [&] { return place(e, format("system message 0x%02X", e.status)); });
                    parts[f.id][format("0x%02X", e.status)]++;
                }
            }
            // SNES drum notes list instruments, whether written or dropped.
            if (s.platform == PLATFORM_SNES && e.status == 0x99 && e.ndata &&
                (e.outcome == Outcome::Written || e.outcome == Outcome::Repeat)) {
                const int instrument = tvxformat::snes_drum_instrument(e.data[0]);
                if (instrument >= 0) {
                    Finding& f = finding(all, index, "snes_drum_instruments",
                                         "drum notes on channel 9 that list instruments 60-63");
                    add(f, [&] { return place(e, format("drum key %d lists instrument %d", e.data[0], instrument)); });
                    parts[f.id][format("key %d: instrument %d", e.data[0], instrument)]++;
                }
            }
            if (e.outcome != Outcome::Written) continue;
            last_written = &e;
            const uint8_t type = e.song_type();
            if (kind == 3 && cc_dropped) {
                Finding& f = finding(all, index, "control_change_data",
                                     "control changes written without their controller and value");
                const char* name = controller_name(e.data[0]);
                const std::string cc = name ? format("controller %d (%s)", e.data[0], name) : format("controller %d", e.data[0]);
                add(f, [&] { return place(e, format("%s value %d", cc.c_str(), e.data[1])); });
                parts[f.id][cc]++;
            }
            if (kind == 6 && bend != Bend::AsRead && e.ndata == 2) {
                const int v = e.data[0] | (e.data[1] << 7);
                double cents = 0;
                std::string kept;
                if (bend == Bend::OneByte) {
                    const int back = e.song[1] << 6;
                    cents = std::fabs(back - v) * 200.0 / 8192.0;
                    kept = format("%+d kept as %+d", v - 8192, back - 8192);
                } else if (bend == Bend::LowBits) {
                    const int back = 8192 + (e.song[1] & 0x7F);
                    cents = std::fabs(back - v) * 200.0 / 8192.0;
                    kept = format("%+d kept as %+d", v - 8192, back - 8192);
                } else {
                    const uint16_t freq = static_cast<uint16_t>(e.song[1] | ((e.song[2] & 7) << 8));
                    const uint8_t octave = (e.song[2] >> 3) & 7;
                    const int note = last_note[e.song_channel()];
                    const double got = frequency_to_semitones(freq, octave, note);
                    const double want = note + (v - 8192) * 12.0 / 8192.0;
                    cents = std::fabs(got - want) * 100.0;
                    kept = format("%+d off by %.1f cents", v - 8192, cents);
                }
                if (cents >= 0.5) {
                    Finding& f = finding(all, index, "pitch_bend_reduced",
                                         bend == Bend::Frequency
                                             ? "pitch bends turned into a frequency"
                                             : "pitch bends reduced to the target's form");
                    add(f, [&] { return place(e, "pitch bend " + kept); });
                    largest(f, cents, "cents");
                    parts[f.id][bend == Bend::OneByte ? "top 8 bits kept" : bend == Bend::LowBits ? "low 7 bits kept" : "frequency form"]++;
                }
            }
            if (kind == 2 || kind == 5) {
                Finding& f = finding(all, index, "pressure_reduced", "pressure messages without their channel");
                if (kind == 5) {
                    const int v = e.data[0];
                    add(f, [&] { return place(e, format("channel pressure %d kept as %d", v, v & 15)); });
                    largest(f, v - (v & 15), "steps of 127");
                    parts[f.id]["channel pressure: value kept to its low 4 bits"]++;
                } else {
                    add(f, [&] { return place(e, format("poly pressure key %d: low 4 bits of the key kept", e.data[0])); });
                    if (!f.largest) largest(f, 0, "steps of 127");
                    parts[f.id]["poly pressure: key kept to its low 4 bits"]++;
                }
            }
            if (kind == 1 && type == 1 && s.log_volumes && e.ndata == 2 && e.song[2] != e.data[1]) {
                Finding& f = finding(all, index, "velocity_log", "note velocities changed by the log volume table");
                add(f, [&] { return place(e, format("velocity %d written as %d", e.data[1], e.song[2])); });
                largest(f, std::abs(e.song[2] - e.data[1]), "steps of 127");
                parts[f.id]["note on"]++;
            }
            if (type == 0 || type == 1 || type == 3 || type == 4 || type == 6) {
                if (e.song_channel() != e.channel() && kind == type) {
                    Finding& f = finding(all, index, "channel_shift", "channels moved by --shift");
                    add(f, [&] { return place(e, format("%s ch %d -> ch %d", kind_names[kind], e.channel(), e.song_channel())); });
                    parts[f.id][format("ch %d -> ch %d", e.channel(), e.song_channel())]++;
                }
            }
            if (type == 1) last_note[e.song_channel()] = e.song[1];
            if (type == 0 || type == 1) {
                const std::pair<int, int> k{e.song_channel(), e.song[1]};
                auto open = sounding.find(k);
                if (open != sounding.end()) {
                    if (type == 1) {
                        Finding& f = finding(all, index, "overlapping_notes",
                                             "notes that start again on a key of a channel while it sounds");
                        add(f, [&] { return place(e, format("key %d ch %d starts again", e.song[1], e.song_channel())); });
                        parts[f.id][format("ch %d", e.song_channel())]++;
                    } else if (open->second.time == e.time && open->second.tick != e.tick) {
                        Finding& f = finding(all, index, "zero_length_notes",
                                             "notes that start and stop on the same interrupt");
                        const Event& on = *open->second.on;
                        add(f, [&] { return place(on, format("note key %d ch %d", on.song[1], on.song_channel())); });
                        parts[f.id][format("ch %d", e.song_channel())]++;
                    }
                    if (type == 0) sounding.erase(open);
                }
                if (type == 1) sounding[k] = {e.tick, e.time, &e};
            }
        }
        // The time after the last written event, which the song does not keep.
        if (last_written && end_tick > last_written->tick && !s.keep_end_silence) {
            const double lost = clock_.seconds(end_tick) - clock_.seconds(last_written->tick);
            if (lost * r_.rate >= 0.5) {
                Finding& f = finding(all, index, "end_silence", "silence at the end not kept");
                Event end = *last_written;
                end.tick = end_tick;
                end.status = 0xFF;
                add(f, [&] { return place(end, format("%.3f s of silence after the last event", lost)); });
                f.largest = lost;
                f.unit = "seconds";
            }
        }
        for (Finding& f : all) {
            for (const auto& [what, n] : parts[f.id]) f.parts.push_back({what, n});
            std::stable_sort(f.parts.begin(), f.parts.end(), [](const Count& a, const Count& b) { return a.count > b.count; });
        }
        r_.findings = std::move(all);
    }

    // The timing of the song's notes, summed as the events come.
    struct TimingSum {
        Timing t;
        double sum = 0;
        Event largest;
        bool origin_known = false;
        uint64_t origin_time = 0;
    };

    void timing_add(TimingSum& s, const Event& e) const {
        // Quick start: the song's time starts at the first sound.
        if (!s.origin_known && (!r_.settings.quick_start ||
                                (e.tick == origin_tick_ && (e.outcome == Outcome::Written || e.outcome == Outcome::Repeat)))) {
            s.origin_known = true;
            s.origin_time = r_.settings.quick_start ? e.time : 0;
        }
        if (e.outcome != Outcome::Written || e.song_type() > 1) return;
        const double from = e.time >= s.origin_time ? static_cast<double>(e.time - s.origin_time) : 0.0;
        const double diff = (from / r_.rate + clock_.seconds(origin_tick_) - clock_.seconds(e.tick)) * 1000.0;
        Timing& t = s.t;
        t.notes++;
        s.sum += std::fabs(diff);
        if (t.notes == 1 || std::fabs(diff) > t.largest_ms) {
            t.largest_ms = std::fabs(diff);
            t.largest_signed_ms = diff;
            s.largest = e;
        }
        t.end_drift_ms = diff;
    }

    Timing timing_end(TimingSum& s) const {
        Timing t = s.t;
        if (!t.notes) return t;
        t.mean_ms = s.sum / t.notes;
        const Event& e = s.largest;
        t.largest_at = place(e, format("%s key %d ch %d", kind_names[e.song_type()], e.song[1], e.channel()));
        return t;
    }

    Timing timing_of(const Collector& c) const {
        TimingSum s;
        for (const Event& e : c.events) timing_add(s, e);
        return timing_end(s);
    }

    void timing() {
        r_.timing = timing_of(c_);
        if (clock_.smpte()) return;
        bool start_given = false;
        for (const Event& e : c_.events)
            if (e.outcome == Outcome::Tempo && e.tick == 0) start_given = true;
        auto use = [&](const Event* e, uint32_t us, uint32_t bpm) {
            TempoUse u;
            if (e) u.place = place(*e, format("tempo %u us per quarter note", us));
            else clock_.place(u.place), u.place.what = r_.settings.tempo ? "forced tempo" : "starting tempo";
            u.microseconds = e ? us : 0;
            u.exact_bpm = us ? 60e6 / us : 0;
            u.bpm = bpm;
            u.exact_ticks_per_second = clock_.tpq() * u.exact_bpm / 60.0;
            u.ticks_per_second = static_cast<uint64_t>(clock_.tpq()) * bpm / 60;
            if (!r_.settings.exact_timing && u.ticks_per_second)
                u.slow_percent = (u.exact_ticks_per_second / static_cast<double>(u.ticks_per_second) - 1.0) * 100.0;
            r_.tempos.push_back(u);
        };
        if (r_.settings.tempo) {
            use(nullptr, static_cast<uint32_t>(60000000u / r_.settings.tempo), r_.settings.tempo);
            r_.tempos.back().exact_bpm = r_.settings.tempo;
            r_.tempos.back().exact_ticks_per_second = clock_.tpq() * r_.settings.tempo / 60.0;
            r_.tempos.back().slow_percent = r_.settings.exact_timing || !r_.tempos.back().ticks_per_second ? 0 :
                (r_.tempos.back().exact_ticks_per_second / r_.tempos.back().ticks_per_second - 1.0) * 100.0;
            return;
        }
        if (!start_given) use(nullptr, 500000, 120);
        for (const Event& e : c_.events)
            if (e.outcome == Outcome::Tempo) use(&e, e.microseconds, e.bpm);
    }

public:
    // Converts again with exact timing, summing its timing as it goes.
    void exact(std::span<const uint8_t> midi) {
        Settings exact = r_.settings;
        exact.exact_timing = true;
        struct Summing : Collector {
            const Builder& b;
            TimingSum sum;
            Summing(const Settings& s, const Builder& builder) : Collector(s, Keep::Size), b(builder) {}
            void seen(const Event& e) override { b.timing_add(sum, e); }
        } summing(exact, *this);
        std::vector<uint8_t> out = output_block(midi);
        convert(midi, out, exact, &summing);
        if (!summing.ended) return;
        r_.exact_timing = timing_end(summing.sum);
        r_.exact_timing_size = summing.size();
    }

private:
    void roll() {
        uint64_t end_tick = 0;
        for (const Event& e : c_.events) end_tick = std::max(end_tick, e.tick);
        r_.length_seconds = clock_.seconds(end_tick);
        r_.grid = clock_.grid(end_tick, 2000);
        // The MIDI file's notes, each ended by its note off (or a note on
        // of the same key, or the song's end).
        std::map<std::pair<int, int>, RollNote> open_midi, open_song;
        auto close = [](std::map<std::pair<int, int>, RollNote>& open, std::pair<int, int> k, double at,
                        std::vector<RollNote>& out) {
            auto it = open.find(k);
            if (it == open.end()) return;
            it->second.end = std::max(at, it->second.start);
            out.push_back(it->second);
            open.erase(it);
        };
        const double song_end = c_.ended ? song_seconds(c_.end_time) : r_.length_seconds;
        r_.length_seconds = std::max(r_.length_seconds, song_end);
        r_.roll_seconds = r_.length_seconds;
        size_t started = 0;
        for (const Event& e : c_.events) {
            const uint8_t hi = e.status >> 4;
            if ((hi == 0x8 || hi == 0x9) && e.ndata == 2 && e.outcome != Outcome::Skipped) {
                const std::pair<int, int> k{e.channel(), e.data[0]};
                const double at = clock_.seconds(e.tick);
                // A picture of a few thousand notes says all a picture can.
                if (hi == 0x9 && e.data[1] && ++started > MAX_ROLL_NOTES) {
                    r_.roll_cut = true;
                    r_.roll_seconds = at;
                    break;
                }
                close(open_midi, k, at, r_.original);
                if (hi == 0x9 && e.data[1]) open_midi[k] = {at, at, e.channel(), e.data[0], e.data[1]};
            }
            if (e.outcome == Outcome::Written && e.song_type() <= 1) {
                const std::pair<int, int> k{e.song_channel(), e.song[1]};
                const double at = song_seconds(e.time);
                close(open_song, k, at, r_.converted_notes);
                if (e.song_type() == 1) open_song[k] = {at, at, e.channel(), e.song[1], e.song[2]};
            }
        }
        const double stop = r_.roll_cut ? r_.roll_seconds : r_.length_seconds;
        while (!open_midi.empty()) close(open_midi, open_midi.begin()->first, stop, r_.original);
        while (!open_song.empty())
            close(open_song, open_song.begin()->first, r_.roll_cut ? stop : song_end, r_.converted_notes);
        std::erase_if(r_.converted_notes, [&](const RollNote& n) { return n.start > stop; });
        std::erase_if(r_.grid, [&](const Report::Line& g) { return g.seconds > stop; });
    }
};

}  // namespace

std::string position_text(const Place& p) {
    if (p.bar == 0) return format("%.3fs", p.seconds);
    return format("%u:%u:%u", p.bar, p.beat, p.beat_tick);
}

Report build_report(std::span<const uint8_t> midi, const Settings& settings, const std::string& name) {
    Report r;
    r.file = printable(name);
    r.settings = settings;
    r.rate = settings.rate ? settings.rate
                           : tvxformat::default_rate[settings.platform < PLATFORM_COUNT ? settings.platform : 0];

    Run main = run(midi, settings, Collector::Keep::All);
    const Collector& c = main.collector;
    r.format = c.format;
    r.tracks = c.tracks;
    r.division = c.division;
    r.converted = main.result.ok();
    r.engine_length = main.result.length;
    r.log = main.result.log;
    if (!r.converted) {
        // Too long for the header is the one refusal that still has a song to count.
        r.too_long = c.ended && !all_fit(limits_of(c, settings));
        if (!r.too_long) {
            r.error = printable(main.result.reason);
            return r;
        }
    }
    Builder b(r, c);
    b.build();

    if (!settings.exact_timing) b.exact(midi);

    if (!r.fits) {
        auto attempt = [&](const std::string& change, Settings s) {
            Run a = run(midi, s, Collector::Keep::Size);
            Alternative alt;
            alt.change = change;
            alt.converted = a.collector.ended;
            alt.size = a.collector.size();
            const std::vector<Limit> limits = limits_of(a.collector, s);
            const int bind = binding_of(limits);
            alt.binding_value = bind >= 0 ? limits[static_cast<size_t>(bind)].value : 0;
            alt.fits = a.collector.ended && all_fit(limits);
            r.ways.push_back(alt);
        };
        if (!settings.gms) {
            Settings s = settings;
            s.gms = true;
            attempt("--gms", s);
        }
        if (!settings.quick_start) {
            Settings s = settings;
            s.quick_start = true;
            attempt("--quick-start", s);
        }
        std::set<uint16_t> rates{240, 200, 150, 120, 100, 75, 60, 50, 40, 30};
        for (uint16_t d : tvxformat::default_rate) rates.insert(d);
        for (auto it = rates.rbegin(); it != rates.rend(); ++it) {
            if (*it >= r.rate) continue;
            Settings s = settings;
            s.rate = *it;
            attempt(format("--rate %u", *it), s);
        }
        // None alone: the choices together, at the highest rate that fits.
        const bool one_fits = std::any_of(r.ways.begin(), r.ways.end(), [](const Alternative& a) { return a.fits; });
        if (!one_fits && (!settings.gms || !settings.quick_start)) {
            Settings s = settings;
            s.gms = s.quick_start = true;
            std::string both = std::string(settings.gms ? "" : "--gms ") + (settings.quick_start ? "" : "--quick-start ");
            for (auto it = rates.rbegin(); it != rates.rend(); ++it) {
                if (*it > r.rate) continue;
                s.rate = *it;
                attempt(both + format("--rate %u", *it), s);
                if (r.ways.back().fits) break;
                if (std::next(it) != rates.rend()) r.ways.pop_back();
            }
        }
    }
    return r;
}

}  // namespace tvx::report
