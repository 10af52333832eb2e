// The page's entry into the engine and the report: what tonvex convert and
// tonvex report --json/--html do for one file, on bytes in memory. The page
// calls these from its worker; nothing here reads a file or talks to the
// page beyond the result it returns.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvxbuild.h"
#include "tvxexport.h"
#include "tvxrender.h"
#include "tvxsongs.h"
#include "tvxtimeline.h"

namespace {

using nlohmann::json;

// The largest MIDI file the page takes: real songs are a few hundred
// kilobytes; the engine and the report hold several copies of one.
constexpr uint32_t MIDI_SIZE_MAX = 16u << 20;

// What the page's player plays of one source: each event's time, and its
// length and bytes, four to an event.
struct Played {
    std::vector<double> seconds;
    std::vector<uint8_t> bytes;
};

struct WebResult {
    std::string
        meta;  // {"ok","name","command","error","usage","parts","printed","head","warning","remedies","report","sound"}
    std::vector<uint8_t> song;
    std::vector<std::vector<uint8_t>> parts;  // the songs of --split or --loops, as meta's "parts" names them
    std::string html;                         // the report's page, when asked for
    Played played[2];                         // as written, as converted: when sound is asked for
    std::vector<uint8_t> driver_midi;         // what the driver plays, as tvxdump --midi writes it
};

// What the caller asks for beside the song.
constexpr int WANT_HTML = 1, WANT_SOUND = 2;

// What the page takes beside the song options: the options of convert
// that cut the song.
struct PartChoice {
    tvx::song::PartOptions range;
    bool split = false, loops = false;
};

// A switch's value, into flag; the usage error, or empty.
std::string take_switch(const std::string& key, const json& value, bool& flag) {
    if (!value.is_boolean()) return "--" + key + " is a switch: true or false, not '" + value.dump() + "'";
    flag = value.get<bool>();
    return {};
}

// Any other value as the command line would have given it: as text.
std::string as_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// One option of the page; the usage error, or empty.
std::string take_option(const std::string& key, const json& value, tvx::song::SongOptions& options, PartChoice& part) {
    if (key == "split" || key == "loops") return take_switch(key, value, key == "split" ? part.split : part.loops);
    if (key == "from" || key == "until") {
        (key == "from" ? part.range.from : part.range.until) = as_text(value);
        return {};
    }
    const tvx::song::SongOptionInfo* info = tvx::song::find_song_option(key);
    if (!info) return "--" + key + " is not a song option the page takes";
    if (info->flag) return take_switch(key, value, options.*info->flag);
    if (info->text)
        options.*info->text = as_text(value);
    else
        options.*info->number = as_text(value);
    return {};
}

// Options nested deeper than this are refused unread: reading a value back
// as text recurses once a level, on the module's small stack.
constexpr int OPTIONS_DEPTH_MAX = 64;

// How deep the arrays and objects of JSON text nest, strings skipped,
// without parsing it: it may be too deep to parse safely.
int json_depth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return deepest;
}

// The options object of the page (long option names as keys) as the
// command line would have given them. Empty on success, else the usage error.
std::string read_options(std::string_view text, tvx::song::SongOptions& options, PartChoice& part) {
    const json given = json::parse(text, nullptr, false);
    if (!given.is_object()) return "the options are not a JSON object";
    for (const auto& [key, value] : given.items()) {
        if (value.is_null()) continue;
        if (std::string why = take_option(key, value, options, part); !why.empty()) return why;
    }
    return {};
}

// The songs made, into r and meta: the song, or the parts and the lines
// tonvex convert prints for them.
void songs_into(tvx::song::Songs& songs, const tvx::song::Choice& choice, WebResult& r, json& meta) {
    meta["ok"] = true;
    // Tracks the scan of chunks lost: convert's warning on stderr.
    if (!songs.lost.empty()) meta["warning"] = "warning: " + songs.lost;
    if (!choice.split && !choice.loops) {
        r.song = std::move(songs.songs.front().song);
        return;
    }
    meta["parts"] = json::array();
    std::string printed = songs.head;
    for (tvx::song::Song& s : songs.songs) {
        meta["parts"].push_back({{"name", s.path}});
        printed += s.line;
        r.parts.push_back(std::move(s.song));
    }
    meta["printed"] = printed;
    meta["head"] = songs.head;                           // the line before the songs' own, which name options
    if (!songs.note.empty()) meta["note"] = songs.note;  // --loops without marks: what convert says on stderr
}

// A change as the report spells it ("--gms --rate 120", "--until 79") as
// the page's options object ({"gms": true, "rate": "120"}).
json options_of(const std::string& change) {
    json o = json::object();
    std::string key;
    size_t at = 0;
    while (at < change.size()) {
        size_t end = change.find(' ', at);
        if (end == std::string::npos) end = change.size();
        const std::string word = change.substr(at, end - at);
        at = end + 1;
        if (word.rfind("--", 0) == 0) {
            key = word.substr(2);
            o[key] = true;
        } else if (!key.empty()) {
            o[key] = word;
        }
    }
    return o;
}

// What makes a song too long fit, for the page to offer as buttons: the
// first way that fits, the song in parts (how many), and the part up to
// the bar where it stops fitting; each as the options to add.
json remedies_of(std::span<const uint8_t> midi, const tvx::report::Report& report, const tvx::song::Choice& choice,
                 const std::string& input, const std::string& output) {
    json remedies = json::array();
    if (const tvx::song::Alternative* fit = tvx::song::first_fit(report.ways))
        remedies.push_back({{"way", "change"}, {"options", options_of(fit->change)}});
    // --loops takes neither --split nor --until.
    if (choice.range.whole() && !choice.loops) {
        tvx::song::Choice split = choice;
        split.split = true;
        const tvx::song::Songs parts = tvx::song::make_songs(midi, split, input, output);
        if (parts.ok())
            remedies.push_back({{"way", "split"}, {"options", {{"split", true}}}, {"parts", parts.songs.size()}});
    }
    if (!report.fits_options.empty() && !choice.loops)
        remedies.push_back({{"way", "part"}, {"options", options_of(report.fits_options)}});
    return remedies;
}

// What tonvex report tells of the same file and range, as JSON (and the
// page into r when asked); a song refused only for its length has a report
// too, and when it was refused as one song (refused), its remedies into
// meta. Empty for a song refused otherwise.
std::string report_into(std::span<const uint8_t> midi, const tvx::song::Choice& choice, const std::string& input,
                        bool want_html, bool refused, WebResult& r, json& meta) {
    tvx::report::Report report = choice.range.whole() ? tvx::report::build_report(midi, choice.settings, input) : [&] {
        const tvx::cut::Source source = tvx::cut::Source::read(midi, choice.settings);
        return tvx::report::build_report(source, choice.range, choice.settings, input);
    }();
    report.loops_asked = choice.loops;
    if (!report.converted && !report.too_long) return {};
    if (want_html) r.html = tvx::report::render_html(report);
    // --loops on a song without marks refuses it as one song too.
    if (refused && report.too_long && !choice.split && (!choice.loops || !report.loop))
        meta["remedies"] = remedies_of(midi, report, choice, input, meta["name"].get<std::string>());
    return tvx::report::render_json(report);
}

json played_into(const tvx::timeline::TimelineResult& t, Played& out) {
    if (!t.ok()) return {{"error", t.error}};
    for (const tvx::timeline::Event& e : t.timeline.events) {
        out.seconds.push_back(e.seconds);
        out.bytes.insert(out.bytes.end(), {e.size, e.bytes[0], e.bytes[1], e.bytes[2]});
    }
    return {{"events", out.seconds.size()}, {"length", t.timeline.length}};
}

// The player's two sources, as tonvex report --audio renders them: the
// MIDI file (or the part reported) as written, and the songs made read back
// as the driver plays them, the parts of a split or a loop one after the
// other; and the MIDI file of what the driver plays. why: the songs' refusal.
json sound_into(std::span<const uint8_t> midi, const tvx::song::Choice& choice, const std::string& why, WebResult& r) {
    std::vector<uint8_t> part;
    if (!choice.range.whole()) {
        const tvx::cut::Source source = tvx::cut::Source::read(midi, choice.settings);
        const tvx::cut::Source::Resolved at = source.ok() ? source.resolve(choice.range) : tvx::cut::Source::Resolved{};
        if (!source.ok() || !at.ok()) return {{"error", source.ok() ? at.reason : source.reason()}};
        part = source.cut(at.cut).midi;
        midi = part;
    }
    json sound = {{"written", played_into(tvx::timeline::written_timeline(midi), r.played[0])}};
    tvx::timeline::TimelineResult converted;
    converted.error = why;
    std::vector<std::span<const uint8_t>> songs;
    if (!r.song.empty()) songs.emplace_back(r.song);
    for (const std::vector<uint8_t>& p : r.parts) songs.emplace_back(p);
    tvx::format::SongFile played;  // the songs end to end, for the MIDI export
    for (const std::span<const uint8_t> bytes : songs) {
        const tvx::timeline::ReadBack back = tvx::timeline::read_back(bytes, choice.settings);
        if (!back.ok()) {
            converted.error = back.error;
            break;
        }
        const tvx::timeline::Timeline t = tvx::timeline::song_timeline(back.song);
        for (tvx::timeline::Event e : t.events) {
            e.seconds += converted.timeline.length;
            converted.timeline.events.push_back(e);
        }
        converted.timeline.length += t.length;
        if (songs.size() == 1) played = back.song;
    }
    sound["converted"] = played_into(converted, r.played[1]);
    std::string no_midi;
    if (songs.size() == 1 && converted.ok() && tvx::songdump::song_to_midi(played, r.driver_midi, no_midi))
        sound["midi"] = r.driver_midi.size();
    return sound;
}

// A word as a POSIX shell reads it back: bare when it holds nothing the
// shell treats specially, else in single quotes.
std::string shell_word(const std::string& word) {
    const bool bare = !word.empty() && word.find_first_not_of(
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789._:/=+-,@%") == std::string::npos;
    if (bare) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The tonvex convert command that converts the file as these options do,
// for the page to show: the options in the order of its --help, by their
// long names.
std::string command_of(std::string_view text, const std::string& input) {
    const json given = json::parse(text, nullptr, false);
    std::string line = "tonvex convert";
    const auto add = [&](const std::string& key, bool is_switch) {
        if (!given.is_object() || !given.contains(key) || given[key].is_null()) return;
        const json& v = given[key];
        if (is_switch) {
            if (v.is_boolean() && v.get<bool>()) line += " --" + key;
            return;
        }
        line += " --" + key + " " + shell_word(as_text(v));
    };
    for (const tvx::song::SongOptionInfo& info : tvx::song::song_option_table()) add(info.name, info.flag != nullptr);
    for (const char* key : {"from", "until"}) add(key, false);
    for (const char* key : {"split", "loops"}) add(key, true);
    // A name the shell or the parser would take for an option stays a file.
    return line + " " + shell_word(input.rfind('-', 0) == 0 ? "./" + input : input);
}

WebResult* run(std::span<const uint8_t> midi, uint32_t size, std::string_view options_json, const std::string& input,
               int want) {
    const bool want_html = (want & WANT_HTML) != 0;
    auto* r = new WebResult;
    json meta = {{"ok", false}};
    std::string report_json;
    tvx::song::SongOptions options;
    PartChoice part;
    const bool readable = json_depth(options_json) <= OPTIONS_DEPTH_MAX;
    std::string error = readable ? read_options(options_json, options, part)
                                 : "the options nest deeper than " + std::to_string(OPTIONS_DEPTH_MAX) + " levels";
    meta["command"] = command_of(readable ? options_json : "{}", input);
    const tvx::song::CheckedChoice checked = tvx::song::check_choice(options, part.range, part.split, part.loops,
                                                                     false);
    if (error.empty()) error = checked.error;
    if (!error.empty()) meta["usage"] = true;  // the options', not the file's
    const tvx::song::Choice& choice = checked.choice;
    if (error.empty()) {
        meta["name"] = tvx::song::song_file_name(input, "", choice.settings);
        if (size > MIDI_SIZE_MAX)
            error = "larger than the page takes (" + std::to_string(MIDI_SIZE_MAX >> 20) + " MB)";
        else
            error = tvx::song::refused_input(midi);
    }
    if (error.empty()) {
        tvx::song::Songs songs = tvx::song::make_songs(midi, choice, input, meta["name"].get<std::string>());
        if (songs.ok()) songs_into(songs, choice, *r, meta);
        error = songs.reason;
        report_json = report_into(midi, choice, input, want_html, !songs.ok(), *r, meta);
        if (want & WANT_SOUND) meta["sound"] = sound_into(midi, choice, error, *r);
    }
    if (!error.empty()) meta["error"] = error;
    r->meta = meta.dump();
    if (!report_json.empty()) {
        r->meta.pop_back();
        r->meta += ",\"report\":" + report_json + "}";
    }
    return r;
}

}  // namespace

extern "C" {

// Converts size bytes at midi with the options (a JSON object) for the input
// named name; want: 1 the report's page too, 2 the player's sources. A size
// above the page's limit is refused unread, so the page may pass no bytes
// for it.
WebResult* tvxweb_convert(const uint8_t* midi, uint32_t size, const char* options, const char* name, int want) {
    const bool readable = midi != nullptr && size <= MIDI_SIZE_MAX;
    return run(readable ? std::span<const uint8_t>(midi, size) : std::span<const uint8_t>(), size, options, name, want);
}

const char* tvxweb_meta(const WebResult* r) { return r->meta.c_str(); }
const uint8_t* tvxweb_song(const WebResult* r) { return r->song.data(); }
uint32_t tvxweb_song_size(const WebResult* r) { return static_cast<uint32_t>(r->song.size()); }
const uint8_t* tvxweb_part(const WebResult* r, uint32_t i) { return r->parts.at(i).data(); }
uint32_t tvxweb_part_size(const WebResult* r, uint32_t i) { return static_cast<uint32_t>(r->parts.at(i).size()); }
const char* tvxweb_html(const WebResult* r) { return r->html.c_str(); }
// Source 0 as written, 1 as converted: meta's "sound" gives the count.
const double* tvxweb_played_seconds(const WebResult* r, uint32_t source) {
    return r->played[source & 1].seconds.data();
}
const uint8_t* tvxweb_played_bytes(const WebResult* r, uint32_t source) { return r->played[source & 1].bytes.data(); }
const uint8_t* tvxweb_driver_midi(const WebResult* r) { return r->driver_midi.data(); }
void tvxweb_free(WebResult* r) { delete r; }

// What the page's form is made of: the platforms, every option of tonvex
// convert with its help, and the largest file taken; and how the player
// plays a timeline.
const char* tvxweb_options() {
    static const std::string text = [] {
        json o = {{"size_max", MIDI_SIZE_MAX},
                  {"platforms", json::array()},
                  {"options", json::array()},
                  {"sound",
                   {{"sample_rate", tvx::timeline::SAMPLE_RATE},
                    {"block", tvx::timeline::BLOCK},
                    {"release", tvx::timeline::RELEASE_SECONDS}}}};
        for (int p = 0; p < tvx::format::PLATFORM_COUNT; p++) o["platforms"].push_back(tvx::format::platform_names[p]);
        for (const tvx::song::SongOptionInfo& info : tvx::song::song_option_table())
            o["options"].push_back({{"name", info.name},
                                    {"kind", info.flag   ? "switch"
                                             : info.text ? "name"
                                                         : "number"},
                                    {"help", tvx::song::option_help(info)},
                                    {"hidden", info.hidden()}});
        // The options that cut the song: bars as text, and two switches.
        for (auto [name, kind, help] : {std::tuple{"from", "bar", tvx::song::FROM_HELP},
                                        {"until", "bar", tvx::song::UNTIL_HELP},
                                        {"split", "switch", tvx::song::SPLIT_HELP},
                                        {"loops", "switch", tvx::song::LOOPS_HELP}})
            o["options"].push_back({{"name", name}, {"kind", kind}, {"help", help}, {"hidden", false}});
        return o.dump();
    }();
    return text.c_str();
}

}  // extern "C"
