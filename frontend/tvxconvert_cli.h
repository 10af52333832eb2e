// The convert subcommand of tonvex.
#pragma once
#include <CLI/CLI.hpp>

#include "tvxoptions.h"

namespace tvx {

// Registers "convert" on the tonvex app; its run leaves its outcome in
// outcome.
void add_convert_command(CLI::App& app, CommandResult& outcome);

}  // namespace tvx
