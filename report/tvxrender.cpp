// The report as plain text (80 columns) and as one JSON object.
#include <cmath>
#include <nlohmann/json.hpp>

#include "tvxreport.h"
#include "tvxtext.h"

namespace tvx::report {

namespace {

// Counted in characters by fit_lines, but in bytes by wrap and by the findings' heads, so text
// beyond ASCII may break a little early.
constexpr size_t WIDTH = 80;
// Caps the rows of the text's tempo table; the JSON lists the whole of r.tempos.
constexpr size_t TEXT_TEMPOS = 12;

std::string form_name(const Settings& s) { return s.gms ? ".GMS" : ".MUS"; }

// A platform number past the table gives a question mark instead of a read beyond its end.
std::string platform_name(const Settings& s) {
    return s.platform < PLATFORM_COUNT ? tvxformat::platform_names[s.platform] : "?";
}

// Words joined with ", " and wrapped at WIDTH, each line after the first
// indented by indent.
std::string wrap(const std::vector<std::string>& items, const std::string& lead, size_t indent) {
    // col is the width of the line so far. It starts at the lead's length, which may be below
    // indent: the parts of a finding use a lead of 3 with an indent of 4.
    std::string out = lead, line_pad(indent, ' ');
    size_t col = lead.size();
    for (size_t i = 0; i < items.size(); i++) {
        // The comma belongs to the piece, so it is counted in the width and can't be parted from
        // its item by a line break.
        std::string piece = items[i] + (i + 1 < items.size() ? "," : "");
        // The 1 is the blank before the piece. At column 70 a piece of 9 bytes ends at 80 and
        // stays; one of 10 would end at 81 and moves down. On a line that holds nothing yet, a
        // piece is placed however long it is, and fit_lines cuts it later.
        if (col > indent && col + 1 + piece.size() > WIDTH) {
            out += "\n" + line_pad;
            col = indent;
        } else if (col > indent || (col == indent && i)) {
            // Reached at the indent column only when an item before this one ended exactly there;
            // a fresh line after a break takes the branch above and gets no extra blank.
            out += ' ';
            col++;
        }
        out += piece;
        col += piece.size();
    }
    return out + "\n";
}

// A track of 0 or less and an empty name are left out, so a place without either is just its
// position.
std::string where(const Place& p) {
    std::string s = "at " + position_text(p);
    if (p.track > 0) s += " track " + std::to_string(p.track);
    if (!p.track_name.empty()) s += " \"" + p.track_name + "\"";
    return s;
}

// Lines after the first (the file name) cut to WIDTH characters: only
// texts from the file make them longer.
std::string fit_lines(const std::string& text) {
    std::string out;
    size_t start = 0;
    // Stops when start reaches the end, so a final newline makes no empty line after it. A last
    // line without a newline gains one.
    for (bool first = true; start < text.size(); first = false) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        size_t chars = 0, cut = line.size();
        for (size_t i = 0; i < line.size(); i++) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them counts
            // characters instead of bytes and lets cut fall only where a character begins.
            if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;  // inside a character
            // Remembers where the 78th character starts, so that 77 characters and the three dots
            // make 80. It is used only if the line turns out longer than WIDTH; a line of exactly
            // 80 stays whole.
            if (chars == WIDTH - 3) cut = i;
            chars++;
        }
        if (!first && chars > WIDTH) out.append(line.substr(0, cut)).append("...");
        else out.append(line);
        out += '\n';
        start = end + 1;
    }
    return out;
}

// The sign is always written, as it tells late from early.
std::string ms(double v) { return format_text("%+.1f ms", v); }

void text_timing(std::string& out, const char* lead, const Timing& t) {
    // Without notes there is no largest or mean to speak of, so the figures are not printed.
    if (!t.notes) {
        out += lead;
        out += "no notes\n";
        return;
    }
    out += format_text("%slargest %s", lead, ms(t.largest_signed_ms).c_str());
    if (t.largest_at) {
        out += ' ';
        out += where(*t.largest_at);
    }
    out += "\n";
    // The empty string padded to the lead's length puts this line under the text after the lead: 2
    // blanks for the plain lead, 23 for the one with --exact-timing.
    out += format_text("%*smean %.1f ms, drift at the end %s\n", static_cast<int>(std::string(lead).size()), "",
                  t.mean_ms, ms(t.end_drift_ms).c_str());
}

// The ordered type keeps the keys as they are set here.
nlohmann::ordered_json place_json(const Place& p) {
    nlohmann::ordered_json j = {{"track", p.track},          {"track_name", p.track_name}, {"tick", p.tick},
                        {"seconds", p.seconds},      {"position", position_text(p)}, {"what", p.what}};
    // A bar of 0 means that the place has no bar and beat, so those three keys are absent rather
    // than zero.
    if (p.bar) {
        j["bar"] = p.bar;
        j["beat"] = p.beat;
        j["beat_tick"] = p.beat_tick;
    }
    // Channel 0 and key 0 are real values, so absence is marked by a negative number and the test
    // must include zero.
    if (p.channel >= 0) j["channel"] = p.channel;
    if (p.key >= 0) j["key"] = p.key;
    return j;
}

nlohmann::ordered_json timing_json(const Timing& t) {
    nlohmann::ordered_json j = {{"notes", t.notes},
                        {"largest_ms", t.largest_signed_ms},
                        {"mean_ms", t.mean_ms},
                        {"end_drift_ms", t.end_drift_ms}};
    // The key is there even without a place, as null, so a reader can rely on it.
    j["largest_at"] = t.largest_at ? place_json(*t.largest_at) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace

static std::string text_of(const Report& r) {
    std::string out;
    out += r.file + "\n";
    out += format_text("MIDI format %d, %d tracks, ", r.format, r.tracks);
    // In a MIDI file a negative division means SMPTE time, where ticks per quarter note make no
    // sense.
    if (r.division < 0) out += "SMPTE time division\n";
    else out += format_text("%d ticks per quarter note\n", r.division);
    out += format_text("Converted for %s at %u interrupts per second, %s form.\n", platform_name(r.settings).c_str(),
                  r.rate, form_name(r.settings).c_str());
    // A song that is too long passes on to the full report, because its sizes and the ways to
    // shorten it are what the user needs. Any other refusal ends here with its reason.
    if (!r.converted && !r.too_long) {
        out += "The engine refused the file: " + r.error + ".\n";
        return out;
    }

    out += format_text("\nFit: %s bytes, %s.\n", grouped(r.size).c_str(),
                  r.fits ? "fits" : "does not fit the song file header");
    out += format_text("  %-24s %9s %9s %9s\n", "limit", "value", "limit", "margin");
    for (size_t i = 0; i < r.limits.size(); i++) {
        const Limit& l = r.limits[i];
        // With a binding of -1 no index matches, and no row is marked.
        out += format_text("  %-24s %9s %9s %9s%s\n", l.name.c_str(), grouped(l.value).c_str(), grouped(l.limit).c_str(),
                      signed_grouped(l.margin()).c_str(),
                      static_cast<int>(i) == r.binding ? "  binds" : "");
    }
    const auto table = [&](const char* title, const std::vector<Bytes>& rows) {
        out += format_text("  %-24s %9s %6s\n", title, "bytes", "share");
        // Empty rows are left out. The share is of the whole file, so 250 bytes of 1000 give
        // 25.0%, and a size of zero gives 0 instead of a division by zero.
        for (const Bytes& b : rows) {
            if (!b.bytes) continue;
            out += format_text("  %-24s %9s %5.1f%%\n", b.what.c_str(), grouped(b.bytes).c_str(),
                          r.size ? 100.0 * b.bytes / r.size : 0.0);
        }
    };
    out += "\n";
    table("bytes by kind", r.by_kind);
    out += "\n";
    table("bytes by channel", r.by_channel);

    if (!r.fits) {
        out += "\nWays to fit, each tried in memory:\n";
        out += format_text("  %-30s %9s %9s  %s\n", "change", "size", "binding", "fits");
        for (const Alternative& a : r.ways)
            out += format_text("  %-30s %9s %9s  %s\n", a.change.c_str(), a.converted ? grouped(a.size).c_str() : "-",
                          a.converted ? grouped(a.binding_value).c_str() : "-",
                          !a.converted ? "refused" : a.fits ? "yes" : "no");
        // The two lists below are alternatives to each other: what is enough by itself, or what is
        // enough when taken together. When both are empty, the text says that dropping the channel
        // events would not do.
        out += format_text("Or drop about %s bytes of events.\n", grouped(r.excess).c_str());
        if (!r.enough_alone.empty()) out += wrap(r.enough_alone, "  Enough alone:", 4);
        if (!r.together.empty()) out += "  Enough: " + r.together + ".\n";
        if (r.enough_alone.empty() && r.together.empty()) out += "  Not even all channel events together.\n";
        if (r.fits_until)
            out += format_text("The song up to %s (%.1f s of %.1f s) fits as it is.\n",
                          position_text(*r.fits_until).c_str(), r.fits_until->seconds, r.length_seconds);
    }

    out += "\nWhat the target drops or changes:\n";
    if (r.findings.empty()) out += "  nothing\n";
    for (const Finding& f : r.findings) {
        std::string head = format_text("  %s: %s", f.what.c_str(), grouped(f.count).c_str());
        if (f.largest) {
            // Built apart from the head, so that its length is known before choosing the line it
            // goes on. When moved down, substr(2) drops its leading comma and blank, and the comma
            // is put at the end of the line above.
            const std::string largest = format_text(", largest %.1f %s", *f.largest, f.unit.c_str());
            head += head.size() + largest.size() > WIDTH ? ",\n    " + largest.substr(2) : largest;
        }
        out += head + "\n";
        std::vector<std::string> parts;
        for (const Count& c : f.parts) parts.push_back(c.what + " " + grouped(c.count));
        // A single part with the finding's own count would only repeat the head. With a count of
        // 5, one part of 5 is left out, while one part of 3 is shown.
        if (f.parts.size() > 1 || (f.parts.size() == 1 && f.parts[0].count != f.count)) out += wrap(parts, "   ", 4);
        // Three places at most keep the text short; the JSON gives all that f.first holds.
        for (size_t i = 0; i < f.first.size() && i < 3; i++) {
            const Place& p = f.first[i];
            out += "    " + position_text(p);
            if (p.track > 0) out += " track " + std::to_string(p.track);
            if (!p.track_name.empty()) out += " \"" + p.track_name + "\"";
            out += ": " + p.what + "\n";
        }
    }

    out += "\nTiming of note ons and offs (song time less exact time):\n";
    text_timing(out, "  ", r.timing);
    if (r.exact_timing) text_timing(out, "  with --exact-timing: ", *r.exact_timing);
    if (!r.tempos.empty()) {
        out += format_text("  %-12s %10s %5s %13s %9s %8s\n", "tempo at", "exact bpm", "used", "exact ticks/s",
                      "used", "slower");
        // With 15 tempos, 12 rows are printed and the line after them says 3 more.
        for (size_t i = 0; i < r.tempos.size() && i < TEXT_TEMPOS; i++) {
            const TempoUse& t = r.tempos[i];
            out += format_text("  %-12s %10.3f %5u %13.3f %9llu %7.2f%%\n", position_text(t.place).c_str(), t.exact_bpm,
                          t.bpm, t.exact_ticks_per_second, static_cast<unsigned long long>(t.ticks_per_second),
                          t.slow_percent);
        }
        if (r.tempos.size() > TEXT_TEMPOS) out += format_text("  and %zu more tempos\n", r.tempos.size() - TEXT_TEMPOS);
    }
    return out;
}

// The cut comes last, over the finished text, so the code above need not measure names taken from
// the MIDI file.
std::string render_text(const Report& r) { return fit_lines(text_of(r)); }

std::string render_json(const Report& r) {
    // Fields in the order the manual gives them.
    using json = nlohmann::ordered_json;
    json j;
    j["file"] = r.file;
    j["platform"] = platform_name(r.settings);
    j["form"] = r.settings.gms ? "gms" : "mus";
    j["rate"] = r.rate;
    j["midi"] = {{"format", r.format}, {"tracks", r.tracks}, {"division", r.division}, {"track_names", r.track_names}};
    j["converted"] = r.converted;
    j["too_long"] = r.too_long;
    // A refused file ends here: it has no fit, changes or timing keys, so a reader must look at
    // converted and too_long first.
    if (!r.converted && !r.too_long) {
        j["error"] = r.error;
        return j.dump(2) + "\n";
    }
    // Made an array at once, because a json value left at its default would be written as null
    // when the list is empty. The same holds for the other lists below.
    json limits = json::array();
    for (size_t i = 0; i < r.limits.size(); i++) {
        const Limit& l = r.limits[i];
        limits.push_back({{"name", l.name}, {"value", l.value}, {"limit", l.limit}, {"margin", l.margin()},
                          {"binds", static_cast<int>(i) == r.binding}});
    }
    json kinds = json::array(), channels = json::array();
    for (const Bytes& b : r.by_kind) kinds.push_back({{"kind", b.what}, {"bytes", b.bytes}});
    for (const Bytes& b : r.by_channel) channels.push_back({{"channel", b.channel}, {"bytes", b.bytes}});
    j["fit"] = {{"size", r.size},
                {"fits", r.fits},
                {"stream_end", r.stream_end},
                {"instruments", r.instruments},
                {"limits", limits},
                {"binding", r.binding >= 0 ? json(r.limits[static_cast<size_t>(r.binding)].name) : json(nullptr)},
                {"bytes_by_kind", kinds},
                {"bytes_by_channel", channels}};
    // Null says that the question did not arise. An object with an empty tried list would say that
    // nothing was tried.
    if (r.fits) {
        j["ways_to_fit"] = nullptr;
    } else {
        json tried = json::array();
        for (const Alternative& a : r.ways)
            tried.push_back({{"change", a.change}, {"converted", a.converted}, {"size", a.size},
                             {"binding_value", a.binding_value}, {"fits", a.fits}});
        j["ways_to_fit"] = {{"tried", tried},
                            {"excess", r.excess},
                            {"enough_alone", r.enough_alone},
                            {"together", r.together.empty() ? json(nullptr) : json(r.together)},
                            {"fits_until", r.fits_until ? place_json(*r.fits_until) : json(nullptr)}};
    }
    json findings = json::array();
    for (const Finding& f : r.findings) {
        json parts = json::array(), first = json::array();
        for (const Count& c : f.parts) parts.push_back({{"what", c.what}, {"count", c.count}});
        for (const Place& p : f.first) first.push_back(place_json(p));
        json o = {{"id", f.id}, {"what", f.what}, {"count", f.count}, {"parts", parts}, {"first", first}};
        o["largest"] = f.largest ? json{{"value", *f.largest}, {"unit", f.unit}} : json(nullptr);
        findings.push_back(o);
    }
    j["changes"] = findings;
    json tempos = json::array();
    for (const TempoUse& t : r.tempos)
        tempos.push_back({{"at", place_json(t.place)},
                          {"microseconds", t.microseconds},
                          {"exact_bpm", t.exact_bpm},
                          {"bpm", t.bpm},
                          {"exact_ticks_per_second", t.exact_ticks_per_second},
                          {"ticks_per_second", t.ticks_per_second},
                          {"slow_percent", t.slow_percent}});
    // Completed before it goes into j, since the assignment stores a copy and later additions
    // would be lost.
    json timing = timing_json(r.timing);
    timing["tempos"] = tempos;
    if (r.exact_timing) {
        timing["exact_timing"] = timing_json(*r.exact_timing);
        timing["exact_timing"]["size"] = r.exact_timing_size;
    } else {
        timing["exact_timing"] = nullptr;
    }
    j["timing"] = timing;
    return j.dump(2) + "\n";
}

}  // namespace tvx::report
