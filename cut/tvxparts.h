// The songs tonvex convert --split and --loops make of one MIDI file: each
// part's song file, its file name and the line convert prints for it, in
// memory. The front ends write them (convert to files, the page to
// downloads); nothing here reads or writes a file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tvxcut.h"

namespace tvx::cut {

// "song-2.mus" of "song.mus": the part's number (or name) before the
// extension, in the output's folder.
std::string part_name(const std::string& output, const std::string& part);

// One song made of a part.
struct PartSong {
    std::string path;           // part_name of the output
    std::vector<uint8_t> song;  // the song file
    std::string line;           // what convert prints once it is written, with its newline
};

// The songs of a split or a loop, or why there are none.
struct PartSongs {
    std::string reason;           // empty on success: the failure said about the input
    std::string head;             // the first line printed, before any song is written
    std::vector<PartSong> songs;  // in the order convert writes them
    bool ok() const { return reason.empty(); }
};

// --split: the song cut at bar lines into parts that each fit, each as long
// as the bars allow, as STEM-1.EXT, STEM-2.EXT, ... of output. input is the
// input's name as shown in the lines.
PartSongs split_songs(const Source& source, const Settings& settings, const std::string& input,
                      const std::string& output);

// --loops: STEM-intro.EXT (when the loop does not start the song) and
// STEM-loop.EXT, cut at the song's loop marks.
PartSongs loop_songs(const Source& source, const Settings& settings, const std::string& input,
                     const std::string& output);

}  // namespace tvx::cut
