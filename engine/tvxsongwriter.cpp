// The song writer's routines of a song's start and end.
#include "tvxsongwriter.h"

namespace tvx::engine {

// Bytes kept when the block moves back: the last event and everything
// after it, which the writer still reads or changes (its delay field, the
// end byte, the instrument list).
constexpr uint32_t KEPT = 256;
static_assert(KEPT >= 3 + 4 + 1 + 4 + 128 && KEPT < OUTPUT_CAP - format::MAX_TOTAL);

// Out of room for n bytes. A song already past the largest song file is
// refused at its end for its length; until then only its length counts, so
// the block's tail moves back to its start. Up to limit, the length the
// block stands for.
[[gnu::cold]] int SongWriter::make_room(uint32_t n, Diagnostics& d) {
    const uint64_t need = uint64_t{offset()} + n;
    if (need <= format::MAX_TOTAL || need > limit || static_cast<uint64_t>(pos - start) < KEPT) return overflow(d);
    uchar* from = pos - KEPT;
    const uint64_t shift = static_cast<uint64_t>(from - start);
    // Every item before the kept bytes is final.
    if (counter.count != nullptr) count_to(from);
    std::memmove(start, from, KEPT);
    auto moved = [&](auto* p) -> decltype(p) { return p != nullptr && p >= from ? p - shift : nullptr; };
    counter.at = moved(counter.at);  // past from, or null at the end byte
    old_command_ptr = moved(old_command_ptr);
    last_delay_ptr = moved(last_delay_ptr);
    last_delay_end = moved(last_delay_end);
    pos -= shift;
    base += shift;
    if (room(n)) return 1;
    return overflow(d);
}

[[gnu::cold]] int SongWriter::overflow(Diagnostics& d) {
    if (out_overflowed) return d.fail(errors::ERR_BAD_ARGS);
    out_overflowed = true;
    return d.error_line(errors::ERR_BAD_ARGS, "song does not fit the output buffer");
}

[[gnu::cold]] int SongWriter::song_too_long(uint32_t total, Diagnostics& d) {
    return d.error_line(errors::ERR_BAD_ARGS, "song of %lu bytes is too long for the song file header",
                        static_cast<unsigned long>(total));
}

void SongWriter::count_to(const uchar* to) {
    StreamCounter& s = counter;
    const uchar* p = s.at;
    if (p == nullptr) return;
    // Every item before pos is whole; the reads stay below it all the same.
    const auto field = [this](const uchar* f) { return f < pos && (*f & 0x80) ? 2 : 1; };
    // Each delay before the first event stands behind a delay-only byte
    // (one before every meta event that precedes it, say).
    for (; s.leads != 0 && p < to; s.leads--) p += 1 + field(p + 1);
    while (p < to) {
        const uchar c = *p;
        // Done at the end byte (only it has type 7), or once no song file
        // could hold the events counted.
        if ((c & 0x70) == 0x70 || s.count->unlike_bytes > format::MAX_TOTAL) {
            p = nullptr;
            break;
        }
        const uint32_t n = s.sizes[(c >> 4) & 7];
        if (static_cast<uint32_t>(pos - p) < 1 + n) break;
        // Its size and bytes, the delay-follows bit left out.
        uint32_t event = (1 + n) | uint32_t{c & 0x7Fu} << 8;
        for (uint32_t i = 0; i < n; i++) event |= uint32_t{p[1 + i]} << (8 * (i + 2));
        if (event != s.last) {
            s.count->unlike_bytes += 1 + n;
            s.last = event;
        }
        p += 1 + n;
        if (c & format::DELAY_FOLLOWS) p += field(p);
    }
    s.at = p;
}

int SongWriter::carry_rest(uint32_t delay, Observer* obs, Diagnostics& d) {
    // Before the first event every delay has a delay-only event of its own.
    if (!event_occured) {
        for (; delay > format::MAX_DELAY; delay -= format::MAX_DELAY)
            if (!place_delay(format::MAX_DELAY, obs, d)) return 0;
        return place_delay(delay, obs, d);
    }
    for (;;) {
        // A delay that still ends the stream is filled first.
        const uint32_t ends = last_delay_end == pos ? last_delay_value : 0;
        if (uint64_t{ends} + delay <= format::MAX_DELAY) break;
        if (!carrier.ok) return d.rest_uncarried(uint64_t{ends} + delay, false);
        if (carriers_left-- == 0) return d.rest_uncarried(uint64_t{ends} + delay, true);
        const uint32_t part = format::MAX_DELAY - ends;
        if (part != 0 && !place_delay(part, obs, d)) return 0;
        delay -= part;
        if (!out_room(1u + carrier.count, d)) return 0;
        uchar* o = start_event(carrier.bytes[0], carrier.count);
        std::memcpy(o + 1, carrier.bytes + 1, carrier.count);
        num_delta_bytes = 0;
        if (obs) obs->carrier(offset_of(o), std::span<const uint8_t>(o, 1u + carrier.count), delay);
    }
    return place_delay(delay, obs, d);
}

Carrier after_control(Carrier k, uchar c, uchar controller, uchar value) {
    if (k.count == 0) return k;
    // Channel mode messages reset or silence the channel: a value recorded
    // on it may no longer be in force.
    if (controller >= 120) {
        if ((k.bytes[0] & 0x0F) == (c & 0x0F)) k.ok = false;
        return k;
    }
    // Data entry and its increments change the parameter chosen, and a
    // parameter's choice is half of such a change: neither is a value to
    // repeat.
    if (controller == 6 || controller == 38 || (controller >= 96 && controller <= 101)) return k;
    return {{c, controller, value}, k.count, true};
}

void SongWriter::put_song_header(uchar* p) const { format::encode_header(sHeader, p, SONG_HEADER_SIZE); }

int SongWriter::build_inst_table(const uchar (&inst_table)[128], Diagnostics& d) {
    sHeader.table_length = 0;
    for (int n = 0; n < 128; n++) {
        if (inst_table[n] != 1) continue;
        if (!put_byte(static_cast<uchar>(n), d)) return 0;
        sHeader.table_length++;
    }
    return 1;
}

uint32_t SongWriter::finish(bool gms, Diagnostics& d) {
    uint32_t total = offset();
    if (total - 2 > format::MAX_LENGTH_FIELD) return song_too_long(total, d);
    sHeader.length = static_cast<ushort>(total - 2);
    if (gms) {
        format::encode_gms_length(sHeader.length, start, total);
        return total;
    }
    uint32_t table_offset = total - sHeader.table_length;
    if (table_offset > format::MAX_TABLE_OFFSET) return song_too_long(total, d);
    sHeader.table_offset = static_cast<int16_t>(table_offset);
    sHeader.header_length = format::MUS_HEADER_SIZE;
    put_song_header(start);
    return total;
}

}  // namespace tvx::engine
