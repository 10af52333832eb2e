#include "tvxconvert_cli.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tvxoptions.h"

namespace tvx {

namespace {

struct ConvertOptions {
    SongOptions song;
    std::vector<std::string> inputs;
    std::string output, output_dir;
    bool verbose = false;
    std::optional<std::string> jobs;
};

void run_convert(const ConvertOptions& o) {
    CheckedSettings checked = check_song_options(o.song);
    if (!checked.ok()) usage_error(checked.error);
    std::fflush(stdout);
    std::fprintf(stderr, "tonvex: convert: the conversion engine is not built yet\n");
    exit_with(1);
}

}  // namespace

void add_convert_command(CLI::App& app) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* sub = app.add_subcommand("convert", "Convert MIDI files into song files");
    sub->add_option("FILE", options->inputs, "MIDI files to convert; - reads standard input")->required();
    add_song_options(*sub, options->song);
    sub->callback([options] { run_convert(*options); });
}

}  // namespace tvx
