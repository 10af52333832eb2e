// The song options of the tonvex front ends (the convert and report
// subcommands, the page): one long option per setting of the engine, their
// table, the check into tvx::engine::Settings and the song file's name. No command
// line parser here: each front end binds the table its own way.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tvxconv.h"

namespace tvx::song {

// The options as given; numbers stay text until checked, so every mistake
// gets a message in the same words.
struct SongOptions {
    std::string platform = "pc";
    std::optional<std::string> rate, tempo, mix;
    bool v2 = false;
    bool dynamic = false;
    bool two_byte_bend = false;
    bool gms = false;
    bool shift = false;
    bool log_volumes = false;
    bool old_bend = false;
    bool quick_start = false;
    // tonvex times exactly and keeps the end silence unless told to do as
    // parlok does; the page takes the same defaults from here.
    bool truncated_timing = false;
    bool drop_end_silence = false;
    // The former opt-ins, now the defaults; still taken, and refused beside
    // their opposite.
    bool exact_timing = false;
    bool keep_end_silence = false;
};

// The values a number option takes, and what they count.
struct NumberRange {
    uint32_t low = 0, high = 0;
    const char* what = nullptr;  // "beats per minute"
};

// One option: its names, its help line and the field it sets. Exactly one
// of the three fields is set: the platform's name, a number kept as text
// (with its range), or a switch.
struct SongOptionInfo {
    const char* name;        // the long option, without "--"
    const char* short_name;  // a one-letter option, or nullptr
    const char* value_name;  // what --help shows for its value; nullptr for a switch
    const char* help;        // nullptr: the platform list; "" for a hidden option; see option_help
    std::string SongOptions::*text = nullptr;
    std::optional<std::string> SongOptions::*number = nullptr;
    bool SongOptions::*flag = nullptr;
    NumberRange range{};
    bool hidden() const { return help != nullptr && *help == '\0'; }
};

// Every song option, in the order --help lists them; the hidden ones (no
// help) are taken but not shown.
std::span<const SongOptionInfo> song_option_table();

// The option of that long name, or nullptr.
const SongOptionInfo* find_song_option(std::string_view name);

// The platform of a --platform name, in either case as parlok takes its
// option letters; nullopt for a name of none.
std::optional<uint16_t> platform_number(std::string_view name);

// The help line of --platform: the platforms and the default.
std::string platform_help();

// An option's help line as --help shows it, a number's range written in.
std::string option_help(const SongOptionInfo& info);

// "--platform takes pc, snes, ... or sega-old-pal, not 'NAME'".
std::string platform_misfit(std::string_view name);

// The settings, or the usage error: a message naming the option and what it
// takes.
struct CheckedSettings {
    engine::Settings settings;
    std::string error;  // empty when the options are sound
    bool ok() const { return error.empty(); }
};

// Ranges are checked, and an option that would do nothing on the chosen
// platform is refused. The settings are those parlok derives from the same
// choices (the SEGA platforms bring logarithmic volumes with them).
CheckedSettings check_song_options(const SongOptions& options);

// The song options that give settings, as a command line would spell them
// ("-p sega --rate 120"); empty for tonvex's defaults.
std::string song_options_text(const engine::Settings& settings);

// The extension of the song file the settings make: "mus" or "gms".
inline const char* song_extension(const engine::Settings& settings) { return settings.gms ? "gms" : "mus"; }

// The name tonvex convert gives the song of input when no -o names it:
// beside the input (or in dir, when not empty), the stem as given and the
// song extension, upper-case when the input's extension is.
std::string song_file_name(std::string_view input, std::string_view dir, const engine::Settings& settings);

// Why tonvex refuses a file before converting it ("empty file", or not a
// MIDI file: the reason said to a person), or empty.
std::string refused_input(std::span<const uint8_t> midi);

}  // namespace tvx::song
