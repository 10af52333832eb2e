#include "tvxreport_cli.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tvxio.h"
#include "tvxoptions.h"
#include "tvxreport.h"
#ifdef TONVEX_AUDIO
#include "tvxsound.h"
#endif

namespace tvx {

namespace {

struct ReportOptions {
    SongOptions song;
    std::string input;
    std::string html;
    bool json = false;
    bool audio = false;
    std::string soundfont;
};

// Vorbis quality of the page's renders: about 64 kbit/s, enough to hear
// what changes.
constexpr double PAGE_OGG_QUALITY = 0.0;

// The page through a temporary file beside it, renamed over it once whole;
// "-" is standard output.
bool write_output(const std::string& name, const std::string& text, std::string& error) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    tvxio::Status s;
    if (name == "-") {
        s = tvxio::write_stream(stdout, bytes);
    } else {
        tvxio::TempFile temp;  // a temporary file not renamed goes with it
        s = temp.create(tvxio::directory_of(name));
        if (s) s = temp.write(bytes, tvxio::new_file_mode());
        if (s) s = temp.commit(name);
    }
    if (!s) error = s.reason();
    return static_cast<bool>(s);
}

CommandResult fail(const std::string& path, const std::string& what) {
    std::fflush(stdout);
    const std::string line = tvxio::failure_line(path, what);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return {1, {}};
}

#ifdef TONVEX_AUDIO
// One render for the page, as Ogg Vorbis; one that cannot be made is left
// out with its reason.
void page_render(const TimelineResult& timeline, const std::string& soundfont, std::vector<uint8_t>& bytes,
                 std::string& missing) {
    if (!timeline.ok()) {
        missing = timeline.error;
        return;
    }
    tvxaudio::Settings ogg;
    ogg.container = tvxaudio::Container::Ogg;
    ogg.ogg_quality = PAGE_OGG_QUALITY;
    ogg.soundfont = soundfont;
    tvxaudio::Rendered r = tvxaudio::render(timeline.timeline.events, timeline.timeline.length, ogg);
    if (r.ok())
        bytes = std::move(r.bytes);
    else
        missing = r.error;
}

// Both renders, side by side: each has a synthesizer of its own.
report::PageAudio page_audio(std::span<const uint8_t> midi, const Settings& settings, const std::string& soundfont) {
    report::PageAudio audio;
    std::thread written([&] { page_render(written_timeline(midi), soundfont, audio.written, audio.written_missing); });
    page_render(converted_timeline(midi, settings), soundfont, audio.converted, audio.converted_missing);
    written.join();
    return audio;
}
#endif

CommandResult run_report(const ReportOptions& o) {
    CheckedSettings checked = check_song_options(o.song);
    if (!checked.ok()) return CommandResult::usage_error(checked.error);
    if (o.audio && o.html.empty()) return CommandResult::usage_error("--audio applies only with --html");
    if (!o.soundfont.empty() && !o.audio) return CommandResult::usage_error("--soundfont applies only with --audio");
#ifdef TONVEX_AUDIO
    if (o.audio) {
        if (!tvxaudio::container_available(tvxaudio::Container::Ogg))
            return fail(o.html,
                        "this FluidSynth cannot write Ogg Vorbis (it is built without libsndfile); "
                        "make the page without --audio");
        if (const std::string problem = soundfont_problem(o.soundfont); !problem.empty())
            return fail(o.soundfont.empty() ? tvxaudio::default_soundfont() : o.soundfont, problem);
    }
#else
    if (o.audio)
        return fail(o.html,
                    "--audio is not in this build: it needs FluidSynth (Debian: libfluidsynth-dev) and a "
                    "General MIDI SoundFont (timgm6mb-soundfont) when it is configured");
#endif
    tvxio::Input input;
    if (o.input == "-")
        input.adopt(stdin);
    else if (tvxio::Status opened = input.open(o.input); !opened)
        return fail(o.input, opened.reason());
    if (tvxio::Status read = input.read_all(); !read) return fail(o.input, read.reason());
    if (input.size() == 0) return fail(o.input, "empty file");
    const std::string shown = o.input == "-" ? "standard input" : o.input;
    const report::Report r = report::build_report(input.bytes(), checked.settings, shown);
    if (!input.intact()) return fail(o.input, "the file shrank while it was read");
    if (!r.converted && !r.too_long) return fail(o.input, r.error);
    std::string error;
    if (!o.html.empty()) {
        std::string page;
#ifdef TONVEX_AUDIO
        if (o.audio) page = report::render_html(r, page_audio(input.bytes(), checked.settings, o.soundfont));
#endif
        if (!o.audio) page = report::render_html(r);
        if (!write_output(o.html, page, error)) return fail(o.html, error);
        if (!o.json) return {};
    }
    if (!write_output("-", o.json ? report::render_json(r) : report::render_text(r), error))
        return fail("standard output", error);
    return {};
}

}  // namespace

void add_report_command(CLI::App& app, CommandResult& outcome) {
    auto options = std::make_shared<ReportOptions>();
    CLI::App* sub = app.add_subcommand("report", "Tell what converting a MIDI file does to it");
    sub->add_option("FILE", options->input, "MIDI file; - reads standard input")->required();
    add_song_options(*sub, options->song);
    sub->add_flag("--json", options->json, "one JSON object instead of the text");
    sub->add_option("--html", options->html, "the report as one HTML page; - for stdout")->type_name("FILE");
    sub->add_flag("--audio", options->audio,
                  "with --html: both renders on the page, a player and a playhead (General MIDI, not the chip)");
    sub->add_option("--soundfont", options->soundfont, "the General MIDI SoundFont of --audio")->type_name("FILE");
    sub->footer("Fit, ways to fit, what the target drops or changes, timing: tonvex-report(1).\n"
                "With --html nothing else is printed unless --json is given too.");
    sub->callback([options, &outcome] { outcome = run_report(*options); });
}

}  // namespace tvx
