// The state of one conversion, grouped as the converter uses it: settings,
// clocks, track cursors, translation state, output. A Conversion is made for
// one call of tvx::convert() and dropped after it; nothing outlives it.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "tvxconv.h"

namespace tvx {

__extension__ typedef unsigned __int128 u128;

// A read position in the MIDI image that knows where the image ends.
struct Cursor {
    const uchar* ptr = nullptr;
    const uchar* end = nullptr;

    uint32_t left() const { return static_cast<uint32_t>(end - ptr); }
    bool has(uint32_t n) const { return left() >= n; }
    bool byte(uchar& b) {
        if (ptr >= end) return false;
        b = *ptr++;
        return true;
    }
    bool skip(uint32_t n) {
        if (!has(n)) return false;
        ptr += n;
        return true;
    }
};

// The write position in the output block; room is checked once per item.
struct SongWriter {
    uchar* start = nullptr;
    uchar* pos = nullptr;
    uchar* end = nullptr;

    bool room(uint32_t n) const { return static_cast<uint32_t>(end - pos) >= n; }
    uint32_t offset() const { return static_cast<uint32_t>(pos - start); }
    // Callers check room() first.
    void put(uchar b) { *pos++ = b; }
    void put(const uchar* p, uint32_t n) {
        std::memcpy(pos, p, n);
        pos += n;
    }
};

// One track's read cursor. When its next event is due and whether it is
// still active live apart, in Conversion::due and Conversion::active, so that
// the merge's scan of every track per cycle reads little memory.
struct MTRACK {
    Cursor in;
    uchar lastCommand = 0;
};

// Interrupts since a segment start, carried forward as whole interrupts m and
// a remainder k in units of 1/den interrupt; every tick adds inc/den. The
// division for a step of some length is done once per segment and kept in a
// small table, since a song's steps take few lengths.
struct SegmentClock {
    struct Step {
        uint32_t ticks = 0;
        uint64_t q = 0;  // whole interrupts and remainder of ticks * inc / den
        uint64_t r = 0;
    };
    static constexpr int STEPS = 16;

    uint64_t inc = 0;
    uint64_t den = 1;
    uint64_t m = 0;
    uint64_t k = 0;
    Step steps[STEPS];

    void set_rate(uint64_t new_inc, uint64_t new_den) {
        inc = new_inc;
        den = new_den;
        for (Step& s : steps) s = Step{};
    }
    void advance(uint32_t ticks) {
        Step& s = steps[ticks % STEPS];
        if (s.ticks != ticks) {
            u128 p = u128{inc} * ticks;
            if ((p >> 64) == 0) {
                uint64_t p64 = static_cast<uint64_t>(p);
                s.q = p64 / den;
                s.r = p64 % den;
            } else {
                s.q = static_cast<uint64_t>(p / den);
                s.r = static_cast<uint64_t>(p % den);
            }
            s.ticks = ticks;
        }
        // The carry is data, not control: a jump on it would be mispredicted.
        m += s.q;
        k += s.r;
        const bool carry = k >= den;
        m += carry;
        k -= carry ? den : 0;
    }
};

struct Conversion {
    // ---- settings --------------------------------------------------------
    Settings settings;
    Observer* obs = nullptr;
    SONG_HEADER sHeader{};
    int16_t shift = 0;
    ushort log_volumes = 0;
    ushort quickstart = 0;
    ushort oldGMS = 0;
    ushort platform = 0;
    ushort int_rate = 0;
    uint32_t tempo = 0;
    ushort override_tempo = 0;
    uint8_t outsize[tvxformat::TYPE_COUNT] = {};  // data bytes written per message type

    // ---- clocks ------------------------------------------------------------
    // The song's position is base (in 2^-32 interrupts: whole base_whole and
    // fraction base_frac) plus the segment clock. With whole bpm timing a
    // tempo change folds the segment into base; with exact timing and SMPTE
    // divisions base stays 0 and only the clock's rate changes.
    bool smpte = false;
    bool exact = false;
    int32_t ticks = 0;
    uint64_t t_per_minute = 0;
    uint64_t t_per_sec = 0;
    uint64_t base_whole = 0;
    uint32_t base_frac = 0;
    SegmentClock clock;
    uint64_t round_base = 0;  // see set_rounding()
    uint64_t round_k = 0;
    uint64_t dest_clock = 0;
    uint32_t delta_time = 0;
    int8_t num_delta_bytes = 0;
    // The delay field that currently ends the stream, if any: a later delay
    // with no event between is merged into it.
    uchar* last_delay_ptr = nullptr;
    uint32_t last_delay_value = 0;
    const uchar* last_delay_end = nullptr;  // just past that field

    // ---- track cursors -----------------------------------------------------
    std::span<const uchar> image;
    MASTER_HEADER mHeader{};
    CHUNK_HEADER tHeader{};
    MTRACK mTrax[MAX_TRACKS];
    // A track's delta counted from the song's start: a track is due when its
    // tick is the cycle's, and no cycle has to count every delta down.
    uint64_t now = 0;                // tick of the current cycle
    uint64_t due[MAX_TRACKS] = {};   // tick of each track's next event
    uint64_t active = 0;             // bit i: track i has not ended
    uint64_t again = 0;              // tracks the last cycle left due at its own tick
    uint64_t rest_least = 0;         // least tick of the other tracks, while again is not empty
    int16_t tracksDone = 0;
    int cur_track = 0;  // for messages, counted from 0

    // ---- translation -------------------------------------------------------
    uchar command = 0;
    uchar data[8] = {};
    int16_t index = 0;
    uchar* old_command_ptr = nullptr;
    int16_t old_command_length = 0;
    ushort event_occured = 0;
    ushort made_noise = 0;
    int8_t bend_note[16] = {};
    uchar inst_table[128] = {};

    // ---- output ------------------------------------------------------------
    SongWriter out;
    bool out_overflowed = false;
    int16_t error = 0;
    std::string log;
    std::string reason;  // the first refusal, in words

    // Messages and failure.
    void say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int fail(int16_t code);
    int refuse(int16_t code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    int error_line(int16_t code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    int delay_too_long(uint64_t delay);
    int out_room(uint32_t n);
    int put_byte(uchar b);
    int track_truncated();
    int truncated_message();

    // Settings and header.
    ushort Validate_Args();
    void put_song_header(uchar* p) const;
    void init_inst_table();
    int build_inst_table();

    // Timing.
    int time_division_too_small();
    int timing_setup();
    uint64_t desired_clock() const;
    void set_rounding();
    void rebase();
    void set_clock_rate(uint64_t inc, uint64_t den);
    int process_delta(uint32_t d_time);
    int write_delta(uint32_t delta);
    int place_delay(uint32_t delay);
    int set_tempo(uint32_t microseconds);
    int keep_end_silence();

    // Event translation.
    void nothing();
    void note_on();
    void one_byte();
    void programs();
    void pitch_bend();
    void handle(int16_t type);
    int do_system_exclusive(int i, const uchar* start);
    void mark_snes_drum(uchar note);
    int do_next_command(int i);

    // Track reader and merger.
    int read_varlen(MTRACK& t, uint32_t& value);
    int get_delta(int i);
    uint32_t smallest_Delta() const;
    int scan_tracks();
    int track_event(int i, uint32_t smallDelta, bool& doDeltaFlag);
    int due_track(int i, uint32_t smallDelta, bool& doDeltaFlag, uint64_t& next_again, uint64_t& least);
    int run_cycle(uint32_t smallDelta, uint32_t& nextDelta);
    int16_t tonvex();
    int song_too_long(uint32_t total);

    uint32_t run(std::span<const uchar> midi);

    // Observer reports; each is one branch when there is no observer.
    void tell(int i, const uchar* start, Outcome outcome, uint8_t meta_type = 0, uint32_t us = 0,
              uint32_t bpm = 0);
};

}  // namespace tvx
