/*
 * Turns the song options as a front end gathered them into engine settings, or into one message
 * saying what is wrong with them. A constant table ties option names to fields of SongOptions; the
 * help text, the lookup by name and the number ranges are read from it. The check runs in a fixed
 * order: platform, numbers, conflicts, then the switches, since the later steps need the platform.
 * The way back, from settings to option words, leaves out what the defaults or the platform
 * already imply. The song file's name and the early refusal of input stand apart from the table.
 */
#include "tvxsongoptions.h"

#include <array>
#include <cstdint>
#include <string>

#include "tvxmidi.h"
#include "tvxnumber.h"

namespace tvx::song {

namespace {

using O = SongOptions;

// Help lines fit 80 columns; the manual page says the rest. RANGE in a
// number's help stands for its range.
const std::array<SongOptionInfo, 16> options = {{
    {"platform", "p", "NAME", nullptr, &O::platform},
    {"rate",
     nullptr,
     "N",
     "interrupts per second, RANGE (default: target's)",
     nullptr,
     &O::rate,
     nullptr,
     {1, 65535, "a number of interrupts per second"}},  // the header's 16-bit field
    {"tempo",
     nullptr,
     "N",
     "start at N bpm, RANGE, ignoring tempo changes",
     nullptr,
     &O::tempo,
     nullptr,
     {format::TEMPO_MIN, format::TEMPO_MAX, "beats per minute"}},
    {"mix",
     nullptr,
     "N",
     "pc: the PC speaker mixes channels 1-N, RANGE",
     nullptr,
     &O::mix,
     nullptr,
     {0, 16, "a number of channels"}},
    {"v2", nullptr, nullptr, "pc: ask for version 2.0; changes no byte", nullptr, nullptr, &O::v2},
    {"dynamic", nullptr, nullptr, "pc: the driver allocates voices dynamically", nullptr, nullptr, &O::dynamic},
    {"two-byte-bend", nullptr, nullptr, "snes: pass both pitch-bend data bytes", nullptr, nullptr, &O::two_byte_bend},
    {"gms", nullptr, nullptr, "the old .gms form: length and event stream", nullptr, nullptr, &O::gms},
    {"shift", nullptr, nullptr, "shift melodic voices down one channel", nullptr, nullptr, &O::shift},
    {"log-volumes", nullptr, nullptr, "note volumes on a log scale (sega*: always)", nullptr, nullptr, &O::log_volumes},
    {"old-bend", nullptr, nullptr, "sega: old pitch bend, no transpose support", nullptr, nullptr, &O::old_bend},
    {"quick-start", nullptr, nullptr, "drop the silence before the first note", nullptr, nullptr, &O::quick_start},
    {"truncated-timing", nullptr, nullptr, "whole bpm and ticks per second, as parlok", nullptr, nullptr,
     &O::truncated_timing},
    {"drop-end-silence", nullptr, nullptr, "drop the rest before the song's end, as parlok", nullptr, nullptr,
     &O::drop_end_silence},
    {"exact-timing", nullptr, nullptr, "", nullptr, nullptr, &O::exact_timing},
    {"keep-end-silence", nullptr, nullptr, "", nullptr, nullptr, &O::keep_end_silence},
}};

// last_joint goes before the last name only, so one loop serves both the help line (", ") and the
// misfit message (" or ").
std::string platform_list(const char* last_joint) {
    std::string s;
    for (int p = 0; p < format::PLATFORM_COUNT; p++) {
        if (p > 0) s += p == format::PLATFORM_COUNT - 1 ? last_joint : ", ";
        s += format::platform_names[p];
    }
    return s;
}

std::string only_on(const char* option, uint16_t platform) {
    return std::string(option) + " applies only to --platform " + format::platform_names[platform];
}

// The refusal of --log-volumes, the setting derived from the platform and the text made from
// settings all ask this one test. They must agree, or the text could name an option that the check
// then refuses.
bool sega_family(uint16_t platform) {
    return platform == format::PLATFORM_SEGA || platform == format::PLATFORM_SEGA_OLD ||
           platform == format::PLATFORM_SEGA_OLD_PAL;
}

}  // namespace

// The span and the pointers find_song_option returns point into the constant table, so callers may
// keep them.
std::span<const SongOptionInfo> song_option_table() { return options; }

// The match is exact and in lower case as the table has it; short names are not looked at.
const SongOptionInfo* find_song_option(std::string_view name) {
    for (const SongOptionInfo& o : options)
        if (name == o.name) return &o;
    return nullptr;
}

std::optional<uint16_t> platform_number(std::string_view name) {
    std::string lower(name);
    // Only A to Z are folded, whatever the locale. The names compared with must be lower case
    // themselves to be found.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (int p = 0; p < format::PLATFORM_COUNT; p++)
        if (lower == format::platform_names[p]) return static_cast<uint16_t>(p);
    return std::nullopt;
}

std::string platform_help() { return platform_list(", ") + "; default pc"; }

std::string platform_misfit(std::string_view name) {
    return "--platform takes " + platform_list(" or ") + ", not '" + std::string(name) + "'";
}

std::string option_help(const SongOptionInfo& info) {
    if (!info.help) return platform_help();
    std::string help = info.help;
    // Only a number option has its range written in, at the first RANGE: for mix the help ends
    // "channels 1-N, 0-16". The 5 is the length of that word.
    if (const size_t at = help.find("RANGE"); info.number && at != std::string::npos)
        help.replace(at, 5, std::to_string(info.range.low) + "-" + std::to_string(info.range.high));
    return help;
}

namespace {

// The number option of that name, as given, within its range into field;
// false, with the message, when it is out of range or not a number.
template <class T>
bool number_into(const SongOptions& o, std::string_view name, T& field, std::string& error) {
    // The lookup is not tested for nullptr, so name must be a number option of the table; a
    // switch's row would have a null number member.
    const SongOptionInfo& info = *find_song_option(name);
    const std::optional<std::string>& text = o.*info.number;
    // An option not given leaves field untouched, at the engine's own default.
    if (!text) return true;
    const NumberRange& r = info.range;
    auto n = whole_number(*text, r.low, r.high);
    if (!n) {
        error = "--" + std::string(name) + " takes " + r.what + " from " + std::to_string(r.low) + " to " +
                std::to_string(r.high) + ", not '" + *text + "'";
        return false;
    }
    // The row's range is what keeps this cast from losing bits: raising a high bound needs a field
    // wide enough for it.
    field = static_cast<T>(*n);
    return true;
}

// What does nothing on the platform chosen is a mistake worth a word, and so
// is asking for a thing and its opposite.
std::string refusal(const SongOptions& o, uint16_t platform) {
    // The first conflict found is the one reported. Mix is tested for being given, not for its
    // value, so even --mix 0 is refused off the PC.
    const bool pc = platform == format::PLATFORM_PC;
    if (o.mix && !pc) return only_on("--mix", format::PLATFORM_PC);
    if (o.v2 && !pc) return only_on("--v2", format::PLATFORM_PC);
    if (o.dynamic && !pc) return only_on("--dynamic", format::PLATFORM_PC);
    if (o.two_byte_bend && platform != format::PLATFORM_SNES) return only_on("--two-byte-bend", format::PLATFORM_SNES);
    if (o.old_bend && platform != format::PLATFORM_SEGA) return only_on("--old-bend", format::PLATFORM_SEGA);
    if (o.log_volumes && sega_family(platform))
        return std::string("--log-volumes does nothing on --platform ") + format::platform_names[platform] +
               ": its volumes are always logarithmic";
    // The two former opt-ins matter only here; the settings are derived from their opposites
    // alone.
    if (o.exact_timing && o.truncated_timing) return "--exact-timing and --truncated-timing exclude each other";
    if (o.keep_end_silence && o.drop_end_silence) return "--keep-end-silence and --drop-end-silence exclude each other";
    return {};
}

}  // namespace

CheckedSettings check_song_options(const SongOptions& o) {
    CheckedSettings r;
    // The settings are filled in place, so after an error they may be half set; callers look at
    // ok() first.
    engine::Settings& s = r.settings;

    const std::optional<uint16_t> platform = platform_number(o.platform);
    if (!platform) {
        r.error = platform_misfit(o.platform);
        return r;
    }
    s.platform = *platform;

    // The chain stops at the first bad number, so a later one cannot overwrite its message.
    if (!number_into(o, "rate", s.rate, r.error) || !number_into(o, "tempo", s.tempo, r.error) ||
        !number_into(o, "mix", s.mix, r.error))
        return r;
    r.error = refusal(o, s.platform);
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
    // Both of parlok's ways together keep its bytes, and its refusal of a
    // rest longer than one delay.
    s.carry_long_rests = s.exact_timing || s.keep_end_silence;
    return r;
}

std::string song_options_text(const engine::Settings& s) {
    std::string t;
    auto add = [&t](const std::string& word) { t += (t.empty() ? "" : " ") + word; };
    // The bound keeps a platform number out of range from indexing past the names.
    if (s.platform != format::PLATFORM_PC && s.platform < format::PLATFORM_COUNT)
        add(std::string("-p ") + format::platform_names[s.platform]);
    // Zero counts as not given for all three numbers, so --mix 0 leaves no word in the text.
    if (s.rate) add("--rate " + std::to_string(s.rate));
    if (s.tempo) add("--tempo " + std::to_string(s.tempo));
    if (s.mix) add("--mix " + std::to_string(s.mix));
    const std::pair<bool, const char*> flags[] = {
        {s.v2, "--v2"},
        {s.dynamic, "--dynamic"},
        {s.two_byte_bend, "--two-byte-bend"},
        {s.gms, "--gms"},
        {s.shift, "--shift"},
        {s.log_volumes && !sega_family(s.platform), "--log-volumes"},
        {s.old_bend, "--old-bend"},
        {s.quick_start, "--quick-start"},
        {!s.exact_timing, "--truncated-timing"},
        {!s.keep_end_silence, "--drop-end-silence"},
    };
    for (auto [on, word] : flags)
        if (on) add(word);
    return t;
}

std::string song_file_name(std::string_view input, std::string_view dir, const engine::Settings& settings) {
    size_t base = input.rfind('/');
    base = base == std::string_view::npos ? 0 : base + 1;
    size_t dot = input.rfind('.');
    // A dot counts only past the first character of the file's name: "a.b/song" and ".mid" have no
    // extension and are kept whole as the stem.
    bool has_ext = dot != std::string_view::npos && dot > base;
    std::string stem(has_ext ? input.substr(0, dot) : input);
    bool upper = false;
    if (has_ext) {
        bool letter = false, lower = false;
        for (char c : input.substr(dot + 1)) {
            letter |= (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            lower |= c >= 'a' && c <= 'z';
        }
        // Upper case needs a letter and no small one: "SONG.MID" gives "SONG.MUS", while
        // "song.Mid" and "song.123" give "song.mus".
        upper = letter && !lower;
    }
    std::string ext = song_extension(settings);
    // The subtraction holds only for small letters, which both extensions consist of.
    if (upper)
        for (char& c : ext) c = static_cast<char>(c - 'a' + 'A');
    if (!dir.empty()) {
        std::string prefix(dir);
        if (prefix.back() != '/') prefix += '/';
        // The stem still starts where input does, so base cuts its folder off too: "in/song.mid"
        // with dir "out" gives "out/song.mus".
        stem = prefix + stem.substr(base);
    }
    return stem + "." + ext;
}

std::string refused_input(std::span<const uint8_t> midi) {
    if (midi.empty()) return "empty file";
    return midi::not_midi_reason(midi);
}

}  // namespace tvx::song
