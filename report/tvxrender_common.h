// What the three renderers say alike.
#pragma once
#include <string>

#include "tvxrender.h"

namespace tvx::report {

// stream_json's bytes without its last newline; sorted: the object's keys
// in order of name, as the overview writes each report.
void stream_json_at(const Report& report, const Sink& sink, bool sorted);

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

}  // namespace tvx::report
