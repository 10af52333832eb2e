#include "tvxreport_cli.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tvxbuild.h"
#include "tvxinput.h"
#include "tvxnumber.h"
#include "tvxoptions.h"
#include "tvxrender.h"
#include "tvxsignals.h"
#include "tvxterminal.h"
#include "tvxwrite.h"
#ifdef TONVEX_AUDIO
#include "tvxaudio.h"
#include "tvxsound.h"
#include "tvxtimeline.h"
#endif

namespace tvx {

namespace {

struct ReportOptions {
    song::SongOptions song;
    song::PartOptions part;
    std::vector<std::string> inputs;
    std::string input;  // the one being reported
    std::optional<std::string> html, max_input, budget;
    bool json = false;
    bool all = false;  // no list cut; the JSON streamed
    bool audio = false;
    bool loops = false;  // what convert --loops makes of it
    std::string soundfont;
};

// The largest budget taken: every song is below 4 GB.
constexpr uint32_t BUDGET_MAX = 4000000000u;
#ifdef TONVEX_AUDIO
// Vorbis quality of the page's renders: about 35 to 50 kbit/s, enough to
// hear what changes.
constexpr double PAGE_OGG_QUALITY = 0.0;
#endif

// The page through the safe write; "-" is standard output.
bool write_output(const std::string& name, const std::string& text, std::string& error) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const io::Status s = name == "-" ? io::write_stream(stdout, bytes)
                                     : io::write_output(name, bytes, io::new_file_mode());
    if (!s) error = s.reason();
    return static_cast<bool>(s);
}

// Streamed JSON to standard output, in blocks; the first write that fails
// ends the writing and keeps its reason.
class StdoutSink {
public:
    // The text is copied into the block, so the caller may reuse its buffer at once. After a
    // failure, further text is dropped rather than gathered in memory.
    void operator()(std::string_view text) {
        if (!error_.empty()) return;
        block_ += text;
        // The whole block goes out, not just its first 64 KiB: with 65,000 bytes waiting, 1,000
        // more make 66,000, which passes 65,536 and is written in one piece.
        if (block_.size() >= BLOCK) flush();
    }
    // The reason writing failed; empty when all went out.
    std::string finish() {
        // Whatever is still below the block size has not been written yet; without this flush the
        // tail of the JSON would be lost.
        flush();
        return error_;
    }

private:
    static constexpr size_t BLOCK = size_t{64} << 10;
    void flush() {
        if (!error_.empty() || block_.empty()) return;
        const io::Status s = io::write_stream(
            stdout, std::span(reinterpret_cast<const uint8_t*>(block_.data()), block_.size()));
        if (!s) error_ = s.reason();
        block_.clear();
    }
    std::string block_, error_;
};

// The JSON of one report or of the overview, streamed.
template <typename Write>
bool stream_output(Write write, std::string& error) {
    StdoutSink out;
    // The sink refers to the local out, so write must finish with it before it returns.
    write([&](std::string_view text) { out(text); });
    // Success is known only here: a write may have failed midway, or may fail on this last flush.
    error = out.finish();
    return error.empty();
}

CommandResult fail(const std::string& path, const std::string& what) {
    std::fflush(stdout);
    const std::string line = io::failure_line(path, what);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return {1, {}};
}

#ifdef TONVEX_AUDIO
// One render for the page, as Ogg Vorbis; one that cannot be made is left
// out with its reason.
void page_render(const timeline::TimelineResult& timeline, const std::string& soundfont, std::vector<uint8_t>& bytes,
                 std::string& missing) {
    if (!timeline.ok()) {
        missing = timeline.error;
        return;
    }
    audio::Settings ogg;
    ogg.container = audio::Container::Ogg;
    ogg.ogg_quality = PAGE_OGG_QUALITY;
    ogg.soundfont = soundfont;
    audio::Rendered r = audio::render(timeline.timeline.events, timeline.timeline.length, ogg);
    if (r.ok())
        bytes = std::move(r.bytes);
    else
        missing = r.error;
}

// Both renders, side by side: each has a synthesizer of its own.
report::PageAudio page_audio(std::span<const uint8_t> midi, const engine::Settings& settings,
                             const std::string& soundfont) {
    report::PageAudio audio;
    std::thread written(
        [&] { page_render(timeline::written_timeline(midi), soundfont, audio.written, audio.written_missing); });
    page_render(timeline::converted_timeline(midi, settings), soundfont, audio.converted, audio.converted_missing);
    written.join();
    return audio;
}
#endif

// --audio and --soundfont without what they need: the usage error, or none.
std::optional<CommandResult> audio_usage_misfit(const ReportOptions& o) {
    if (o.audio && !o.html) return CommandResult::usage_error("--audio applies only with --html");
    if (!o.soundfont.empty() && !o.audio) return CommandResult::usage_error("--soundfont applies only with --audio");
    return std::nullopt;
}

// Many songs (or a budget) make the overview, which has no player: --audio
// is refused there as with one song, never taken and left silent.
std::optional<CommandResult> overview_audio_misfit(const ReportOptions& o) {
    if (std::optional<CommandResult> misfit = audio_usage_misfit(o)) return misfit;
    if (o.audio)
        return CommandResult::usage_error("--audio takes one FILE and no --budget: the overview page has no player");
    return std::nullopt;
}

// --audio and --soundfont as given: a usage error, a failure said, or none.
std::optional<CommandResult> audio_misfit(const ReportOptions& o) {
    if (std::optional<CommandResult> misfit = audio_usage_misfit(o)) return misfit;
    if (!o.audio) return std::nullopt;
#ifdef TONVEX_AUDIO
    if (const auto missing = audio::missing_fluidsynth()) return fail(missing->library, missing->why);
    if (!audio::container_available(audio::Container::Ogg))
        return fail(*o.html,
                    "this FluidSynth cannot write Ogg Vorbis (it is built without libsndfile); "
                    "make the page without --audio");
    if (const std::string problem = soundfont_problem(o.soundfont); !problem.empty())
        return fail(o.soundfont.empty() ? audio::default_soundfont() : o.soundfont, problem);
    return std::nullopt;
#elif defined(_WIN32)
    return fail(*o.html, "--audio: this Windows build has no sound; the page (tonvex.html) plays the song");
#else
    return fail(*o.html,
                "--audio is not in this build: it needs FluidSynth (Debian: libfluidsynth-dev) and a "
                "General MIDI SoundFont (timgm6mb-soundfont) when it is configured");
#endif
}

// The page, with the renders of the song (or of the part reported) when asked.
std::string page_of(const ReportOptions& o, const report::Report& r, std::span<const uint8_t> midi,
                    const std::optional<cut::Source>& source, const cut::Range& range,
                    const engine::Settings& settings) {
    if (!o.audio) return report::render_html(r);
#ifdef TONVEX_AUDIO
    std::vector<uint8_t> part;
    if (source && source->ok()) {
        const cut::Source::Resolved where = source->resolve(range);
        if (where.ok()) {
            part = source->cut(where.cut).midi;
            midi = part;
        }
    }
    return report::render_html(r, page_audio(midi, settings, o.soundfont));
#else
    (void)midi, (void)source, (void)range, (void)settings;
    return report::render_html(r);
#endif
}

// --html names a file or standard output, and none of the inputs.
std::optional<CommandResult> html_misfit(const ReportOptions& o, const std::vector<std::string>& inputs) {
    if (!o.html) return std::nullopt;
    if (o.html->empty()) return CommandResult::usage_error("--html takes a file name, or - for standard output");
    if (*o.html != "-")
        for (const std::string& in : inputs)
            if (in != "-" && io::same_file(in, *o.html))
                return fail(in, "the output " + *o.html + " is the input itself");
    return std::nullopt;
}

// The report of one song in the forms asked for; page makes the page.
template <typename Page>
CommandResult show(const ReportOptions& o, const report::Report& r, Page page) {
    std::string error;
    if (o.html) {
        if (!write_output(*o.html, page(), error)) return fail(*o.html, error);
        if (!o.json) return {r.fits ? 0 : 1, {}};
    }
    const bool written = o.json && o.all
                             ? stream_output([&](const report::Sink& sink) { report::stream_json(r, sink); }, error)
                             : write_output("-", o.json ? report::render_json(r) : report::render_text(r), error);
    if (!written) return fail("standard output", error);
    return {r.fits ? 0 : 1, {}};
}

CommandResult report_one(const ReportOptions& o) {
    song::CheckedSettings checked = song::check_song_options(o.song);
    if (!checked.ok()) return CommandResult::usage_error(checked.error);
    const std::optional<uint64_t> cap = max_input_bytes(o.max_input);
    if (!cap) return CommandResult::usage_error(max_input_misfit(*o.max_input));
    if (std::optional<CommandResult> misfit = html_misfit(o, {o.input})) return *misfit;
    const song::CheckedRange part = song::check_part_options(o.part);
    if (!part.ok()) return CommandResult::usage_error(part.error);
    if (std::string why = song::part_choice_error(o.song, part.range, false, o.loops, false); !why.empty())
        return CommandResult::usage_error(why);
    if (std::optional<CommandResult> misfit = audio_misfit(o)) return *misfit;
    io::Input input;
    if (std::string why = read_midi(input, o.input, *cap); !why.empty()) return fail(o.input, why);
    const std::string shown = o.input == "-" ? "standard input" : o.input;
    std::optional<cut::Source> source;
    if (!part.range.whole()) source = cut::Source::read(input.bytes(), checked.settings);
    report::Report r = source ? report::build_report(*source, part.range, checked.settings, shown, o.all)
                              : report::build_report(input.bytes(), checked.settings, shown, o.all);
    r.loops_asked = o.loops;
    if (!input.intact()) return fail(o.input, "the file shrank while it was read");
    // A song that cannot be converted still has its report, which says why
    // and where; the status is that of a song that does not fit.
    if (!r.converted && !r.too_long) fail(o.input, r.error);
    return show(o, r, [&] { return page_of(o, r, input.bytes(), source, part.range, checked.settings); });
}

// One song of many: its report, or one that carries why it has none (also
// said on stderr, as every failure is).
report::Report read_and_report(const std::string& path, const engine::Settings& settings, uint64_t cap, bool all,
                               bool loops) {
    const std::string shown = path == "-" ? "standard input" : path;
    auto refused = [&](const std::string& why) {
        fail(path, why);
        report::Report r;
        r.file = shown;
        r.error = why;
        return r;
    };
    io::Input input;
    if (std::string why = read_midi(input, path, cap); !why.empty()) return refused(why);
    report::Report r = report::build_report(input.bytes(), settings, shown, all);
    r.loops_asked = loops;
    if (!input.intact()) return refused("the file shrank while it was read");
    if (!r.converted && !r.too_long) fail(path, r.error);
    return r;
}

// Text put aside in an unnamed temporary file, to be written out later in
// blocks: what comes after a head only the last song completes.
class Spool {
public:
    Spool() : file_(std::tmpfile()) {
        if (file_ == nullptr) error_ = io::Status::from_errno().reason();
    }
    ~Spool() {
        if (file_ != nullptr) std::fclose(file_);
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void add(std::string_view text) {
        if (error_.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
            error_ = io::Status::from_errno().reason();
    }
    // Gives put all that was added, a block at a time.
    template <typename Put>
    io::Status copy(Put put) {
        if (!error_.empty()) return io::Status(EIO);
        std::vector<uint8_t> block(size_t{64} << 10);
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return io::Status::from_errno();
        for (;;) {
            const size_t n = std::fread(block.data(), 1, block.size(), file_);
            if (n > 0)
                if (io::Status s = put(std::span<const uint8_t>(block.data(), n)); !s) return s;
            if (n < block.size()) return std::ferror(file_) ? io::Status(EIO) : io::Status();
        }
    }
    const std::string& error() const { return error_; }

private:
    FILE* file_;
    std::string error_;
};

// The page of many songs: each song's folded report is spooled as it comes;
// the head, once every row is in, is written before the spool.
class OverviewPage {
public:
    void add(const report::Report& r) { songs_.add(report::render_overview_html_song(r)); }

    // Writes the page to name ("-": standard output); the reason it could
    // not be, or empty.
    std::string write(const std::string& name, const report::Overview& o) {
        if (!songs_.error().empty()) return "its temporary file: " + songs_.error();
        io::OutputStream file;
        auto put = [&](std::span<const uint8_t> bytes) {
            return name == "-" ? io::write_stream(stdout, bytes) : file.write(bytes);
        };
        auto put_text = [&](std::string_view text) {
            return put(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        };
        io::Status s = name == "-" ? io::Status() : file.open(name);
        if (s) s = put_text(report::render_overview_html_head(o));
        if (s) s = songs_.copy(put);
        if (s) s = put_text(report::OVERVIEW_HTML_END);
        if (s && name != "-") s = file.finish(io::new_file_mode());
        return s ? std::string() : s.reason();
    }

private:
    Spool songs_;
};

// The overview's outputs once every song is in: the page, the JSON held
// back for it, or the table; the failure, if one.
std::optional<CommandResult> write_overview(const ReportOptions& o, const report::Overview& all,
                                            std::optional<OverviewPage>& page, std::optional<Spool>& later,
                                            StdoutSink& out) {
    if (page)
        if (const std::string error = page->write(*o.html, all); !error.empty()) return fail(*o.html, error);
    if (later)
        if (io::Status s = later->copy([](std::span<const uint8_t> b) { return io::write_stream(stdout, b); }); !s)
            return fail("standard output", s.reason());
    if (o.json)
        if (const std::string error = out.finish(); !error.empty()) return fail("standard output", error);
    if (!o.html && !o.json) {
        std::string error;
        if (!write_output("-", report::render_overview_text(all), error)) return fail("standard output", error);
    }
    return std::nullopt;
}

// Many songs, or a budget: the overview, one song at a time: each report is
// made, given to the JSON and the page, and dropped; the rows stay, for the
// table and the totals. 0 when every song fits within the budget, 1 when
// one does not, fails, or the sum is over.
CommandResult report_many(const ReportOptions& o, const engine::Settings& settings, uint64_t cap,
                          std::optional<uint64_t> budget) {
    report::Overview all;
    all.budget = budget;
    std::optional<OverviewPage> page;
    if (o.html) page.emplace();
    // The JSON goes out as each song's item is made; after the page when
    // that goes to standard output too.
    std::optional<Spool> later;
    if (o.json && o.html == "-") later.emplace();
    StdoutSink out;
    const report::Sink json = [&](std::string_view text) { later ? later->add(text) : out(text); };
    for (const std::string& path : o.inputs) {
        const report::Report r = read_and_report(path, settings, cap, o.all, o.loops);
        report::add_to_overview(all, r);
        if (page) page->add(r);
        if (o.json) report::stream_overview_json_item(all.rows.back(), &r, all.rows.size() - 1, o.all, json);
    }
    all.within_budget = !budget || all.total <= *budget;
    if (o.json) report::stream_overview_json_end(all.rows.size(), json);
    if (std::optional<CommandResult> failed = write_overview(o, all, page, later, out)) return *failed;
    return {all.all_fit && all.within_budget ? 0 : 1, {}};
}

CommandResult report_files(ReportOptions o) {
    size_t from_stdin = 0;
    for (const std::string& in : o.inputs) from_stdin += in == "-";
    if (from_stdin > 1) return CommandResult::usage_error("standard input (-) can be read only once");
    std::optional<uint64_t> budget;
    if (o.budget) {
        budget = song::whole_number(*o.budget, 0, BUDGET_MAX, 10);
        if (!budget)
            return CommandResult::usage_error("--budget takes a number of bytes from 0 to " +
                                              std::to_string(BUDGET_MAX) + ", not '" + *o.budget + "'");
    }
    if (o.inputs.size() == 1 && !budget) {
        o.input = o.inputs.front();
        return report_one(o);
    }
    const song::CheckedRange part = song::check_part_options(o.part);
    if (!part.ok()) return CommandResult::usage_error(part.error);
    if (!part.range.whole()) return CommandResult::usage_error("--from and --until take one FILE");
    if (std::string why = song::part_choice_error(o.song, part.range, false, o.loops, false); !why.empty())
        return CommandResult::usage_error(why);
    if (std::optional<CommandResult> misfit = overview_audio_misfit(o)) return *misfit;
    song::CheckedSettings checked = song::check_song_options(o.song);
    if (!checked.ok()) return CommandResult::usage_error(checked.error);
    const std::optional<uint64_t> cap = max_input_bytes(o.max_input);
    if (!cap) return CommandResult::usage_error(max_input_misfit(*o.max_input));
    if (std::optional<CommandResult> misfit = html_misfit(o, o.inputs)) return *misfit;
    return report_many(o, checked.settings, *cap, budget);
}

// A memory shortage anywhere is one line, not an abort.
CommandResult run_report(const ReportOptions& o) {
    try {
        return report_files(o);
    } catch (const std::bad_alloc&) {
        // A lone input is named; with several, the song that ran short is not known here, so the
        // command is named instead.
        return fail(o.inputs.size() == 1 && o.inputs[0] == "-" ? "standard input"
                    : o.inputs.size() == 1                     ? o.inputs[0]
                                                               : "tonvex report",
                    "out of memory");
    }
}

}  // namespace

void add_report_command(CLI::App& app, CommandResult& outcome) {
    auto options = std::make_shared<ReportOptions>();
    CLI::App* sub = app.add_subcommand("report", "Tell what converting MIDI files does to them");
    sub->add_option("FILE", options->inputs, "MIDI files; - reads standard input")->required()->type_name("");
    add_song_options(*sub, options->song);
    add_part_options(*sub, options->part);
    sub->add_flag("--loops", options->loops, "the loop section says too what convert --loops does without marks");
    sub->add_flag("--json", options->json, "one JSON object instead of the text");
    sub->add_flag("--all", options->all,
                  "every list whole in the JSON and the page (else the first 1,000); the JSON streamed");
    sub->add_option("--html", options->html, "the report as one HTML page; - for stdout")->type_name("FILE");
    sub->add_option("--budget", options->budget, "many songs: bytes they may take in all")->type_name("BYTES");
    sub->add_flag("--audio", options->audio,
                  "with --html: both renders on the page, a player and a playhead (General MIDI, not the chip)");
    sub->add_option("--soundfont", options->soundfont, "the General MIDI SoundFont of --audio")->type_name("FILE");
    add_max_input_option(*sub, options->max_input);
    sub->footer(
        "Fit, ways to fit, what the target drops or changes, timing: tonvex-report(1).\n"
        "Several files (or --budget): one table and the total, exit 1 unless all fit.\n"
        "With --html nothing else is printed unless --json is given too.");
    sub->callback([options, &outcome] { outcome = run_report(*options); });
}

}  // namespace tvx
