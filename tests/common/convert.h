// The engine run in process on a MIDI image, with the output block the
// front end gives it (output_capacity()) and one guard byte behind it.
// Needs the engine (tvxconv) and GoogleTest.
#pragma once
#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "bytes.h"
#include "errtool.h"
#include "tvxconv_private.h"

namespace tvxtest {

// parlok()'s arguments: rate, tempo, the flag word, and the two pitch-bend
// switches the front end sets beside it.
struct ParlokArgs {
    int16_t rate = 0;
    int16_t tempo = 0;
    uint16_t flags = 0;
    uint8_t pb2 = 0;
    uint8_t pbold = 0;
};

inline tvx::engine::Settings settings_of(const ParlokArgs& a) {
    return tvx::engine::settings_from_flags(a.rate, a.tempo, a.flags, a.pb2 != 0, a.pbold != 0);
}

constexpr uint16_t platform_flag(int p) { return static_cast<uint16_t>(p << tvx::engine::FLAG_PLATFORM_SHIFT); }

struct Converted {
    uint32_t length = 0;
    Bytes song;       // the whole song file
    Bytes stream;     // the event stream alone
    std::string log;  // the lines parlok prints
    int16_t error = 0;
    std::string reason;                           // convert() only: why it failed, in words
    std::optional<tvx::engine::LostTracks> lost;  // convert() only: tracks the scan never reached
};

constexpr uint8_t GUARD = 0xEE;

// Splits the song into its parts; checks that nothing was written past the
// capacity.
inline Converted finish(uint32_t n, const Bytes& out, uint32_t capacity, bool gms, std::string log, int16_t error,
                        std::string reason = {}) {
    Converted r{n, {}, {}, std::move(log), error, std::move(reason), {}};
    EXPECT_EQ(out[capacity], GUARD) << "write past the output capacity";
    EXPECT_LE(n, capacity);
    if (n == 0 || n > capacity) return r;
    r.song.assign(out.begin(), out.begin() + n);
    const size_t head = gms ? tvx::engine::GMS_HEADER_SIZE : tvx::engine::SONG_HEADER_SIZE;
    const size_t tail = gms || r.song.size() < tvx::engine::SONG_HEADER_SIZE ? 0 : r.song[tvx::format::AT_TABLE_LENGTH];
    if (r.song.size() >= head + tail) r.stream.assign(r.song.begin() + head, r.song.end() - tail);
    return r;
}

// tvx::engine::convert() on midi; capacity 0: output_capacity() of the input. A
// template so that a braced list, {.flags = ...}, means parlok's arguments.
template <typename S>
requires std::same_as<S, tvx::engine::Settings> Converted convert(const Bytes& midi, const S& settings,
                                                                  uint32_t capacity = 0,
                                                                  tvx::engine::Observer* observer = nullptr) {
    if (capacity == 0) capacity = tvx::engine::output_capacity(static_cast<uint32_t>(midi.size()));
    Bytes out(capacity + 1, GUARD);
    tvx::engine::ConvertResult r = tvx::engine::convert(midi, std::span<uint8_t>(out.data(), capacity), settings,
                                                        observer);
    Converted c = finish(r.length, out, capacity, settings.gms, std::move(r.log), r.error, std::move(r.reason));
    c.lost = std::move(r.lost);
    return c;
}

inline Converted convert(const Bytes& midi, const ParlokArgs& args = {}, uint32_t capacity = 0) {
    return convert(midi, settings_of(args), capacity);
}

// The same through parlok() itself: its printed lines captured, the
// switches and error code through its thread's variables.
inline Converted convert_parlok(const Bytes& midi, const ParlokArgs& a = {}, uint32_t capacity = 0) {
    if (capacity == 0) capacity = tvx::engine::output_capacity(static_cast<uint32_t>(midi.size()));
    Bytes out(capacity + 1, GUARD);
    tvx::engine::pb_2_bytes = a.pb2;
    tvx::engine::pb_old_sega = a.pbold;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const uint32_t n = tvx::engine::parlok(midi.data(), out.data(), a.rate, a.tempo, a.flags,
                                           static_cast<uint32_t>(midi.size()), capacity);
    std::fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();
    return finish(n, out, capacity, a.flags & tvx::engine::FLAG_GMS, std::move(log), tvx::errors::global_error);
}

// The two header lines the engine prints for a good header.
inline std::string header_lines(int format, int tracks) {
    return "\nType " + std::to_string(format) + " MIDI file.\nNumber of tracks specified in header is " +
           std::to_string(tracks) + ".\n";
}

}  // namespace tvxtest
