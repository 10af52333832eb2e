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

#include "tvxconvert_cli.h"
#include "tvxoptions.h"
#include "tvxprintf.h"
#include "tvxrender_cli.h"
#include "tvxreport_cli.h"
#include "tvxsignals.h"
#include "tvxterminal.h"

namespace {

// A line on stderr, "tonvex: WHAT", for a failure of the run itself.
int run_failure(const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "tonvex: %s\n", tvx::format::printable(what).c_str());
    return 1;
}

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
                                                         {"render", tvx::add_render_command}};
    const std::string_view first = argc > 1 ? argv[1] : "";
    const bool named = std::any_of(std::begin(commands), std::end(commands),
                                   [&](const auto& c) { return c.first == first; });
    for (const auto& [name, add] : commands)
        if (!named || name == first) add(app, outcome);
    return tvx::run_commands(app, argc, argv, outcome);
}

}  // namespace

// What a run throws (CLI11 on an option set up wrongly, a memory shortage)
// ends it with a line, not an abort.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return run_failure("out of memory");
    } catch (const std::exception& e) {
        return run_failure(e.what());
    }
}
