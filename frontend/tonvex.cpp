// tonvex: the conventional command line for game builds. Each subcommand
// registers itself on the app and leaves its outcome; main only parses
// and returns the status.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "tvxbuild_cli.h"
#include "tvxconvert_cli.h"
#include "tvxoptions.h"
#include "tvxprintf.h"
#include "tvxrender_cli.h"
#include "tvxreport_cli.h"
#include "tvxsignals.h"
#include "tvxterminal.h"

namespace {

int run(int argc, char** argv) {
    tvx::io::install_signal_handlers();
    CLI::App app{"Converts Standard MIDI Files into song files for the Tonvex music drivers.", "tonvex"};
    app.set_version_flag("--version", std::string("tonvex ") + TONVEX_VERSION);
    app.require_subcommand(1);
    tvx::CommandResult outcome;
    // Only the subcommand named first is set up: the option sets of the
    // others would cost every run start-up. Any other first word (an
    // option, a typo) sees them all.
    using Add = void (*)(CLI::App&, tvx::CommandResult&);
    const std::pair<std::string_view, Add> commands[] = {{"convert", tvx::add_convert_command},
                                                         {"report", tvx::add_report_command},
                                                         {"render", tvx::add_render_command},
                                                         {"build", tvx::add_build_command}};
    const std::string_view first = argc > 1 ? argv[1] : "";
    const bool named = std::any_of(std::begin(commands), std::end(commands),
                                   [&](const auto& c) { return c.first == first; });
    for (const auto& [name, add] : commands)
        if (!named || name == first) add(app, outcome);
    return tvx::run_commands(app, argc, argv, outcome);
}

}  // namespace

int main(int argc, char** argv) { return tvx::io::run_guarded("tonvex", run, argc, argv); }
