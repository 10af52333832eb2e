// The conversion engine: merges the tracks of a MIDI image into one
// time-ordered event stream counted in driver interrupts.
//
// All state lives in module variables; reset_engine() puts them back to
// their load-time values at the start of every conversion.
#include "tvxconv.h"

#include <cstdio>
#include <cstring>

#include "errtool.h"

thread_local uchar pb_2_bytes = 0;
thread_local uchar pb_old_sega = 0;

namespace {

struct MTRACK {
    const uchar* ptr;
    uint32_t delta;
    int8_t active;
    uchar lastCommand;
};

union long_byte {
    uint32_t lng;
    uchar bytes[4];
};

__extension__ typedef unsigned __int128 u128;

constexpr uchar END_BYTE = 0xFC;
constexpr uchar DELAY_ONLY = 0xB0;
constexpr uchar DELAY_FOLLOWS = 0x80;
constexpr uint32_t MAX_DELAY = 16383;  // the two-byte delay field carries 14 bits

// ---- constant tables ------------------------------------------------------

struct PlatformRow {
    int8_t out_sz_indx;
    ushort default_rate;
};
constexpr PlatformRow platform_table[PLATFORM_COUNT] = {
    {1, 146},  // PC
    {0, 100},  // SNES
    {2, 300},  // SEGA
    {0, 60},   // SEGA, old driver (NTSC)
    {0, 50},   // SEGA, old driver (PAL)
};

// MIDI data bytes per message type (status high nibble - 8).
constexpr int16_t insize[7] = {2, 2, 2, 2, 1, 1, 2};

// Data bytes written per message type, one row per driver family.
constexpr int16_t outsize_rows[3][7] = {
    {1, 2, 1, 0, 1, 0, 1},
    {1, 2, 1, 0, 1, 0, 2},
    {1, 2, 1, 2, 1, 0, 1},
};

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

// ---- module state -----------------------------------------------------------

// Settings.
SONG_HEADER sHeader;
int16_t shift;
ushort log_volumes;
ushort quickstart;
ushort oldGMS;
ushort platform;
int8_t out_sz_indx;
ushort int_rate;
uint32_t tempo;
ushort override_tempo;
int16_t outsize[3][7];

// Buffers and cursors.
const uchar* sBuff;
const uchar* sStart;
const uchar* sEnd;
uchar* dBuff;
uchar* dStart;
uchar* dEnd;
bool out_overflowed;

MASTER_HEADER mHeader;
CHUNK_HEADER tHeader;
MTRACK mTrax[MAX_TRACKS];
int16_t tracksDone;

// Timing: source_clock counts ticks since the start of the current tempo
// segment; base_clock is that segment's start in 2^-32 interrupts.
bool smpte;
uint64_t smpte_num, smpte_den;  // SMPTE ticks per second as a fraction
int32_t ticks;
uint64_t t_per_minute;
uint64_t t_per_sec;
uint64_t source_clock;
uint64_t base_clock;
uint64_t dest_clock;
uint32_t delta_time;
int8_t num_delta_bytes;

// The delay field that currently ends the stream, if any: a later delay
// with no event between is merged into it.
uchar* last_delay_ptr;
uint32_t last_delay_value;

// Event translation.
uchar command;
uchar data[8];
ushort data_size;
int16_t index;
uchar* old_command_ptr;
int16_t old_command_length;
ushort event_occured;
ushort made_noise;
int8_t bend_note[16];
uchar inst_table[128];
int cur_track;  // for messages, counted from 0

void reset_engine() {
    sHeader = SONG_HEADER{};
    sHeader.v2_stop = 0xFC;
    sHeader.version = 0x38;
    sHeader.header_length = 0x10;
    shift = 0;
    log_volumes = quickstart = oldGMS = platform = 0;
    out_sz_indx = 0;
    int_rate = 0;
    tempo = 0;
    override_tempo = 0;
    std::memcpy(outsize, outsize_rows, sizeof outsize);
    sBuff = sStart = sEnd = nullptr;
    dBuff = dStart = dEnd = nullptr;
    out_overflowed = false;
    mHeader = MASTER_HEADER{};
    tHeader = CHUNK_HEADER{};
    std::memset(mTrax, 0, sizeof mTrax);
    tracksDone = 0;
    smpte = false;
    smpte_num = smpte_den = 0;
    ticks = 0;
    t_per_minute = t_per_sec = 0;
    source_clock = base_clock = dest_clock = 0;
    delta_time = 0;
    num_delta_bytes = 0;
    last_delay_ptr = nullptr;
    last_delay_value = 0;
    command = 0;
    std::memset(data, 0, sizeof data);
    data_size = 0;
    index = 0;
    old_command_ptr = nullptr;
    old_command_length = 0;
    event_occured = made_noise = 0;
    std::memset(bend_note, 0, sizeof bend_note);
    std::memset(inst_table, 0, sizeof inst_table);
    cur_track = 0;
    global_error = 0;
}

// ---- byte helpers -----------------------------------------------------------

void Move_Memory(uchar* dest, const uchar* source, uint32_t len) {
    for (uint32_t n = 0; n < len; n++) dest[n] = source[n];
}

ushort Mem_Compare(const uchar* str1, const uchar* str2, uint32_t len) {
    for (uint32_t n = 0; n < len; n++)
        if (str1[n] != str2[n]) return 0;
    return 1;
}

int fail(int16_t code) {
    global_error = code;
    return 0;
}

// Room for n more bytes at dBuff; reports the first overflow only.
int out_room(uint32_t n) {
    if (static_cast<uint32_t>(dEnd - dBuff) >= n) return 1;
    if (!out_overflowed) {
        out_overflowed = true;
        std::printf("ERROR: song does not fit the output buffer.\n");
    }
    return fail(ERR_BAD_ARGS);
}

int put_byte(uchar b) {
    if (!out_room(1)) return 0;
    *dBuff++ = b;
    return 1;
}

int track_truncated() {
    std::printf("ERROR: unexpected end of MIDI data in track %i.\n", cur_track + 1);
    return fail(ERR_BAD_DATA);
}

// Next byte of the current track, bounded by the MIDI image.
int read_byte(MTRACK& t, uchar& b) {
    if (t.ptr >= sEnd) return track_truncated();
    b = *t.ptr++;
    return 1;
}

// Variable-length number: at most four bytes, seven bits each.
int read_varlen(MTRACK& t, uint32_t& value) {
    value = 0;
    for (int n = 0; n < 4; n++) {
        uchar b;
        if (!read_byte(t, b)) return 0;
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return 1;
    }
    std::printf("ERROR: invalid variable-length number in track %i.\n", cur_track + 1);
    return fail(ERR_BAD_DATA);
}

int skip_bytes(MTRACK& t, uint32_t n) {
    if (static_cast<uint32_t>(sEnd - t.ptr) < n) return track_truncated();
    t.ptr += n;
    return 1;
}

// ---- settings and header ----------------------------------------------------

ushort Validate_Args(int16_t interrupt_rate, int16_t in_tempo, ushort flag_word) {
    if (sBuff == nullptr || dBuff == nullptr) return fail(ERR_NULL_POINTER);
    sHeader.pc_mix_channels = flag_word & FLAG_MIX_MASK;
    if (flag_word & FLAG_VERSION2) {
        // Both are overwritten when the header is finished, so the file
        // comes out as without the request.
        sHeader.length = 0;
        sHeader.header_length = 2;
    }
    if (flag_word & FLAG_DYNAMIC) sHeader.dynamic_allocation = 1;
    if (flag_word & FLAG_SHIFT) shift = -1;
    if (flag_word & FLAG_LOG_VOLUMES) log_volumes = 1;
    if (flag_word & FLAG_QUICKSTART) quickstart = 1;
    if (flag_word & FLAG_GMS) oldGMS = 1;
    platform = (flag_word >> FLAG_PLATFORM_SHIFT) & 7;
    if (platform >= PLATFORM_COUNT) return fail(ERR_BAD_ARGS);
    out_sz_indx = platform_table[platform].out_sz_indx;
    int_rate = static_cast<ushort>(interrupt_rate);
    if (int_rate == 0) int_rate = platform_table[platform].default_rate;
    sHeader.src_interrupt_rate = int_rate;
    if (in_tempo == 0) {
        tempo = 120;
    } else if (in_tempo < 10 || in_tempo > 256) {
        return fail(ERR_BAD_ARGS);
    } else {
        tempo = static_cast<uint32_t>(in_tempo);
        override_tempo = 1;
    }
    sHeader.src_tempo = tempo;
    return 1;
}

uint32_t be32(const uchar* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int16_t be16(const uchar* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

void put_le16(uchar* p, ushort v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}

void put_song_header(uchar* p) {
    put_le16(p, sHeader.length);
    p[2] = sHeader.v2_stop;
    p[3] = sHeader.version;
    p[4] = sHeader.header_length;
    p[5] = sHeader.pc_mix_channels;
    p[6] = sHeader.dynamic_allocation;
    put_le16(p + 7, sHeader.src_interrupt_rate);
    for (int n = 0; n < 4; n++) p[9 + n] = (sHeader.src_tempo >> (8 * n)) & 0xFF;
    put_le16(p + 13, static_cast<ushort>(sHeader.table_offset));
    p[15] = sHeader.table_length;
}

void init_inst_table() { std::memset(inst_table, 0, sizeof inst_table); }

int build_inst_table() {
    sHeader.table_length = 0;
    for (int n = 0; n < 128; n++) {
        if (inst_table[n] != 1) continue;
        if (!put_byte(static_cast<uchar>(n))) return 0;
        sHeader.table_length++;
    }
    return 1;
}

// ---- timing -------------------------------------------------------------------

int time_division_too_small() {
    std::printf("ERROR: time division %i is too small for tempo %lu.\n", ticks,
                static_cast<unsigned long>(tempo));
    return fail(ERR_BAD_DATA);
}

int timing_setup() {
    int16_t division = mHeader.ticks_per_beat;
    if (division < 0) {
        int fps = -static_cast<int8_t>(static_cast<ushort>(division) >> 8);
        int tpf = division & 0xFF;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || tpf == 0) {
            std::printf("ERROR: unsupported SMPTE time division.\n");
            return fail(ERR_BAD_DATA);
        }
        smpte = true;
        smpte_num = fps == 29 ? 30000ull * tpf : static_cast<uint64_t>(fps) * tpf;
        smpte_den = fps == 29 ? 1001 : 1;
        return 1;
    }
    ticks = division;
    t_per_minute = static_cast<uint64_t>(ticks) * tempo;
    t_per_sec = t_per_minute / 60;
    if (t_per_sec == 0) return time_division_too_small();
    return 1;
}

u128 segment_position() {
    return u128{base_clock} * t_per_sec + (u128{int_rate} * source_clock << 32);
}

int process_delta(uint32_t d_time) {
    source_clock += d_time;
    u128 desired;
    if (smpte) {
        desired = (u128{2} * int_rate * source_clock * smpte_den + smpte_num) / (u128{2} * smpte_num);
    } else {
        u128 unit = u128{t_per_sec} << 32;
        desired = (2 * segment_position() + unit) / (2 * unit);
    }
    if (desired < dest_clock) {
        std::printf("TONVEX ERROR desired clock less than destination clock\n");
        std::printf("dest_clock= %ld desired_clock= %ld\n", static_cast<long>(dest_clock),
                    static_cast<long>(desired));
        dest_clock = static_cast<uint64_t>(desired);
    }
    u128 delay = desired - dest_clock;
    // A leading silence dropped by quick start cannot overflow.
    if (quickstart && !made_noise) {
        dest_clock = static_cast<uint64_t>(desired);
        delta_time = 0;
        return 1;
    }
    if (delay > MAX_DELAY) {
        std::printf("delta time overflow delta_time = %ld\n", static_cast<long>(delay));
        return fail(ERR_BAD_DATA);
    }
    dest_clock += static_cast<uint64_t>(delay);
    delta_time = static_cast<uint32_t>(delay);
    return 1;
}

int write_delta(uint32_t delta) {
    num_delta_bytes = 0;
    if (delta < 128) {
        if (!put_byte(static_cast<uchar>(delta))) return 0;
        num_delta_bytes = 1;
    } else {
        if (!out_room(2)) return 0;
        *dBuff++ = 0x80 | (delta & 0x7F);
        *dBuff++ = (delta >> 7) & 0x7F;
        num_delta_bytes = 2;
    }
    return 1;
}

// Places a non-zero delay: behind the last event, merged into a delay field
// that still ends the stream, or as a delay-only event before the first event.
int place_delay(uint32_t delay) {
    if (!event_occured) {
        if (!put_byte(DELAY_ONLY)) return 0;
    } else if (last_delay_ptr != nullptr && last_delay_ptr + (last_delay_value < 128 ? 1 : 2) == dBuff) {
        uint32_t sum = last_delay_value + delay;
        if (sum > MAX_DELAY) {
            std::printf("delta time overflow delta_time = %ld\n", static_cast<long>(sum));
            return fail(ERR_BAD_DATA);
        }
        dBuff = last_delay_ptr;
        delay = sum;
    } else {
        *old_command_ptr |= DELAY_FOLLOWS;
    }
    last_delay_ptr = dBuff;
    last_delay_value = delay;
    return write_delta(delay);
}

// An applied tempo event starts a new segment at the current instant.
int set_tempo(uint32_t microseconds) {
    uint32_t new_tempo = 60000000u / microseconds;
    uint64_t new_t_per_minute = static_cast<uint64_t>(ticks) * new_tempo;
    if (new_t_per_minute / 60 == 0) {
        tempo = new_tempo;
        return time_division_too_small();
    }
    base_clock = static_cast<uint64_t>(segment_position() / t_per_sec);
    source_clock = 0;
    tempo = new_tempo;
    t_per_minute = new_t_per_minute;
    t_per_sec = t_per_minute / 60;
    return 1;
}

// ---- event translation ------------------------------------------------------

void nothing() {}

void note_on() {
    made_noise = 1;
    if (log_volumes == 1) data[1] = static_cast<uchar>(volume_table[data[1]]);
    if (data[1] == 0) {
        command &= ~0x10;
        index = 0;
    }
    bend_note[command & 0x0F] = static_cast<int8_t>(data[0]);
}

void one_byte() {
    command = (command & 0xF0) | (data[0] & 0x0F);
    data[0] = data[1];
    made_noise = 1;
}

void programs() {
    data[0] = static_cast<uchar>(LookupTable[data[0]]);
    inst_table[data[0]] = 1;
}

// Rounds to the nearest whole number; halves away from zero.
int16_t ftoi(float j) {
    int16_t i = static_cast<int16_t>(j);
    float diff = j - i;
    if (diff > 0.49999) i++;
    if (diff < -0.49999) i--;
    return i;
}

void pitch_bend() {
    bool frequency_form = platform == PLATFORM_SEGA && pb_old_sega;
    bool one_byte_form = (platform == PLATFORM_SNES && !pb_2_bytes) ||
                         (platform == PLATFORM_SEGA && !pb_old_sega);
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

using Handler = void (*)();
constexpr Handler table[7] = {nothing, note_on, one_byte, nothing, programs, one_byte, pitch_bend};

// Meta, system-exclusive and system events: read over, nothing written.
int do_system_exclusive(int i) {
    MTRACK& t = mTrax[i];
    uint32_t len;
    if (command == 0xFF) {
        uchar type;
        if (!read_byte(t, type)) return 0;
        data[0] = type;
        if (!read_varlen(t, len)) return 0;
        if (static_cast<uint32_t>(sEnd - t.ptr) < len) return track_truncated();
        if (type == 0x51 && !override_tempo && !smpte && len >= 1 && len <= 4) {
            long_byte rate;
            rate.lng = 0;
            for (uint32_t n = 0; n < len; n++) rate.lng = (rate.lng << 8) | t.ptr[n];
            if (rate.lng != 0 && !set_tempo(rate.lng)) return 0;
        }
        t.ptr += len;
        return 1;
    }
    if (command == 0xF0 || command == 0xF7) {
        if (!read_varlen(t, len)) return 0;
        return skip_bytes(t, len);
    }
    len = (command == 0xF1 || command == 0xF3) ? 1 : command == 0xF2 ? 2 : 0;
    return skip_bytes(t, len);
}

int truncated_message() {
    std::printf("ERROR: truncated MIDI message in track %i.\n", cur_track + 1);
    return fail(ERR_BAD_DATA);
}

void mark_snes_drum(uchar note) {
    switch (note) {
        case 0x24: inst_table[63] = 1; break;
        case 0x26: inst_table[62] = 1; break;
        case 0x2A: inst_table[61] = 1; break;
        case 0x2C: inst_table[60] = 1; break;
        default: break;
    }
}

int do_next_command(int i) {
    MTRACK& t = mTrax[i];
    data_size = 0;
    uchar b;
    if (!read_byte(t, b)) return 0;
    if (b & 0x80) {
        command = b;
    } else {
        if (t.lastCommand == 0) {
            std::printf("ERROR: data byte without status in track %i.\n", cur_track + 1);
            return fail(ERR_BAD_DATA);
        }
        data[0] = b;
        data_size = 1;
        command = t.lastCommand;
    }
    if ((command & 0xF0) == 0xF0) return do_system_exclusive(i);
    t.lastCommand = command;
    index = (command >> 4) & 7;

    if (platform == PLATFORM_SNES && command == 0x99) {
        if (data_size == 1)
            mark_snes_drum(data[0]);
        else if (t.ptr < sEnd)
            mark_snes_drum(*t.ptr);
    }
    for (int n = data_size; n < insize[index]; n++) {
        if (!read_byte(t, b)) return 0;
        if (b & 0x80) return truncated_message();
        data[n] = b;
    }

    command &= 0x7F;
    int channel = command & 0x0F;
    if (channel != 9) command = (command & 0xF0) | ((channel + shift) & 0x0F);
    table[index]();

    if (event_occured == 1 && *old_command_ptr == command && num_delta_bytes == 0 &&
        Mem_Compare(old_command_ptr + 1, data, static_cast<uint32_t>(old_command_length)))
        return 1;

    int16_t count = outsize[out_sz_indx][index];
    if (!out_room(1 + static_cast<uint32_t>(count))) return 0;
    old_command_ptr = dBuff;
    old_command_length = count;
    *dBuff++ = command;
    event_occured = 1;
    Move_Memory(dBuff, data, static_cast<uint32_t>(count));
    dBuff += count;
    return 1;
}

// ---- track reader and merger ------------------------------------------------

int get_delta(int i) {
    cur_track = i;
    return read_varlen(mTrax[i], delta_time);
}

uint32_t smallest_Delta() {
    uint32_t result = 0x7FFFFFFF;
    for (int i = 0; i < mHeader.num_tracks; i++)
        if (mTrax[i].active == 1 && mTrax[i].delta < result) result = mTrax[i].delta;
    return result;
}

bool printable_type(const char* type) {
    for (int n = 0; n < 4; n++)
        if (type[n] < 0x20 || type[n] > 0x7E) return false;
    return true;
}

int scan_tracks() {
    uint64_t pos = 8 + static_cast<uint64_t>(static_cast<uint32_t>(mHeader.header.length));
    const uint64_t size = static_cast<uint64_t>(sEnd - sStart);
    int found = 0;
    while (found < mHeader.num_tracks && pos <= size && size - pos >= 8) {
        sBuff = sStart + pos;
        Move_Memory(reinterpret_cast<uchar*>(&tHeader), sBuff, 4);
        tHeader.length = static_cast<int32_t>(be32(sBuff + 4));
        if (Mem_Compare(reinterpret_cast<const uchar*>(tHeader.type),
                        reinterpret_cast<const uchar*>("MTrk"), 4)) {
            MTRACK& t = mTrax[found];
            t.ptr = sBuff + 8;
            t.active = 1;
            if (!get_delta(found)) return 0;
            t.delta = delta_time;
            found++;
        } else if (!printable_type(tHeader.type)) {
            break;
        }
        pos += 8 + static_cast<uint64_t>(static_cast<uint32_t>(tHeader.length));
    }
    if (mHeader.num_tracks > 0 && found < mHeader.num_tracks) {
        mHeader.num_tracks = static_cast<int16_t>(found);
        if (found == 0) {
            std::printf("ERROR: no track chunk found.\n");
            return 0;
        }
        std::printf("Number of tracks found is %i.\n", found);
    }
    return 1;
}

// One cycle: advances every active track by smallDelta and handles the due
// ones, each once, in track order. Advancing a track and handling it in one
// visit gives the same order as advancing all first, since handling a track
// never touches another's delta; the next cycle's step is found on the way.
int run_cycle(uint32_t smallDelta, uint32_t& nextDelta) {
    bool doDeltaFlag = false;
    nextDelta = 0x7FFFFFFF;
    for (int i = 0; i < mHeader.num_tracks; i++) {
        MTRACK& t = mTrax[i];
        if (t.active != 1) continue;
        if (t.delta != 0) t.delta -= smallDelta;
        if (t.delta == 0) {
            cur_track = i;
            if (sEnd - t.ptr >= 2 && t.ptr[0] == 0xFF && t.ptr[1] == 0x2F) {
                t.active = 0;
                tracksDone++;
                continue;
            }
            num_delta_bytes = 0;
            if (!doDeltaFlag) {
                if (!process_delta(smallDelta)) return 0;
                if (quickstart && !made_noise) {
                    delta_time = 0;
                    source_clock = dest_clock = base_clock = 0;
                }
                if (delta_time != 0 && !place_delay(delta_time)) return 0;
            } else if (!process_delta(0)) {
                return 0;
            }
            doDeltaFlag = true;
            if (do_next_command(i) != 1) return 0;
            if (!get_delta(i)) return 0;
            t.delta = delta_time;
        }
        if (t.delta < nextDelta) nextDelta = t.delta;
    }
    // Ticks of a cycle that handled nothing count for the next event.
    if (!doDeltaFlag) source_clock += smallDelta;
    return 1;
}

int16_t tonvex() {
    if (!timing_setup()) return 0;
    if ((platform == PLATFORM_SNES && pb_2_bytes == 1) || (platform == PLATFORM_SEGA && pb_old_sega == 1))
        outsize[out_sz_indx][6] = 2;
    if (!scan_tracks()) return 0;

    uint32_t smallDelta = smallest_Delta();
    while (tracksDone < mHeader.num_tracks) {
        if (!run_cycle(smallDelta, smallDelta)) return 0;
    }
    return put_byte(END_BYTE);
}

int song_too_long(uint32_t total) {
    std::printf("ERROR: song of %lu bytes is too long for the song file header.\n",
                static_cast<unsigned long>(total));
    return fail(ERR_BAD_ARGS);
}

}  // namespace

uint32_t parlok(const uchar* inBuffer, uchar* outBuffer, int16_t intRate, int16_t inTempo,
             ushort flagWord, uint32_t inLength, uint32_t outCapacity) {
    reset_engine();
    sBuff = sStart = inBuffer;
    dBuff = dStart = outBuffer;
    if (!Validate_Args(intRate, inTempo, flagWord)) return 0;
    sEnd = inBuffer + inLength;
    dEnd = outBuffer + outCapacity;

    if (inLength < 14) {
        std::printf("ERROR: file too short for a MIDI header.\n");
        return fail(ERR_BAD_DATA);
    }
    Move_Memory(reinterpret_cast<uchar*>(mHeader.header.type), sBuff, 4);
    mHeader.header.length = static_cast<int32_t>(be32(sBuff + 4));
    mHeader.format = be16(sBuff + 8);
    mHeader.num_tracks = be16(sBuff + 10);
    mHeader.ticks_per_beat = be16(sBuff + 12);
    init_inst_table();

    std::printf("\nType %i MIDI file.\n", mHeader.format);
    std::printf("Number of tracks specified in header is %i.\n", mHeader.num_tracks);
    if (mHeader.num_tracks > MAX_TRACKS) return fail(ERR_BAD_DATA);

    uint32_t header_size = oldGMS ? GMS_HEADER_SIZE : SONG_HEADER_SIZE;
    if (!out_room(header_size)) return 0;
    uchar placeholder[SONG_HEADER_SIZE];
    put_song_header(placeholder);
    Move_Memory(dBuff, placeholder, header_size);
    dBuff += header_size;

    if (mHeader.format != 0 && mHeader.format != 1) return fail(ERR_BAD_DATA);
    if (tonvex() != 1) return 0;

    if (!oldGMS && !build_inst_table()) return 0;
    uint32_t total = static_cast<uint32_t>(dBuff - dStart);
    if (total - 2 > 0xFFFF) return song_too_long(total);
    sHeader.length = static_cast<ushort>(total - 2);
    if (oldGMS) {
        put_le16(dStart, sHeader.length);
        return total;
    }
    uint32_t table_offset = total - sHeader.table_length;
    if (table_offset > 32767) return song_too_long(total);
    sHeader.table_offset = static_cast<int16_t>(table_offset);
    sHeader.header_length = 16;
    put_song_header(dStart);
    return total;
}
