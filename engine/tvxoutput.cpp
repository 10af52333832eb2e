#include "tvxoutput.h"

#include <algorithm>

namespace tvx::engine {

Converted convert_song(std::span<const uint8_t> midi, const Settings& settings, Observer* observer, SongCount* count) {
    Converted c;
    // Past a few tens of kilobytes every input gets the largest block, so
    // a length beyond 32 bits gets it too.
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(midi.size(), UINT32_MAX / 4));
    c.song.resize(output_capacity(length, settings.carry_long_rests));
    c.result = convert(midi, c.song, settings, observer, count);
    c.song.resize(c.result.length);
    return c;
}

}  // namespace tvx::engine
