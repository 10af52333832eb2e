// Song files for the reader's and the listing's tests: a header filled in
// by hand around a stream, and the example song.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "tvxsong.h"

namespace tvxtest {

// A .MUS file around a stream and an instrument list, header filled in.
inline Bytes mus(const Bytes& stream, const Bytes& list, uint16_t rate = 146, uint8_t tempo = 120) {
    const uint32_t total = 16 + static_cast<uint32_t>(stream.size() + list.size());
    const uint32_t table = total - static_cast<uint32_t>(list.size());
    // clang-format off
    Bytes out = {static_cast<uint8_t>((total - 2) & 0xFF), static_cast<uint8_t>((total - 2) >> 8),
                 0xFC, 0x38, 0x10, 0x00, 0x00,
                 static_cast<uint8_t>(rate & 0xFF), static_cast<uint8_t>(rate >> 8),
                 tempo, 0x00, 0x00, 0x00,
                 static_cast<uint8_t>(table & 0xFF), static_cast<uint8_t>(table >> 8),
                 // clang-format on
                 static_cast<uint8_t>(list.size())};
    return cat({out, stream, list});
}

inline Bytes gms(const Bytes& stream) {
    const uint32_t len = static_cast<uint32_t>(stream.size());
    return cat({{static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8)}, stream});
}

inline Bytes patched(Bytes b, size_t at, uint8_t value) {
    b.at(at) = value;
    return b;
}

inline tvx::format::SongSettings settings_for(uint8_t platform, bool gms_form = false) {
    tvx::format::SongSettings s;
    s.platform = platform;
    s.gms = gms_form;
    return s;
}

// The example song: program 5 and note 60 at once, the note off 73
// interrupts later, note 62 292 interrupts after that (PC, 146 per second).
inline const Bytes example_stream = {
    0x40, 0x05,        // program change ch 0 program 5
    0x90, 0x3C, 0x64,  // note on ch 0 key 60 vel 100, delay follows
    0x49,              // delay 73
    0x80, 0x3C,        // note off ch 0 key 60, delay follows
    0xA4, 0x02,        // delay 292 (two-byte form)
    0x10, 0x3E, 0x64,  // note on ch 0 key 62 vel 100
    0xFC,              // end
};
inline const Bytes example_mus = {
    0x1D, 0x00,              // length 29
    0xFC, 0x38, 0x10,        // v2_stop, version, header_length
    0x00, 0x00,              // pc_mix_channels, dynamic_allocation
    0x92, 0x00,              // src_interrupt_rate 146
    0x78, 0x00, 0x00, 0x00,  // src_tempo 120
    0x1E, 0x00,              // table_offset 30
    0x01,                    // table_length 1
    0x40, 0x05, 0x90, 0x3C, 0x64, 0x49, 0x80, 0x3C, 0xA4, 0x02, 0x10, 0x3E, 0x64, 0xFC,
    // clang-format off
    0x05,                    // instrument list
    // clang-format on
};

}  // namespace tvxtest
