// The report as plain text, 80 columns.
#include <algorithm>

#include "tvxrender_common.h"
#include "tvxtext.h"

using tvx::format::format_text;
using tvx::format::grouped;

namespace tvx::report {

namespace {

// The limit is measured two ways: wrap and the refusal text in text_of count bytes, fit_lines
// counts characters. A line with multi-byte characters may therefore wrap before its 80th
// character, but does not wrap late.
constexpr size_t WIDTH = 80;
constexpr size_t TEXT_TEMPOS = 12;

// Words joined with ", " and wrapped at WIDTH, each line after the first
// indented by indent.
std::string wrap(const std::vector<std::string>& items, const std::string& lead, size_t indent) {
    std::string out = lead, line_pad(indent, ' ');
    size_t col = lead.size();
    for (size_t i = 0; i < items.size(); i++) {
        std::string piece = items[i] + (i + 1 < items.size() ? "," : "");
        // The 1 is the joining space. After a 15-byte lead, a 64-byte piece makes exactly 80 and
        // stays; 65 bytes go to the next line. Where col is still within the indent nothing
        // breaks, as a new line would gain no room.
        if (col > indent && col + 1 + piece.size() > WIDTH) {
            out += "\n" + line_pad;
            col = indent;
        } else if (col > indent || (col == indent && i)) {
            out += ' ';
            col++;
        }
        out += piece;
        col += piece.size();
    }
    return out + "\n";
}

// Characters in a line of UTF-8, and the byte where the first WIDTH - 3 end.
struct Width {
    size_t chars = 0, cut = 0;
};

// Counts the bytes that start a character. cut stays at the line's end unless a 78th character
// begins, and then holds that character's first byte, so that a cut there never splits a
// character.
Width width_of(std::string_view line) {
    Width w{0, line.size()};
    for (size_t i = 0; i < line.size(); i++) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (w.chars == WIDTH - 3) w.cut = i;
        w.chars++;
    }
    return w;
}

// Lines after the first (the file name) cut to WIDTH characters: only
// texts from the file make them longer.
std::string fit_lines(const std::string& text) {
    std::string out;
    size_t start = 0;
    // A final newline puts start at text.size() and ends the loop, so no blank line is added; a
    // last line without one gains it. Empty lines inside the text are kept.
    for (bool first = true; start < text.size(); first = false) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        const Width w = width_of(line);
        // 77 characters and the three dots make 80 again. A line of 78 to 80 characters has a cut
        // too, but is kept whole because the test is on chars.
        if (!first && w.chars > WIDTH)
            out.append(line.substr(0, w.cut)).append("...");
        else
            out.append(line);
        out += '\n';
        start = end + 1;
    }
    return out;
}

// The + flag gives a positive value its sign as well, since the sign tells late (+) from early
// (-).
std::string ms(double v) { return format_text("%+.1f ms", format::unsigned_zero(v, 1)); }

void text_head(std::string& out, const Report& r) {
    out += r.file + "\n";
    if (r.part) out += "The part " + r.part->options + ", with the state in force at its start.\n";
    out += format_text("MIDI format %d, %d track%s, ", r.format, r.tracks, format::plural(r.tracks));
    // A MIDI header marks SMPTE time with the top bit of its division, which makes the signed
    // 16-bit value negative. Either branch ends the line begun above.
    if (r.division < 0)
        out += "SMPTE time division\n";
    else
        out += format_text("%d ticks per quarter note\n", r.division);
    out += format_text("Converted for %s at %u interrupts per second, %s form.\n", platform_name(r.settings).c_str(),
                       r.rate, form_name(r.settings).c_str());
}

// Shares are of the whole song, r.size, and not of the rows' sum: 512 bytes of 2,048 print as
// 25.0%. Rows without bytes are left out.
void bytes_table(std::string& out, const Report& r, const char* title, const std::vector<Bytes>& rows) {
    out += format_text("  %-24s %9s %6s\n", title, "bytes", "share");
    for (const Bytes& b : rows) {
        if (!b.bytes) continue;
        // A size of 0 would divide by zero, so the share is then given as 0.0. The 100.0 also
        // keeps the division out of integers.
        out += format_text("  %-24s %9s %5.1f%%\n", b.what.c_str(), grouped(b.bytes).c_str(),
                           r.size ? 100.0 * b.bytes / r.size : 0.0);
    }
}

void text_fit(std::string& out, const Report& r) {
    out += format_text("\nFit: %s byte%s, %s.\n", grouped(r.size).c_str(), format::plural(r.size),
                       r.fits ? "fits" : "does not fit the song file header");
    out += format_text("  %-24s %9s %9s %9s\n", "limit", "value", "limit", "margin");
    // r.binding is an index into r.limits; its -1 for none matches no row, so no line is then
    // marked.
    for (size_t i = 0; i < r.limits.size(); i++) {
        const Limit& l = r.limits[i];
        out += format_text("  %-24s %9s %9s %9s%s\n", l.name(), grouped(l.value).c_str(), grouped(l.limit).c_str(),
                           format::signed_grouped(l.margin()).c_str(),
                           static_cast<int>(i) == r.binding ? "  binds" : "");
    }
    out += "\n";
    bytes_table(out, r, "bytes by kind", r.by_kind);
    out += "\n";
    bytes_table(out, r, "bytes by channel", r.by_channel);
}

// Called by text_of when the song does not fit, which includes a song the engine refused as too
// long.
void text_ways(std::string& out, const Report& r) {
    out += "\nWays to fit, each tried in memory:\n";
    out += format_text("  %-30s %9s %9s  %s\n", "change", "size", "binding", "fits");
    // An alternative the engine refused has no size to show: both number columns get a dash and
    // the last one says refused, whatever its fits flag holds.
    for (const Alternative& a : r.ways)
        out += format_text("  %-30s %9s %9s  %s\n", a.change.c_str(), a.converted ? grouped(a.size).c_str() : "-",
                           a.converted ? grouped(a.binding_value).c_str() : "-",
                           !a.converted ? "refused"
                           : a.fits     ? "yes"
                                        : "no");
    if (r.ways.empty()) out += "  (no change tried fits or makes the song smaller)\n";
    out += format_text("Or drop about %s byte%s of events.\n", grouped(r.excess).c_str(), format::plural(r.excess));
    if (!r.enough_alone.empty()) out += wrap(r.enough_alone, "  Enough alone:", 4);
    // together is one string with "; " between its items. It is split so that wrap can break lines
    // between them, and is printed with commas instead.
    if (!r.together.empty()) {
        std::vector<std::string> parts;
        for (size_t at = 0, next; at < r.together.size(); at = next + 2) {
            // Without a further "; " find gives npos, which min brings back to the string's end.
            // "ch 1; ch 2" gives 0 to 4, then 6 to 10; at becomes 12, past the size of 10, and the
            // loop ends.
            next = std::min(r.together.find("; ", at), r.together.size());
            parts.push_back(r.together.substr(at, next - at));
        }
        out += wrap(parts, "  Enough:", 4);
    }
    if (r.enough_alone.empty() && r.together.empty())
        out += "  No kind of event but the notes, and no fewer than all channels, would do.\n";
    if (!song::first_fit(r.ways)) out += "None fits: tonvex convert --split writes the song as parts that each fit.\n";
    if (r.fits_until)
        out += format_text("The song up to %s (%.1f s of %.1f s) fits as it is.\n",
                           position_text(*r.fits_until).c_str(), r.fits_until->seconds, r.length_seconds);
    if (!r.fits_options.empty())
        out += "  " + r.fits_options + " converts a part that fits; convert --split, all of it in parts.\n";
}

void text_finding(std::string& out, const Finding& f) {
    std::string head = format_text("  %s: %s", f.what.c_str(), grouped(f.count).c_str());
    if (f.largest) {
        const std::string largest = format_text(", largest %.1f %s", *f.largest, f.unit.c_str());
        // largest begins with ", ". When it would pass WIDTH, the comma stays on the first line
        // and substr(2) drops both characters from the text moved below.
        head += head.size() + largest.size() > WIDTH ? ",\n    " + largest.substr(2) : largest;
    }
    out += head + "\n";
    std::vector<std::string> parts;
    for (const Count& c : f.parts) parts.push_back(c.what + " " + grouped(c.count));
    // A single part with the same count as the finding would only repeat the line above, so it is
    // left out.
    if (f.parts.size() > 1 || (f.parts.size() == 1 && f.parts[0].count != f.count)) out += wrap(parts, "   ", 4);
    for (size_t i = 0; i < f.first.size() && i < 3; i++)
        out += "    " + where(f.first[i]) + ": " + f.first[i].what + "\n";
}

void text_changes(std::string& out, const Report& r) {
    out += "\nWhat the target drops or changes:\n";
    if (r.findings.empty()) out += "  nothing\n";
    for (const Finding& f : r.findings) text_finding(out, f);
    // Nothing but the bend ranges may follow this return.
    if (r.bend_ranges.empty()) return;
    constexpr size_t TEXT_RANGES = 8;
    out += "\n" + bend_ranges_lead(r) + ":\n";
    for (size_t i = 0; i < r.bend_ranges.size() && i < TEXT_RANGES; i++)
        out += "  " + bend_range_item(r.bend_ranges[i]) + "\n";
    // The rest is taken from the full count, as the list itself may be capped: of 1,500 ranges it
    // keeps 1,000, 8 are printed, and the line says 1492 more. The test also keeps the unsigned
    // subtraction from wrapping below zero.
    if (r.bend_range_count > TEXT_RANGES) out += format_text("  and %zu more\n", r.bend_range_count - TEXT_RANGES);
}

// lead is printed once and its length reused as the second line's indent, so a caller can pass a
// lead of any length.
void text_timing(std::string& out, const char* lead, const Timing& t) {
    if (!t.notes) {
        out += lead;
        out += "no notes\n";
        return;
    }
    out += format_text("%slargest %s", lead, ms(t.largest_signed_ms).c_str());
    if (t.largest_at) out += " at " + where(*t.largest_at);
    out += "\n";
    // %*s with an empty string prints as many spaces as lead has bytes, which puts "mean" right
    // under "largest".
    out += format_text("%*smean %.1f ms, drift at the end %s\n", static_cast<int>(std::string(lead).size()), "",
                       t.mean_ms, ms(t.end_drift_ms).c_str());
}

// Reads r.tempos and not every_tempo, so a report built with all shows the same 12 rows here.
void text_tempos(std::string& out, const Report& r) {
    if (r.tempos.empty()) return;
    out += format_text("  %-12s %10s %5s %13s %9s %8s\n", "tempo at", "exact bpm", "used", "exact ticks/s", "used",
                       "slower");
    for (size_t i = 0; i < r.tempos.size() && i < TEXT_TEMPOS; i++) {
        const TempoUse& t = r.tempos[i];
        // uint64_t is a different type from one platform to another; the cast makes the argument
        // match %llu.
        out += format_text("  %-12s %10.3f %5u %13.3f %9llu %7.2f%%\n", position_text(t.place).c_str(), t.exact_bpm,
                           t.bpm, t.exact_ticks_per_second, static_cast<unsigned long long>(t.ticks_per_second),
                           t.slow_percent);
    }
    if (r.tempo_count > TEXT_TEMPOS)
        out += format_text("  and %zu more tempo%s\n", r.tempo_count - TEXT_TEMPOS,
                           format::plural(r.tempo_count - TEXT_TEMPOS));
}

// Bar 0 means a file timed in SMPTE frames, where a length in bars has no meaning. Otherwise beats
// are added when there are some: 4 bars and 2 beats give "4 bars 2 beats", 4 bars alone "4 bars".
std::string length_text(const LoopPart& p) {
    if (p.from.bar == 0) return "-";
    std::string s = format_text("%u bar%s", p.bars, p.bars == 1 ? "" : "s");
    if (p.beats) s += format_text(" %u beat%s", p.beats, p.beats == 1 ? "" : "s");
    return s;
}

void text_loop_part(std::string& out, const LoopPart& p) {
    // A refused part still shows where it was cut, but the reason takes the place of the measured
    // columns.
    if (!p.error.empty()) {
        out += format_text("  %-5s %-8s %-8s refused: %s\n", p.name.c_str(), position_text(p.from).c_str(),
                           position_text(p.until).c_str(), p.error.c_str());
        return;
    }
    // The widths follow the heading line in text_loop and have to change with it; the drift's 7
    // places and " ms" fill its last column of 10.
    out += format_text("  %-5s %-8s %-8s %-12s %8.3f %10llu %9.3f %+7.1f ms\n", p.name.c_str(),
                       position_text(p.from).c_str(), position_text(p.until).c_str(), length_text(p).c_str(), p.seconds,
                       static_cast<unsigned long long>(p.interrupts), p.exact_interrupts,
                       format::unsigned_zero(p.drift_ms, 1));
}

void text_loop(std::string& out, const Report& r) {
    if (!r.loop) {
        // A song without marks gets no loop section at all unless the loops were asked for.
        if (r.loops_asked)
            out +=
                "\nLoop marks: none (a marker or cue point loopStart and loopEnd, or [ and ], or\n"
                "  controller 111); convert --loops converts the song whole.\n";
        return;
    }
    const LoopReport& l = *r.loop;
    out += "\nLoop marks: " + l.convention + ".\n";
    constexpr size_t TEXT_MARKS = 8;
    for (size_t i = 0; i < l.marks.size() && i < TEXT_MARKS; i++)
        out += "  " + l.marks[i].what + " at " + where(l.marks[i]) + "\n";
    if (l.mark_count > TEXT_MARKS)
        out += format_text("  and %zu more mark%s\n", l.mark_count - TEXT_MARKS,
                           format::plural(l.mark_count - TEXT_MARKS));
    // Marks that contradict each other give no songs to describe, so the section ends after the
    // marks and the reason.
    if (!l.error.empty()) {
        out += "  convert --loops refuses them: " + l.error + ".\n";
        return;
    }
    if (!l.end_marked) out += "  No loop end: the loop runs to the song's end.\n";
    out += "convert --loops writes, timed exactly at " + std::to_string(r.rate) + " interrupts per second:\n";
    out += format_text("  %-5s %-8s %-8s %-12s %8s %10s %9s %10s\n", "song", "from", "until", "length", "seconds",
                       "interrupts", "exact", "drift");
    if (l.intro) text_loop_part(out, *l.intro);
    if (l.loop) text_loop_part(out, *l.loop);
    // Drift adds up with each pass, and ten passes show what one rounds away: 0.04 ms is 0.0 at
    // one decimal, but 0.4 after ten. A refused loop has no drift to give.
    if (l.loop && l.loop->error.empty())
        out += format_text("  The loop drifts %+.1f ms a pass, %+.1f ms in 10 passes.\n",
                           format::unsigned_zero(l.loop->drift_ms, 1), format::unsigned_zero(10 * l.loop->drift_ms, 1));
    if (l.notes.empty()) return;
    out += "Notes cut or restarted where the songs are cut:\n";
    // Unlike the marks, every note in the list is printed; the line for the rest appears when the
    // list holds fewer than note_count.
    for (const LoopNote& n : l.notes)
        out += "  at the " + n.cut + ": " + n.note.what + " from " + position_text(n.note) + ", " + n.action + "\n";
    if (l.note_count > l.notes.size())
        out += format_text("  and %zu more note%s\n", l.note_count - l.notes.size(),
                           format::plural(l.note_count - l.notes.size()));
}

// The file name has to come first, because fit_lines leaves the first line uncut.
std::string text_of(const Report& r) {
    std::string out;
    text_head(out, r);
    // A refused song that is not merely too long has nothing counted, so its report ends after the
    // reason. One that is too long goes on to the sections below.
    if (!r.converted && !r.too_long) {
        // Wrapped at words: the place and the way that converts come last.
        std::string line = "The engine refused the file:";
        size_t col = line.size();
        // Done here and not with wrap, which would put commas between the words. The closing full
        // stop is joined to the last word before measuring, so it cannot pass the edge alone.
        for (size_t at = 0; at < r.error.size();) {
            size_t end = r.error.find(' ', at);
            if (end == std::string::npos) end = r.error.size();
            const std::string word = r.error.substr(at, end - at) + (end == r.error.size() ? "." : "");
            if (col + 1 + word.size() > WIDTH) {
                // One space is written here and one before the word, so continued lines start two
                // columns in; col counts the first.
                line += "\n ";
                col = 1;
            }
            line += ' ' + word;
            col += 1 + word.size();
            at = end + 1;
        }
        out += line + "\n";
        return out;
    }
    text_fit(out, r);
    if (!r.fits) text_ways(out, r);
    text_changes(out, r);
    out += "\nNotes at once, as converted: " + voices_all(r) + ".\n";
    if (const std::vector<std::string> by = voices_by_channel(r); !by.empty()) out += wrap(by, "  By channel:", 4);
    out += "\nTiming of note ons and offs (song time less exact time):\n";
    text_timing(out, "  ", r.timing);
    // Present when the settings truncate the timing; the second block then shows the same song
    // timed exactly, for comparison.
    if (r.exact_timing) text_timing(out, "  without --truncated-timing: ", *r.exact_timing);
    text_tempos(out, r);
    text_loop(out, r);
    return out;
}

}  // namespace

// Cutting comes last, over the finished text, so the functions above can insert names and event
// texts of any length.
std::string render_text(const Report& r) { return fit_lines(text_of(r)); }

}  // namespace tvx::report
