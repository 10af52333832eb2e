// The report as one self-contained page: inline CSS and SVG, no script, and
// a content policy that forbids every load, so the page never reaches the
// network whatever a MIDI file's texts hold. With the renders, the page
// gains a player: its own script and the sound as data, still nothing
// loaded.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "tvxrender_common.h"
#include "tvxroll.h"
#include "tvxtext.h"

using tvx::format::format_text;
using tvx::format::grouped;

namespace tvx::report {

namespace {

// Builds the report's page as one string, each html_ function appending its section. page sets
// their order and stops after the head for a file the engine refused; render_html_folded uses the
// same sections without head, roll and player for a song inside the overview page. Text from the
// song is escaped with e before it enters markup here, while the roll's names and marks go to
// pianoroll as they are. The ids and data attributes written by the sections are what the style
// rules and the player's script look up, so they must change together. This constant caps the
// tempo rows unless all are asked for.
constexpr size_t HTML_TEMPOS = 500;

// page_style gives this sheet to the overview page as well, so a class changed here changes both
// pages. html_head puts the player's rules straight after it, where they add to these.
const char* const style = R"(body{font-family:sans-serif;margin:1.5em;color:#222;max-width:100%}
h1{font-size:1.4em;margin:0 0 .3em;overflow-wrap:anywhere}h2{font-size:1.15em;margin:1.4em 0 .5em;border-bottom:1px solid #ddd}
table{border-collapse:collapse;margin:.3em 0 1em}td,th{padding:.15em .7em;text-align:left;vertical-align:top}
th{background:#f0f0f0}td.n{text-align:right;font-variant-numeric:tabular-nums}
.rollrow{display:flex;flex-wrap:wrap;gap:1em;align-items:flex-start}
.legendbox{flex:none;position:sticky;top:0;background:#fff;border:1px solid #ddd;padding:.2em}
.rollmain{flex:1 1 24em;min-width:0}.rollbox{display:flex;border:1px solid #ddd;margin-top:.3em}
.keysbox{flex:none}.roll{overflow-x:auto;flex:1;min-width:0;padding:0 8px}.roll svg{display:block;overflow:visible}.sizebar{position:relative;width:40em;max-width:100%;height:1.3em;
background:#eee;border:1px solid #bbb;margin:.2em 0 .6em}.sizebar .fill{position:absolute;left:0;top:0;bottom:0;
background:#4a8}.sizebar .fill.over{background:#c33}.sizebar .limit{position:absolute;top:-3px;bottom:-3px;
width:2px;background:#000}.sizebar span{position:relative;padding-left:.4em;line-height:1.3em;font-size:.9em}
.no{color:#b00;font-weight:bold}.yes{color:#070;font-weight:bold}small{color:#666})";

// Only added when there are renders. The pressed look hangs on aria-pressed, which the script's
// show sets on the source buttons, so the state has no class of its own to keep in step.
const char* const player_style = R"(
#player{position:sticky;top:0;background:#fff;padding:.3em 0;z-index:1}#player button{font-size:1em;margin-right:.2em}
#player button.source[aria-pressed=true]{background:#335;color:#fff}#clock{font-variant-numeric:tabular-nums}
.roll svg{cursor:pointer})";

// Follows whichever render plays with the playhead; a switch carries the
// moment over; a click on the roll seeks there.
const char* const player_script = R"(
(function () {
  const audio = {};
  for (const a of document.querySelectorAll('audio[data-source]')) audio[a.dataset.source] = a;
  const svg = document.querySelector('svg.plot');
  const head = document.getElementById('playhead');
  const play = document.getElementById('play');
  const clock = document.getElementById('clock');
  const seconds = +svg.dataset.seconds;
  let current = audio.converted ? 'converted' : 'written';
  const now = () => (audio[current] ? audio[current].currentTime : 0);
  function show() {
    const t = now();
    const x = (Math.min(Math.max(t, 0), seconds) / seconds * 100).toFixed(3) + '%';
    head.setAttribute('x1', x);
    head.setAttribute('x2', x);
    const m = Math.floor(t / 60), s = t - 60 * m;
    clock.textContent = m + ':' + (s < 10 ? '0' : '') + s.toFixed(1);
    const a = audio[current];
    play.textContent = a && !a.paused ? 'Pause' : 'Play';
    for (const b of document.querySelectorAll('button.source')) {
      b.setAttribute('aria-pressed', b.dataset.source === current ? 'true' : 'false');
      b.disabled = !audio[b.dataset.source];
    }
  }
  function frame() {
    show();
    if (audio[current] && !audio[current].paused) requestAnimationFrame(frame);
  }
  function choose(source) {
    if (!audio[source] || source === current) return;
    const from = audio[current], to = audio[source];
    const playing = from && !from.paused;
    const t = now();
    if (from) from.pause();
    current = source;
    to.currentTime = Math.min(t, to.duration || t);
    if (playing) to.play().then(frame, show);
    show();
  }
  play.addEventListener('click', () => {
    const a = audio[current];
    if (!a) return;
    if (a.paused) a.play().then(frame, show);
    else a.pause();
    show();
  });
  for (const b of document.querySelectorAll('button.source')) b.addEventListener('click', () => choose(b.dataset.source));
  for (const a of Object.values(audio)) {
    a.addEventListener('timeupdate', show);
    a.addEventListener('pause', show);
    a.addEventListener('ended', show);
  }
  svg.addEventListener('click', (ev) => {
    const box = svg.getBoundingClientRect();
    const t = Math.min(Math.max((ev.clientX - box.left) / box.width * seconds, 0), seconds);
    for (const a of Object.values(audio)) a.currentTime = Math.min(t, a.duration || t);
    show();
  });
  show();
})();
)";

std::string e(const std::string& s) { return html_escape(s); }

std::string size_bar(const Limit& l) {
    // The larger of the two numbers is the full width, so neither the bar nor the limit's line can
    // leave the box. With a limit of 64000, a value of 80000 fills the bar and puts the line at
    // 80%; a value of 32000 fills 50% with the line at 100%.
    const double scale = std::max<double>(l.value, l.limit);
    // When both are 0 there is no scale to divide by, and the bar stays empty with the line at its
    // right end.
    const double fill = scale > 0 ? 100.0 * l.value / scale : 0;
    const double limit = scale > 0 ? 100.0 * l.limit / scale : 100;
    return format_text(
        "<div class=\"sizebar\" data-limit=\"%s\"><div class=\"fill%s\" style=\"width:%.2f%%\"></div>"
        "<div class=\"limit\" style=\"left:%.2f%%\"></div><span>%s: %s of %s bytes</span></div>\n",
        e(l.name()).c_str(), l.margin() < 0 ? " over" : "", fill, limit, e(l.name()).c_str(), grouped(l.value).c_str(),
        grouped(l.limit).c_str());
}

// How the roll marks each kind of finding: its own symbol and colour. The
// finding says whether a listener hears it (drawn and listed above those
// that are not).
struct MarkStyle {
    // Compared with the finding's id in kind_of, so it must be spelt exactly as the findings spell
    // it.
    const char* id;
    // The roll's name for the kind, used in place of the finding's own wording.
    const char* label;
    pianoroll::Symbol symbol;
    const char* colour;
};

// The order does not matter, as the table is only searched by id. Two kinds share the dot and
// differ by colour alone. A kind with no entry is still drawn, in the plain style that kind_of
// falls back on.
constexpr MarkStyle mark_styles[] = {
    {"control_change_data", "controllers dropped", pianoroll::Symbol::Cross, "#d62728"},
    {"pitch_bend_reduced", "bends cut", pianoroll::Symbol::Ring, "#1f77b4"},
    {"overlapping_notes", "notes restarted", pianoroll::Symbol::Plus, "#d35400"},
    {"snes_drum_instruments", "drums remapped", pianoroll::Symbol::Square, "#6a1b9a"},
    {"velocity_log", "velocities changed", pianoroll::Symbol::TriangleUp, "#2e7d32"},
    {"channel_shift", "channels moved", pianoroll::Symbol::Diamond, "#00838f"},
    {"zero_length_notes", "notes too short to sound", pianoroll::Symbol::Star, "#c2185b"},
    {"end_silence", "end silence dropped", pianoroll::Symbol::Tick, "#5d4037"},
    {"repeat_dropped", "exact repeats dropped", pianoroll::Symbol::Box, "#616161"},
    {"meta_skipped", "meta events passed over", pianoroll::Symbol::TriangleDown, "#827717"},
    {"sysex_skipped", "system exclusive passed over", pianoroll::Symbol::HollowDiamond, "#546e7a"},
    {"system_skipped", "system messages passed over", pianoroll::Symbol::Dot, "#8d6e63"},
    {"long_rest_carriers", "long rests carried", pianoroll::Symbol::Dot, "#00695c"},
};

pianoroll::MarkKind kind_of(const Finding& f) {
    // The table gives only the looks and the label. Whether the change is heard and how often it
    // occurs come from the finding, since they can differ from song to song.
    for (const MarkStyle& m : mark_styles)
        if (f.id == m.id) return {f.id, m.label, m.symbol, m.colour, f.heard, f.count};
    // An id without a style keeps its own description as the label and gets a grey cross, so a new
    // kind of finding shows up before it has an entry in the table.
    return {f.id, f.what, pianoroll::Symbol::Cross, "#555555", f.heard, f.count};
}

pianoroll::Roll roll_of(const Report& r, bool playhead) {
    pianoroll::Roll roll;
    roll.playhead = playhead;
    roll.compact = true;
    // An index into the layers: the song's notes are pushed second, after the MIDI file's, so the
    // strip of notes at once counts what was converted. Swapping the two pushes below would need a
    // change here.
    roll.voices_layer = 1;
    roll.title = r.file;
    roll.length = r.roll_seconds;
    roll.pixels_per_second = 100;  // the page has room
    // Only bar lines carry a number; the beat lines between them get an empty label.
    for (const Report::Line& g : r.grid) roll.grid.push_back({g.seconds, g.bar, g.bar ? std::to_string(g.number) : ""});
    pianoroll::Layer original{"MIDI file", pianoroll::Style::Faint, {}}, song{"song", pianoroll::Style::Thin, {}};
    for (const RollNote& n : r.original) original.notes.push_back({n.start, n.end, n.channel, n.key, n.velocity});
    for (const RollNote& n : r.converted_notes) song.notes.push_back({n.start, n.end, n.channel, n.key, n.velocity});
    roll.layers.push_back(std::move(original));
    roll.layers.push_back(std::move(song));
    // Both bounds are needed, as the report may hold fewer names than the roll has places, or
    // more.
    for (size_t ch = 0; ch < r.channel_names.size() && ch < pianoroll::CHANNELS; ch++)
        roll.channel_names[ch] = r.channel_names[ch];
    for (const Finding& f : r.findings) {
        if (f.marks.empty()) continue;  // tracks lost: nothing of them plays to mark
        roll.kinds.push_back(kind_of(f));
        // The roll may end before the song does, when its notes were cut, so marks past its end
        // are left out. The table of changes counts them all the same.
        for (const Place& p : f.marks)
            if (p.seconds <= r.roll_seconds)
                roll.marks.push_back({p.seconds, p.channel, p.key, pianoroll::Shape::Loss, 0, f.id,
                                      f.what + ": " + p.what + (p.track > 0 ? format_text(" (track %d)", p.track) : ""),
                                      position_text(p)});
    }
    // Set only when the song is too large and at least one event fits, so a song that fits shows
    // no such place.
    if (!r.fits && r.fits_until) roll.full_at = r.fits_until->seconds;
    // Loop marks may have been found without a loop made from them, so the report and the part
    // inside it are tested separately before either is read.
    if (r.loop && r.loop->loop)
        roll.bands.push_back(
            {r.loop->loop->from.seconds, r.loop->loop->until.seconds,
             "loop, " + position_text(r.loop->loop->from) + " to " + position_text(r.loop->loop->until)});
    return roll;
}

void timing_rows(std::string& out, const char* name, const Timing& t) {
    out += "<tr><td>" + std::string(name) + "</td>";
    // The second argument of unsigned_zero is the number of decimals printed, 1 here to go with
    // %.1f, so the two must change together. The place is blank when no note has a largest error.
    out += format_text(
        "<td class=\"n\">%s</td><td class=\"n\">%+.1f ms</td><td>%s</td><td class=\"n\">%.1f ms</td>"
        "<td class=\"n\">%+.1f ms</td></tr>\n",
        grouped(t.notes).c_str(), format::unsigned_zero(t.largest_signed_ms, 1),
        t.largest_at ? e(where(*t.largest_at)).c_str() : "", t.mean_ms, format::unsigned_zero(t.end_drift_ms, 1));
}

void html_head(std::string& out, const Report& r, bool player) {
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
    // The player needs two more permissions than the plain page: inline script for its own code,
    // and media from data: for the sound embedded by html_player. Without either of them its
    // buttons would do nothing.
    out +=
        player
            ? "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
              "script-src 'unsafe-inline'; media-src data:\">\n"
            : "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
              "'unsafe-inline'\">\n";
    out += "<title>" + e(r.file) + ": conversion report</title>\n<style>" + std::string(style) +
           (player ? player_style : "") + "</style></head>\n<body>\n";
    out += "<h1>" + e(r.file) + "</h1>\n";
    // Only for a report on part of a song; the options are shown as they would be typed.
    if (r.part)
        out += "<p>The part <code>" + e(r.part->options) + "</code>, with the state in force at its start.</p>\n";
    out += "<p>" + format_text("MIDI format %d, %d track%s, ", r.format, r.tracks, format::plural(r.tracks));
    // In a MIDI header the top bit of the division marks SMPTE time, which reads as a negative
    // number in a signed field. There are then no ticks per quarter note to give.
    out += r.division < 0 ? std::string("SMPTE time division") : format_text("%d ticks per quarter note", r.division);
    out += format_text(". Converted for <b>%s</b> at %u interrupts per second, %s form.</p>\n",
                       platform_name(r.settings).c_str(), r.rate, form_name(r.settings).c_str());
    // Each name once, here; the marks of the roll give the track's number.
    std::string names;
    size_t shown = 0;
    // The cap counts names shown, not tracks passed, so tracks without a name do not use it up.
    // With all there is no cap.
    for (size_t t = 0; t < r.track_names.size() && (r.all || shown < LIST_CAP); t++) {
        if (r.track_names[t].empty()) continue;
        // Tracks are numbered from 1, and unnamed ones leave a gap: names on tracks 1 and 3 are
        // listed as 1 and 3. The same counter that enforces the cap tells whether a comma is due.
        names += format_text("%s%zu \u201C", shown++ ? ", " : "", t + 1) + e(r.track_names[t]) + "\u201D";
    }
    if (!names.empty()) out += "<p>Track names: " + names + ".</p>\n";
}

void bytes_table(std::string& out, const Report& r, const char* title, const std::vector<Bytes>& rows) {
    out += std::string("<table><tr><th>") + title + "</th><th>bytes</th><th>share</th></tr>\n";
    // Rows of 0 bytes are skipped. The share is of the whole song, not of the rows listed, so 500
    // bytes in a song of 2000 show as 25.0%; an empty song gives 0 instead of dividing by it.
    for (const Bytes& b : rows)
        if (b.bytes)
            out += format_text("<tr><td>%s</td><td class=\"n\">%s</td><td class=\"n\">%.1f%%</td></tr>\n",
                               e(b.what).c_str(), grouped(b.bytes).c_str(), r.size ? 100.0 * b.bytes / r.size : 0.0);
    out += "</table>\n";
}

void html_fit(std::string& out, const Report& r) {
    out += "<h2 id=\"fit\">Fit</h2>\n";
    out += format_text("<p>%s byte%s: <span class=\"%s\">%s</span>", grouped(r.size).c_str(), format::plural(r.size),
                       r.fits ? "yes" : "no", r.fits ? "fits" : "does not fit the song file header");
    // No limit binds when the index is negative, and the sentence then ends with the verdict.
    if (r.binding >= 0) out += "; the " + e(r.limits[static_cast<size_t>(r.binding)].name()) + " binds";
    out += ".</p>\n";
    for (const Limit& l : r.limits) out += size_bar(l);
    out += "<div style=\"display:flex;gap:2em;flex-wrap:wrap\"><div>";
    bytes_table(out, r, "kind", r.by_kind);
    out += "</div><div>";
    bytes_table(out, r, "channel", r.by_channel);
    out += "</div></div>\n";
}

// A row of the ways table.
void way_row(std::string& out, const Alternative& a) {
    // The last cell has three answers: refused when the change could not be converted at all,
    // otherwise yes or no by whether the result fits.
    out += format_text(
        "<tr><td><code>%s</code></td><td class=\"n\">%s</td><td class=\"n\">%s</td><td class=\"%s\">%s</td></tr>\n",
        e(a.change).c_str(), grouped(a.size).c_str(), grouped(a.binding_value).c_str(), a.fits ? "yes" : "no",
        !a.converted ? "refused"
        : a.fits     ? "yes"
                     : "no");
}

// The ways that fit are what to do; the others, folded behind their count,
// only show how close they came.
void ways_tables(std::string& out, const Report& r) {
    // Shared by the open table and the folded one, so their columns stay the same as the four
    // cells of way_row.
    static constexpr const char* head =
        "<table><tr><th>change</th><th>size</th><th>binding value</th><th>fits</th></tr>\n";
    size_t fitting = 0;
    for (const Alternative& a : r.ways) fitting += a.fits ? 1 : 0;
    if (fitting) {
        out += head;
        for (const Alternative& a : r.ways)
            if (a.fits) way_row(out, a);
        out += "</table>\n";
    }
    const size_t others = r.ways.size() - fitting;
    // This also covers a report with no ways at all, for which neither table is written.
    if (!others) return;
    // Of five ways with two that fit, the summary reads "3 other ways do not fit". When none fits,
    // the word "other" would have nothing to refer to, so one way and several ways have sentences
    // of their own.
    const std::string summary = fitting ? format_text("%zu other way%s %s not fit", others, format::plural(others),
                                                      others == 1 ? "does" : "do")
                                : others == 1 ? std::string("The one way tried does not fit")
                                              : format_text("None of the %zu ways tried fits", others);
    out += "<details class=\"misfits\"><summary>" + summary + "</summary>\n" + head;
    for (const Alternative& a : r.ways)
        if (!a.fits) way_row(out, a);
    out += "</table></details>\n";
}

// Both callers come here only when the song does not fit, because count_sizes fills in the excess,
// the suggestions and fits_until only in that case.
void html_ways(std::string& out, const Report& r) {
    out += "<h2 id=\"ways\">Ways to fit</h2>\n";
    ways_tables(out, r);
    out += "<p>Or drop about " + grouped(r.excess) + " byte" + format::plural(r.excess) + " of events";
    // At most one of these two endings appears for a report filled by count_sizes: enough returns
    // before it looks for a combination as soon as a single kind or channel would do.
    if (!r.enough_alone.empty()) {
        out += "; enough alone: ";
        for (size_t i = 0; i < r.enough_alone.size(); i++) out += (i ? ", " : "") + e(r.enough_alone[i]);
    }
    if (!r.together.empty()) out += "; enough: " + e(r.together);
    out += ".</p>\n";
    if (!song::first_fit(r.ways))
        out +=
            "<p>Nothing above fits: <code>tonvex convert --split</code> writes the song as parts that each fit.</p>\n";
    // Unset when not even the first event fits, and the sentence is then left out. The seconds are
    // given with the song's length, so that the reader sees how much of it would be lost.
    if (r.fits_until)
        out += format_text("<p>The song up to %s (%.1f s of %.1f s) fits as it is.</p>\n",
                           e(position_text(*r.fits_until)).c_str(), r.fits_until->seconds, r.length_seconds);
    if (!r.fits_options.empty())
        out += "<p><code>" + e(r.fits_options) +
               "</code> converts a part that fits; <code>convert --split</code>, "
               "all of it in parts.</p>\n";
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each three bytes become four characters, and a last group that is not full still takes four:
    // 4 bytes give (4 + 2) / 3 * 4 = 8. Reserving that much at once avoids growing the string
    // again and again for a long render.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // Up to three bytes are packed into 24 bits, the first one highest, and read back as four
        // groups of six. Missing bytes stay zero and their characters become "=": the two bytes
        // 0x4D 0x61 give 0x4D6100, whose groups 19, 22 and 4 are written as TWE and then one "=".
        uint32_t v = uint32_t{bytes[i]} << 16;
        if (n > 1) v |= uint32_t{bytes[i + 1]} << 8;
        if (n > 2) v |= bytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += n > 1 ? digits[(v >> 6) & 63] : '=';
        out += n > 2 ? digits[v & 63] : '=';
    }
    return out;
}

// The player: one button plays or pauses, two choose what is heard; the
// choice moves to the other render at the same moment.
void html_player(std::string& out, const PageAudio& a) {
    // The script finds these elements by the ids play and clock and by the class source. A
    // button's data-source must equal that of its audio element below, or the script will keep the
    // button disabled.
    out +=
        "<div id=\"player\"><button id=\"play\" type=\"button\">Play</button> "
        "<button class=\"source\" type=\"button\" data-source=\"written\">as written</button>"
        "<button class=\"source\" type=\"button\" data-source=\"converted\">as converted</button> "
        "<span id=\"clock\">0:00.0</span></div>\n";
    out +=
        "<p><small>What the driver is sent and the MIDI file as written, both played by a General MIDI "
        "synthesizer, not the target's sound chip. Switch while it plays to hear what changes at that moment; "
        "click the roll to go there.</small></p>\n";
    // The tuples hold pointers, so the renders, which can be large, are not copied just to go
    // through both alike.
    for (const auto& [id, bytes, missing] : {std::tuple{"written", &a.written, &a.written_missing},
                                             std::tuple{"converted", &a.converted, &a.converted_missing}}) {
        // A render that could not be made leaves its reason in place of an audio element. The
        // script then finds no sound of that name, disables its button and starts with the other
        // one.
        if (bytes->empty()) {
            // The id is a plain character pointer; comparing it with a std::string compares the
            // text and not the addresses.
            out += format_text("<p class=\"no\">No sound %s: ",
                               id == std::string("written") ? "as written" : "as converted") +
                   e(*missing) + ".</p>\n";
            continue;
        }
        // The sound is in the src attribute itself, as base64 after its media type, so playing it
        // loads nothing from outside the page.
        out += format_text("<audio id=\"audio-%s\" data-source=\"%s\" preload=\"auto\" src=\"data:", id, id) +
               e(a.type) + ";base64," + base64(*bytes) + "\"></audio>\n";
    }
}

// The legend beside the roll, outside its scrolling box so that it is
// always in view; the zoom as radio buttons that set the plot's width.
void html_roll(std::string& out, const Report& r, const PageAudio* audio) {
    out +=
        "<h2 id=\"roll\">Piano roll</h2>\n<p><small>The MIDI file's notes lightly at their exact times, the song's "
        "notes as narrow bars at the times they play; bars and beats as grid lines. Each kind of change has its "
        "own mark, the ones you hear drawn over the others; hover over one to see what it is.</small></p>\n";
    // The cut is by number of notes, so the line gives both that number and the time it reaches.
    // Without it the empty end would look like silence.
    if (r.roll_cut)
        out += format_text("<p><small>Only the first %zu notes are drawn, to %.1f s of %.1f s.</small></p>\n",
                           r.original.size(), r.roll_seconds, r.length_seconds);
    if (audio) html_player(out, *audio);
    // The playhead is asked for exactly when there is a player, since the script looks the element
    // up once at the start and moves it from then on.
    const pianoroll::Roll roll = roll_of(r, audio != nullptr);
    const double w = pianoroll::plot_width(roll);
    // Zoom works without script: a checked radio button selects the rollbox that follows it under
    // the same parent. The 1x button needs no width rule, as the plot is drawn at that size; a
    // plot 1500 pixels wide becomes 3000 and 6000. In the whole-song view minor labels are hidden
    // and merged marks replace the separate ones. Percent signs are doubled because the text
    // passes through format_text.
    out += format_text(
        "<style>#zoom-fit:checked~.rollbox svg.plot{width:100%%}"
        "#zoom-fit:checked~.rollbox text.label:not(.major){display:none}"
        ".rollbox .merged,#zoom-fit:checked~.rollbox .marks:not(.merged){display:none}"
        "#zoom-fit:checked~.rollbox .marks.merged{display:inline}"
        "#zoom-2:checked~.rollbox svg.plot{width:%.0fpx}#zoom-4:checked~.rollbox svg.plot{width:%.0fpx}"
        "</style>\n",
        2 * w, 4 * w);
    out += "<div class=\"rollrow\"><div class=\"legendbox\" id=\"legend\">" + pianoroll::draw_legend(roll) + "</div>\n";
    // The radio buttons must stay siblings of the rollbox and come before it, or the rules above
    // would no longer reach it. The page opens at 1x.
    out +=
        "<div class=\"rollmain\">Zoom: "
        "<input type=\"radio\" name=\"zoom\" id=\"zoom-fit\"><label for=\"zoom-fit\">whole song</label> "
        "<input type=\"radio\" name=\"zoom\" id=\"zoom-1\" checked><label for=\"zoom-1\">1x</label> "
        "<input type=\"radio\" name=\"zoom\" id=\"zoom-2\"><label for=\"zoom-2\">2x</label> "
        "<input type=\"radio\" name=\"zoom\" id=\"zoom-4\"><label for=\"zoom-4\">4x</label>\n";
    // The keys stand outside the box that scrolls, so they stay in view while the plot moves
    // sideways beneath its own scroll bar.
    out += "<div class=\"rollbox\"><div class=\"keysbox\">" + pianoroll::draw_keys(roll) +
           "</div><div class=\"roll\" id=\"roll-box\">" + pianoroll::draw_plot(roll) + "</div></div></div></div>\n";
    out += "<p id=\"voices\">Notes at once, as converted (the strip under the roll): " + e(voices_all(r));
    const std::vector<std::string> by = voices_by_channel(r);
    // The lead goes with the first item, so a song with no channel to list does not end in an
    // empty "by channel".
    for (size_t i = 0; i < by.size(); i++) out += (i ? ", " : "; by channel: ") + e(by[i]);
    out += ".</p>\n";
}

void html_finding(std::string& out, const Finding& f) {
    out += format_text("<tr data-id=\"%s\"><td>%s</td><td class=\"n\">%s</td><td class=\"n\">", e(f.id).c_str(),
                       e(f.what).c_str(), grouped(f.count).c_str());
    // Not every kind of change has a size; the cell stays empty for those that have none.
    if (f.largest) out += format_text("%.1f ", *f.largest) + e(f.unit);
    out += "</td><td>";
    for (size_t i = 0; i < f.parts.size(); i++)
        out += (i ? "<br>" : "") + e(f.parts[i].what) + " " + grouped(f.parts[i].count);
    out += "</td><td>";
    // Each place is shown with its own description, one to a line, so that a reader can find the
    // event in the MIDI file.
    for (size_t i = 0; i < f.first.size(); i++)
        out += (i ? "<br>" : "") + e(where(f.first[i])) + ": " + e(f.first[i].what);
    out += "</td></tr>\n";
}

void html_bend_ranges(std::string& out, const Report& r) {
    if (r.bend_ranges.empty()) return;
    out += "<p id=\"bend-ranges\">" + e(bend_ranges_lead(r)) + ":";
    for (size_t i = 0; i < r.bend_ranges.size(); i++) out += (i ? ", " : " ") + e(bend_range_item(r.bend_ranges[i]));
    // The count covers all the ranges found and the list only those kept: 40 found with 32 kept
    // ends in "and 8 more".
    if (r.bend_range_count > r.bend_ranges.size())
        out += format_text(", and %zu more", r.bend_range_count - r.bend_ranges.size());
    out += ".</p>\n";
}

void html_changes(std::string& out, const Report& r) {
    out += "<h2 id=\"changes\">What the target drops or changes</h2>\n";
    if (r.findings.empty()) {
        out += "<p>Nothing.</p>\n";
        return;
    }
    out += "<table><tr><th>change</th><th>count</th><th>largest</th><th>by kind</th><th>first at</th></tr>\n";
    for (const Finding& f : r.findings) html_finding(out, f);
    out += "</table>\n";
    html_bend_ranges(out, r);
}

void html_timing(std::string& out, const Report& r) {
    out +=
        "<h2 id=\"timing\">Timing</h2>\n<p><small>Song time less exact time of every note on and off; "
        "positive is late.</small></p>\n";
    out += "<table><tr><th></th><th>notes</th><th>largest</th><th>at</th><th>mean</th><th>at the end</th></tr>\n";
    timing_rows(out, "as converted", r.timing);
    // A second row for comparison, present only when the report also holds the timing of an exact
    // conversion.
    if (r.exact_timing) timing_rows(out, "without --truncated-timing", *r.exact_timing);
    out += "</table>\n";
    if (r.tempos.empty()) return;
    out +=
        "<table><tr><th>tempo at</th><th>exact bpm</th><th>bpm used</th><th>exact ticks/s</th>"
        "<th>ticks/s used</th><th>slower</th></tr>\n";
    // All of them with all; the page is made in memory, as large as they make it.
    const size_t cap = r.all ? SIZE_MAX : HTML_TEMPOS;
    // Counts the tempos handed over, not the rows. The callback has no way to stop each_tempo, so
    // those past the cap are passed over one by one.
    size_t shown = 0;
    each_tempo(r, [&](const TempoUse& t) {
        if (shown++ >= cap) return;
        out += format_text(
            "<tr><td>%s</td><td class=\"n\">%.3f</td><td class=\"n\">%u</td><td class=\"n\">%.3f</td>"
            "<td class=\"n\">%llu</td><td class=\"n\">%.2f%%</td></tr>\n",
            e(where(t.place)).c_str(), t.exact_bpm, t.bpm, t.exact_ticks_per_second,
            static_cast<unsigned long long>(t.ticks_per_second), t.slow_percent);
    });
    out += "</table>\n";
    // With all, the cap is the largest size_t and this never holds. Otherwise the cap equals
    // HTML_TEMPOS, so the difference is at least 1: 620 tempos leave 120 more.
    if (r.tempo_count > cap)
        out += format_text("<p>And %zu more tempo%s.</p>\n", r.tempo_count - HTML_TEMPOS,
                           format::plural(r.tempo_count - HTML_TEMPOS));
}

void html_loop_part(std::string& out, const LoopPart& p) {
    out += "<tr><td>" + e(p.name) + "</td><td>" + e(position_text(p.from)) + "</td><td>" + e(position_text(p.until)) +
           "</td>";
    if (!p.error.empty()) {
        // The message spans the five columns from bars:beats to the drift, which a refused part
        // has no numbers for. Its name and its two places are still shown.
        out += "<td colspan=\"5\" class=\"no\">refused: " + e(p.error) + "</td></tr>\n";
        return;
    }
    // Whole interrupts stand beside the exact number, so the rounding behind the drift can be seen
    // in the row.
    out += format_text(
        "<td class=\"n\">%u:%u</td><td class=\"n\">%.3f s</td><td class=\"n\">%llu</td>"
        "<td class=\"n\">%.3f</td><td class=\"n\">%+.1f ms</td></tr>\n",
        p.bars, p.beats, p.seconds, static_cast<unsigned long long>(p.interrupts), p.exact_interrupts,
        format::unsigned_zero(p.drift_ms, 1));
}

void html_loop(std::string& out, const Report& r) {
    if (!r.loop) return;
    const LoopReport& l = *r.loop;
    out += "<h2 id=\"loop\">Loop</h2>\n<p>Loop marks: " + e(l.convention) + ".</p>\n<ul>";
    for (const Place& m : l.marks) out += "<li>" + e(m.what) + " at " + e(where(m)) + "</li>";
    out += "</ul>\n";
    // The marks kept are capped where the report is made, and this line tells how many more the
    // song has.
    if (l.mark_count > l.marks.size())
        out += format_text("<p>And %zu more mark%s.</p>\n", l.mark_count - l.marks.size(),
                           format::plural(l.mark_count - l.marks.size()));
    // The marks stay listed above, so the reader can see which ones the refusal is about; there
    // are no parts to show after it.
    if (!l.error.empty()) {
        out += "<p class=\"no\"><code>convert --loops</code> refuses them: " + e(l.error) + ".</p>\n";
        return;
    }
    if (!l.end_marked) out += "<p>No loop end: the loop runs to the song's end.</p>\n";
    out += format_text("<p><code>convert --loops</code> writes, timed exactly at %u interrupts per second:</p>\n",
                       r.rate);
    out +=
        "<table><tr><th>song</th><th>from</th><th>until</th><th>bars:beats</th><th>length</th>"
        "<th>interrupts</th><th>exact</th><th>drift a pass</th></tr>\n";
    // The two parts are separate options, and a missing one simply has no row.
    if (l.intro) html_loop_part(out, *l.intro);
    if (l.loop) html_loop_part(out, *l.loop);
    out += "</table>\n";
    // Notes appear here only when a cut touches them, each with what is done about it; with none,
    // the table and its heading are left out.
    if (l.notes.empty()) return;
    out += "<table><tr><th>at the</th><th>note</th><th>from</th><th>what</th></tr>\n";
    for (const LoopNote& n : l.notes)
        out += "<tr><td>" + e(n.cut) + "</td><td>" + e(n.note.what) + "</td><td>" + e(position_text(n.note)) +
               "</td><td>" + e(n.action) + "</td></tr>\n";
    out += "</table>\n";
    if (l.note_count > l.notes.size())
        out += format_text("<p>And %zu more note%s.</p>\n", l.note_count - l.notes.size(),
                           format::plural(l.note_count - l.notes.size()));
}

std::string page(const Report& r, const PageAudio* audio) {
    std::string out;
    html_head(out, r, audio != nullptr);
    // A song that was too long was not converted but still has sizes, notes and timing, so it gets
    // the full page. Only a file with neither flag ends here, and it must close the body itself,
    // as the sections below are skipped.
    if (!r.converted && !r.too_long) {
        out += "<p class=\"no\">The engine refused the file: " + e(r.error) + ".</p>\n</body></html>\n";
        return out;
    }
    html_fit(out, r);
    if (!r.fits) html_ways(out, r);
    html_roll(out, r, audio);
    html_changes(out, r);
    html_timing(out, r);
    html_loop(out, r);
    // The script runs as soon as it is read and looks up the buttons, the plot and the playhead at
    // once, so it has to come after the roll.
    if (audio) out += std::string("<script>") + player_script + "</script>\n";
    out += "</body></html>\n";
    return out;
}

}  // namespace

std::string page_style() { return style; }

std::string render_html_folded(const Report& r) {
    // The sections keep the order they have in page. The caller checks that the song was counted,
    // since there is no branch here for a refused one.
    std::string out;
    html_fit(out, r);
    if (!r.fits) html_ways(out, r);
    html_changes(out, r);
    html_timing(out, r);
    html_loop(out, r);
    return out;
}

std::string render_html(const Report& r) { return page(r, nullptr); }

std::string render_html(const Report& r, const PageAudio& audio) { return page(r, &audio); }

}  // namespace tvx::report
