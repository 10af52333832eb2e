// Exports of a decoded song: a MIDI file that plays what the driver plays,
// and a piano roll.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tvxsong.h"

namespace tvx::songdump {

// What the driver plays, as MIDI channel messages at its interrupts: bends
// decoded back from the platform's form (frequency-form channels get a bend
// range of 12 semitones first), pressure given the channel of the newest
// sounding note that fits, control changes without data left out, and what
// still sounds at the end byte ended there. The MIDI export and the render
// both play this.
struct SongEvent {
    uint32_t time;  // interrupts from the start of the song
    uint8_t bytes[3];
    uint8_t size;
};
std::vector<SongEvent> song_events(const format::SongFile& song);

// A format-0 MIDI file in which one tick is one interrupt. Returns false
// (with a reason) when the interrupt rate cannot be kept exact.
bool song_to_midi(const format::SongFile& song, std::vector<uint8_t>& out, std::string& error);

// A piano roll of the song.
std::string song_to_svg(const format::SongFile& song, const std::string& title);

}  // namespace tvx::songdump
