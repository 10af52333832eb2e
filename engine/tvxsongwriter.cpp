// The song writer's routines of a song's start and end.
#include "tvxsongwriter.h"

namespace tvx {

[[gnu::cold]] int SongWriter::overflow(Diagnostics& d) {
    if (out_overflowed) return d.fail(ERR_BAD_ARGS);
    out_overflowed = true;
    return d.error_line(ERR_BAD_ARGS, "song does not fit the output buffer");
}

[[gnu::cold]] int SongWriter::song_too_long(uint32_t total, Diagnostics& d) {
    return d.error_line(ERR_BAD_ARGS, "song of %lu bytes is too long for the song file header",
                        static_cast<unsigned long>(total));
}

void SongWriter::put_song_header(uchar* p) const { tvxformat::encode_header(sHeader, p, SONG_HEADER_SIZE); }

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
    if (total - 2 > tvxformat::MAX_LENGTH_FIELD) return song_too_long(total, d);
    sHeader.length = static_cast<ushort>(total - 2);
    if (gms) {
        tvxformat::encode_gms_length(sHeader.length, start, total);
        return total;
    }
    uint32_t table_offset = total - sHeader.table_length;
    if (table_offset > tvxformat::MAX_TABLE_OFFSET) return song_too_long(total, d);
    sHeader.table_offset = static_cast<int16_t>(table_offset);
    sHeader.header_length = tvxformat::MUS_HEADER_SIZE;
    put_song_header(start);
    return total;
}

}  // namespace tvx
