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

#ifdef TONVEX_SOUND_APART
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#endif

#include "tvxconvert_cli.h"
#include "tvxio.h"
#include "tvxoptions.h"
#include "tvxrender_cli.h"
#include "tvxreport_cli.h"

#ifdef TONVEX_SOUND_APART

namespace {

// FluidSynth needs the shared C library, which this static tonvex has not:
// a run that may make sound (render, report --audio) is that of the tonvex
// with the sound, on the same arguments. A run taken for one needlessly
// only starts slower: the other tonvex gives the same answer.
bool may_sound(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "render") return true;
    if (first != "report") return false;
    for (int i = 2; i < argc; i++)
        if (std::string_view(argv[i]).starts_with("--audio")) return true;
    return false;
}

// Runs the tonvex with the sound in this one's place: beside it in the
// build tree, in libexec once installed. Returns only on failure.
int run_with_sound(char** argv) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    const fs::path beside = dir / TONVEX_SOUND_APART;
    const fs::path installed = dir.parent_path() / TONVEX_LIBEXEC / TONVEX_SOUND_APART;
    int error = ENOENT;
    for (const fs::path& program : {beside, installed}) {
        if (ec) break;
        execv(program.c_str(), argv);
        if (errno != ENOENT) {
            error = errno;
            break;
        }
    }
    const std::string line = tvxio::failure_line(
        beside.string(), std::string(std::strerror(error)) + ": the sound is there (or in " + installed.string() +
                             ", where it is installed); build or install tonvex again");
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace

#endif

namespace {

// A line on stderr, "tonvex: WHAT", for a failure of the run itself.
int run_failure(const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "tonvex: %s\n", tvxio::terminal_safe(what).c_str());
    return 1;
}

int run(int argc, char** argv) {
#ifdef TONVEX_SOUND_APART
    if (may_sound(argc, argv)) return run_with_sound(argv);
#endif
    tvxio::install_signal_handlers();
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
