// tonvex: the conventional command line for game builds. Each subcommand
// registers itself on the app and leaves its outcome; main only parses
// and returns the status.
#include <CLI/CLI.hpp>

#include "tvxconvert_cli.h"
#include "tvxio.h"
#include "tvxoptions.h"
#include "tvxrender_cli.h"
#include "tvxreport_cli.h"

int main(int argc, char** argv) {
    tvxio::install_signal_handlers();
    CLI::App app{"Converts Standard MIDI Files into song files for the Tonvex music drivers.", "tonvex"};
    app.set_version_flag("--version", std::string("tonvex ") + TONVEX_VERSION);
    app.require_subcommand(1);
    tvx::CommandResult outcome;
    tvx::add_convert_command(app, outcome);
    tvx::add_report_command(app, outcome);
    tvx::add_render_command(app, outcome);
    return tvx::run_commands(app, argc, argv, outcome);
}
