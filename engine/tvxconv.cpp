// The conversion engine: merges the tracks of a MIDI image into one
// time-ordered event stream counted in driver interrupts.
//
// Every routine is a member of the Conversion it works on (tvxstate.h): the
// MIDI buffer reaches the output through calls, never through a global. The
// routines of every event are forced inline into the merge loop, and the
// failure paths kept out of it, which the benchmark shows to matter.
#include "tvxconv.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "errtool.h"
#include "tvxstate.h"

thread_local constinit uchar pb_2_bytes = 0;
thread_local constinit uchar pb_old_sega = 0;

namespace tvx {

namespace {

using tvxformat::DELAY_FOLLOWS;
using tvxformat::DELAY_ONLY;
using tvxformat::END_BYTE;
using tvxformat::MAX_DELAY;

// ---- constant tables ------------------------------------------------------

// MIDI data bytes per message type (status high nibble - 8).
constexpr int16_t insize[7] = {2, 2, 2, 2, 1, 1, 2};

constexpr int8_t volume_table[128] = {
    0,   18,  29,  36,  42,  47,  51,  55,  58,  60,  63,  65,  67,  69,  71,  73,
    74,  76,  77,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,
    92,  92,  93,  94,  95,  95,  96,  97,  98,  99,  99,  100, 100, 101, 101, 101,
    102, 102, 102, 104, 104, 105, 105, 106, 106, 106, 107, 107, 108, 108, 109, 109,
    109, 110, 110, 111, 111, 111, 112, 112, 112, 113, 113, 114, 114, 114, 115, 115,
    115, 116, 116, 116, 116, 117, 117, 117, 118, 118, 118, 119, 119, 119, 119, 120,
    120, 120, 120, 121, 121, 121, 122, 122, 122, 122, 123, 123, 123, 123, 123, 124,
    124, 124, 124, 125, 125, 125, 125, 126, 126, 126, 126, 126, 127, 127, 127, 127,
};

// Program-number translation; the identity for every current driver.
constexpr int8_t LookupTable[128] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,
    16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
    32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,
    64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
};

// Frequency numbers of the twelve notes of an octave, for the frequency-form bend.
constexpr int16_t freq_tbl[12] = {649, 688, 729, 772, 818, 867, 918, 973, 1031, 1092, 1157, 1226};

constexpr uint64_t HALF = uint64_t{1} << 31;  // half an interrupt in 2^-32 interrupts

uint32_t be32(const uchar* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int16_t be16(const uchar* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

void put_le16(uchar* p, ushort v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}

bool printable_type(const char* type) {
    for (int n = 0; n < 4; n++)
        if (type[n] < 0x20 || type[n] > 0x7E) return false;
    return true;
}

// Rounds to the nearest whole number; halves away from zero.
int16_t ftoi(float j) {
    int16_t i = static_cast<int16_t>(j);
    float diff = j - i;
    if (diff > 0.49999) i++;
    if (diff < -0.49999) i--;
    return i;
}

// An event carries at most two data bytes.
[[gnu::always_inline]] inline bool same_data(const uchar* a, const uchar* b, int16_t n) {
    switch (n) {
        case 0: return true;
        case 1: return a[0] == b[0];
        case 2: return a[0] == b[0] && a[1] == b[1];
        default: return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
    }
}

}  // namespace

// ---- messages and failure ---------------------------------------------------

[[gnu::cold, gnu::noinline]] void Conversion::say(const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n > 0) log.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

[[gnu::cold, gnu::noinline]] int Conversion::fail(int16_t code) {
    error = code;
    return 0;
}

// A refusal in words; the first one is the reason.
[[gnu::cold, gnu::noinline]] int Conversion::refuse(int16_t code, const char* fmt, ...) {
    if (reason.empty()) {
        char text[200];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        reason = text;
    }
    return fail(code);
}

// The engine's "ERROR: ..." line, whose words are the reason too.
[[gnu::cold, gnu::noinline]] int Conversion::error_line(int16_t code, const char* fmt, ...) {
    char text[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    say("ERROR: %s.\n", text);
    if (reason.empty()) reason = text;
    return fail(code);
}

[[gnu::cold, gnu::noinline]] int Conversion::delay_too_long(uint64_t delay) {
    say("delta time overflow delta_time = %ld\n", static_cast<long>(delay));
    return refuse(ERR_BAD_DATA, "a delay of %llu interrupts is longer than a song file can hold (at most %u)",
                  static_cast<unsigned long long>(delay), MAX_DELAY);
}

// Room for n more bytes of output; reports the first overflow only.
[[gnu::always_inline]] inline int Conversion::out_room(uint32_t n) {
    if (out.room(n)) return 1;
    if (out_overflowed) return fail(ERR_BAD_ARGS);
    out_overflowed = true;
    return error_line(ERR_BAD_ARGS, "song does not fit the output buffer");
}

[[gnu::always_inline]] inline int Conversion::put_byte(uchar b) {
    if (!out_room(1)) return 0;
    out.put(b);
    return 1;
}

[[gnu::cold, gnu::noinline]] int Conversion::track_truncated() {
    return error_line(ERR_BAD_DATA, "unexpected end of MIDI data in track %i", cur_track + 1);
}

[[gnu::cold, gnu::noinline]] int Conversion::truncated_message() {
    return error_line(ERR_BAD_DATA, "truncated MIDI message in track %i", cur_track + 1);
}

[[gnu::noinline]] void Conversion::tell(int i, const uchar* start, Outcome outcome, uint8_t meta_type, uint32_t us,
                                       uint32_t bpm) {
    MTRACK& t = mTrax[i];
    MidiEvent e;
    e.track = i + 1;
    e.tick = due[i];
    e.offset = static_cast<uint32_t>(start - image.data());
    const uchar* stop = outcome == Outcome::TrackEnd ? start + (t.in.left() < 3 ? t.in.left() : 3) : t.in.ptr;
    e.bytes = std::span<const uint8_t>(start, static_cast<size_t>(stop - start));
    e.status = outcome == Outcome::TrackEnd ? 0xFF : (command & 0xF0) == 0xF0 ? command : t.lastCommand;
    e.meta_type = meta_type;
    e.outcome = outcome;
    e.time = dest_clock;
    if (outcome == Outcome::Written) {
        e.song_offset = static_cast<uint32_t>(old_command_ptr - out.start);
        e.song_bytes = std::span<const uint8_t>(old_command_ptr, 1 + static_cast<size_t>(old_command_length));
    }
    e.microseconds = us;
    e.bpm = bpm;
    obs->event(e);
}

// ---- settings and header ----------------------------------------------------

ushort Conversion::Validate_Args() {
    const Settings& s = settings;
    sHeader.v2_stop = tvxformat::V2_STOP;
    sHeader.version = tvxformat::VERSION;
    sHeader.header_length = tvxformat::MUS_HEADER_SIZE;
    if (s.mix > FLAG_MIX_MASK) return refuse(ERR_BAD_ARGS, "%u PC speaker channels to mix, more than 31", s.mix);
    sHeader.pc_mix_channels = s.mix;
    if (s.v2) {
        // Both are overwritten when the header is finished, so the file
        // comes out as without the request.
        sHeader.length = 0;
        sHeader.header_length = 2;
    }
    if (s.dynamic) sHeader.dynamic_allocation = 1;
    if (s.shift) shift = -1;
    if (s.log_volumes) log_volumes = 1;
    if (s.quick_start) quickstart = 1;
    if (s.gms) oldGMS = 1;
    platform = s.platform;
    if (platform >= PLATFORM_COUNT) return refuse(ERR_BAD_ARGS, "platform %u is not one of 0 to 4", platform);
    for (uint8_t type = 0; type < tvxformat::TYPE_COUNT; type++)
        outsize[type] = tvxformat::data_bytes(platform, type, s.two_byte_bend, s.old_bend);
    int_rate = s.rate;
    if (int_rate == 0) int_rate = tvxformat::default_rate[platform];
    sHeader.src_interrupt_rate = int_rate;
    if (s.tempo == 0) {
        tempo = 120;
    } else if (s.tempo < 10 || s.tempo > 256) {
        return refuse(ERR_BAD_ARGS, "tempo %u is outside 10 to 256 beats per minute", s.tempo);
    } else {
        tempo = s.tempo;
        override_tempo = 1;
    }
    sHeader.src_tempo = tempo;
    exact = s.exact_timing;
    return 1;
}

void Conversion::put_song_header(uchar* p) const {
    using namespace tvxformat;
    put_le16(p + AT_LENGTH, sHeader.length);
    p[AT_V2_STOP] = sHeader.v2_stop;
    p[AT_VERSION] = sHeader.version;
    p[AT_HEADER_LENGTH] = sHeader.header_length;
    p[AT_MIX] = sHeader.pc_mix_channels;
    p[AT_DYNAMIC] = sHeader.dynamic_allocation;
    put_le16(p + AT_RATE, sHeader.src_interrupt_rate);
    for (int n = 0; n < 4; n++) p[AT_TEMPO + n] = (sHeader.src_tempo >> (8 * n)) & 0xFF;
    put_le16(p + AT_TABLE_OFFSET, static_cast<ushort>(sHeader.table_offset));
    p[AT_TABLE_LENGTH] = sHeader.table_length;
}

void Conversion::init_inst_table() { std::memset(inst_table, 0, sizeof inst_table); }

int Conversion::build_inst_table() {
    sHeader.table_length = 0;
    for (int n = 0; n < 128; n++) {
        if (inst_table[n] != 1) continue;
        if (!put_byte(static_cast<uchar>(n))) return 0;
        sHeader.table_length++;
    }
    return 1;
}

// ---- timing -------------------------------------------------------------------

int Conversion::time_division_too_small() {
    return error_line(ERR_BAD_DATA, "time division %i is too small for tempo %lu", ticks,
                      static_cast<unsigned long>(tempo));
}

int Conversion::timing_setup() {
    int16_t division = mHeader.ticks_per_beat;
    if (division < 0) {
        int fps = -static_cast<int8_t>(static_cast<ushort>(division) >> 8);
        int tpf = division & 0xFF;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || tpf == 0) {
            return error_line(ERR_BAD_DATA, "unsupported SMPTE time division");
        }
        smpte = true;
        uint64_t num = fps == 29 ? 30000ull * tpf : static_cast<uint64_t>(fps) * tpf;
        uint64_t den = fps == 29 ? 1001 : 1;
        set_clock_rate(uint64_t{int_rate} * den, num);
        return 1;
    }
    ticks = division;
    t_per_minute = static_cast<uint64_t>(ticks) * tempo;
    t_per_sec = t_per_minute / 60;
    if (exact) {
        // Interrupts per tick: rate * 60 / (bpm * division) for a forced
        // tempo, rate * us / (10^6 * division) while the file's tempos count.
        if (ticks == 0) return time_division_too_small();
        if (override_tempo)
            set_clock_rate(60 * uint64_t{int_rate}, uint64_t{tempo} * static_cast<uint64_t>(ticks));
        else
            set_clock_rate(500000 * uint64_t{int_rate}, 1000000 * static_cast<uint64_t>(ticks));
        return 1;
    }
    if (t_per_sec == 0) return time_division_too_small();
    set_clock_rate(int_rate, t_per_sec);
    return 1;
}

// The interrupt nearest to the current position, halves up.
[[gnu::always_inline]] inline uint64_t Conversion::desired_clock() const {
    return round_base + clock.m + (clock.k >= round_k ? 1 : 0);
}

// Where the rounding of desired_clock() turns up, fixed while base and the
// clock's unit are: the position base + m + k/den rounds up exactly when
// frac(base) + 1/2 + k/den reaches one more whole interrupt.
void Conversion::set_rounding() {
    uint64_t h = uint64_t{base_frac} + HALF;
    round_base = base_whole + (h >> 32);
    uint64_t frac = h & 0xFFFFFFFFu;
    // Smallest k with k * 2^32 >= den * (2^32 - frac).
    u128 need = u128{clock.den} * ((uint64_t{1} << 32) - frac);
    round_k = static_cast<uint64_t>((need + 0xFFFFFFFFu) >> 32);
}

// Folds the segment into base, to 2^-32 interrupts, truncated.
void Conversion::rebase() {
    uint64_t frac = static_cast<uint64_t>((u128{clock.k} << 32) / clock.den);
    uint64_t sum = uint64_t{base_frac} + frac;
    base_whole += clock.m + (sum >> 32);
    base_frac = static_cast<uint32_t>(sum);
    clock.m = clock.k = 0;
}

void Conversion::set_clock_rate(uint64_t inc, uint64_t den) {
    clock.set_rate(inc, den);
    set_rounding();
}

[[gnu::always_inline]] inline int Conversion::process_delta(uint32_t d_time) {
    clock.advance(d_time);
    uint64_t desired = desired_clock();
    if (desired < dest_clock) {
        say("TONVEX ERROR desired clock less than destination clock\n");
        say("dest_clock= %ld desired_clock= %ld\n", static_cast<long>(dest_clock), static_cast<long>(desired));
        dest_clock = desired;
    }
    uint64_t delay = desired - dest_clock;
    // A leading silence dropped by quick start cannot overflow.
    if (quickstart && !made_noise) {
        dest_clock = desired;
        delta_time = 0;
        return 1;
    }
    if (delay > MAX_DELAY) return delay_too_long(delay);
    dest_clock += delay;
    delta_time = static_cast<uint32_t>(delay);
    return 1;
}

// Members are updated before the bytes are stored: a byte store may alias
// any of them, and would make the compiler read them again.
[[gnu::always_inline]] inline int Conversion::write_delta(uint32_t delta) {
    uint32_t n = tvxformat::delay_size(delta);
    num_delta_bytes = 0;
    if (!out_room(n)) return 0;
    uchar* o = out.pos;
    out.pos = o + n;
    num_delta_bytes = static_cast<int8_t>(n);
    tvxformat::encode_delay(delta, o);
    return 1;
}

// Places a non-zero delay: behind the last event, merged into a delay field
// that still ends the stream, or as a delay-only event before the first event.
[[gnu::always_inline]] inline int Conversion::place_delay(uint32_t delay) {
    bool lead = !event_occured;
    bool merged = false;
    uchar* flagged = nullptr;  // the event that gets the delay-follows bit
    if (lead) {
        if (!put_byte(DELAY_ONLY)) return 0;
    } else if (last_delay_end == out.pos) {
        uint32_t sum = last_delay_value + delay;
        if (sum > MAX_DELAY) return delay_too_long(sum);
        out.pos = last_delay_ptr;
        delay = sum;
        merged = true;
    } else {
        flagged = old_command_ptr;
    }
    last_delay_ptr = out.pos;
    last_delay_value = delay;
    int written = write_delta(delay);
    if (flagged != nullptr) *flagged |= DELAY_FOLLOWS;
    if (!written) return 0;
    last_delay_end = out.pos;
    if (obs) obs->delay(static_cast<uint32_t>(last_delay_ptr - out.start), delay, lead, merged);
    return 1;
}

// An applied tempo event starts a new segment at the current instant; with
// exact timing the clock only changes its rate.
int Conversion::set_tempo(uint32_t microseconds) {
    uint32_t new_tempo = 60000000u / microseconds;
    if (exact) {
        tempo = new_tempo;
        set_clock_rate(uint64_t{int_rate} * microseconds, clock.den);
        return 1;
    }
    uint64_t new_t_per_minute = static_cast<uint64_t>(ticks) * new_tempo;
    if (new_t_per_minute / 60 == 0) {
        tempo = new_tempo;
        return time_division_too_small();
    }
    rebase();
    tempo = new_tempo;
    t_per_minute = new_t_per_minute;
    t_per_sec = t_per_minute / 60;
    set_clock_rate(int_rate, t_per_sec);
    return 1;
}

// The time from the last item to the song's end becomes a delay before the
// end byte, so a looping song keeps its length.
int Conversion::keep_end_silence() {
    if (quickstart && !made_noise) return 1;
    if (!process_delta(0)) return 0;
    return delta_time == 0 || place_delay(delta_time);
}

// ---- event translation ------------------------------------------------------

[[gnu::always_inline]] inline void Conversion::nothing() {}

[[gnu::always_inline]] inline void Conversion::note_on() {
    made_noise = 1;
    if (log_volumes == 1) data[1] = static_cast<uchar>(volume_table[data[1]]);
    if (data[1] == 0) {
        command &= ~0x10;
        index = 0;
    }
    bend_note[command & 0x0F] = static_cast<int8_t>(data[0]);
}

[[gnu::always_inline]] inline void Conversion::one_byte() {
    command = (command & 0xF0) | (data[0] & 0x0F);
    data[0] = data[1];
    made_noise = 1;
}

[[gnu::always_inline]] inline void Conversion::programs() {
    data[0] = static_cast<uchar>(LookupTable[data[0]]);
    inst_table[data[0]] = 1;
}

void Conversion::pitch_bend() {
    bool frequency_form = platform == PLATFORM_SEGA && settings.old_bend;
    bool one_byte_form = (platform == PLATFORM_SNES && !settings.two_byte_bend) ||
                         (platform == PLATFORM_SEGA && !settings.old_bend);
    if (one_byte_form) {
        data[0] = static_cast<uchar>(((data[0] & 0x40) >> 6) | ((data[1] & 0x7F) << 1));
        return;
    }
    if (!frequency_form) return;

    int16_t bend_range = 12;
    uchar channel = command & 0x0F;
    int16_t note = bend_note[channel];
    int16_t octave = note / 12;
    int16_t position = note % 12;
    float bend_per_semi = 8191.0 / bend_range;
    int16_t pt_bd = static_cast<int16_t>((data[1] << 7) | data[0]);
    int16_t bend = pt_bd - 8192;
    int16_t q = static_cast<int16_t>(bend_per_semi);
    int16_t num_semi_bend = bend / q;
    int16_t rem_semi_bend = bend % q;
    int16_t new_index = position + num_semi_bend;
    int16_t oct_chnge = new_index > 11 ? 1 : new_index < 0 ? -1 : 0;
    new_index %= 12;
    if (new_index < 0) new_index += 12;
    int16_t new_note = freq_tbl[new_index];
    float num_3_cents = static_cast<double>(rem_semi_bend) / bend_per_semi * 100.0;
    float new_ratio;
    if (num_3_cents >= 0) {
        new_ratio = 1 + num_3_cents * 0.00059;
    } else {
        num_3_cents = num_3_cents * -1.0;
        new_ratio = 1 / (1 + num_3_cents * 0.00059);
    }
    float product = new_note * static_cast<double>(new_ratio);
    int16_t new_freq = ftoi(product);
    int16_t new_octave = octave + oct_chnge;
    if (new_octave < 0) new_octave = 0;
    data[0] = new_freq & 0xFF;
    data[1] = static_cast<uchar>(((new_freq >> 8) & 7) | ((new_octave << 3) & 0x38));
}

// The handler of each message type, by type.
[[gnu::always_inline]] inline void Conversion::handle(int16_t type) {
    switch (type) {
        case 1: note_on(); break;
        case 2: one_byte(); break;
        case 4: programs(); break;
        case 5: one_byte(); break;
        case 6: pitch_bend(); break;
        default: nothing(); break;
    }
}

// Meta, system-exclusive and system events: read over, nothing written.
int Conversion::do_system_exclusive(int i, const uchar* start) {
    MTRACK& t = mTrax[i];
    uint32_t len;
    if (command == 0xFF) {
        uchar type;
        if (!t.in.byte(type)) return track_truncated();
        data[0] = type;
        if (!read_varlen(t, len)) return 0;
        if (!t.in.has(len)) return track_truncated();
        uint32_t us = 0;
        if (type == 0x51 && !override_tempo && !smpte && len >= 1 && len <= 4) {
            for (uint32_t n = 0; n < len; n++) us = (us << 8) | t.in.ptr[n];
            if (us != 0 && !set_tempo(us)) return 0;
        }
        t.in.ptr += len;
        if (obs) {
            if (us != 0)
                tell(i, start, Outcome::Tempo, type, us, tempo);
            else
                tell(i, start, Outcome::Skipped, type);
        }
        return 1;
    }
    if (command == 0xF0 || command == 0xF7) {
        if (!read_varlen(t, len)) return 0;
    } else {
        len = (command == 0xF1 || command == 0xF3) ? 1 : command == 0xF2 ? 2 : 0;
    }
    if (!t.in.skip(len)) return track_truncated();
    if (obs) tell(i, start, Outcome::Skipped);
    return 1;
}

void Conversion::mark_snes_drum(uchar note) {
    int instrument = tvxformat::snes_drum_instrument(note);
    if (instrument >= 0) inst_table[instrument] = 1;
}

[[gnu::always_inline]] inline int Conversion::do_next_command(int i) {
    MTRACK& t = mTrax[i];
    const uchar* const start = t.in.ptr;
    const uchar* const end = t.in.end;
    const uchar* p = start;
    uint32_t have = 0;  // data bytes already read: 1 under running status
    if (p >= end) return track_truncated();
    uchar b = *p++;
    if (b & 0x80) {
        command = b;
    } else {
        if (t.lastCommand == 0) {
            t.in.ptr = p;
            return error_line(ERR_BAD_DATA, "data byte without status in track %i", cur_track + 1);
        }
        data[0] = b;
        have = 1;
        command = t.lastCommand;
    }
    if ((command & 0xF0) == 0xF0) {
        t.in.ptr = p;
        return do_system_exclusive(i, start);
    }
    t.lastCommand = command;
    index = (command >> 4) & 7;

    if (platform == PLATFORM_SNES && command == 0x99) {
        if (have == 1)
            mark_snes_drum(data[0]);
        else if (p < end)
            mark_snes_drum(p[0]);
    }
    // The rest of the message in one bounds check where the track has it.
    uint32_t size = static_cast<uint32_t>(insize[index]);
    if (static_cast<uint32_t>(end - p) >= size - have) {
        for (uint32_t n = have; n < size; n++) {
            b = *p++;
            if (b & 0x80) {
                t.in.ptr = p;
                return truncated_message();
            }
            data[n] = b;
        }
    } else {
        for (uint32_t n = have; n < size; n++) {
            if (p >= end) {
                t.in.ptr = p;
                return track_truncated();
            }
            b = *p++;
            if (b & 0x80) {
                t.in.ptr = p;
                return truncated_message();
            }
            data[n] = b;
        }
    }
    t.in.ptr = p;

    command &= 0x7F;
    int channel = command & 0x0F;
    if (shift != 0 && channel != 9) command = (command & 0xF0) | ((channel + shift) & 0x0F);
    handle(index);

    if (event_occured == 1 && num_delta_bytes == 0 && *old_command_ptr == command &&
        same_data(old_command_ptr + 1, data, old_command_length)) {
        if (obs) tell(i, start, Outcome::Repeat);
        return 1;
    }

    uint32_t count = outsize[index];
    if (!out_room(1 + count)) return 0;
    // Everything the bytes need is read, and every member written, before
    // the bytes are stored.
    const uchar c = command, d0 = data[0], d1 = data[1];
    uchar* o = out.pos;
    old_command_ptr = o;
    old_command_length = static_cast<int16_t>(count);
    event_occured = 1;
    out.pos = o + 1 + count;
    o[0] = c;
    if (count >= 1) o[1] = d0;
    if (count == 2) o[2] = d1;
    if (obs) tell(i, start, Outcome::Written);
    return 1;
}

// ---- track reader and merger ------------------------------------------------

// Variable-length number: at most four bytes, seven bits each.
int Conversion::read_varlen(MTRACK& t, uint32_t& value) {
    value = 0;
    for (int n = 0; n < 4; n++) {
        uchar b;
        if (!t.in.byte(b)) return track_truncated();
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return 1;
    }
    return error_line(ERR_BAD_DATA, "invalid variable-length number in track %i", cur_track + 1);
}

[[gnu::always_inline]] inline int Conversion::get_delta(int i) {
    cur_track = i;
    MTRACK& t = mTrax[i];
    // One byte is the common case.
    if (t.in.has(1) && !(t.in.ptr[0] & 0x80)) {
        delta_time = *t.in.ptr++;
    } else if (!read_varlen(t, delta_time)) {
        return 0;
    }
    return 1;
}

uint32_t Conversion::smallest_Delta() const {
    uint32_t result = 0x7FFFFFFF;
    for (int i = 0; i < mHeader.num_tracks; i++)
        if ((active >> i & 1) && due[i] < result) result = static_cast<uint32_t>(due[i]);
    return result;
}

int Conversion::scan_tracks() {
    uint64_t pos = 8 + static_cast<uint64_t>(static_cast<uint32_t>(mHeader.header.length));
    const uint64_t size = image.size();
    int found = 0;
    while (found < mHeader.num_tracks && pos <= size) {
        Cursor chunk{image.data() + pos, image.data() + size};
        if (!chunk.has(8)) break;
        std::memcpy(tHeader.type, chunk.ptr, 4);
        tHeader.length = static_cast<int32_t>(be32(chunk.ptr + 4));
        bool track = std::memcmp(tHeader.type, "MTrk", 4) == 0;
        if (!track && !printable_type(tHeader.type)) break;
        if (obs) obs->chunk(static_cast<uint32_t>(pos), tHeader.type, static_cast<uint32_t>(tHeader.length), track);
        if (track) {
            MTRACK& t = mTrax[found];
            t.in = Cursor{chunk.ptr + 8, chunk.end};
            active |= uint64_t{1} << found;
            if (!get_delta(found)) return 0;
            due[found] = delta_time;
            found++;
        }
        pos += 8 + static_cast<uint64_t>(static_cast<uint32_t>(tHeader.length));
    }
    if (mHeader.num_tracks > 0 && found < mHeader.num_tracks) {
        mHeader.num_tracks = static_cast<int16_t>(found);
        if (found == 0) {
            // A refusal the original leaves without an error code.
            return error_line(0, "no track chunk found");
        }
        say("Number of tracks found is %i.\n", found);
    }
    return 1;
}

// The next event of due track i, or its end (2); 0 on failure. The first
// event of a cycle takes the delay since the last cycle's.
[[gnu::always_inline]] inline int Conversion::track_event(int i, uint32_t smallDelta, bool& doDeltaFlag) {
    MTRACK& t = mTrax[i];
    cur_track = i;
    if (t.in.has(2) && t.in.ptr[0] == 0xFF && t.in.ptr[1] == 0x2F) {
        active &= ~(uint64_t{1} << i);
        tracksDone++;
        if (obs) tell(i, t.in.ptr, Outcome::TrackEnd, 0x2F);
        return 2;
    }
    num_delta_bytes = 0;
    if (!doDeltaFlag) {
        if (!process_delta(smallDelta)) return 0;
        if (quickstart && !made_noise) {
            delta_time = 0;
            dest_clock = base_whole = base_frac = 0;
            clock.m = clock.k = 0;
            set_rounding();
        }
        if (delta_time != 0 && !place_delay(delta_time)) return 0;
    } else {
        // The clock has not moved since this cycle's first event, so the
        // delay is 0 and nothing else changes.
        delta_time = 0;
    }
    doDeltaFlag = true;
    if (do_next_command(i) != 1) return 0;
    if (!get_delta(i)) return 0;
    due[i] = now + delta_time;
    return 1;
}

// Handles due track i; a track due again at once joins next_again, one due
// later counts for least. 0 on failure.
[[gnu::always_inline]] inline int Conversion::due_track(int i, uint32_t smallDelta, bool& doDeltaFlag,
                                                        uint64_t& next_again, uint64_t& least) {
    int r = track_event(i, smallDelta, doDeltaFlag);
    if (r != 1) return r;  // 0 failed, 2 ended
    if (delta_time == 0)
        next_again |= uint64_t{1} << i;
    else
        least = due[i] < least ? due[i] : least;
    return 1;
}

// One cycle: moves on by smallDelta ticks and handles the due tracks, each
// once, in track order; the next cycle's step is found on the way.
// A cycle that does not move on (after a chord's first note, say) looks
// only at the tracks the last one left due at once: every other track is
// due later, and the least of their ticks is kept in rest_least.
[[gnu::always_inline]] inline int Conversion::run_cycle(uint32_t smallDelta, uint32_t& nextDelta) {
    bool doDeltaFlag = false;
    uint64_t next_again = 0;
    if (active != 0 && (active & (active - 1)) == 0) {
        // One track left (a format 0 song, say): it is due at every cycle,
        // and no other track can be due before it.
        now += smallDelta;
        int i = __builtin_ctzll(active);
        if (track_event(i, smallDelta, doDeltaFlag) == 0) return 0;
        nextDelta = static_cast<uint32_t>(due[i] - now);
    } else if (smallDelta == 0 && again != 0) {
        uint64_t least = rest_least;
        for (uint64_t live = again; live != 0; live &= live - 1) {
            if (!due_track(__builtin_ctzll(live), smallDelta, doDeltaFlag, next_again, least)) return 0;
        }
        rest_least = least;
        nextDelta = next_again != 0 ? 0 : static_cast<uint32_t>(least - now);
    } else {
        now += smallDelta;
        uint64_t least = now + 0x7FFFFFFF;          // of the tracks not handled
        uint64_t handled_least = now + 0x7FFFFFFF;  // of those handled and due later
        for (uint64_t live = active; live != 0; live &= live - 1) {
            int i = __builtin_ctzll(live);
            if (due[i] == now) {
                if (!due_track(i, smallDelta, doDeltaFlag, next_again, handled_least)) return 0;
            } else {
                least = due[i] < least ? due[i] : least;
            }
        }
        rest_least = handled_least < least ? handled_least : least;
        nextDelta = next_again != 0 ? 0 : static_cast<uint32_t>(rest_least - now);
    }
    again = next_again;
    // Ticks of a cycle that handled nothing count for the next event.
    if (!doDeltaFlag) clock.advance(smallDelta);
    return 1;
}

int16_t Conversion::tonvex() {
    if (!timing_setup()) return 0;
    if (!scan_tracks()) return 0;

    uint32_t smallDelta = smallest_Delta();
    while (tracksDone < mHeader.num_tracks) {
        if (!run_cycle(smallDelta, smallDelta)) return 0;
    }
    if (settings.keep_end_silence && !keep_end_silence()) return 0;
    uint32_t at = out.offset();
    if (!put_byte(END_BYTE)) return 0;
    if (obs) obs->end(at, dest_clock);
    return 1;
}

int Conversion::song_too_long(uint32_t total) {
    return error_line(ERR_BAD_ARGS, "song of %lu bytes is too long for the song file header",
                      static_cast<unsigned long>(total));
}

uint32_t Conversion::run(std::span<const uchar> midi) {
    if (!Validate_Args()) return 0;
    image = midi;
    Cursor head{image.data(), image.data() + image.size()};
    if (!head.has(14)) {
        return error_line(ERR_BAD_DATA, "file too short for a MIDI header");
    }
    const uchar* p = head.ptr;
    std::memcpy(mHeader.header.type, p, 4);
    mHeader.header.length = static_cast<int32_t>(be32(p + 4));
    mHeader.format = be16(p + 8);
    mHeader.num_tracks = be16(p + 10);
    mHeader.ticks_per_beat = be16(p + 12);
    init_inst_table();

    say("\nType %i MIDI file.\n", mHeader.format);
    say("Number of tracks specified in header is %i.\n", mHeader.num_tracks);
    if (obs) obs->header(mHeader.format, mHeader.num_tracks, mHeader.ticks_per_beat);
    if (mHeader.num_tracks > MAX_TRACKS)
        return refuse(ERR_BAD_DATA, "%i tracks in the MIDI header, more than the %i converted", mHeader.num_tracks,
                      MAX_TRACKS);

    uint32_t header_size = oldGMS ? GMS_HEADER_SIZE : SONG_HEADER_SIZE;
    if (!out_room(header_size)) return 0;
    uchar placeholder[SONG_HEADER_SIZE];
    put_song_header(placeholder);
    out.put(placeholder, header_size);

    if (mHeader.format != 0 && mHeader.format != 1)
        return refuse(ERR_BAD_DATA, "MIDI format %i is not converted (only formats 0 and 1)", mHeader.format);
    if (tonvex() != 1) return 0;

    if (!oldGMS) {
        if (!build_inst_table()) return 0;
        if (obs) obs->instruments({out.pos - sHeader.table_length, sHeader.table_length});
    }
    uint32_t total = out.offset();
    if (total - 2 > tvxformat::MAX_LENGTH_FIELD) return song_too_long(total);
    sHeader.length = static_cast<ushort>(total - 2);
    if (oldGMS) {
        put_le16(out.start, sHeader.length);
        return total;
    }
    uint32_t table_offset = total - sHeader.table_length;
    if (table_offset > tvxformat::MAX_TABLE_OFFSET) return song_too_long(total);
    sHeader.table_offset = static_cast<int16_t>(table_offset);
    sHeader.header_length = tvxformat::MUS_HEADER_SIZE;
    put_song_header(out.start);
    return total;
}

ConvertResult convert(std::span<const uint8_t> midi, std::span<uint8_t> out, const Settings& settings,
                      Observer* observer) {
    ConvertResult result;
    if (midi.data() == nullptr || out.data() == nullptr) {
        result.error = ERR_NULL_POINTER;
        result.reason = "no MIDI image or no output block";
        return result;
    }
    Conversion c;
    c.settings = settings;
    c.obs = observer;
    c.out = SongWriter{out.data(), out.data(), out.data() + out.size()};
    result.length = c.run(midi);
    result.error = c.error;
    result.log = std::move(c.log);
    result.reason = std::move(c.reason);
    return result;
}

Settings settings_from_flags(int16_t intRate, int16_t inTempo, ushort flagWord, bool two_byte_bend, bool old_bend) {
    Settings s;
    s.platform = (flagWord >> FLAG_PLATFORM_SHIFT) & 7;
    s.rate = static_cast<uint16_t>(intRate);
    s.tempo = static_cast<uint16_t>(inTempo);
    s.mix = flagWord & FLAG_MIX_MASK;
    s.v2 = flagWord & FLAG_VERSION2;
    s.dynamic = flagWord & FLAG_DYNAMIC;
    s.shift = flagWord & FLAG_SHIFT;
    s.log_volumes = flagWord & FLAG_LOG_VOLUMES;
    s.quick_start = flagWord & FLAG_QUICKSTART;
    s.gms = flagWord & FLAG_GMS;
    s.two_byte_bend = two_byte_bend;
    s.old_bend = old_bend;
    return s;
}

}  // namespace tvx

uint32_t parlok(const uchar* inBuffer, uchar* outBuffer, int16_t intRate, int16_t inTempo, ushort flagWord,
                uint32_t inLength, uint32_t outCapacity) {
    global_error = 0;
    if (inBuffer == nullptr || outBuffer == nullptr) {
        global_error = ERR_NULL_POINTER;
        return 0;
    }
    tvx::Settings s = tvx::settings_from_flags(intRate, inTempo, flagWord, pb_2_bytes != 0, pb_old_sega != 0);
    tvx::ConvertResult r = tvx::convert({inBuffer, inLength}, {outBuffer, outCapacity}, s);
    if (!r.log.empty()) std::fwrite(r.log.data(), 1, r.log.size(), stdout);
    global_error = r.error;
    return r.length;
}
