// The song options of the tonvex subcommands that convert (convert, report):
// one long option per setting of the engine, checked into tvx::Settings.
#pragma once
#include <optional>
#include <span>
#include <string>

#include <CLI/CLI.hpp>

#include "tvxconv.h"
#include "tvxcut.h"
#include "tvxio.h"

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

// --max-input: how many bytes of input a subcommand reads at most, in MB.
void add_max_input_option(CLI::App& app, std::optional<std::string>& megabytes);
// The cap in bytes, or nothing when the text is no whole number of MB from
// 1 to the largest input the engine takes.
std::optional<uint64_t> max_input_bytes(const std::optional<std::string>& megabytes);
// The usage error for a --max-input that max_input_bytes refused.
std::string max_input_misfit(const std::string& megabytes);
// What a failed read says: the system's reason, or the cap when passed.
std::string read_failure(const tvxio::Status& status, uint64_t cap);

// --from and --until, as given.
struct PartOptions {
    std::optional<std::string> from, until;
};

// Adds --from BAR[:BEAT] and --until BAR[:BEAT] to a subcommand.
void add_part_options(CLI::App& app, PartOptions& options);

// The range, or the usage error naming the option.
struct CheckedRange {
    cut::Range range;
    std::string error;
    bool ok() const { return error.empty(); }
};
CheckedRange check_part_options(const PartOptions& options);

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
