// A game's soundtrack as its tonvex.toml describes it: the targets, each
// with its settings and byte budget, and the songs each one converts, every
// song's settings checked as tonvex convert checks them. Reading the file
// is all this does: tvxsoundbuild.h converts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvxsongs.h"

namespace tvx::soundtrack {

// One song for one target, ready to convert.
struct PlannedSong {
    std::string name;    // the file's stem: the songs' names and the manifest's
    std::string source;  // as the toml names it, from the toml's folder ("music/title.mid")
    std::string path;    // the file to read
    song::Choice choice;
};

struct PlannedTarget {
    std::string name;  // "snes"
    std::optional<uint64_t> budget;
    std::vector<PlannedSong> songs;
};

struct Soundtrack {
    std::string file;  // the toml as named
    std::string out;   // the results' folder, beside the toml
    std::vector<PlannedTarget> targets;
    std::vector<std::string> inputs;   // every MIDI file read, each once
    std::vector<std::string> folders;  // the folders the songs' globs look in, and the toml's
    // Entries that name no file: one line each (the build fails, the
    // others still convert).
    std::vector<std::string> missing;
};

struct LoadedSoundtrack {
    Soundtrack soundtrack;
    std::string error;  // "tonvex.toml:12: rate: ...": the file is refused
    bool ok() const { return error.empty(); }
};

// The soundtrack of the toml's text; shown: the toml's name in messages;
// folder: where its paths start ("" for the current one).
LoadedSoundtrack plan_soundtrack(std::string_view text, const std::string& shown, const std::string& folder);

// The same read from the file.
LoadedSoundtrack load_soundtrack(const std::string& path);

// The nearest of names to word, for "did you mean"; empty when none is near.
std::string nearest(std::string_view word, const std::vector<std::string>& names);

}  // namespace tvx::soundtrack
