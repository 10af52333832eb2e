// The build subcommand of tonvex: a soundtrack file's songs for its targets.
#pragma once
#include <CLI/CLI.hpp>

#include "tvxoptions.h"

namespace tvx {

// Registers "build" on the tonvex app; its run leaves its outcome in
// outcome.
void add_build_command(CLI::App& app, CommandResult& outcome);

}  // namespace tvx
