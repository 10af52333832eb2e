// A conversion into an output block of its own, sized for the input as
// the engine counts: what every caller that wants the song uses, so none
// sizes the block by hand.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "tvxconv.h"

namespace tvx::engine {

struct Converted {
    ConvertResult result;
    std::vector<uint8_t> song;  // the song file, result.length bytes; empty when refused
};

// As convert(), into a block of output_capacity() of the input.
Converted convert_song(std::span<const uint8_t> midi, const Settings& settings, Observer* observer = nullptr,
                       SongCount* count = nullptr);

}  // namespace tvx::engine
