// The job of every front end that converts: one MIDI image and the song
// options in; the song, its parts, or the refusal out. The whole song, a
// range of its bars, --split or --loops is chosen here, and a song too
// long for its file is refused with the way that fits. Nothing here reads
// or writes a file: the front ends write the songs (convert to files, the
// page to downloads).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tvxcut.h"
#include "tvxoutput.h"
#include "tvxpartoptions.h"
#include "tvxsongoptions.h"

namespace tvx::song {

// What to make of one MIDI file, checked.
struct Choice {
    engine::Settings settings;
    cut::Range range;  // whole, or the bars between --from and --until
    bool split = false;
    bool loops = false;
    // The options as a command line spells them ("-p snes --from 9"); empty
    // for the defaults.
    std::string options() const;
};

struct CheckedChoice {
    Choice choice;
    std::string error;  // the usage error, naming the option
    bool ok() const { return error.empty(); }
};

// The song options, then --from and --until, then the choices that exclude
// each other (to_stdout: the song goes to standard output).
CheckedChoice check_choice(const SongOptions& song, const PartOptions& part, bool split, bool loops, bool to_stdout);

// One song file made.
struct Song {
    std::string path;           // the output, or the part's name of it
    std::vector<uint8_t> song;  // the song file
    std::string line;           // what is printed once it is written, with its newline; empty for a whole song
    cut::Range range;           // --split: the bars of the part
};

// The songs of one MIDI file, in the order they are written, or why there
// are none.
struct Songs {
    std::string reason;              // empty on success: the failure said about the input
    std::optional<std::string> log;  // the engine's lines, when it converted a whole song or a range
    std::string head;                // --split, --loops: the line printed before any song is written
    std::string note;                // said on standard error beside the songs, without a newline: --loops on
                                     // a song without loop marks, converted whole
    // Said on standard error beside the songs, without a newline: tracks the
    // header announces that the scan of chunks never reached.
    std::string lost;
    std::vector<Song> songs;
    bool ok() const { return reason.empty(); }
};

// The songs choice makes of midi. input: the input's name as shown;
// output: the song's file name, which a part's name is made of.
Songs make_songs(std::span<const uint8_t> midi, const Choice& choice, const std::string& input,
                 const std::string& output);

}  // namespace tvx::song
