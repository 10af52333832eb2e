// The report subcommand of tonvex.
#pragma once
#include <CLI/CLI.hpp>

#include "tvxoptions.h"

namespace tvx {

// Registers "report" on the tonvex app; its run leaves its outcome in
// outcome.
void add_report_command(CLI::App& app, CommandResult& outcome);

}  // namespace tvx
