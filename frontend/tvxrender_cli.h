// The render subcommand of tonvex.
#pragma once
#include <CLI/CLI.hpp>

#include "tvxoptions.h"

namespace tvx {

// The line tonvex --help gives render.
inline constexpr const char* RENDER_SUMMARY = "Render what the driver will play to a sound file";

// Registers "render" on the tonvex app; in a build without FluidSynth, one
// that says so.
void add_render_command(CLI::App& app, CommandResult& outcome);

}  // namespace tvx
