#include "tvxoptions.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "tvxnumber.h"

namespace tvx {

namespace {

constexpr uint32_t RATE_MIN = 1, RATE_MAX = 65535;  // the header's 16-bit field
constexpr uint32_t TEMPO_MIN = 10, TEMPO_MAX = 256;
constexpr uint32_t MIX_MAX = 16;

std::string platform_list(const char* last_joint) {
    std::string s;
    for (int p = 0; p < PLATFORM_COUNT; p++) {
        if (p > 0) s += p == PLATFORM_COUNT - 1 ? last_joint : ", ";
        s += tvxformat::platform_names[p];
    }
    return s;
}

std::string takes(const char* option, const char* what, uint32_t low, uint32_t high, const std::string& text) {
    return std::string(option) + " takes " + what + " from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not '" + text + "'";
}

std::string only_on(const char* option, uint16_t platform) {
    return std::string(option) + " applies only to --platform " + tvxformat::platform_names[platform];
}

bool sega_family(uint16_t platform) {
    return platform == PLATFORM_SEGA || platform == PLATFORM_SEGA_OLD || platform == PLATFORM_SEGA_OLD_PAL;
}

}  // namespace

void add_song_options(CLI::App& app, SongOptions& o) {
    // Help lines fit 80 columns; the manual page says the rest.
    app.add_option("-p,--platform", o.platform, platform_list(", ") + "; default pc")
        ->type_name("NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--rate", o.rate, "interrupts per second, 1-65535 (default: target's)")
        ->type_name("N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--tempo", o.tempo, "start at N bpm, 10-256, ignoring tempo changes")
        ->type_name("N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--mix", o.mix, "pc: the PC speaker mixes channels 1-N, 0-16")
        ->type_name("N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--v2", o.v2, "pc: ask for version 2.0; changes no byte");
    app.add_flag("--dynamic", o.dynamic, "pc: the driver allocates voices dynamically");
    app.add_flag("--two-byte-bend", o.two_byte_bend, "snes: pass both pitch-bend data bytes");
    app.add_flag("--gms", o.gms, "the old .gms form: length and event stream");
    app.add_flag("--shift", o.shift, "shift melodic voices down one channel");
    app.add_flag("--log-volumes", o.log_volumes, "note volumes on a log scale (sega*: always)");
    app.add_flag("--old-bend", o.old_bend, "sega: old pitch bend, no transpose support");
    app.add_flag("--quick-start", o.quick_start, "drop the silence before the first note");
    app.add_flag("--truncated-timing", o.truncated_timing, "whole bpm and ticks per second, as parlok");
    app.add_flag("--drop-end-silence", o.drop_end_silence, "drop the rest before the song's end, as parlok");
    app.add_flag("--exact-timing", o.exact_timing)->group("");
    app.add_flag("--keep-end-silence", o.keep_end_silence)->group("");
}

void add_part_options(CLI::App& app, PartOptions& o) {
    app.add_option("--from", o.from, "convert from bar BAR (beat BEAT) on")
        ->type_name("BAR[:BEAT]")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--until", o.until, "convert up to bar BAR (beat BEAT), not including it")
        ->type_name("BAR[:BEAT]")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CheckedRange check_part_options(const PartOptions& o) {
    CheckedRange r;
    auto one = [&r](const std::optional<std::string>& text, const char* name, std::optional<cut::BarBeat>& at) {
        if (!text || !r.ok()) return;
        at = cut::parse_bar_beat(*text);
        if (!at)
            r.error = std::string(name) + " takes a bar, or bar:beat, counted from 1, not '" + *text + "'";
    };
    one(o.from, "--from", r.range.from);
    one(o.until, "--until", r.range.until);
    return r;
}

CheckedSettings check_song_options(const SongOptions& o) {
    CheckedSettings r;
    Settings& s = r.settings;

    // Either case, as parlok takes its option letters.
    std::string name = o.platform;
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    int platform = -1;
    for (int p = 0; p < PLATFORM_COUNT; p++)
        if (name == tvxformat::platform_names[p]) platform = p;
    if (platform < 0) {
        r.error = "--platform takes " + platform_list(" or ") + ", not '" + o.platform + "'";
        return r;
    }
    s.platform = static_cast<uint16_t>(platform);

    if (o.rate) {
        auto n = whole_number(*o.rate, RATE_MIN, RATE_MAX);
        if (!n) {
            r.error = takes("--rate", "a number of interrupts per second", RATE_MIN, RATE_MAX, *o.rate);
            return r;
        }
        s.rate = static_cast<uint16_t>(*n);
    }
    if (o.tempo) {
        auto n = whole_number(*o.tempo, TEMPO_MIN, TEMPO_MAX);
        if (!n) {
            r.error = takes("--tempo", "beats per minute", TEMPO_MIN, TEMPO_MAX, *o.tempo);
            return r;
        }
        s.tempo = static_cast<uint16_t>(*n);
    }
    if (o.mix) {
        auto n = whole_number(*o.mix, 0, MIX_MAX);
        if (!n) {
            r.error = takes("--mix", "a number of channels", 0, MIX_MAX, *o.mix);
            return r;
        }
        s.mix = static_cast<uint8_t>(*n);
    }

    // What does nothing on the platform chosen is a mistake worth a word.
    const bool pc = s.platform == PLATFORM_PC;
    if (o.mix && !pc)
        r.error = only_on("--mix", PLATFORM_PC);
    else if (o.v2 && !pc)
        r.error = only_on("--v2", PLATFORM_PC);
    else if (o.dynamic && !pc)
        r.error = only_on("--dynamic", PLATFORM_PC);
    else if (o.two_byte_bend && s.platform != PLATFORM_SNES)
        r.error = only_on("--two-byte-bend", PLATFORM_SNES);
    else if (o.old_bend && s.platform != PLATFORM_SEGA)
        r.error = only_on("--old-bend", PLATFORM_SEGA);
    else if (o.log_volumes && sega_family(s.platform))
        r.error = std::string("--log-volumes does nothing on --platform ") + tvxformat::platform_names[s.platform] +
                  ": its volumes are always logarithmic";
    else if (o.exact_timing && o.truncated_timing)
        r.error = "--exact-timing and --truncated-timing exclude each other";
    else if (o.keep_end_silence && o.drop_end_silence)
        r.error = "--keep-end-silence and --drop-end-silence exclude each other";
    if (!r.ok()) return r;

    s.v2 = o.v2;
    s.dynamic = o.dynamic;
    s.two_byte_bend = o.two_byte_bend;
    s.gms = o.gms;
    s.shift = o.shift;
    s.log_volumes = o.log_volumes || sega_family(s.platform);
    s.old_bend = o.old_bend;
    s.quick_start = o.quick_start;
    s.exact_timing = !o.truncated_timing;
    s.keep_end_silence = !o.drop_end_silence;
    return r;
}

namespace {

int tell_usage_error(const CLI::App& app, const std::string& what) {
    // The subcommand in use, if the parse got that far, has the help.
    std::string help = app.get_name();
    for (const CLI::App* sub : app.get_subcommands()) help += " " + sub->get_name();
    std::fflush(stdout);
    // A usage error may quote a file name: escaped like every failure line.
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", app.get_name().c_str(),
                 tvxio::terminal_safe(what).c_str(), help.c_str());
    return USAGE_STATUS;
}

// The words CLI11 found no place for, named as GNU tools name them.
std::string unexpected(const CLI::App& app) {
    std::vector<std::string> left = app.remaining();
    for (const CLI::App* sub : app.get_subcommands())
        for (const std::string& w : sub->remaining()) left.push_back(w);
    if (left.empty()) return {};
    const std::string& w = left.front();
    if (w.size() > 1 && w[0] == '-') return "unknown option " + w.substr(0, w.find('='));
    return "unexpected argument '" + w + "'";
}

// A first word that is no subcommand: the subcommands it begins, else
// those that share its first two letters (a typo further on).
std::string unknown_command(const CLI::App& app, const std::string& word) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    for (const std::string& n : names)
        if (n == word) return {};
    std::vector<std::string> near;
    for (const std::string& n : names)
        if (n.compare(0, word.size(), word) == 0) near.push_back(n);
    if (near.empty() && word.size() >= 2)
        for (const std::string& n : names)
            if (n.compare(0, 2, word, 0, 2) == 0) near.push_back(n);
    std::string what = "unknown command '" + word + "'";
    if (near.empty()) {
        what += "; the commands are";
        for (size_t i = 0; i < names.size(); i++) what += (i ? ", " : " ") + names[i];
        return what;
    }
    what += "; did you mean";
    for (size_t i = 0; i < near.size(); i++) what += (i == 0 ? " " : i + 1 == near.size() ? " or " : ", ") + near[i];
    return what + "?";
}

}  // namespace

int run_commands(CLI::App& app, int argc, char** argv, const CommandResult& outcome) {
    if (argc > 1 && argv[1][0] != '-')
        if (std::string what = unknown_command(app, argv[1]); !what.empty()) return tell_usage_error(app, what);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        std::string what = unexpected(app);
        return tell_usage_error(app, what.empty() ? e.what() : what);
    } catch (const CLI::RequiredError& e) {
        // The parser checks what is required before what it did not expect;
        // an unknown option explains a missing file better.
        std::string what = unexpected(app);
        return tell_usage_error(app, what.empty() ? e.what() : what);
    } catch (const CLI::ParseError& e) {
        return tell_usage_error(app, e.what());
    }
    if (!outcome.usage.empty()) return tell_usage_error(app, outcome.usage);
    return outcome.status;
}

}  // namespace tvx

namespace tvx {

namespace {
constexpr uint64_t MB = uint64_t{1} << 20;
constexpr uint32_t MAX_INPUT_MB = static_cast<uint32_t>(tvxio::LONGEST_INPUT / MB);
}  // namespace

void add_max_input_option(CLI::App& app, std::optional<std::string>& megabytes) {
    app.add_option("--max-input", megabytes,
                   "read at most MB megabytes of input (default " + std::to_string(tvxio::DEFAULT_INPUT_CAP / MB) +
                       ")")
        ->type_name("MB");
}

std::optional<uint64_t> max_input_bytes(const std::optional<std::string>& megabytes) {
    if (!megabytes) return tvxio::DEFAULT_INPUT_CAP;
    std::optional<uint32_t> n = whole_number(*megabytes, 1, MAX_INPUT_MB, 4);
    if (!n) return std::nullopt;
    return uint64_t{*n} * MB;
}

std::string max_input_misfit(const std::string& megabytes) {
    return "--max-input takes a number of megabytes from 1 to " + std::to_string(MAX_INPUT_MB) + ", not '" +
           megabytes + "'";
}

std::string read_failure(const tvxio::Status& status, uint64_t cap) {
    if (status.error() != tvxio::TOO_LARGE) return status.reason();
    return "larger than the input limit of " + std::to_string(cap / MB) + " MB (raise it with --max-input)";
}

}  // namespace tvx
