// The page's entry into the engine and the report: what tonvex convert and
// tonvex report --json/--html do for one file, on bytes in memory. The page
// calls these from its worker; nothing here reads a file or talks to the
// page beyond the result it returns.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvxconv.h"
#include "tvxreport.h"
#include "tvxsongoptions.h"

namespace {

using nlohmann::json;

// The largest MIDI file the page takes: real songs are a few hundred
// kilobytes; the engine and the report hold several copies of one.
constexpr uint32_t MIDI_SIZE_MAX = 16u << 20;

struct WebResult {
    std::string meta;  // {"ok","name","error","usage","report"} as JSON
    std::vector<uint8_t> song;
    std::string html;  // the report's page, when asked for
};

// The options object of the page (long option names as keys) as the
// command line would have given them. Empty on success, else the usage error.
std::string read_options(std::string_view text, tvx::SongOptions& options) {
    const json given = json::parse(text, nullptr, false);
    if (!given.is_object()) return "the options are not a JSON object";
    for (const auto& [key, value] : given.items()) {
        const tvx::SongOptionInfo* info = tvx::find_song_option(key);
        if (!info) return "--" + key + " is not a song option the page takes";
        if (value.is_null()) continue;
        if (info->flag) {
            if (!value.is_boolean()) return "--" + key + " is a switch: true or false, not '" + value.dump() + "'";
            options.*info->flag = value.get<bool>();
            continue;
        }
        const std::string as_text = value.is_string() ? value.get<std::string>() : value.dump();
        if (info->text)
            options.*info->text = as_text;
        else
            options.*info->number = as_text;
    }
    return {};
}

WebResult* run(std::span<const uint8_t> midi, uint32_t size, std::string_view options_json, const std::string& input,
               bool want_html) {
    auto* r = new WebResult;
    json meta = {{"ok", false}};
    std::string report_json;
    tvx::SongOptions options;
    std::string error = read_options(options_json, options);
    tvx::CheckedSettings checked = tvx::check_song_options(options);
    if (error.empty()) error = checked.error;
    if (!error.empty()) meta["usage"] = true;  // the options', not the file's
    if (error.empty()) {
        meta["name"] = tvx::song_file_name(input, "", checked.settings);
        if (size > MIDI_SIZE_MAX)
            error = "larger than the page takes (" + std::to_string(MIDI_SIZE_MAX >> 20) + " MB)";
        else
            error = tvx::refused_input(midi);
    }
    if (error.empty()) {
        std::vector<uint8_t> out(output_capacity(size));
        const tvx::ConvertResult c = tvx::convert(midi, out, checked.settings);
        // What tonvex report tells: a song refused only for its length has
        // a report too, and the line that says so.
        const tvx::report::Report report = tvx::report::build_report(midi, checked.settings, input);
        if (c.ok()) {
            out.resize(c.length);
            r->song = std::move(out);
            meta["ok"] = true;
        } else {
            error = tvx::report::refusal_line(c, report, tvx::song_options_text(checked.settings), input);
        }
        if (report.converted || report.too_long) {
            report_json = tvx::report::render_json(report);
            if (want_html) r->html = tvx::report::render_html(report);
        }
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
// named name. A size above the page's limit is refused unread, so the page
// may pass no bytes for it.
WebResult* tvxweb_convert(const uint8_t* midi, uint32_t size, const char* options, const char* name, int html) {
    const bool readable = midi != nullptr && size <= MIDI_SIZE_MAX;
    return run(readable ? std::span<const uint8_t>(midi, size) : std::span<const uint8_t>(), size, options, name,
               html != 0);
}

const char* tvxweb_meta(const WebResult* r) { return r->meta.c_str(); }
const uint8_t* tvxweb_song(const WebResult* r) { return r->song.data(); }
uint32_t tvxweb_song_size(const WebResult* r) { return static_cast<uint32_t>(r->song.size()); }
const char* tvxweb_html(const WebResult* r) { return r->html.c_str(); }
void tvxweb_free(WebResult* r) { delete r; }

// What the page's form is made of: the platforms, every option of tonvex
// convert with its help, and the largest file taken.
const char* tvxweb_options() {
    static const std::string text = [] {
        json o = {{"size_max", MIDI_SIZE_MAX}, {"platforms", json::array()}, {"options", json::array()}};
        for (int p = 0; p < PLATFORM_COUNT; p++) o["platforms"].push_back(tvxformat::platform_names[p]);
        for (const tvx::SongOptionInfo& info : tvx::song_option_table())
            o["options"].push_back({{"name", info.name},
                                    {"kind", info.flag   ? "switch"
                                             : info.text ? "name"
                                                         : "number"},
                                    {"help", info.help ? info.help : tvx::platform_help()},
                                    {"hidden", info.help != nullptr && *info.help == '\0'}});
        return o.dump();
    }();
    return text.c_str();
}

}  // extern "C"
