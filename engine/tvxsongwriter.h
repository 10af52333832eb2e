// The song writer: the output block, the events and delay fields of the
// stream, the header and the instrument list. It knows the song file's
// bytes; which events go in is the merger's and the translation's.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "errtool.h"
#include "tvxconv_private.h"
#include "tvxdiag.h"

namespace tvx::engine {

namespace detail {

// An event carries at most two data bytes.
[[gnu::always_inline]] inline bool same_data(const uchar* a, const uchar* b, int16_t n) {
    switch (n) {
    case 0: return true;
    case 1: return a[0] == b[0];
    default: return a[0] == b[0] && a[1] == b[1];
    }
}

}  // namespace detail

// Counts the stream's items for a SongCount as they become final: before
// they leave the block, and the rest when the song is refused at its end.
struct StreamCounter {
    SongCount* count = nullptr;      // none: nothing is counted
    const uint8_t* sizes = nullptr;  // data bytes per message type
    const uchar* at = nullptr;       // the next item; null once the end byte is counted
    uint32_t last = 0;               // the last event as one number; 0: none yet
    uint32_t leads = 0;              // delay-only bytes, each with its delay, from at on
};

// The event that carries a rest longer than one delay (SongWriter::
// carry_rest): its event byte and count data bytes; none where ok is false.
// Small enough to pass in registers.
struct Carrier {
    uchar bytes[3] = {};
    uint8_t count = 0;
    bool ok = false;
};

// The carrier after control change c with data is written: on a target
// where a control change keeps its data, that value is in force, and a
// repeat of it changes nothing. Out of line: inline, it was measured to slow
// the merge loop of a song of notes by a tenth.
[[gnu::noinline]] Carrier after_control(Carrier k, uchar c, uchar controller, uchar value);

struct SongWriter {
    // The output block; room is checked once per item. Past the largest
    // song file the block only counts: its tail moves back to its start and
    // base counts the bytes moved out, so offsets stay those of the song.
    uchar* start = nullptr;
    uchar* pos = nullptr;
    uchar* end = nullptr;
    uint64_t base = 0;   // song offset of start
    uint64_t limit = 0;  // the length past which the song does not fit the block
    bool out_overflowed = false;
    // Delay bytes written since the last event. Apart from event_occured,
    // which is tested with it: a load of both together right after a
    // store of one of them would wait for the store.
    int8_t num_delta_bytes = 0;

    SONG_HEADER sHeader{};

    // The last event written, against which a repeat is dropped.
    uchar* old_command_ptr = nullptr;
    int16_t old_command_length = 0;
    ushort event_occured = 0;
    // The delay field that currently ends the stream, if any: a later delay
    // with no event between is merged into it.
    uchar* last_delay_ptr = nullptr;
    uint32_t last_delay_value = 0;
    const uchar* last_delay_end = nullptr;  // just past that field
    StreamCounter counter;
    // A rest longer than one delay is carried by events that play as
    // nothing (carry_rest).
    bool carry = false;
    Carrier carrier;
    // Beyond so many carriers no song file holds the song.
    uint32_t carriers_left = format::MAX_TOTAL / 3;

    SongWriter() = default;
    // midi_length: the input's, for the block counted as output_counted()
    // when it holds at least output_capacity().
    SongWriter(std::span<uchar> block, uint32_t midi_length)
        : start(block.data()),
          pos(block.data()),
          end(block.data() + block.size()),
          limit(block.size() >= OUTPUT_CAP ? std::max<uint64_t>(block.size(), output_counted(midi_length))
                                           : block.size()) {}

    bool room(uint32_t n) const { return static_cast<size_t>(end - pos) >= n; }
    uint32_t offset() const { return offset_of(pos); }
    uint32_t offset_of(const uchar* p) const { return static_cast<uint32_t>(base + static_cast<uint64_t>(p - start)); }
    // Callers check room() first.
    void put(const uchar* p, uint32_t n) {
        std::memcpy(pos, p, n);
        pos += n;
    }

    // Room for n more bytes of output; reports the first overflow only.
    [[gnu::always_inline]] int out_room(uint32_t n, Diagnostics& d) {
        if (room(n)) [[likely]]
            return 1;
        // On a copy: the merge loop keeps its writer in locals.
        SongWriter moved = *this;
        int r = moved.make_room(n, d);
        *this = moved;
        return r;
    }

    [[gnu::always_inline]] int put_byte(uchar b, Diagnostics& d) {
        if (!out_room(1, d)) return 0;
        *pos++ = b;
        return 1;
    }

    // The delay before an event (or the end byte), in interrupts; none
    // where it is 0. Non-zero, it stands behind the last event, merged into
    // a delay field that still ends the stream, or as a delay-only event
    // before the first event. Every event's delay comes here, so that the
    // repeat test knows whether one stands before it.
    [[gnu::always_inline]] int place_delay(uint32_t delay, Observer* obs, Diagnostics& d) {
        num_delta_bytes = 0;
        if (delay == 0) return 1;
        bool lead = !event_occured;
        bool merged = false;
        bool flag = false;  // the last event gets the delay-follows bit
        if (lead) {
            if (!put_byte(format::DELAY_ONLY, d)) return 0;
            counter.leads++;
        } else if (last_delay_end == pos) {
            uint32_t sum = last_delay_value + delay;
            if (sum > format::MAX_DELAY) return carry ? carry_long(delay, obs, d) : d.delay_too_long(sum);
            pos = last_delay_ptr;
            delay = sum;
            merged = true;
        } else {
            flag = true;
        }
        last_delay_ptr = pos;
        last_delay_value = delay;
        int written = write_delta(delay, d);
        // Where the event is now: room for the field may have moved it.
        if (flag) *old_command_ptr |= format::DELAY_FOLLOWS;
        if (!written) return 0;
        last_delay_end = pos;
        if (obs) obs->delay(offset_of(last_delay_ptr), delay, lead, merged);
        return 1;
    }

    // A rest of delay interrupts (more than one field may hold) before the
    // next item: delay fields of at most MAX_DELAY, each but the last
    // followed by a carrier, or before the first event by a delay-only
    // event of its own. 0 on failure, where no carrier is in force.
    [[gnu::cold, gnu::noinline]] int carry_rest(uint32_t delay, Observer* obs, Diagnostics& d);
    // The same on a copy, as out_room: the merge loop keeps its writer in locals.
    [[gnu::always_inline]] int carry_long(uint32_t delay, Observer* obs, Diagnostics& d) {
        SongWriter moved = *this;
        int r = moved.carry_rest(delay, obs, d);
        *this = moved;
        return r;
    }

    // What put_event did.
    enum Put : int { FAILED = 0, WRITTEN = 1, REPEAT = 2 };

    // Appends event byte c and the first count (0 to 2) of data, unless it
    // repeats the last event at the same instant, which is dropped. Where
    // the block has room for both data bytes both are stored, and pos
    // tells how many count: one store each, and no test of count.
    [[gnu::always_inline]] Put put_event(uchar c, const uchar (&data)[2], uint32_t count, Diagnostics& d) {
        if (repeats(c, data)) return REPEAT;
        const uchar d0 = data[0], d1 = data[1];
        if (!room(3)) [[unlikely]] {
            if (!out_room(1 + count, d)) return FAILED;
            uchar* o = start_event(c, count);
            if (count >= 1) o[1] = d0;
            if (count == 2) o[2] = d1;
            return WRITTEN;
        }
        uchar* o = start_event(c, count);
        o[1] = d0;
        o[2] = d1;
        return WRITTEN;
    }

    // Counts the items from counter.at on, up to to or the end byte; the
    // last item counted may end past to.
    void count_to(const uchar* to);

    void put_song_header(uchar* p) const;
    // The list of the programs marked in inst_table, after the end byte.
    int build_inst_table(const uchar (&inst_table)[128], Diagnostics& d);
    // The finished song: its length and, for .MUS, the instrument list's
    // place, written into the header; the song's length, 0 on failure.
    uint32_t finish(bool gms, Diagnostics& d);

private:
    // The event c with data would repeat the last one written at the same
    // instant: no delay stands between them (place_delay has been called
    // for c).
    [[gnu::always_inline]] bool repeats(uchar c, const uchar (&data)[2]) const {
        return event_occured == 1 && num_delta_bytes == 0 && *old_command_ptr == c &&
               detail::same_data(old_command_ptr + 1, data, old_command_length);
    }

    // A delay field at pos. Members are updated before the bytes are
    // stored: a byte store may alias any of them, and would make the
    // compiler read them again. The size is tested once, and each form
    // written by itself.
    [[gnu::always_inline]] int write_delta(uint32_t delta, Diagnostics& d) {
        if (format::delay_size(delta) == 1) return write_field<1>(delta, d);
        return write_field<2>(delta, d);
    }
    template <uint32_t N>
    [[gnu::always_inline]] int write_field(uint32_t delta, Diagnostics& d) {
        if (!out_room(N, d)) return 0;
        uchar* o = pos;
        pos = o + N;
        num_delta_bytes = static_cast<int8_t>(N);
        format::encode_delay(delta, o);
        return 1;
    }

    // The event byte c at pos, taken as the last event, with count data
    // bytes to follow; where they go.
    [[gnu::always_inline]] uchar* start_event(uchar c, uint32_t count) {
        uchar* o = pos;
        old_command_ptr = o;
        old_command_length = static_cast<int16_t>(count);
        event_occured = 1;
        pos = o + 1 + count;
        o[0] = c;
        return o;
    }

    int make_room(uint32_t n, Diagnostics& d);
    int overflow(Diagnostics& d);
    int song_too_long(uint32_t total, Diagnostics& d);
};

}  // namespace tvx::engine
