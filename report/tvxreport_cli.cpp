/*
 * Adds the report subcommand to the command line and runs it. Parsing fills one shared options
 * struct; the callback then checks the song options, reads the whole input into memory, has the
 * report built from it, and writes the form asked for. A failure along the way ends the process
 * through a call that doesn't return, so later steps can assume the earlier ones succeeded.
 */
#include "tvxreport_cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tvxoptions.h"
#include "tvxreport.h"

namespace tvx {

namespace {

struct ReportOptions {
    SongOptions song;
    std::string input;
    std::string html;
    bool json = false;
};

// The whole file, or stdin for "-".
bool read_input(const std::string& name, std::vector<uint8_t>& out, std::string& error) {
    // Only a file opened here is closed below; stdin is left open.
    FILE* f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    uint8_t buf[1 << 16];
    size_t got;
    // The engine takes at most a 32-bit length.
    constexpr size_t limit = UINT32_MAX / 4;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + got);
        // Tested after the append, so out can pass the limit by up to one 64 KiB buffer before
        // reading stops.
        if (out.size() > limit) {
            error = "file too large";
            break;
        }
    }
    const bool bad = std::ferror(f);
    if (bad) error = std::strerror(errno);
    if (f != stdin) std::fclose(f);
    // Success is judged by error alone, so the caller must pass it in empty.
    return error.empty();
}

bool write_output(const std::string& name, const std::string& text, std::string& error) {
    FILE* f = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may fail only at the flush or close, so its result counts too; it stands
    // before ok so that it runs even after a short write.
    if (f == stdout) ok = std::fflush(f) == 0 && ok;
    else ok = std::fclose(f) == 0 && ok;
    if (!ok) error = errno ? std::strerror(errno) : "write error";
    return ok;
}

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "tonvex: %s: %s\n", path.c_str(), what.c_str());
    exit_with(1);
}

void run_report(const ReportOptions& o) {
    CheckedSettings checked = check_song_options(o.song);
    if (!checked.ok()) usage_error(checked.error);
    std::vector<uint8_t> midi;
    std::string error;
    if (!read_input(o.input, midi, error)) fail(o.input, error);
    const std::string shown = o.input == "-" ? "standard input" : o.input;
    const report::Report r = report::build_report(midi, checked.settings, shown);
    // A song too long for its header still gets its report; any other refusal ends here.
    if (!r.converted && !r.too_long) fail(o.input, r.error);
    if (!o.html.empty()) {
        if (!write_output(o.html, report::render_html(r), error)) fail(o.html, error);
        if (!o.json) return;
    }
    if (!write_output("-", o.json ? report::render_json(r) : report::render_text(r), error))
        fail("standard output", error);
}

}  // namespace

void add_report_command(CLI::App& app) {
    auto options = std::make_shared<ReportOptions>();
    CLI::App* sub = app.add_subcommand("report", "Tell what converting a MIDI file does to it");
    sub->add_option("FILE", options->input, "MIDI file; - reads standard input")->required();
    add_song_options(*sub, options->song);
    sub->add_flag("--json", options->json, "one JSON object instead of the text");
    sub->add_option("--html", options->html, "the report as one HTML page; - for stdout")->type_name("FILE");
    sub->footer("Fit, ways to fit, what the target drops or changes, timing: tonvex-report(1).\n"
                "With --html nothing else is printed unless --json is given too.");
    // The copied pointer keeps the options alive after this function returns, since parsing fills
    // them later.
    sub->callback([options] { run_report(*options); });
}

}  // namespace tvx
