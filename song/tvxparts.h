// The songs --split and --loops make of one MIDI file: each part's song
// file, its file name and the line convert prints for it, in memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tvxcut.h"
#include "tvxsongs.h"

namespace tvx::song {

// "song-2.mus" of "song.mus": the part's number (or name) before the
// extension, in the output's folder.
std::string part_name(const std::string& output, const std::string& part);

// --split: the song cut at bar lines into parts that each fit, each as long
// as the bars allow, as STEM-1.EXT, STEM-2.EXT, ... of output; a song that
// fits whole is output itself. input is the input's name as shown in the
// lines.
Songs split_songs(const cut::Source& source, const engine::Settings& settings, const std::string& input,
                  const std::string& output);

// --loops: STEM-intro.EXT (when the loop does not start the song) and
// STEM-loop.EXT, cut at the song's loop marks (make_songs converts a song
// without marks whole).
Songs loop_songs(const cut::Source& source, const engine::Settings& settings, const std::string& input,
                 const std::string& output);

}  // namespace tvx::song
