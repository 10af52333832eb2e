// The convert subcommand of tonvex.
#pragma once
#include <CLI/CLI.hpp>

namespace tvx {

// Registers "convert" on the tonvex app.
void add_convert_command(CLI::App& app);

}  // namespace tvx
