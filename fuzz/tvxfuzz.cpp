// libFuzzer target for the conversion engine.
//
// Input layout: a 6-byte settings prefix, then the MIDI image.
//   0-1  flag word, big-endian (platform in bits 11-13, 5 to 7 refused)
//   2-3  interrupt rate, signed 16-bit big-endian (0: platform default)
//   4    tempo: 0 follows the song, n forces 9 + n (10 to 264, so the
//        refused 257 and above are reached too)
//   5    bit 0: pb_2_bytes, bit 1: pb_old_sega
// The MIDI image is handed over with its exact length and an output block
// of exactly the size the front end allocates, so that the
// sanitizers see any access past either end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errtool.h"
#include "song_check.h"
#include "tvxconv_private.h"

namespace {

constexpr size_t PREFIX = 6;

[[noreturn]] void finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "tvxfuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine's progress lines would cost more than the conversion.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < PREFIX) return 0;
    const ushort flags = static_cast<ushort>((data[0] << 8) | data[1]);
    const int16_t rate = static_cast<int16_t>((data[2] << 8) | data[3]);
    const int16_t tempo = data[4] == 0 ? 0 : static_cast<int16_t>(9 + data[4]);
    tvx::engine::pb_2_bytes = data[5] & 1;
    tvx::engine::pb_old_sega = (data[5] >> 1) & 1;

    const uint32_t length = static_cast<uint32_t>(size - PREFIX);
    // Copied so the block ends exactly where the image ends.
    tvx::engine::uchar* in = new tvx::engine::uchar[length];
    std::memcpy(in, data + PREFIX, length);
    const uint32_t capacity = tvx::engine::output_capacity(length);
    tvx::engine::uchar* out = new tvx::engine::uchar[capacity];

    uint32_t n = tvx::engine::parlok(in, out, rate, tempo, flags, length, capacity);
    if (n > capacity) finding("length past the output capacity:", std::to_string(n));
    // A failure may leave the code at 0: a file without any track chunk.
    if (n != 0) {
        if (tvx::errors::global_error != 0)
            finding("success with error code", std::to_string(tvx::errors::global_error));
        std::string why = song_check::check(out, n, flags, tvx::engine::pb_2_bytes, tvx::engine::pb_old_sega);
        if (!why.empty()) finding("malformed song file:", why);
    }
    delete[] out;
    delete[] in;
    return 0;
}
