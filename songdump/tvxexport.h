// Exports of a decoded song: a MIDI file that plays what the driver plays,
// and a piano roll.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tvxsong.h"

// A format-0 MIDI file in which one tick is one interrupt. Returns false
// (with a reason) when the interrupt rate cannot be kept exact.
bool song_to_midi(const SongFile& song, std::vector<uint8_t>& out, std::string& error);

// A piano roll of the song.
std::string song_to_svg(const SongFile& song, const std::string& title);
