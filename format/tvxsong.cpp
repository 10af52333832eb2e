#include "tvxsong.h"

#include <algorithm>
#include <cmath>

#include "tvxprintf.h"

namespace tvx::format {

namespace {

// Marks a pass with nothing switched. read_song refuses files large enough for a position to reach
// this value.
constexpr uint32_t NO_FLIP = 0xFFFFFFFF;
// Alternative readings of one position tried when the plain reading fails.
constexpr int MAX_FLIPS = 32;

enum class ChoiceKind : uint8_t {
    SecondDelay,  // a delay field where an event is expected
    B0OtherWay,   // SEGA: 0xB0 as delay-only / as control change
};

struct Choice {
    uint32_t offset;
    ChoiceKind kind;
};

// end and end_time are set only when ok is true; otherwise fault says where the pass stopped.
struct StreamResult {
    bool ok = false;
    SongFault fault;
    uint32_t end = 0;  // position after the end byte
    uint32_t end_time = 0;
};

// Returns false so that a checking function can record a fault and fail in one return statement.
bool set_fault(SongFault& fault, uint32_t offset, const std::string& what) {
    fault.offset = offset;
    fault.what = what;
    return false;
}

// Data bytes that carry 7-bit MIDI values must have bit 7 clear; the one-byte
// bend is 8 bits and the frequency form has its own ranges.
bool check_data(const SongFile& song, uint32_t at, uint8_t type, const uint8_t* d, int n, SongFault& fault) {
    // The parameter at is the offset of the event byte, so data byte i stands at at + 1 + i, and
    // faults point to the exact byte. All 256 values are valid in the one-byte bend.
    if (type == 6 && song.bend == BendForm::OneByte) return true;
    if (type == 6 && song.bend == BendForm::Frequency) {
        // The second byte holds frequency bits 8-10 in its low three bits and the octave in bits
        // 3-5. For example 0x89 0x1A gives frequency 0x289 = 649 and octave 3.
        uint16_t freq = static_cast<uint16_t>(d[0] | ((d[1] & 7) << 8));
        if (d[1] & 0xC0)
            return set_fault(fault, at + 2, format_text("frequency-form pitch bend with bits 6-7 set in 0x%02X", d[1]));
        if (freq < 613 || freq > 1298)
            return set_fault(fault, at + 1,
                             format_text("frequency-form pitch bend with frequency %u outside 613-1298", freq));
        return true;
    }
    for (int i = 0; i < n; i++)
        if (d[i] & 0x80)
            return set_fault(fault, at + 1 + static_cast<uint32_t>(i),
                             format_text("%s data byte 0x%02X has bit 7 set", type_names[type], d[i]));
    // d[1] exists here because a note on has two data bytes on every platform.
    if (type == 1 && d[1] == 0)
        return set_fault(fault, at + 2, "note on with velocity 0 (it is written as a note off)");
    return true;
}

// Reads one delay field at pos; returns its size (1 or 2) or 0 on a fault.
int read_delay(const uint8_t* buf, uint32_t pos, uint32_t limit, uint16_t& delay, SongFault& fault) {
    if (pos >= limit) {
        set_fault(fault, pos, "truncated item: the delay-follows bit is set but the file ends");
        return 0;
    }
    uint32_t d = 0;
    // A return of 0 can only mean a missing second byte, since the check above has made sure of
    // the first.
    const uint32_t n = decode_delay(buf + pos, limit - pos, d);
    if (n == 0) {
        set_fault(fault, pos, "truncated item: two-byte delay field without its second byte");
        return 0;
    }
    // The decoder leaves the second byte's bit 7 and the value's form to the reader.
    if (n == 2 && (buf[pos + 1] & 0x80)) {
        set_fault(fault, pos + 1, format_text("second delay byte 0x%02X has bit 7 set", buf[pos + 1]));
        return 0;
    }
    if (d == 0) {
        set_fault(fault, pos, "delay field of 0");
        return 0;
    }
    // Each delay has one accepted encoding: 0x85 0x00 decodes to 5 and is refused because the
    // single byte 0x05 says the same. The largest value, 16383, fits the 16-bit result.
    if (n == 2 && d < 128) {
        set_fault(fault, pos, format_text("delay %u in the two-byte form, which fits one byte", d));
        return 0;
    }
    delay = static_cast<uint16_t>(d);
    return static_cast<int>(n);
}

// One pass over the event stream from start to limit. flip names one
// position read the other way; choices (when given) collects the positions
// that could be read another way.
class StreamReader {
public:
    StreamReader(const uint8_t* buf, uint32_t start, uint32_t limit, const SongFile& song, uint32_t flip_offset,
                 ChoiceKind flip_kind, std::vector<SongItem>& items, std::vector<Choice>* choices)
        : buf_(buf),
          limit_(limit),
          song_(song),
          flip_offset_(flip_offset),
          flip_kind_(flip_kind),
          items_(items),
          choices_(choices),
          pos_(start) {}

    StreamResult read() {
        items_.clear();
        for (;;) {
            if (pos_ >= limit_) {
                set_fault(r_.fault, pos_, "truncated item: the event stream ends without the end byte 0xFC");
                return r_;
            }
            const uint8_t b = buf_[pos_];
            if (b == END_BYTE) {
                append_end();
                return r_;
            }
            if (after_delay_) {
                if (flipped(ChoiceKind::SecondDelay)) {
                    if (!append_delay()) return r_;
                    continue;
                }
                note_choice(ChoiceKind::SecondDelay);
            }
            if (!append_item(b)) return r_;
        }
    }

private:
    bool flipped(ChoiceKind kind) const { return flip_offset_ == pos_ && flip_kind_ == kind; }

    void note_choice(ChoiceKind kind) {
        if (choices_) choices_->push_back({pos_, kind});
    }

    void append_end() {
        SongItem it;
        it.offset = pos_;
        it.size = 1;
        it.kind = ItemKind::End;
        it.time = time_;
        items_.push_back(it);
        r_.ok = true;
        r_.end = pos_ + 1;
        r_.end_time = time_;
    }

    // Reads the delay field at pos as an item of its own.
    bool append_delay() {
        SongItem d;
        d.offset = pos_;
        d.kind = ItemKind::Delay;
        d.time = time_;
        int n = read_delay(buf_, pos_, limit_, d.delay, r_.fault);
        if (n == 0) return false;
        d.size = static_cast<uint8_t>(n);
        items_.push_back(d);
        time_ += d.delay;
        pos_ += static_cast<uint32_t>(n);
        return true;
    }

    // Before the first event 0xB0 is the delay-only event. After it, it can
    // only be a control change on channel 0 with a delay.
    bool delay_only(uint8_t b) {
        if (b != DELAY_ONLY) return false;
        bool only = !seen_event_;
        if (song_.platform == PLATFORM_SEGA) {
            note_choice(ChoiceKind::B0OtherWay);
            if (flipped(ChoiceKind::B0OtherWay)) only = !only;
        }
        return only;
    }

    // The event at pos with its data bytes.
    bool append_event(SongItem& it) {
        // At most the two bytes an item holds, which the compiler cannot see.
        int n = std::min(song_data_count(song_.platform, song_.bend, it.type), 2);
        if (limit_ - pos_ < 1u + static_cast<uint32_t>(n)) {
            set_fault(r_.fault, pos_,
                      format_text("truncated item: %s needs %d data byte%s, %u left", type_names[it.type], n,
                                  n == 1 ? "" : "s", limit_ - pos_ - 1));
            return false;
        }
        it.kind = ItemKind::Event;
        it.ndata = static_cast<uint8_t>(n);
        for (int i = 0; i < n; i++) it.data[i] = buf_[pos_ + 1 + static_cast<uint32_t>(i)];
        if (!check_data(song_, pos_, it.type, it.data, n, r_.fault)) return false;
        it.size = static_cast<uint8_t>(1 + n);
        items_.push_back(it);
        seen_event_ = true;
        pos_ += it.size;
        return true;
    }

    // The item of byte b at pos and the delay field that follows it, when
    // it has one.
    bool append_item(uint8_t b) {
        SongItem it{};
        it.offset = pos_;
        it.time = time_;
        it.type = (b >> 4) & 7;
        it.low = b & 0x0F;
        if (it.type == 7) {
            set_fault(r_.fault, pos_, format_text("event type 7 (byte 0x%02X): only the end byte 0xFC has type 7", b));
            return false;
        }
        if (delay_only(b)) {
            it.kind = ItemKind::DelayOnly;
            it.size = 1;
            items_.push_back(it);
            pos_ += 1;
        } else {
            if (!append_event(it)) return false;
            if (!(b & 0x80)) {
                after_delay_ = false;
                return true;
            }
        }
        if (!append_delay()) return false;
        after_delay_ = true;
        return true;
    }

    const uint8_t* buf_;
    uint32_t limit_;
    const SongFile& song_;
    uint32_t flip_offset_;
    ChoiceKind flip_kind_;
    std::vector<SongItem>& items_;
    std::vector<Choice>* choices_;
    StreamResult r_;
    uint32_t pos_;
    uint32_t time_ = 0;
    bool seen_event_ = false;
    bool after_delay_ = false;
};

StreamResult read_stream(const uint8_t* buf, uint32_t start, uint32_t limit, const SongFile& song, uint32_t flip_offset,
                         ChoiceKind flip_kind, std::vector<SongItem>& items, std::vector<Choice>* choices) {
    return StreamReader(buf, start, limit, song, flip_offset, flip_kind, items, choices).read();
}

// The checks of a .MUS header's fields; false with the fault.
bool check_mus_header(const SongHeader& h, SongFault& fault) {
    if (h.v2_stop != V2_STOP)
        return set_fault(fault, AT_V2_STOP, format_text("v2_stop 0x%02X is not 0x%02X", h.v2_stop, V2_STOP));
    if (h.version != VERSION)
        return set_fault(fault, AT_VERSION, format_text("version 0x%02X is not 0x%02X", h.version, VERSION));
    if (h.header_length != MUS_HEADER_SIZE)
        return set_fault(fault, AT_HEADER_LENGTH,
                         format_text("header_length %u is not %u", h.header_length, MUS_HEADER_SIZE));
    if (h.pc_mix_channels > 31)
        return set_fault(fault, AT_MIX, format_text("pc_mix_channels %u does not fit 5 bits", h.pc_mix_channels));
    if (h.dynamic_allocation > 1)
        return set_fault(fault, AT_DYNAMIC,
                         format_text("dynamic_allocation %u is neither 0 nor 1", h.dynamic_allocation));
    if (h.src_tempo < TEMPO_MIN || h.src_tempo > TEMPO_MAX)
        return set_fault(fault, AT_TEMPO,
                         format_text("src_tempo %u is outside %u-%u", h.src_tempo, TEMPO_MIN, TEMPO_MAX));
    if (h.table_length > 128)
        return set_fault(fault, AT_TABLE_LENGTH, format_text("table_length %u is above 128", h.table_length));
    return true;
}

// The header of the form read (the 2-byte length of a .GMS file) and the
// song's rate; false with the fault.
bool read_header(const uint8_t* data, const SongSettings& settings, SongFile& song, SongFault& fault) {
    const uint32_t n = song.size;
    const uint32_t header = song.gms ? GMS_HEADER_SIZE : MUS_HEADER_SIZE;
    if (n < header)
        return set_fault(fault, n, format_text("truncated item: %u bytes, shorter than the %u-byte header", n, header));
    SongHeader& h = song.header;
    if (song.gms)
        decode_gms_length(data, n, h.length);
    else
        decode_header(data, n, h);
    if (h.length != n - 2)
        return set_fault(fault, 0,
                         format_text("length %u disagrees with the file: %u bytes follow the field", h.length, n - 2));
    if (song.gms) {
        song.rate = settings.rate ? settings.rate : default_rate[song.platform];
        return true;
    }
    song.rate = h.src_interrupt_rate;
    return check_mus_header(h, fault);
}

// Keeps only the items that stand before a fault in the stream; false.
bool items_before(SongFile& song, const SongFault& f) {
    while (!song.items.empty() && song.items.back().offset >= f.offset) song.items.pop_back();
    return false;
}

// What a reading of the other way at c, which reads the whole stream, shows
// to be wrong; nullptr when it is the reading to take (0xB0 before the
// first event as a control change on channel 0).
const char* flip_fault(const Choice& c, const std::vector<SongItem>& trial) {
    if (c.kind == ChoiceKind::SecondDelay) return "two delay fields behind one event";
    bool b0_as_delay_only = false;
    for (const SongItem& it : trial)
        if (it.offset == c.offset) b0_as_delay_only = it.kind == ItemKind::DelayOnly;
    return b0_as_delay_only ? "0xB0 after the first event" : nullptr;
}

// The event stream into song.items and r: the plain reading first; when it
// fails, each position that could be read another way is tried once, the
// latest first. false with the fault.
bool read_events(const uint8_t* data, uint32_t header, SongFile& song, StreamResult& r, SongFault& fault) {
    std::vector<Choice> choices;
    r = read_stream(data, header, song.size, song, NO_FLIP, ChoiceKind::SecondDelay, song.items, &choices);
    if (r.ok) return true;
    std::vector<SongItem> trial;
    int tried = 0;
    for (size_t i = choices.size(); i-- > 0 && tried < MAX_FLIPS; tried++) {
        const Choice c = choices[i];
        StreamResult t = read_stream(data, header, song.size, song, c.offset, c.kind, trial, nullptr);
        if (!t.ok) continue;
        if (const char* what = flip_fault(c, trial)) {
            set_fault(fault, c.offset, what);
            return items_before(song, fault);
        }
        song.items = trial;
        r = t;
        return true;
    }
    fault = r.fault;
    return items_before(song, fault);
}

// The instrument list right after the stream's end byte, as the header
// places it; false with the fault.
bool check_table_place(const SongHeader& h, uint32_t end, uint32_t n, SongFault& fault) {
    const uint32_t table_offset = static_cast<uint16_t>(h.table_offset);
    if (table_offset != end) {
        if (end < table_offset && table_offset + h.table_length == n)
            return set_fault(
                fault, end, format_text("%u bytes after the end byte, before the instrument list", table_offset - end));
        return set_fault(
            fault, AT_TABLE_OFFSET,
            format_text("table_offset %d disagrees with the file: the event stream ends at %u", h.table_offset, end));
    }
    if (h.table_length != n - end)
        return set_fault(fault, AT_TABLE_LENGTH,
                         format_text("table_length %u disagrees with the file: %u bytes follow the stream",
                                     h.table_length, n - end));
    return true;
}

bool is_program_change(const SongItem& it) { return it.kind == ItemKind::Event && it.type == 4; }

// The instrument list from end to the file's end: ascending, each used by a
// program change (or a SNES drum), every program listed; false with the
// fault.
bool read_instruments(const uint8_t* data, uint32_t end, SongFile& song, SongFault& fault) {
    bool used[128] = {};
    for (const SongItem& it : song.items)
        if (is_program_change(it)) used[it.data[0]] = true;
    bool listed[128] = {};
    for (uint32_t i = end; i < song.size; i++) {
        uint8_t p = data[i];
        if (p > 127) return set_fault(fault, i, format_text("instrument %u is above 127", p));
        if (i > end && p <= data[i - 1])
            return set_fault(fault, i, format_text("instrument list not ascending: %u after %u", p, data[i - 1]));
        // The SNES marks four drum notes as instruments 60-63.
        bool drum = song.platform == PLATFORM_SNES && p >= 60 && p <= 63;
        if (!used[p] && !drum)
            return set_fault(fault, i, format_text("instrument %u is listed but no program change uses it", p));
        listed[p] = true;
        song.instruments.push_back(p);
    }
    for (const SongItem& it : song.items)
        if (is_program_change(it) && !listed[it.data[0]])
            return set_fault(fault, it.offset + 1,
                             format_text("program %u is missing from the instrument list", it.data[0]));
    return true;
}

}  // namespace

int song_data_count(uint8_t platform, BendForm bend, uint8_t type) {
    // data_bytes indexes its table unchecked, so numbers out of range are stopped here and count
    // as no data.
    if (platform >= PLATFORM_COUNT || type >= TYPE_COUNT) return 0;
    return data_bytes(platform, type, bend);
}

bool read_song(const uint8_t* data, size_t size, const SongSettings& settings, SongFile& song, SongFault& fault) {
    song = SongFile{};
    song.gms = settings.gms;
    song.platform = settings.platform < PLATFORM_COUNT ? settings.platform : uint8_t{PLATFORM_PC};
    song.bend = bend_form(settings.platform, settings.two_byte_bend, settings.old_bend);
    if (size > 0xFFFFFFFFu - 16) return set_fault(fault, 0, "file too large for a song file");
    song.size = static_cast<uint32_t>(size);
    if (!read_header(data, settings, song, fault)) return false;
    song.header_read = true;

    StreamResult r;
    if (!read_events(data, song.gms ? GMS_HEADER_SIZE : MUS_HEADER_SIZE, song, r, fault)) return false;
    song.end_time = r.end_time;
    const uint32_t n = song.size;
    if (song.gms) {
        if (r.end != n) return set_fault(fault, r.end, format_text("%u bytes after the end byte", n - r.end));
        return true;
    }
    if (!check_table_place(song.header, r.end, n, fault)) return false;
    return read_instruments(data, r.end, song, fault);
}

double frequency_to_semitones(uint16_t freq, uint8_t octave, int near_note) {
    // Frequency 649 is the bottom of the octave and gives 0; 1298 is twice that and gives 12. freq
    // must be above 0, which the range check on stored bends ensures.
    double in_octave = 12.0 * std::log2(static_cast<double>(freq) / 649.0);
    // Only three octave bits are stored: take the octave nearest the note.
    double best = 12.0 * octave + in_octave;
    // The candidates lie 8 octaves, or 96 semitones, apart. With frequency 649, octave 1 and
    // near_note 110 they are 12, 108 and 204, and 108 wins. On a tie the lower one stays.
    for (int k = 1; k < 3; k++) {
        double up = 12.0 * (octave + 8 * k) + in_octave;
        if (std::fabs(up - near_note) < std::fabs(best - near_note)) best = up;
    }
    return best;
}

}  // namespace tvx::format
