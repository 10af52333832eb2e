// tvxdump: checks a song file and lists, plays back or draws what it holds.
// A thin command line over the song reader and its exports; the files it
// writes go through a temporary file renamed over them once whole.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tvxexport.h"
#include "tvxlisting.h"
#include "tvxmidi.h"
#include "tvxnumber.h"
#include "tvxprintf.h"
#include "tvxsignals.h"
#include "tvxsong.h"
#include "tvxsongoptions.h"
#include "tvxsystem.h"
#include "tvxterminal.h"
#include "tvxwrite.h"
#ifdef TONVEX_AUDIO
#include "tvxaudio.h"
#include "tvxsound.h"
#include "tvxtimeline.h"
#endif

using tvx::format::format_text;

namespace {

const char* const help_text =
    "Usage: tvxdump [options] SONGFILE\n"
    "Check a song file made by parlok and list what the driver will play.\n"
    "\n"
    "Options:\n"
    "  --platform NAME   target the song was converted for: pc, snes, sega,\n"
    "                    sega-old or sega-old-pal; the file does not record it and\n"
    "                    the data byte counts depend on it (default: the one\n"
    "                    target whose strict check passes, or of those the one\n"
    "                    whose default rate the header states; else refused)\n"
    "  --gms             read the .GMS form (default: when the name ends in .GMS,\n"
    "                    in any case)\n"
    "  --rate N          interrupts per second of a .GMS file (default: the\n"
    "                    platform's rate: 146, 100, 300, 60, 50)\n"
    "  --two-byte-bend   SNES song converted with /b (two pitch-bend bytes)\n"
    "  --old-bend        SEGA song converted with /o (frequency-form pitch bend)\n"
    "  --json            list as one JSON object per line\n"
    "  --midi OUT.MID    write a MIDI file that plays what the driver plays\n"
    "  --svg OUT.SVG     draw a piano roll of the song\n"
    "  --wav OUT.WAV     render what the driver plays on a General MIDI synthesizer\n"
    "                    (.flac or .ogg for those forms; not the target's sound chip)\n"
    "  --soundfont FILE  the General MIDI SoundFont of --wav\n"
    "                    (- for --midi, --svg or --wav: standard output)\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "The listing shows the header, then one line per item: its offset, its time in\n"
    "interrupts and in seconds, its bytes and what it means. Channels count from 1\n"
    "to 16, as a sequencer shows them (the JSON's channel0 from 0 to 15).\n"
    "With --midi, --svg or --wav nothing is listed unless --json is given as well.\n"
    "\n"
    "The MIDI file is format 0 with one tick per interrupt (ticks per beat = the\n"
    "interrupt rate, a beat of one second), so every delay is kept exactly.\n"
    "Pitch bends are decoded back as follows:\n"
    "  two bytes (pc, snes --two-byte-bend)  the 14-bit value as stored\n"
    "  one byte (snes, sega)  the top 8 bits of the value; the low 6 bits are 0\n"
    "  old SEGA driver  only the low 7 bits are stored; they are placed around the\n"
    "                   centre (high 7 bits 64)\n"
    "  frequency form (sega --old-bend)  approximate: the frequency and octave give\n"
    "                   a pitch, taken relative to the last note started on the\n"
    "                   channel and sent as a bend over +-12 semitones; the file\n"
    "                   sets a bend range of 12 on those channels\n"
    "Pressure messages store no channel: each goes to the newest sounding note that\n"
    "fits (poly pressure: the key's low 4 bits; channel pressure: scaled from its 4\n"
    "bits to 0-127). Control changes carry data only on the SEGA and are exported\n"
    "there. Notes still sounding at the end byte end there.\n"
    "\n"
    "Exit status: 0 for a valid song, 1 when the file cannot be read or written or\n"
    "breaks the format (the first fault is reported with its byte offset), 2 for a\n"
    "usage error.\n";

constexpr int USAGE_STATUS = 2;

int usage_error(const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "tvxdump: %s\nTry 'tvxdump --help' for more information.\n",
                 tvx::format::printable(what).c_str());
    return USAGE_STATUS;
}

// A line on stderr, "tvxdump: PATH: WHAT".
int failure(const std::string& path, const std::string& what) {
    std::fflush(stdout);
    const std::string line = tvx::io::failure_line(path, what, "tvxdump");
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

bool ends_with_gms(const std::string& name) {
    // On a shorter name size() - 4 would wrap around and substr would throw.
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    // Changes a to z only, whatever the locale: "song.gms" and "SONG.Gms" both end in .GMS.
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext == ".GMS";
}

bool read_file(const std::string& name, std::vector<uint8_t>& out, std::string& error) {
    FILE* f = tvx::io::open_for_reading(name);
    if (!f) {
        // A folder opens on POSIX and fails as it is read: the same words.
        error = errno == EISDIR ? "read error" : tvx::io::system_reason(errno);
        return false;
    }
    // A song states its length in 16 bits; anything far beyond is not one.
    constexpr size_t limit = 1u << 24;
    std::vector<uint8_t> buf(65536);
    size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
        if (out.size() > limit) {
            std::fclose(f);
            error = "file too large for a song file";
            return false;
        }
    }
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) {
        error = "read error";
        return false;
    }
    return true;
}

// "-" is standard output; any other name goes through the safe write. On
// failure, path and error are the line's PATH and WHAT.
bool write_file(const std::string& name, std::span<const uint8_t> data, std::string& path, std::string& error) {
    const bool out = name == "-";
    path = out ? "standard output" : name;
    const tvx::io::Status s = out ? tvx::io::write_stream(stdout, data)
                                  : tvx::io::write_output(name, data, tvx::io::new_file_mode());
    if (!s) error = s.reason();
    return static_cast<bool>(s);
}

// A view, not a copy, so the text must outlive its use. The SVG text in main is a temporary, which
// lasts until write_file has returned.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A pitch-bend option that does not apply to the platform.
std::string bend_misfit(const tvx::format::SongSettings& settings) {
    if (settings.two_byte_bend && settings.platform != tvx::format::PLATFORM_SNES)
        return "--two-byte-bend applies only to --platform snes";
    if (settings.old_bend && settings.platform != tvx::format::PLATFORM_SEGA)
        return "--old-bend applies only to --platform sega";
    return "";
}

// The target whose default rate a .MUS header states, or -1.
int platform_of_rate(const std::vector<uint8_t>& data) {
    tvx::format::SongHeader header;
    const uint32_t avail = static_cast<uint32_t>(std::min<size_t>(data.size(), tvx::format::MUS_HEADER_SIZE));
    if (tvx::format::decode_header(data.data(), avail, header) == 0) return -1;
    for (int k = 0; k < tvx::format::PLATFORM_COUNT; k++)
        if (tvx::format::default_rate[k] == header.src_interrupt_rate) return k;
    return -1;
}

// The command line as given; checked after the parse.
struct DumpOptions {
    // An empty string means the option was not given; the checks in main rely on that.
    std::string platform, rate, midi, svg, wav, soundfont;
    std::vector<std::string> songs;
    bool gms = false, two_byte_bend = false, old_bend = false, json = false;
};

std::string platform_choices() {
    std::string s;
    for (int k = 0; k < tvx::format::PLATFORM_COUNT; k++)
        s += (k ? ", " : "") + std::string(tvx::format::platform_names[k]);
    return s;
}

// --rate as the C library reads a number: white space and a sign allowed,
// nothing after the digits.
std::optional<uint16_t> rate_value(const std::string& text) {
    const tvx::song::LeadingNumber n = tvx::song::leading_number(text);
    if (n.digits.empty() || n.end != text.size() || n.negative) return std::nullopt;
    std::optional<uint32_t> r = tvx::song::digits_value<uint32_t>(n.digits);
    if (!r || *r < 1 || *r > 65535) return std::nullopt;
    return static_cast<uint16_t>(*r);
}

void add_options(CLI::App& app, DumpOptions& o) {
    // The help is the tool's own text, printed by main.
    app.set_help_flag("-h,--help")->disable_flag_override();
    app.set_version_flag("--version", std::string("tvxdump ") + TVXDUMP_VERSION)->disable_flag_override();
    app.add_option("--platform", o.platform)
        ->type_name("NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check(CLI::Validator(
            [](std::string& v) {
                // The names tonvex -p takes, in either case.
                return tvx::song::platform_number(v) ? std::string()
                                                     : "unknown platform '" + v + "' (" + platform_choices() + ")";
            },
            ""));
    app.add_option("--rate", o.rate)
        ->type_name("N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check(CLI::Validator(
            [](std::string& v) {
                return rate_value(v) ? std::string() : "needs a number from 1 to 65535, not '" + v + "'";
            },
            ""));
    app.add_option("--midi", o.midi)->type_name("OUT.MID")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--svg", o.svg)->type_name("OUT.SVG")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--wav", o.wav)->type_name("OUT.WAV")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--soundfont", o.soundfont)
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (auto [name, flag] : {std::pair{"--gms", &o.gms}, std::pair{"--two-byte-bend", &o.two_byte_bend},
                              std::pair{"--old-bend", &o.old_bend}, std::pair{"--json", &o.json}})
        app.add_flag(name, *flag)->disable_flag_override();
    app.add_option("SONGFILE", o.songs);
}

// Parses the command line; a status when the run ends here (help, version,
// a usage error), nothing when the song is to be read.
std::optional<int> parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Help and version arrive as exceptions derived from ParseError. Their handlers must stand
        // before the general one, or --help would end as a usage error.
        std::fputs(help_text, stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        // The exception carries the text given to set_version_flag.
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }
    return std::nullopt;
}

// What is wrong with --wav and --soundfont as given, or "".
std::string wav_misfit(const DumpOptions& o) {
    if (o.wav.empty()) return o.soundfont.empty() ? "" : "--soundfont applies only with --wav";
    if (o.wav == "-" && (o.json || o.midi == "-" || o.svg == "-"))
        return "--wav - and another output would both write to standard output";
#ifdef TONVEX_AUDIO
    if (o.wav != "-" && !tvx::audio::container_for(o.wav))
        return "--wav: the name must end in .wav, .flac or .ogg, not '" + o.wav + "'";
#endif
    return "";
}

#ifdef TONVEX_AUDIO
// Whom a failed render names: the SoundFont, the song that is too long, or
// the output.
std::string wav_failure_path(const DumpOptions& o, tvx::audio::Fault fault) {
    if (fault == tvx::audio::Fault::SoundFont)
        return o.soundfont.empty() ? tvx::audio::default_soundfont() : o.soundfont;
    if (fault == tvx::audio::Fault::TooLong) return o.songs[0];
    return o.wav == "-" ? "standard output" : o.wav;
}
#endif

// The render of --wav, written like the other exports; 0 when done.
int write_wav(const DumpOptions& o, const tvx::format::SongFile& song) {
#ifdef TONVEX_AUDIO
    tvx::audio::Settings audio;
    audio.soundfont = o.soundfont;
    if (o.wav != "-") audio.container = *tvx::audio::container_for(o.wav);
    const std::string font = o.soundfont.empty() ? tvx::audio::default_soundfont() : o.soundfont;
    if (const auto missing = tvx::audio::missing_fluidsynth()) return failure(missing->library, missing->why);
    if (const std::string problem = tvx::soundfont_problem(o.soundfont); !problem.empty())
        return failure(font, problem);
    const tvx::timeline::Timeline timeline = tvx::timeline::song_timeline(song);
    std::string error;
    const tvx::audio::Rendered r = tvx::render_into(o.wav, timeline.events, timeline.length, audio, error);
    if (!r.ok()) return failure(wav_failure_path(o, r.fault), r.fault == tvx::audio::Fault::Output ? error : r.error);
    return 0;
#elif defined(_WIN32)
    (void)song;
    return failure(o.wav, "--wav: this Windows build has no sound; the page (tonvex.html) plays the song");
#else
    (void)song;
    return failure(o.wav,
                   "--wav is not in this build: it needs FluidSynth (Debian: libfluidsynth-dev) and a "
                   "General MIDI SoundFont (timgm6mb-soundfont) when it is configured");
#endif
}

// After "--" comes the one SONGFILE and nothing else, none before it.
bool misplaced_after_mark(int argc, char** argv, const DumpOptions& o) {
    // The first "--" decides and must be the last argument but one. "--json -- a.mus" passes; "--
    // a.mus b.mus" fails on the position, and "a.mus -- b.mus" on the number of songs.
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--") == 0) return i + 2 != argc || o.songs.size() != 1;
    return false;
}

// What is wrong with the SONGFILE arguments, or "".
std::string songs_misfit(int argc, char** argv, const DumpOptions& o) {
    if (misplaced_after_mark(argc, argv, o)) return "expected one SONGFILE after --";
    if (o.songs.empty()) return "no SONGFILE given";
    if (o.songs.size() > 1) return "only one SONGFILE, got '" + o.songs[0] + "' and '" + o.songs[1] + "'";
    return "";
}

// The reader's settings as the options give them; the platform stays the
// default when none is given.
tvx::format::SongSettings settings_of(const DumpOptions& o) {
    tvx::format::SongSettings settings;
    if (!o.platform.empty()) settings.platform = static_cast<uint8_t>(*tvx::song::platform_number(o.platform));
    if (!o.rate.empty()) settings.rate = *rate_value(o.rate);
    settings.two_byte_bend = o.two_byte_bend;
    settings.old_bend = o.old_bend;
    settings.gms = o.gms || ends_with_gms(o.songs[0]);
    return settings;
}

// What is wrong with the outputs and the reader's options together, or "".
std::string options_misfit(const DumpOptions& o, const tvx::format::SongSettings& settings) {
    if (o.midi == "-" && o.svg == "-") return "--midi - and --svg - would both write to standard output";
    if (o.json && (o.midi == "-" || o.svg == "-"))
        return "--json and --" + std::string(o.midi == "-" ? "midi" : "svg") + " - would both write to standard output";
    if (std::string bad = wav_misfit(o); !bad.empty()) return bad;
    if (settings.rate && !settings.gms) return "--rate applies only to the .GMS form; a .MUS header states its rate";
    // A bend form names its target: given alone, it is checked against pc.
    if (!o.platform.empty() || settings.two_byte_bend || settings.old_bend) return bend_misfit(settings);
    return "";
}

// Reads the song file into data; the failure's status when it cannot be
// read, would be written over or is a MIDI file.
std::optional<int> read_input(const DumpOptions& o, std::vector<uint8_t>& data) {
    const std::string& song_name = o.songs[0];
    // No export writes over the song, through any name.
    for (const std::string* out : {&o.midi, &o.svg, &o.wav})
        if (!out->empty() && *out != "-" && tvx::io::same_file(song_name, *out))
            return failure(song_name, "the output " + *out + " is the input itself");
    std::string error;
    if (!read_file(song_name, data, error)) return failure(song_name, error);
    if (tvx::midi::has_midi_magic(data))
        return failure(song_name, "is a MIDI file; convert it first (tonvex convert " + song_name + ")");
    return std::nullopt;
}

// The targets whose strict check the song passes, with the other settings
// as given.
std::vector<int> passing_platforms(const std::vector<uint8_t>& data, const tvx::format::SongSettings& settings) {
    std::vector<int> passing;
    for (int p = 0; p < tvx::format::PLATFORM_COUNT; p++) {
        tvx::format::SongSettings t = settings;
        t.platform = static_cast<uint8_t>(p);
        tvx::format::SongFile s;
        tvx::format::SongFault f;
        if (bend_misfit(t).empty() && tvx::format::read_song(data.data(), data.size(), t, s, f)) passing.push_back(p);
    }
    return passing;
}

// "pc, snes or sega".
std::string names_of(const std::vector<int>& platforms) {
    std::string names;
    for (size_t i = 0; i < platforms.size(); i++)
        names += std::string(i == 0                      ? ""
                             : i + 1 == platforms.size() ? " or "
                                                         : ", ") +
                 tvx::format::platform_names[platforms[i]];
    return names;
}

// The target the header's rate chose among several that read the song, on
// stderr, so that stdout's listing stays as scripts read it: which, why,
// the others and how to take one of them.
void say_chosen_by_rate(const std::string& song_name, const std::vector<int>& passing, int by_rate) {
    std::vector<int> others;
    for (int p : passing)
        if (p != by_rate) others.push_back(p);
    failure(song_name,
            std::string("read as --platform ") + tvx::format::platform_names[by_rate] +
                format_text(", taken from the header's rate, %u per second", tvx::format::default_rate[by_rate]) +
                "; it reads as " + names_of(others) + " too: give --platform to choose");
}

// Not told the target: each target's strict check is tried, and one is
// taken only when it alone passes, or when the header's rate names one of
// those that pass. Sets the platform (and, when no target reads the song,
// what it was taken from in assumed); the status when the run ends here.
std::optional<int> choose_platform(const std::string& song_name, const std::vector<uint8_t>& data,
                                   tvx::format::SongSettings& settings, std::string& assumed) {
    const std::vector<int> passing = passing_platforms(data, settings);
    const int by_rate = settings.gms ? -1 : platform_of_rate(data);
    const bool rate_passes = std::find(passing.begin(), passing.end(), by_rate) != passing.end();
    if (passing.size() == 1) {
        settings.platform = static_cast<uint8_t>(passing[0]);
        if (passing[0] != by_rate || by_rate != tvx::format::PLATFORM_PC)
            failure(song_name, std::string("read as --platform ") + tvx::format::platform_names[passing[0]] +
                                   ": the only target whose strict check it passes");
    } else if (passing.size() > 1 && rate_passes) {
        settings.platform = static_cast<uint8_t>(by_rate);
        say_chosen_by_rate(song_name, passing, by_rate);
    } else if (passing.size() > 1) {
        failure(song_name,
                "reads as a song of " + names_of(passing) +
                    (settings.gms ? std::string(" alike") : " alike, and its header's rate names none of them") +
                    "; give --platform");
        return USAGE_STATUS;
    } else {
        // No target reads it: the fault as the rate's target (or pc) sees it.
        if (by_rate >= 0) settings.platform = static_cast<uint8_t>(by_rate);
        assumed = by_rate >= 0
                      ? format_text("taken from the header's rate, %u per second", tvx::format::default_rate[by_rate])
                      : "the default";
    }
    return std::nullopt;
}

// The listing of the items read, as text or JSON; nothing is listed before
// the header is read whole. False, with the failure said, when standard
// output did not take it.
bool list_song(const DumpOptions& o, const tvx::format::SongFile& song, const std::vector<uint8_t>& data) {
    const bool list = o.json || (o.midi.empty() && o.svg.empty() && o.wav.empty());
    if (list && song.header_read) {
        std::string out = o.json ? tvx::songdump::json_header(song) : tvx::songdump::list_header(song);
        for (const tvx::format::SongItem& it : song.items)
            out += o.json ? tvx::songdump::json_item(song, it, data.data())
                          : tvx::songdump::list_item(song, it, data.data());
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(out.data()), out.size());
        if (const tvx::io::Status s = tvx::io::write_stream(stdout, bytes); !s) {
            failure("standard output", s.reason());
            return false;
        }
    }
    std::fflush(stdout);
    return true;
}

// The song's first fault, and what the target was taken from when none
// reads it; the status.
int report_fault(const std::string& song_name, const tvx::format::SongFault& fault,
                 const tvx::format::SongSettings& settings, const std::string& assumed) {
    failure(song_name, format_text("offset %u: ", fault.offset) + fault.what);
    if (!assumed.empty())
        failure(song_name, std::string("no target reads it as a song file; read as --platform ") +
                               tvx::format::platform_names[settings.platform] + " (" + assumed + ")");
    return 1;
}

// A song read as .MUS that fails, but that the .GMS form reads (for the
// target given, or for some target): the line that says --gms. Said only
// when the .GMS form was not already taken, by --gms or the name.
void suggest_gms(const DumpOptions& o, const std::vector<uint8_t>& data, const tvx::format::SongSettings& settings) {
    if (settings.gms) return;
    tvx::format::SongSettings gms = settings;
    gms.gms = true;
    std::vector<int> passing;
    if (o.platform.empty()) {
        passing = passing_platforms(data, gms);
    } else {
        tvx::format::SongFile s;
        tvx::format::SongFault f;
        if (tvx::format::read_song(data.data(), data.size(), gms, s, f)) passing.push_back(gms.platform);
    }
    if (passing.empty()) return;
    failure(o.songs[0], "it reads as a .GMS song file of " + names_of(passing) + ": give --gms" +
                            (o.platform.empty() && passing.size() > 1 ? " and --platform" : ""));
}

// --midi, --svg and --wav, in that order; the first failure ends the run.
int write_exports(const DumpOptions& o, const tvx::format::SongFile& song) {
    const std::string& song_name = o.songs[0];
    std::string path, error;
    if (!o.midi.empty()) {
        std::vector<uint8_t> midi;
        if (!tvx::songdump::song_to_midi(song, midi, error)) return failure(song_name, error);
        if (!write_file(o.midi, midi, path, error)) return failure(path, error);
    }
    if (!o.svg.empty()) {
        std::string base = song_name.substr(song_name.find_last_of('/') + 1);
        if (!write_file(o.svg, bytes_of(tvx::songdump::song_to_svg(song, base)), path, error))
            return failure(path, error);
    }
    if (!o.wav.empty()) return write_wav(o, song);
    return 0;
}

int run(int argc, char** argv) {
    DumpOptions o;
    CLI::App app{"Check a song file made by parlok and list what the driver will play.", "tvxdump"};
    add_options(app, o);
    if (std::optional<int> status = parse(app, argc, argv)) return *status;
    if (const std::string bad = songs_misfit(argc, argv, o); !bad.empty()) return usage_error(bad);
    tvx::format::SongSettings settings = settings_of(o);
    if (const std::string bad = options_misfit(o, settings); !bad.empty()) return usage_error(bad);

    std::vector<uint8_t> data;
    if (std::optional<int> status = read_input(o, data)) return *status;
    std::string assumed;
    if (o.platform.empty())
        if (std::optional<int> status = choose_platform(o.songs[0], data, settings, assumed)) return *status;
    if (const std::string bad = bend_misfit(settings); !bad.empty()) return usage_error(bad);
    tvx::format::SongFile song;
    tvx::format::SongFault fault;
    const bool ok = tvx::format::read_song(data.data(), data.size(), settings, song, fault);
    const bool listed = list_song(o, song, data);
    if (!ok) {
        const int status = report_fault(o.songs[0], fault, settings, assumed);
        suggest_gms(o, data, settings);
        return status;
    }
    if (!listed) return 1;
    return write_exports(o, song);
}

}  // namespace

int main(int argc, char** argv) {
    tvx::io::install_signal_handlers();
    return tvx::io::run_guarded("tvxdump", run, argc, argv);
}
