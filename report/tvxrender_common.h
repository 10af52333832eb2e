// What the three renderers say alike.
#pragma once
#include <string>
#include <vector>

#include "tvxrender.h"

namespace tvx::report {

// stream_json's bytes without its last newline; sorted: the object's keys
// in order of name, as the overview writes each report.
void stream_json_at(const Report& report, const Sink& sink, bool sorted);

// The page's style sheet, without the player's.
std::string page_style();

// A page's body after its head, without the roll and the notes at once: a
// song's part of the overview page.
std::string render_html_folded(const Report& report);

inline std::string form_name(const engine::Settings& s) { return s.gms ? ".GMS" : ".MUS"; }

inline std::string platform_name(const engine::Settings& s) {
    return s.platform < format::PLATFORM_COUNT ? format::platform_names[s.platform] : "?";
}

// "12:3:40 track 2 \"Bass\"": the place, its track and the track's name
// (left out where the name is shown once elsewhere).
inline std::string where(const Place& p, bool named = true) {
    std::string s = position_text(p);
    if (p.track > 0) s += " track " + std::to_string(p.track);
    if (named && !p.track_name.empty()) s += " \"" + p.track_name + "\"";
    return s;
}

// The bend ranges' line: its lead, and one item ("ch 1 ±12 semitones at 1:1:0 track 1").
inline std::string bend_ranges_lead(const Report&) { return "Bend ranges the file sets (registered parameter 0)"; }
inline std::string bend_range_item(const BendRange& b) {
    return "ch " + std::to_string(b.channel + 1) + " " + b.at.what + " at " + where(b.at);
}

// The notes at once in all, "at most 9, first at 12:3:0 track 4", and by
// channel, "ch 10 4 at 2:1:0" each; "none" without notes.
inline std::string voices_all(const Report& r) {
    if (r.voices.empty() || !r.voices[0].at) return "none";
    return "at most " + std::to_string(r.voices[0].peak) + ", first at " + where(*r.voices[0].at);
}
inline std::vector<std::string> voices_by_channel(const Report& r) {
    std::vector<std::string> out;
    for (const Voices& v : r.voices)
        if (v.channel >= 0 && v.at)
            out.push_back("ch " + std::to_string(v.channel + 1) + " " + std::to_string(v.peak) + " at " +
                          position_text(*v.at));
    return out;
}

}  // namespace tvx::report
