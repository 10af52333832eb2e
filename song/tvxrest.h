// The refusal of a song whose rest is longer than one delay and has no
// event to carry it: where the rest ends, in bars and beats and its track,
// and a way that converts it, tried in memory.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "tvxbars.h"
#include "tvxconv.h"

namespace tvx::song {

// Where the song converted stands in a longer one: its bars, and the tick
// of the song there at which it starts (a part cut by --from).
struct InSong {
    const cut::Bars* bars = nullptr;  // none: the song's own
    uint64_t from = 0;
};

// The line for result, a refusal with rest_refused set: the engine's reason,
// the rest's place and the first of a lower --rate or a part (--from) that
// converts; each is one conversion of the song.
std::string rest_refusal(std::span<const uint8_t> midi, const engine::Settings& settings,
                         const engine::ConvertResult& result, InSong in = {});

}  // namespace tvx::song
