#include "tvxreport_cli.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tvxio.h"
#include "tvxoptions.h"
#include "tvxreport.h"

namespace tvx {

namespace {

struct ReportOptions {
    SongOptions song;
    PartOptions part;
    std::string input;
    std::optional<std::string> html, max_input;
    bool json = false;
};

// The page through the safe write; "-" is standard output.
bool write_output(const std::string& name, const std::string& text, std::string& error) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const tvxio::Status s = name == "-" ? tvxio::write_stream(stdout, bytes)
                                        : tvxio::write_output(name, bytes, tvxio::new_file_mode());
    if (!s) error = s.reason();
    return static_cast<bool>(s);
}

CommandResult fail(const std::string& path, const std::string& what) {
    std::fflush(stdout);
    const std::string line = tvxio::failure_line(path, what);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return {1, {}};
}

CommandResult report_one(const ReportOptions& o) {
    CheckedSettings checked = check_song_options(o.song);
    if (!checked.ok()) return CommandResult::usage_error(checked.error);
    const std::optional<uint64_t> cap = max_input_bytes(o.max_input);
    if (!cap) return CommandResult::usage_error(max_input_misfit(*o.max_input));
    if (o.html && o.html->empty())
        return CommandResult::usage_error("--html takes a file name, or - for standard output");
    if (o.html && *o.html != "-" && o.input != "-" && tvxio::same_file(o.input, *o.html))
        return fail(o.input, "the output " + *o.html + " is the input itself");
    const CheckedRange part = check_part_options(o.part);
    if (!part.ok()) return CommandResult::usage_error(part.error);
    tvxio::Input input;
    if (o.input == "-")
        input.adopt(stdin);
    else if (tvxio::Status opened = input.open(o.input); !opened)
        return fail(o.input, opened.reason());
    if (tvxio::Status read = input.read_all(*cap); !read) return fail(o.input, read_failure(read, *cap));
    if (std::string why = refused_input(input.bytes()); !why.empty()) return fail(o.input, why);
    const std::string shown = o.input == "-" ? "standard input" : o.input;
    const report::Report r =
        part.range.whole() ? report::build_report(input.bytes(), checked.settings, shown)
                           : report::build_report(cut::Source::read(input.bytes(), checked.settings), part.range,
                                                  checked.settings, shown);
    if (!input.intact()) return fail(o.input, "the file shrank while it was read");
    if (!r.converted && !r.too_long) return fail(o.input, r.error);
    std::string error;
    if (o.html) {
        if (!write_output(*o.html, report::render_html(r), error))
            return fail(*o.html, error);
        if (!o.json) return {};
    }
    if (!write_output("-", o.json ? report::render_json(r) : report::render_text(r), error))
        return fail("standard output", error);
    return {};
}

// A memory shortage anywhere is one line, not an abort.
CommandResult run_report(const ReportOptions& o) {
    try {
        return report_one(o);
    } catch (const std::bad_alloc&) {
        return fail(o.input == "-" ? "standard input" : o.input, "out of memory");
    }
}

}  // namespace

void add_report_command(CLI::App& app, CommandResult& outcome) {
    auto options = std::make_shared<ReportOptions>();
    CLI::App* sub = app.add_subcommand("report", "Tell what converting a MIDI file does to it");
    sub->add_option("FILE", options->input, "MIDI file; - reads standard input")->required();
    add_song_options(*sub, options->song);
    add_part_options(*sub, options->part);
    sub->add_flag("--json", options->json, "one JSON object instead of the text");
    sub->add_option("--html", options->html, "the report as one HTML page; - for stdout")->type_name("FILE");
    add_max_input_option(*sub, options->max_input);
    sub->footer("Fit, ways to fit, what the target drops or changes, timing: tonvex-report(1).\n"
                "With --html nothing else is printed unless --json is given too.");
    sub->callback([options, &outcome] { outcome = run_report(*options); });
}

}  // namespace tvx
