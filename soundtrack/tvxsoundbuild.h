// tonvex build: every song of a soundtrack converted for every target into
// OUT/TARGET/, again only when its MIDI bytes or its settings changed (a
// hash of both is kept in OUT/.tonvex-build.json); the manifest
// OUT/soundtrack.json and a C header per target, OUT/TARGET/soundtrack.h.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tvxreport.h"
#include "tvxsoundtrack.h"

namespace tvx::soundtrack {

// One song file made, as the manifest lists it.
struct BuiltFile {
    std::string path;  // from OUT: "snes/title-loop.mus"
    uint64_t size = 0;
    bool loops = false;  // the part a game plays again and again
};

struct BuiltSong {
    std::string name, source;
    std::string error;  // why it has no files; empty when made
    std::string note;   // a line about it that is no failure (--loops on a song without marks)
    uint16_t rate = 0;
    std::string form;                       // "mus" or "gms"
    std::vector<BuiltFile> files;           // in play order
    std::vector<report::OverviewRow> rows;  // its rows of the overview table
    std::vector<std::string> converted_for;
    std::map<std::string, uint64_t> losses;  // the report's findings a listener hears, by what they say
    bool converted = false;                  // in this run, not taken from the last
    std::optional<uint64_t> size_before;     // the last build's bytes, when it made the song
    std::map<std::string, uint64_t> losses_before;
    std::string hash;
    bool ok() const { return error.empty(); }
    uint64_t size() const;
};

struct BuiltTarget {
    std::string name;
    std::optional<uint64_t> budget;
    std::vector<BuiltSong> songs;
    report::Overview overview;  // of the rows of every song
    uint64_t total = 0;
    bool fits() const;  // every song made, and within the budget
};

struct BuildOutcome {
    std::vector<BuiltTarget> targets;
    std::string messages;  // the failures and notes, for stderr
    size_t converted = 0, kept = 0, removed = 0;
    bool failed = false;  // a song or a write failed
    bool fits() const;
};

struct BuildSettings {
    uint32_t threads = 1;
    std::string version;  // the program's: a new one converts everything again
};

BuildOutcome build_soundtrack(const Soundtrack& soundtrack, const BuildSettings& settings);

// The manifest's text, and the C header of one target.
std::string manifest_json(const BuildOutcome& outcome);
std::string c_header(const BuiltTarget& target, const std::string& toml);

// The name a C identifier can have of any text: letters, digits and _,
// upper case, not starting with a digit.
std::string c_identifier(const std::string& text);

}  // namespace tvx::soundtrack
