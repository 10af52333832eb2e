// The song options of the tonvex subcommands that convert (convert, report):
// one long option per setting of the engine, checked into tvx::Settings.
#pragma once
#include <optional>
#include <span>
#include <string>

#include <CLI/CLI.hpp>

#include "tvxconv.h"

namespace tvx {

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

// Adds -p/--platform and the setting options to a subcommand, bound to options
// (which must outlive the parse).
void add_song_options(CLI::App& app, SongOptions& options);

// The settings, or the usage error: a message naming the option and what it
// takes.
struct CheckedSettings {
    Settings settings;
    std::string error;  // empty when the options are sound
    bool ok() const { return error.empty(); }
};

// Ranges are checked, and an option that would do nothing on the chosen
// platform is refused. The settings are those parlok derives from the same
// choices (the SEGA platforms bring logarithmic volumes with them).
CheckedSettings check_song_options(const SongOptions& options);

// The song options that give settings, as a command line would spell them
// ("-p sega --rate 120"); empty for tonvex's defaults.
std::string song_options_text(const Settings& settings);

// The extension of the song file the settings make: "mus" or "gms".
inline const char* song_extension(const Settings& settings) { return settings.gms ? "gms" : "mus"; }

// Exit status of a usage error.
constexpr int USAGE_STATUS = 2;

// What a subcommand came to: its exit status, having said why, or a usage
// error still to be told, as the parser tells its own.
struct CommandResult {
    int status = 0;
    std::string usage;  // not empty: a usage error

    static CommandResult usage_error(std::string message) { return {USAGE_STATUS, std::move(message)}; }
};

// Parses the command line and runs the chosen subcommand's callback, which
// leaves its outcome in outcome. Returns the exit status: 0 after --help and
// --version, USAGE_STATUS after a usage error ("tonvex: WHAT" on stderr),
// else the subcommand's.
int run_commands(CLI::App& app, int argc, char** argv, const CommandResult& outcome);

}  // namespace tvx
