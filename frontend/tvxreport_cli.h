// The report subcommand of tonvex.
#pragma once
#include <CLI/CLI.hpp>

namespace tvx {

// Registers "report" on the tonvex app.
void add_report_command(CLI::App& app);

}  // namespace tvx
