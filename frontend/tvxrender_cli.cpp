/*
 * Adds the render subcommand in one of two forms, chosen by TONVEX_AUDIO. With it, the callback
 * checks the settings, the output name and the SoundFont before it reads any input, builds a
 * timeline of events from the MIDI bytes and plays that into the output. The checking steps return
 * an optional CommandResult: a value ends the run, none lets it go on. Without it, the command
 * says on stderr that it is not in the build and leaves status 1.
 */
#include "tvxrender_cli.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "tvxoptions.h"

#ifdef TONVEX_AUDIO

#include "tvxaudio.h"
#include "tvxinput.h"
#include "tvxmidi.h"
#include "tvxsongs.h"
#include "tvxsound.h"
#include "tvxterminal.h"
#include "tvxtimeline.h"
#include "tvxwrite.h"
#endif

namespace tvx {

#ifdef TONVEX_AUDIO

namespace {

// The status of a render of the MIDI file as written, made because the song
// could not be converted: a script tells it from a render as converted (0)
// and from a failure with no sound written (1).
constexpr int RENDERED_AS_WRITTEN = 3;

// CLI11 writes into these fields during the parse. "-" as input or output means the standard
// stream, and an empty soundfont means the default one.
struct RenderOptions {
    song::SongOptions song;
    std::string input, output, soundfont;
    bool original = false;
};

// Says the failure at once and leaves usage empty, so run_commands returns 1 without adding a
// message of its own.
CommandResult fail(const std::string& path, const std::string& what) {
    std::fflush(stdout);
    const std::string line = io::failure_line(path, what);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return {1, {}};
}

// The render's settings from -o and --soundfont, into audio: a usage error
// or a failure said, or none.
std::optional<CommandResult> audio_of(const RenderOptions& o, audio::Settings& audio) {
    audio.soundfont = o.soundfont;
    // "-" has no ending to choose a container by, so standard output gets WAV.
    if (o.output == "-") {
        audio.container = audio::Container::Wav;
    } else if (auto container = audio::container_for(o.output)) {
        audio.container = *container;
    } else {
        return CommandResult::usage_error("-o/--output: the name must end in .wav, .flac or .ogg, not '" + o.output +
                                          "'");
    }
    const std::string shown_output = o.output == "-" ? "standard output" : o.output;
    // Checked before the input is read, so a missing library, format or font is told without
    // waiting on standard input.
    if (const auto missing = audio::missing_fluidsynth()) return fail(missing->library, missing->why);
    if (!audio::container_available(audio.container))
        return fail(shown_output, std::string("this FluidSynth cannot write ") +
                                      audio::container_name(audio.container) +
                                      " (it is built without libsndfile); write a .wav file");
    const std::string font_problem = soundfont_problem(o.soundfont);
    if (!font_problem.empty())
        return fail(o.soundfont.empty() ? audio::default_soundfont() : o.soundfont, font_problem);
    return std::nullopt;
}

// The MIDI file read whole, or the failure.
std::optional<CommandResult> read_song(const RenderOptions& o, io::Input& input) {
    // Must come before the output is written, or the render would replace the song. A standard
    // stream has no path to compare.
    if (o.output != "-" && o.input != "-" && io::same_file(o.input, o.output))
        return fail(o.input, "the output " + o.output + " is the input itself");
    if (o.input == "-")
        input.adopt(stdin);
    else if (io::Status opened = input.open(o.input); !opened)
        return fail(o.input, opened.reason());
    if (io::Status read = input.read_all(); !read) return fail(o.input, read.reason());
    if (input.size() == 0) return fail(o.input, "empty file");
    if (std::string why = midi::not_midi_reason(input.bytes()); !why.empty()) return fail(o.input, why);
    return std::nullopt;
}

// A song that cannot be converted is heard as written, and said so: then
// RENDERED_AS_WRITTEN, else 0.
int as_written_if_refused(std::span<const uint8_t> midi, const engine::Settings& settings,
                          const std::string& shown_input, const std::string& shown_output,
                          timeline::TimelineResult& timeline) {
    if (timeline.ok()) return 0;
    timeline::TimelineResult written = timeline::written_timeline(midi);
    // Neither timeline can be made: the first keeps its error and run_render fails with it, so
    // this 0 never becomes the exit status.
    if (!written.ok()) return 0;
    // The songs are made here only for the reason they are refused. If they can be made after all,
    // the timeline's own error is told.
    const song::Songs made = song::make_songs(midi, song::Choice{settings, {}, false, false}, shown_input,
                                              shown_output);
    const std::string why = made.ok() ? timeline.error : made.reason;
    // Called for its line on stderr only; the result is dropped because the run goes on.
    fail(shown_input, "the converted song could not be made: " + why + "; rendered as written instead");
    timeline = std::move(written);
    return RENDERED_AS_WRITTEN;
}

CommandResult run_render(const RenderOptions& o) {
    const song::CheckedSettings checked = song::check_song_options(o.song);
    if (!checked.ok()) return CommandResult::usage_error(checked.error);
    audio::Settings audio;
    if (std::optional<CommandResult> misfit = audio_of(o, audio)) return *misfit;
    const std::string shown_output = o.output == "-" ? "standard output" : o.output;

    io::Input input;
    if (std::optional<CommandResult> failed = read_song(o, input)) return *failed;
    const std::string shown_input = o.input == "-" ? "standard input" : o.input;
    timeline::TimelineResult timeline = o.original ? timeline::written_timeline(input.bytes())
                                                   : timeline::converted_timeline(input.bytes(), checked.settings);
    // Asked after the timeline is built from the bytes, so that a file cut short during that work
    // ends in a failure, not a render.
    if (!input.intact()) return fail(shown_input, "the file shrank while it was read");
    const int status = o.original ? 0
                                  : as_written_if_refused(input.bytes(), checked.settings, shown_input, shown_output,
                                                          timeline);
    if (!timeline.ok()) return fail(shown_input, timeline.error);
    // The fallback above still needs the bytes; from here on only the timeline is used.
    input.close();

    std::string error;
    const audio::Rendered rendered = render_into(o.output, timeline.timeline.events, timeline.timeline.length, audio,
                                                 error);
    if (!rendered.ok()) {
        // The failure names what is at fault: the font, the input when the song is too long, else
        // the output. The reason is in error for an Output fault, otherwise in rendered.error.
        const bool font = rendered.fault == audio::Fault::SoundFont;
        return fail(font ? (o.soundfont.empty() ? audio::default_soundfont() : o.soundfont)
                    : rendered.fault == audio::Fault::TooLong ? shown_input
                                                              : shown_output,
                    rendered.fault == audio::Fault::Output ? error : rendered.error);
    }
    // Sound was written: 0, or 3 when the song was rendered as written after a refused conversion.
    return {status, {}};
}

}  // namespace

void add_render_command(CLI::App& app, CommandResult& outcome) {
    // Shared, because the parser and the callback use the options after this function has
    // returned. The callback's copy keeps them alive; outcome is held by reference and must
    // outlive the parse.
    auto options = std::make_shared<RenderOptions>();
    CLI::App* sub = app.add_subcommand("render", RENDER_SUMMARY);
    sub->add_option("FILE", options->input, "MIDI file; - reads standard input")->required();
    sub->add_option("-o,--output", options->output, "OUT.wav, .flac or .ogg; - writes WAV to stdout")
        ->type_name("FILE")
        ->required();
    add_song_options(*sub, options->song);
    sub->add_flag("--original", options->original, "render the MIDI file as written instead");
    sub->add_option("--soundfont", options->soundfont,
                    std::string("General MIDI SoundFont (default ") + audio::default_soundfont() + ")")
        ->type_name("FILE");
    sub->footer(
        "The events the driver gets, played by a General MIDI synthesizer, not the target's sound chip:\n"
        "timing, dropped controllers, bends, drum notes and the length as they will be. "
        "44.1 kHz stereo, 16 bits.");
    sub->callback([options, &outcome] { outcome = run_render(*options); });
}

#else

void add_render_command(CLI::App& app, CommandResult& outcome) {
    CLI::App* sub = app.add_subcommand("render", "Not in this build (needs FluidSynth and a SoundFont)");
    // Lets any words follow, so "render song.mid -o a.wav" reaches the callback and its
    // explanation instead of failing on an unknown option.
    sub->allow_extras();
    sub->prefix_command();
    sub->callback([&outcome] {
#ifdef _WIN32
        // FluidSynth is not in the Windows toolchain; the page plays songs.
        std::fputs("tonvex: render: this Windows build has no sound; the page (tonvex.html) plays and renders songs\n",
                   stderr);
#else
        std::fputs(
            "tonvex: render is not in this build: it needs FluidSynth (Debian: libfluidsynth-dev) and a "
            "General MIDI SoundFont (timgm6mb-soundfont) when it is configured\n",
            stderr);
#endif
        // With usage empty, run_commands returns 1 without the --help hint.
        outcome = {1, {}};
    });
}

#endif

}  // namespace tvx
