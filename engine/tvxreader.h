// The MIDI reader: a cursor over the image that knows where it ends, the
// header and chunk headers, variable-length numbers and one message. It
// reads; what a message becomes in the song is the translation's.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>

#include "errtool.h"
#include "tvxconv_private.h"
#include "tvxdiag.h"

namespace tvx::engine {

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

// One track's read cursor. When its next event is due and whether it is
// still active live apart, in the merger, so that its scan of every track
// per cycle reads little memory.
struct MTRACK {
    Cursor in;
    uchar lastCommand = 0;
};

inline uint32_t be32(const uchar* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint16_t be16u(const uchar* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline int16_t be16(const uchar* p) { return static_cast<int16_t>(be16u(p)); }

// The MIDI header at the image's start; false when the image is shorter.
bool read_master_header(std::span<const uchar> image, MASTER_HEADER& h);

// The chunk header at offset pos. False where no chunk is read any more:
// fewer than 8 bytes left, or a type that is neither a track nor printable
// (the bytes after the last chunk, not a chunk of another kind).
bool read_chunk_header(std::span<const uchar> image, uint64_t pos, CHUNK_HEADER& h);

inline bool is_track(const CHUNK_HEADER& h) { return std::memcmp(h.type, "MTrk", 4) == 0; }

// Offset of the first chunk after the header chunk.
inline uint64_t first_chunk(const MASTER_HEADER& h) {
    return 8 + static_cast<uint64_t>(static_cast<uint32_t>(h.header.length));
}

// Offset of the chunk after the one with header h at pos.
inline uint64_t next_chunk(uint64_t pos, const CHUNK_HEADER& h) {
    return pos + 8 + static_cast<uint64_t>(static_cast<uint32_t>(h.length));
}

// Variable-length number: at most four bytes, seven bits each.
int read_varlen(Cursor& in, uint32_t& value, Diagnostics& d);

// The delta time before track t's next event.
[[gnu::always_inline]] inline int get_delta(MTRACK& t, uint32_t& delta_time, Diagnostics& d) {
    // One byte is the common case.
    if (t.in.has(1) && !(t.in.ptr[0] & 0x80)) {
        delta_time = *t.in.ptr++;
        return 1;
    }
    // On copies: the merge loop keeps its cursor and delta in registers,
    // which a call that takes their address would make it store.
    Cursor in = t.in;
    uint32_t value = 0;
    int r = read_varlen(in, value, d);
    t.in = in;
    delta_time = value;
    return r;
}

// MIDI data bytes per message type (status high nibble - 8).
constexpr int16_t insize[7] = {2, 2, 2, 2, 1, 1, 2};

// The message being read: its status and data bytes.
struct Message {
    uchar command = 0;  // status; the translation makes it the event byte
    uchar data[2] = {};
    int16_t index = 0;  // message type, status bits 4-6
};

// Reads track t's next message: its status, or the running status, and
// its data bytes, in one bounds check where the track has them all.
// Returns 1 for a channel message, 2 for a meta, system-exclusive or system
// status (t.in just past the status byte), 0 on failure. Straight-line:
// a message has one or two data bytes, each read without a loop.
[[gnu::always_inline]] inline int read_message(MTRACK& t, Message& m, Diagnostics& d) {
    const uchar* const end = t.in.end;
    const uchar* p = t.in.ptr;
    if (p >= end) return d.track_truncated();
    const uchar b = *p++;
    const bool running = !(b & 0x80);
    if (running) {
        if (t.lastCommand == 0) [[unlikely]] {
            t.in.ptr = p;
            return d.error_line(errors::ERR_BAD_DATA, "data byte without status in track %i", d.cur_track + 1);
        }
        m.command = t.lastCommand;
        m.data[0] = b;
    } else {
        if (b >= 0xF0) {
            m.command = b;
            t.in.ptr = p;
            return 2;
        }
        m.command = b;
        t.lastCommand = b;
    }
    m.index = (m.command >> 4) & 7;
    // Data bytes still to read: the second of a running-status message, or
    // one or both after a status.
    const bool two = insize[m.index] == 2;
    if (running && !two) {
        t.in.ptr = p;
        return 1;
    }
    if (p >= end) return d.track_truncated();
    uchar x = *p++;
    if (x & 0x80) return d.truncated_message();
    if (running) {
        m.data[1] = x;
    } else {
        m.data[0] = x;
        if (two) {
            if (p >= end) return d.track_truncated();
            x = *p++;
            if (x & 0x80) return d.truncated_message();
            m.data[1] = x;
        }
    }
    t.in.ptr = p;
    return 1;
}

// A meta event after its status: its type and its data, which t.in is
// moved past. 0 on failure.
int read_meta(MTRACK& t, uchar& type, std::span<const uchar>& data, Diagnostics& d);

// Passes over a system-exclusive or system message after its status byte.
int skip_system(MTRACK& t, uchar status, Diagnostics& d);

}  // namespace tvx::engine
