// The MIDI reader's routines off the per-message path.
#include "tvxreader.h"

namespace tvx::engine {

namespace {

bool printable_type(const char* type) {
    for (int n = 0; n < 4; n++)
        if (type[n] < 0x20 || type[n] > 0x7E) return false;
    return true;
}

}  // namespace

// High groups come first: 0x81 0x48 gives (1 << 7) | 0x48 = 200. A fourth byte with its top bit
// still set fails, so value never exceeds 0x0FFFFFFF.
int read_varlen(Cursor& in, uint32_t& value, Diagnostics& d) {
    value = 0;
    for (int n = 0; n < 4; n++) {
        uchar b;
        if (!in.byte(b)) return d.track_truncated();
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return 1;
    }
    return d.error_line(errors::ERR_BAD_DATA, "invalid variable-length number in track %i", d.cur_track + 1);
}

bool read_master_header(std::span<const uchar> image, MASTER_HEADER& h) {
    if (image.size() < 14) return false;
    const uchar* p = image.data();
    std::memcpy(h.header.type, p, 4);
    // Kept signed in the header; first_chunk() casts it back to unsigned, so a length with the top
    // bit set still moves the offset forward.
    h.header.length = static_cast<int32_t>(be32(p + 4));
    h.format = be16(p + 8);
    h.num_tracks = be16u(p + 10);
    h.ticks_per_beat = be16(p + 12);
    return true;
}

bool read_chunk_header(std::span<const uchar> image, uint64_t pos, CHUNK_HEADER& h) {
    // The first test must precede the subtraction, which is unsigned and would wrap: next_chunk()
    // can return an offset past the image's end.
    if (pos > image.size() || image.size() - pos < 8) return false;
    const uchar* p = image.data() + pos;
    std::memcpy(h.type, p, 4);
    h.length = static_cast<int32_t>(be32(p + 4));
    return is_track(h) || printable_type(h.type);
}

int read_meta(MTRACK& t, uchar& type, std::span<const uchar>& data, Diagnostics& d) {
    if (!t.in.byte(type)) return d.track_truncated();
    uint32_t len;
    if (!read_varlen(t.in, len, d)) return 0;
    if (!t.in.has(len)) return d.track_truncated();
    // A view into the image, not a copy, so it lasts only as long as the image does.
    data = {t.in.ptr, len};
    t.in.ptr += len;
    return 1;
}

int skip_system(MTRACK& t, uchar status, Diagnostics& d) {
    uint32_t len;
    if (status == 0xF0 || status == 0xF7) {
        if (!read_varlen(t.in, len, d)) return 0;
    } else {
        // System messages carry no length of their own, so it follows from the status.
        // t.lastCommand stays as it was, and running status continues afterwards.
        len = (status == 0xF1 || status == 0xF3) ? 1 : status == 0xF2 ? 2 : 0;
    }
    if (!t.in.skip(len)) return d.track_truncated();
    return 1;
}

}  // namespace tvx::engine
