// The song options on the command lines of the tonvex subcommands that
// convert (convert, report), bound to CLI11, and how a subcommand's outcome
// becomes the exit status.
#pragma once
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "tvxinput.h"
#include "tvxpartoptions.h"
#include "tvxsongoptions.h"
#include "tvxstatus.h"

namespace tvx {

// Adds -p/--platform and the setting options to a subcommand, bound to options
// (which must outlive the parse).
void add_song_options(CLI::App& app, song::SongOptions& options);

// --max-input: how many bytes of input a subcommand reads at most, in MB.
void add_max_input_option(CLI::App& app, std::optional<std::string>& megabytes);
// The cap in bytes, or nothing when the text is no whole number of MB from
// 1 to the largest input the engine takes.
std::optional<uint64_t> max_input_bytes(const std::optional<std::string>& megabytes);
// The usage error for a --max-input that max_input_bytes refused.
std::string max_input_misfit(const std::string& megabytes);
// What a failed read says: the system's reason, or the cap when passed.
std::string read_failure(const io::Status& status, uint64_t cap);

// Opens path ("-": standard input) and reads it whole, at most cap bytes;
// a file that is empty or no MIDI file is refused unconverted. Why it
// failed, as the failure line says it, or empty.
std::string read_midi(io::Input& input, const std::string& path, uint64_t cap);

// Adds --from BAR[:BEAT] and --until BAR[:BEAT] to a subcommand.
void add_part_options(CLI::App& app, song::PartOptions& options);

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
