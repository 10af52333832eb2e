/*
 * Decodes a song file in memory into a header and a list of timed items, and prints that list as
 * text or JSON. read_song checks the header, runs read_stream over the events and then holds the
 * instrument list against the program changes found. The stream can be ambiguous in places, so a
 * failed first pass is repeated with one doubtful position read the other way, either to accept
 * the song or to name the fault better. Failures come back as false with an offset and a reason,
 * and what was decoded before the fault stays in the song for listing.
 */
#include "tvxsong.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

// Indexed by the platform number, like song_default_rate and the rows of data_counts; a new
// platform needs an entry in each, in the same order.
const char* const song_platform_names[PLATFORM_COUNT] = {
    "pc", "snes", "sega", "sega-old", "sega-old-pal",
};
// Interrupts per second, used for a .GMS song when the settings give no rate.
const uint16_t song_default_rate[PLATFORM_COUNT] = {146, 100, 300, 60, 50};

// Text beyond 511 characters is cut off without notice, so output of open length, such as
// instrument lists, is put together from several calls. The arguments must match the format, as
// for printf.
std::string format_text(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

namespace {

// Its type bits read as 7, which no event uses, so it can be told from an event by its first byte
// alone. The header's v2_stop must hold the same value.
constexpr uint8_t END_BYTE = 0xFC;
// By the layout of an event byte (bit 7 for a delay behind it, bits 4-6 the type, bits 0-3 the low
// nibble) this is also a control change on channel 0 with a delay. read_stream has to settle which
// one is meant.
constexpr uint8_t DELAY_ONLY = 0xB0;
// Cannot match a real position, since read_song refuses files that large.
constexpr uint32_t NO_FLIP = 0xFFFFFFFF;
// Alternative readings of one position tried when the plain reading fails.
constexpr int MAX_FLIPS = 32;

// Data bytes per message type: rows by platform, pitch bend settled apart.
constexpr int8_t data_counts[PLATFORM_COUNT][7] = {
    {1, 2, 1, 0, 1, 0, 2}, // PC
    {1, 2, 1, 0, 1, 0, 1}, // SNES
    {1, 2, 1, 2, 1, 0, 1}, // SEGA
    {1, 2, 1, 0, 1, 0, 1}, // old SEGA driver, NTSC
    {1, 2, 1, 0, 1, 0, 1}, // old SEGA driver, PAL
};

const char* const type_names[7] = {
    "note off", "note on", "poly pressure", "control change",
    "program change", "channel pressure", "pitch bend",
};

enum ChoiceKind : uint8_t {
    CHOICE_SECOND_DELAY,  // a delay field where an event is expected
    CHOICE_B0_OTHER_WAY,  // SEGA: 0xB0 as delay-only / as control change
};

// A position in the plain reading where another reading was possible; read_song hands it back to
// read_stream to try that reading.
struct Choice {
    uint32_t offset;
    ChoiceKind kind;
};

// While ok is false, fault says why and the end fields are not filled in.
struct StreamResult {
    bool ok = false;
    SongFault fault;
    uint32_t end = 0;       // position after the end byte
    uint32_t end_time = 0;
};

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift, because shifting a top byte of 0x80 or more
// as a signed int would overflow.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Returns false in every case so that a check can report and leave in one statement.
bool set_fault(SongFault& fault, uint32_t offset, const std::string& what) {
    fault.offset = offset;
    fault.what = what;
    return false;
}

// Data bytes that carry 7-bit MIDI values must have bit 7 clear; the one-byte
// bend is 8 bits and the frequency form has its own ranges.
bool check_data(const SongFile& song, uint32_t at, uint8_t type, const uint8_t* d, int n,
                SongFault& fault) {
    if (type == 6 && song.bend == BEND_ONE_BYTE) return true;
    if (type == 6 && song.bend == BEND_FREQUENCY) {
        // Eleven bits: 0x89 0x22 gives 0x89 + 2 * 256 = 649. In the faults below, at + 1 is the
        // first data byte and at + 2 the second.
        uint16_t freq = static_cast<uint16_t>(d[0] | ((d[1] & 7) << 8));
        if (d[1] & 0xC0)
            return set_fault(fault, at + 2,
                             format_text("frequency-form pitch bend with bits 6-7 set in 0x%02X", d[1]));
        if (freq < 613 || freq > 1298)
            return set_fault(fault, at + 1,
                             format_text("frequency-form pitch bend with frequency %u outside 613-1298",
                                    freq));
        return true;
    }
    for (int i = 0; i < n; i++)
        if (d[i] & 0x80)
            return set_fault(fault, at + 1 + static_cast<uint32_t>(i),
                             format_text("%s data byte 0x%02X has bit 7 set", type_names[type], d[i]));
    // Both bytes are known to be below 0x80 by now, so only the zero is left to refuse here.
    if (type == 1 && d[1] == 0)
        return set_fault(fault, at + 2, "note on with velocity 0 (it is written as a note off)");
    return true;
}

// Reads one delay field at pos; returns its size (1 or 2) or 0 on a fault.
int read_delay(const uint8_t* buf, uint32_t pos, uint32_t limit, uint16_t& delay,
               SongFault& fault) {
    if (pos >= limit) {
        set_fault(fault, pos, "truncated item: the delay-follows bit is set but the file ends");
        return 0;
    }
    uint8_t b1 = buf[pos];
    // A first byte below 0x80 is the whole delay, 1 to 127 interrupts.
    if (b1 < 0x80) {
        if (b1 == 0) {
            set_fault(fault, pos, "delay field of 0");
            return 0;
        }
        delay = b1;
        return 1;
    }
    if (pos + 1 >= limit) {
        set_fault(fault, pos, "truncated item: two-byte delay field without its second byte");
        return 0;
    }
    uint8_t b2 = buf[pos + 1];
    if (b2 & 0x80) {
        set_fault(fault, pos + 1, format_text("second delay byte 0x%02X has bit 7 set", b2));
        return 0;
    }
    // The first byte holds the low seven bits and the second the high ones: 0xA4 0x02 is 36 + 128
    // * 2 = 292. The largest, 127 + 128 * 127 = 16383, fits the 16-bit result.
    uint32_t d = (b1 & 0x7Fu) + 128u * b2;
    if (d == 0) {
        set_fault(fault, pos, "delay field of 0");
        return 0;
    }
    // Each delay has one accepted spelling, so 0x85 0x00 is refused: 5 must be written as the
    // single byte 0x05.
    if (d < 128) {
        set_fault(fault, pos, format_text("delay %u in the two-byte form, which fits one byte", d));
        return 0;
    }
    delay = static_cast<uint16_t>(d);
    return 2;
}

// One pass over the event stream from start to limit. flip names one
// position read the other way; choices (when given) collects the positions
// that could be read another way.
StreamResult read_stream(const uint8_t* buf, uint32_t start, uint32_t limit, const SongFile& song,
                         uint32_t flip_offset, ChoiceKind flip_kind, std::vector<SongItem>& items,
                         std::vector<Choice>* choices) {
    StreamResult r;
    uint32_t pos = start;
    uint32_t time = 0;
    // Set by real events and not by the delay-only item, so several 0xB0 bytes in a row at the
    // start are all read as delay-only.
    bool seen_event = false;
    // True when the item just read was a delay, the one place where a second delay field could
    // stand.
    bool after_delay = false;
    const bool sega = song.platform == PLATFORM_SEGA;
    // Reads the delay field at pos as an item of its own.
    auto append_delay = [&]() {
        SongItem d;
        d.offset = pos;
        d.kind = ITEM_DELAY;
        // The item gets the time at which the delay begins; the clock moves on only afterwards, so
        // the next event stands at the delay's end.
        d.time = time;
        int n = read_delay(buf, pos, limit, d.delay, r.fault);
        // read_delay has already filled r.fault, and r.ok is still false, so the caller can return
        // r as it is.
        if (n == 0) return false;
        d.size = static_cast<uint8_t>(n);
        items.push_back(d);
        time += d.delay;
        pos += static_cast<uint32_t>(n);
        return true;
    };
    // read_song passes the same trial vector to each attempt, so leftovers of the last one must
    // go.
    items.clear();
    for (;;) {
        if (pos >= limit) {
            set_fault(r.fault, pos, "truncated item: the event stream ends without the end byte 0xFC");
            return r;
        }
        uint8_t b = buf[pos];
        // Tested before the choices below, so an end byte is never recorded as a possible second
        // delay.
        if (b == END_BYTE) {
            SongItem it;
            it.offset = pos;
            it.size = 1;
            it.kind = ITEM_END;
            it.time = time;
            items.push_back(it);
            r.ok = true;
            r.end = pos + 1;
            r.end_time = time;
            return r;
        }
        if (after_delay) {
            // Only this position is read as a delay. after_delay stays true, but the next position
            // no longer matches the flip, so it is read as an event again.
            if (flip_offset == pos && flip_kind == CHOICE_SECOND_DELAY) {
                if (!append_delay()) return r;
                continue;
            }
            if (choices) choices->push_back({pos, CHOICE_SECOND_DELAY});
        }
        SongItem it;
        it.offset = pos;
        it.time = time;
        // Byte 0x93 is type 1, a note on, with low nibble 3 and a delay field behind it.
        it.type = (b >> 4) & 7;
        it.low = b & 0x0F;
        if (it.type == 7) {
            set_fault(r.fault, pos,
                      format_text("event type 7 (byte 0x%02X): only the end byte 0xFC has type 7", b));
            return r;
        }
        bool delay_only = false;
        if (b == DELAY_ONLY) {
            // Before the first event 0xB0 is the delay-only event. After it,
            // it can only be a control change on channel 0 with a delay.
            delay_only = !seen_event;
            // Only SEGA control changes carry data, so here the two readings take 1 or 3 bytes and
            // everything after them shifts. On the other platforms both readings take the one byte
            // and then a delay, so a wrong guess could not make the pass fail.
            if (sega) {
                if (choices) choices->push_back({pos, CHOICE_B0_OTHER_WAY});
                if (flip_offset == pos && flip_kind == CHOICE_B0_OTHER_WAY) delay_only = !delay_only;
            }
        }
        if (delay_only) {
            it.kind = ITEM_DELAY_ONLY;
            it.size = 1;
            items.push_back(it);
            pos += 1;
        } else {
            int n = song_data_count(song.platform, song.bend, it.type);
            // pos is below limit here, so the subtraction cannot wrap; it counts the event byte
            // and its data together.
            if (limit - pos < 1u + static_cast<uint32_t>(n)) {
                set_fault(r.fault, pos,
                          format_text("truncated item: %s needs %d data byte%s, %u left", type_names[it.type],
                                 n, n == 1 ? "" : "s", limit - pos - 1));
                return r;
            }
            it.kind = ITEM_EVENT;
            it.ndata = static_cast<uint8_t>(n);
            // Copied into the item so that descriptions and the later program check need no access
            // to the file.
            for (int i = 0; i < n; i++) it.data[i] = buf[pos + 1 + static_cast<uint32_t>(i)];
            if (!check_data(song, pos, it.type, it.data, n, r.fault)) return r;
            it.size = static_cast<uint8_t>(1 + n);
            items.push_back(it);
            seen_event = true;
            pos += it.size;
            // With bit 7 clear no delay field follows, and the next event falls on the same
            // interrupt.
            if (!(b & 0x80)) {
                after_delay = false;
                continue;
            }
        }
        // Reached after a delay-only byte or an event with bit 7 set; both must have a delay field
        // behind them.
        if (!append_delay()) return r;
        after_delay = true;
    }
}

// Offsets count from the start of the file, header included, so data must be the whole file.
std::string hex_bytes(const uint8_t* data, const SongItem& item) {
    std::string s;
    for (uint32_t i = 0; i < item.size; i++) {
        if (i) s += ' ';
        s += format_text("%02X", data[item.offset + i]);
    }
    return s;
}

std::string json_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += format_text("\\u%04x", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

std::string seconds_text(const SongFile& song, uint32_t time) {
    if (song.rate == 0) return "-";
    return format_text("%.3f", static_cast<double>(time) / song.rate);
}

} // namespace

// The settings can change the form within a platform: two_byte_bend matters only for the SNES and
// old_bend only for SEGA. The PC, and a platform number out of range, take the bend as read.
BendForm song_bend_form(const SongSettings& settings) {
    switch (settings.platform) {
    case PLATFORM_SNES: return settings.two_byte_bend ? BEND_AS_READ : BEND_ONE_BYTE;
    case PLATFORM_SEGA: return settings.old_bend ? BEND_FREQUENCY : BEND_ONE_BYTE;
    case PLATFORM_SEGA_OLD:
    case PLATFORM_SEGA_OLD_PAL: return BEND_LOW_BITS;
    default: return BEND_AS_READ;
    }
}

int song_data_count(uint8_t platform, BendForm bend, uint8_t type) {
    if (platform >= PLATFORM_COUNT || type > 6) return 0;
    // The bend's size follows its form, so a SNES song with two-byte bends reads 2 bytes although
    // its platform's row says 1.
    if (type == 6) return (bend == BEND_AS_READ || bend == BEND_FREQUENCY) ? 2 : 1;
    return data_counts[platform][type];
}

bool read_song(const uint8_t* data, size_t size, const SongSettings& settings, SongFile& song,
               SongFault& fault) {
    // Clears what an earlier call left. After a fault the song keeps the fields read so far, so a
    // caller must go by the return value and not by whether the song is filled.
    song = SongFile{};
    song.gms = settings.gms;
    song.platform = settings.platform < PLATFORM_COUNT ? settings.platform : uint8_t{PLATFORM_PC};
    song.bend = song_bend_form(settings);
    // The margin of 16 keeps sums such as pos + 1 in the stream reader from wrapping around 32
    // bits.
    if (size > 0xFFFFFFFFu - 16) return set_fault(fault, 0, "file too large for a song file");
    song.size = static_cast<uint32_t>(size);
    const uint32_t n = song.size;
    const uint32_t header = song.gms ? GMS_HEADER_SIZE : SONG_HEADER_SIZE;
    // Must come before any field is read, since the reads below index data without a check of
    // their own.
    if (n < header)
        return set_fault(fault, n,
                         format_text("truncated item: %u bytes, shorter than the %u-byte header", n, header));
    song.length = get16(data);
    // The field does not count its own two bytes: a file of 100 bytes must say 98. Being 16 bits
    // wide, it also limits an accepted file to 65537 bytes.
    if (song.length != n - 2)
        return set_fault(fault, 0,
                         format_text("length %u disagrees with the file: %u bytes follow the field",
                                song.length, n - 2));
    if (song.gms) {
        song.rate = settings.rate ? settings.rate : song_default_rate[song.platform];
    } else {
        song.v2_stop = data[2];
        song.version = data[3];
        song.header_length = data[4];
        song.pc_mix_channels = data[5];
        song.dynamic_allocation = data[6];
        song.src_interrupt_rate = get16(data + 7);
        song.src_tempo = get32(data + 9);
        song.table_offset = static_cast<int16_t>(get16(data + 13));
        song.table_length = data[15];
        // The fields are all stored before the first check, so a refused header can still be
        // shown. The rate itself is not checked and may be 0, which the listings print as a dash
        // or null.
        song.rate = song.src_interrupt_rate;
        if (song.v2_stop != END_BYTE)
            return set_fault(fault, 2, format_text("v2_stop 0x%02X is not 0xFC", song.v2_stop));
        if (song.version != 0x38)
            return set_fault(fault, 3, format_text("version 0x%02X is not 0x38", song.version));
        if (song.header_length != SONG_HEADER_SIZE)
            return set_fault(fault, 4, format_text("header_length %u is not 16", song.header_length));
        if (song.pc_mix_channels > 31)
            return set_fault(fault, 5,
                             format_text("pc_mix_channels %u does not fit 5 bits", song.pc_mix_channels));
        if (song.dynamic_allocation > 1)
            return set_fault(fault, 6,
                             format_text("dynamic_allocation %u is neither 0 nor 1", song.dynamic_allocation));
        if (song.src_tempo < 10 || song.src_tempo > 256)
            return set_fault(fault, 9, format_text("src_tempo %u is outside 10-256", song.src_tempo));
        if (song.table_length > 128)
            return set_fault(fault, 15, format_text("table_length %u is above 128", song.table_length));
    }

    // From here on a fault lies in the event stream or the instrument list, not in a header
    // field's own range.
    song.header_read = true;

    // The plain reading first; when it fails, each position that could be
    // read another way is tried once, the latest first.
    std::vector<Choice> choices;
    StreamResult r = read_stream(data, header, n, song, NO_FLIP, CHOICE_SECOND_DELAY, song.items,
                                 &choices);
    // Keep only the items that stand before a fault in the stream.
    auto items_before = [&](const SongFault& f) {
        while (!song.items.empty() && song.items.back().offset >= f.offset) song.items.pop_back();
        // Always false, so that a caller can trim the items and return the failure in one
        // statement.
        return false;
    };
    if (!r.ok) {
        std::vector<SongItem> trial;
        int tried = 0;
        // Walks the choices from the last to the first, since the misread place is likely to be
        // near the point of failure. Each attempt flips one position and leaves the others plain,
        // and attempts that fail count towards the limit too.
        for (size_t i = choices.size(); i-- > 0 && tried < MAX_FLIPS; tried++) {
            const Choice c = choices[i];
            StreamResult t = read_stream(data, header, n, song, c.offset, c.kind, trial, nullptr);
            if (!t.ok) continue;
            // The song reads to its end with a second delay here, but that is not accepted; the
            // success only shows where the real fault is. song.items still holds the plain
            // reading, cut back to the items before this offset.
            if (c.kind == CHOICE_SECOND_DELAY) {
                set_fault(fault, c.offset, "two delay fields behind one event");
                return items_before(fault);
            }
            // The flip says only that 0xB0 was read the other way, not which way that was, so the
            // trial's item at that offset is looked up.
            bool b0_as_delay_only = false;
            for (const SongItem& it : trial)
                if (it.offset == c.offset) b0_as_delay_only = it.kind == ITEM_DELAY_ONLY;
            if (b0_as_delay_only) {
                set_fault(fault, c.offset, "0xB0 after the first event");
                return items_before(fault);
            }
            // 0xB0 before the first event read as a control change on channel 0.
            song.items = trial;
            // Replaces the failed result along with the items, so the checks below use the end
            // position of the reading that worked.
            r = t;
            break;
        }
        if (!r.ok) {
            // No single flip helped, so the fault of the plain reading is the one reported.
            fault = r.fault;
            return items_before(fault);
        }
    }
    song.end_time = r.end_time;

    // This form has no instrument list, so the end byte must be the last byte of the file.
    if (song.gms) {
        if (r.end != n)
            return set_fault(fault, r.end, format_text("%u bytes after the end byte", n - r.end));
        return true;
    }
    // Read back as unsigned, because offsets from 32768 up are stored as negative numbers: -25536
    // stands for 40000.
    const uint32_t table_offset = static_cast<uint16_t>(song.table_offset);
    if (table_offset != r.end) {
        // When the offset and table length together reach the end of the file, the header is
        // believed and the gap is blamed. With the stream ending at 100, offset 104, length 3 and
        // a file of 107 bytes, the report is 4 stray bytes at 100; otherwise the offset field is
        // blamed.
        if (r.end < table_offset && table_offset + song.table_length == n)
            return set_fault(fault, r.end,
                             format_text("%u bytes after the end byte, before the instrument list",
                                    table_offset - r.end));
        return set_fault(fault, 13,
                         format_text("table_offset %d disagrees with the file: the event stream ends at %u",
                                song.table_offset, r.end));
    }
    if (song.table_length != n - r.end)
        return set_fault(fault, 15,
                         format_text("table_length %u disagrees with the file: %u bytes follow the stream",
                                song.table_length, n - r.end));

    // Indexing by the program number stays in range because check_data has refused data bytes of
    // 0x80 and above.
    bool used[128] = {};
    for (const SongItem& it : song.items)
        if (it.kind == ITEM_EVENT && it.type == 4) used[it.data[0]] = true;
    bool listed[128] = {};
    for (uint32_t i = r.end; i < n; i++) {
        uint8_t p = data[i];
        // Must come before the lookup in used, which has 128 entries.
        if (p > 127) return set_fault(fault, i, format_text("instrument %u is above 127", p));
        // Strictly ascending, so a duplicate is refused as well. The first entry is not compared,
        // as the byte before it is the end byte.
        if (i > r.end && p <= data[i - 1])
            return set_fault(fault, i,
                             format_text("instrument list not ascending: %u after %u", p, data[i - 1]));
        // The SNES marks four drum notes as instruments 60-63.
        bool drum = song.platform == PLATFORM_SNES && p >= 60 && p <= 63;
        if (!used[p] && !drum)
            return set_fault(fault, i, format_text("instrument %u is listed but no program change uses it", p));
        listed[p] = true;
        song.instruments.push_back(p);
    }
    // The other direction of the check: each program change must find its instrument in the list.
    // The fault points at the program byte, one past the event byte.
    for (const SongItem& it : song.items)
        if (it.kind == ITEM_EVENT && it.type == 4 && !listed[it.data[0]])
            return set_fault(fault, it.offset + 1,
                             format_text("program %u is missing from the instrument list", it.data[0]));
    return true;
}

double frequency_to_semitones(uint16_t freq, uint8_t octave, int near_note) {
    // 649 is the bottom of an octave and 1298 the top, 12 semitones higher. The lowest frequency
    // the reader accepts, 613, lies about one semitone below. A frequency of 0 has no logarithm
    // and must not be passed.
    double in_octave = 12.0 * std::log2(static_cast<double>(freq) / 649.0);
    // Only three octave bits are stored: take the octave nearest the note.
    double best = 12.0 * octave + in_octave;
    for (int k = 1; k < 3; k++) {
        // The missing bits make the octave uncertain by multiples of 8, or 96 semitones. Octave 0
        // with frequency 649 could be 0, 96 or 192; near note 100 the result is 96. On a tie the
        // lower one stays.
        double up = 12.0 * (octave + 8 * k) + in_octave;
        if (std::fabs(up - near_note) < std::fabs(best - near_note)) best = up;
    }
    return best;
}

// Channels are printed as stored, from 0. Types 2 and 5 have no channel: their nibble holds low
// bits of the key or of the pressure.
std::string describe_item(const SongFile& song, const SongItem& item) {
    switch (item.kind) {
    case ITEM_END: return "end";
    case ITEM_DELAY_ONLY: return "delay only";
    case ITEM_DELAY: return format_text("delay %u", item.delay);
    case ITEM_EVENT: break;
    }
    const uint8_t* d = item.data;
    switch (item.type) {
    case 0: return format_text("note off ch %u key %u", item.low, d[0]);
    case 1: return format_text("note on ch %u key %u vel %u", item.low, d[0], d[1]);
    case 2: return format_text("poly pressure key low bits %u pressure %u", item.low, d[0]);
    case 3:
        if (item.ndata == 2) return format_text("control change ch %u controller %u value %u", item.low, d[0], d[1]);
        return format_text("control change ch %u", item.low);
    case 4: return format_text("program change ch %u program %u", item.low, d[0]);
    case 5: return format_text("channel pressure value low bits %u", item.low);
    default: break;
    }
    switch (song.bend) {
    case BEND_ONE_BYTE: {
        // Spreads the byte over the 14-bit bend range in steps of 64, with 128 as no bend; 130
        // gives +128.
        int bend = d[0] * 64 - 8192;
        return format_text("pitch bend ch %u byte %u (bend %+d)", item.low, d[0], bend);
    }
    case BEND_LOW_BITS: return format_text("pitch bend ch %u low bits %u", item.low, d[0]);
    case BEND_FREQUENCY:
        return format_text("pitch bend ch %u freq %u octave %u", item.low, d[0] | ((d[1] & 7) << 8),
                      (d[1] >> 3) & 7);
    case BEND_AS_READ: break;
    }
    // A 14-bit value, low seven bits first, centred on 8192.
    int value = d[0] | (d[1] << 7);
    return format_text("pitch bend ch %u value %d (bend %+d)", item.low, value, value - 8192);
}

std::string list_header(const SongFile& song) {
    std::string s;
    s += format_text("form                %s\n", song.gms ? ".GMS" : ".MUS");
    s += format_text("platform            %s\n", song_platform_names[song.platform]);
    s += format_text("file size           %u\n", song.size);
    s += format_text("length              %u\n", song.length);
    if (song.gms) {
        s += format_text("interrupt rate      %u (not recorded in the .GMS form)\n", song.rate);
    } else {
        s += format_text("v2_stop             0x%02X\n", song.v2_stop);
        s += format_text("version             0x%02X\n", song.version);
        s += format_text("header_length       %u\n", song.header_length);
        s += format_text("pc_mix_channels     %u\n", song.pc_mix_channels);
        s += format_text("dynamic_allocation  %u\n", song.dynamic_allocation);
        s += format_text("src_interrupt_rate  %u\n", song.src_interrupt_rate);
        s += format_text("src_tempo           %u\n", song.src_tempo);
        // Printed signed, as the header stores it, so a large offset shows as a negative number.
        s += format_text("table_offset        %d\n", song.table_offset);
        s += format_text("table_length        %u\n", song.table_length);
        s += "instruments        ";
        if (song.instruments.empty()) s += " none";
        for (uint8_t p : song.instruments) s += format_text(" %u", p);
        s += "\n";
    }
    s += "\n offset  interrupt    seconds  bytes     description\n";
    return s;
}

std::string list_item(const SongFile& song, const SongItem& item, const uint8_t* data) {
    // The column widths belong to the title line at the end of list_header; change them together.
    return format_text("%7u %10u %10s  %-9s %s\n", item.offset, item.time,
                  seconds_text(song, item.time).c_str(), hex_bytes(data, item).c_str(),
                  describe_item(song, item).c_str());
}

std::string json_header(const SongFile& song) {
    std::string s = format_text("{\"item\":\"header\",\"form\":\"%s\",\"platform\":\"%s\",\"size\":%u,"
                           "\"length\":%u",
                           song.gms ? "gms" : "mus", song_platform_names[song.platform], song.size,
                           song.length);
    if (song.gms) {
        // The .GMS object is closed here, with the rate in place of the fields that form does not
        // have.
        s += format_text(",\"rate\":%u}\n", song.rate);
        return s;
    }
    s += format_text(",\"v2_stop\":%u,\"version\":%u,\"header_length\":%u,\"pc_mix_channels\":%u,"
                "\"dynamic_allocation\":%u,\"src_interrupt_rate\":%u,\"src_tempo\":%u,"
                "\"table_offset\":%d,\"table_length\":%u,\"instruments\":[",
                song.v2_stop, song.version, song.header_length, song.pc_mix_channels,
                song.dynamic_allocation, song.src_interrupt_rate, song.src_tempo, song.table_offset,
                song.table_length);
    for (size_t i = 0; i < song.instruments.size(); i++)
        s += format_text("%s%u", i ? "," : "", song.instruments[i]);
    s += "]}\n";
    return s;
}

std::string json_item(const SongFile& song, const SongItem& item, const uint8_t* data) {
    // Looked up by the item's kind, so the order must stay that of the kind constants.
    static const char* const kinds[] = {"event", "delay-only", "delay", "end"};
    std::string s = format_text("{\"item\":\"%s\",\"offset\":%u,\"interrupt\":%u,", kinds[item.kind],
                           item.offset, item.time);
    // Dividing by a rate of 0 would print inf or nan, which JSON does not allow, so the time
    // becomes null.
    if (song.rate)
        s += format_text("\"seconds\":%.6f,", static_cast<double>(item.time) / song.rate);
    else
        s += "\"seconds\":null,";
    s += "\"bytes\":[";
    for (uint32_t i = 0; i < item.size; i++) s += format_text("%s%u", i ? "," : "", data[item.offset + i]);
    s += "]";
    if (item.kind == ITEM_DELAY) s += format_text(",\"delay\":%u", item.delay);
    if (item.kind == ITEM_EVENT) {
        s += format_text(",\"type\":%u,\"low\":%u,\"data\":[", item.type, item.low);
        for (int i = 0; i < item.ndata; i++) s += format_text("%s%u", i ? "," : "", item.data[i]);
        s += "]";
    }
    // Closes the object and ends the line, which keeps the output at one object per line.
    s += ",\"description\":\"" + json_escape(describe_item(song, item)) + "\"}\n";
    return s;
}
