/*
 * Turns a Roll (layers of notes, grid lines, marks, bands) into SVG text: a legend, a column of
 * key names and a plot, together or one by one. geometry() first derives the key range, row
 * height, seconds and width from the Roll, and the drawing functions take their places from that
 * one result, so the parts line up. They append to a string, and as SVG paints in document order,
 * the order of the calls decides what lies on top. Positions along time are mostly per cents of
 * the plot's width, so the plot can be stretched without being drawn again. The compact plot packs
 * notes into a few long paths in their own units, and can add a strip showing how many notes sound
 * at once.
 */
#include "tvxroll.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "tvxprintf.h"

using tvx::format::format_text;

namespace tvx::pianoroll {

// Indexed by the channel counted from 0; labels show the channel plus one.
const char* const channel_colours[CHANNELS] = {
    "#d62728", "#1f77b4", "#2e8b2e", "#9467bd", "#8c564b", "#c2185b", "#00838f", "#a0700a",
    "#6b6b00", "#37474f", "#3f51b5", "#d35400", "#558b2f", "#6a1b9a", "#00695c", "#880e4f",
};

// Indexed by the Symbol's integer value, so the order here has to follow the enum's. The names go
// into data-symbol attributes in the plot and the legend.
const char* const symbol_names[SYMBOLS] = {
    "cross", "ring", "plus", "square",        "triangle-up",    "diamond",
    "star",  "tick", "box",  "triangle-down", "hollow-diamond", "dot",
};

// Makes text fit for element content and for attributes in either kind of quotes. Each input
// character is looked at once, so the & of an entity just written is not escaped again.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// For channels outside the colour table, the strip's lane of all the notes and the legend's layer
// samples.
constexpr const char* grey = "#555555";
constexpr const char* full_colour = "#c00000";
constexpr const char* band_colour = "#ffe58a";

// The range check lets a mark or note carry a channel outside the table: it is drawn grey and the
// table is not read past its ends.
const char* colour(int ch) { return ch >= 0 && ch < CHANNELS ? channel_colours[ch] : grey; }

// The symbol around (0, 0), about 10 pixels across.
std::string symbol(Symbol s, const std::string& c) {
    // Three ways to paint a shape. The hollow one is filled white, not left open, so notes and
    // lines behind it do not show through.
    const std::string filled = "fill=\"" + c + "\" stroke=\"" + c + "\"";
    const std::string hollow = "fill=\"#ffffff\" stroke=\"" + c + "\" stroke-width=\"1.6\"";
    const std::string line = "fill=\"none\" stroke=\"" + c + "\" stroke-width=\"2\"";
    switch (s) {
    case Symbol::Cross: return "<path d=\"M-4 -4L4 4M4 -4L-4 4\" " + line + "/>";
    case Symbol::Ring: return "<circle r=\"4\" " + hollow + "/>";
    case Symbol::Plus: return "<path d=\"M-5 0H5M0 -5V5\" " + line + "/>";
    case Symbol::Square: return "<path d=\"M-4 -4h8v8h-8z\" " + filled + "/>";
    case Symbol::TriangleUp: return "<path d=\"M0 -5L5 4H-5z\" " + filled + "/>";
    case Symbol::Diamond: return "<path d=\"M0 -5L5 0L0 5L-5 0z\" " + filled + "/>";
    case Symbol::Star:
        return "<path d=\"M0 -5.5L1.6 -1.7L5.5 -1.7L2.4 0.9L3.5 5L0 2.6L-3.5 5L-2.4 0.9L-5.5 -1.7L-1.6 -1.7z\" " +
               filled + "/>";
    // Has its own stroke width of 3, so it does not use the shared line style.
    case Symbol::Tick: return "<path d=\"M0 -6V6\" fill=\"none\" stroke=\"" + c + "\" stroke-width=\"3\"/>";
    case Symbol::Box: return "<path d=\"M-4 -4h8v8h-8z\" " + hollow + "/>";
    case Symbol::TriangleDown: return "<path d=\"M0 5L5 -4H-5z\" " + filled + "/>";
    case Symbol::HollowDiamond: return "<path d=\"M0 -5L5 0L0 5L-5 0z\" " + hollow + "/>";
    case Symbol::Dot: return "<circle r=\"3.5\" " + filled + "/>";
    }
    // Reached only by a value that matches no case; it draws nothing.
    return {};
}

// The voices strip: below the bar numbers, a lane for all the notes and a
// narrower one per channel.
constexpr double STRIP_GAP = 24, ALL_LANE = 24, LANE = 10;
// Pixels at zoom 1 whose most notes at once the strip draws as one step.
constexpr double STRIP_STEP = 16;

// The vertical layout shared by the keys and the plot.
struct Geometry {
    // The key range drawn, both ends included. These defaults hold only until geometry() fills
    // them in.
    int lo = 60, hi = 72;
    // In pixels. bottom is the margin under the plot and grows by the strip's height when there is
    // one, so height() covers the strip too.
    double row = 10, top = 40, bottom = 28, plot_h = 0;
    // seconds divides in pct(), so it must stay above zero; geometry() keeps it at 1 or more.
    double seconds = 1, plot_w = MIN_PLOT_WIDTH;
    // Zero means no strip. The drawing code tests only this before it indexes the voices layer,
    // because geometry() has by then checked that index.
    size_t lanes = 0;  // of the voices strip: all, then each channel
    double strip_top() const { return top + plot_h + STRIP_GAP; }
    double height() const { return top + plot_h + bottom; }
    // The upper edge of a key's row, the highest key at the top. With hi 72, row 10 and top 40,
    // key 60 gives 40 + 12 * 10 = 160. Keys outside the range land on the nearest edge row.
    double y_of(int key) const { return top + (hi - std::clamp(key, lo, hi)) * row; }
    // A time as a fraction of the plot's width, in per cent.
    double pct(double t) const { return 100.0 * std::clamp(t, 0.0, seconds) / seconds; }
};

// The median bar's length in seconds; 0 without bars.
double median_bar(const std::vector<GridLine>& grid) {
    // The gaps between neighbouring strong lines. Strong lines at 0, 2, 4 and 7 seconds give 2, 2
    // and 3, so the median is 2.
    std::vector<double> bars;
    // Below zero means no strong line seen yet, so the first one only sets the start of a bar.
    double last = -1;
    for (const GridLine& g : grid) {
        if (!g.strong) continue;
        // A line at the same time as the last, or before it, adds no bar, so every length
        // collected is above zero and the caller can divide by the median.
        if (last >= 0 && g.time > last) bars.push_back(g.time - last);
        last = g.time;
    }
    if (bars.empty()) return 0;
    // Only the middle element has to be in its place, so a full sort is not needed. With an even
    // count this is the upper of the two middle ones.
    std::nth_element(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(bars.size() / 2), bars.end());
    return bars[bars.size() / 2];
}

Geometry geometry(const Roll& roll) {
    Geometry g;
    // Starts inverted, so that lo > hi afterwards means there was no note at all, and the octave
    // from 60 to 72 is used.
    int lo = 127, hi = 0;
    for (const Layer& layer : roll.layers)
        for (const Note& n : layer.notes) {
            lo = std::min(lo, static_cast<int>(n.key));
            hi = std::max(hi, static_cast<int>(n.key));
        }
    if (lo > hi) lo = 60, hi = 72;
    // Two spare keys on each side, kept within 0 to 127.
    g.lo = std::max(0, lo - 2);
    g.hi = std::min(127, hi + 2);
    // Aims at a plot 360 pixels high with rows of 3 to 10 pixels. Notes from 48 to 80 give the
    // range 46 to 82, 37 rows of about 9.73 pixels. All 128 keys would get 2.81, so the row stays
    // at 3 and the plot grows to 384.
    g.row = std::clamp(360.0 / (g.hi - g.lo + 1), 3.0, 10.0);
    g.plot_h = g.row * (g.hi - g.lo + 1);
    // An infinite or NaN length counts as one second, and shorter songs are drawn as one second,
    // so divisions by seconds hold.
    g.seconds = std::max(1.0, std::isfinite(roll.length) ? roll.length : 1.0);
    double px = roll.pixels_per_second;
    const double bar = median_bar(roll.grid);
    // Widens the scale until the median bar has at least PIXELS_PER_BAR pixels; it never narrows
    // what the roll asks for. The clamp below still has the last word on the width.
    if (bar > 0) px = std::max(px, PIXELS_PER_BAR / bar);
    g.plot_w = std::clamp(g.seconds * px, MIN_PLOT_WIDTH, MAX_PLOT_WIDTH);
    // The strip belongs to the compact plot only, and needs an index that names an existing layer.
    if (roll.compact && roll.voices_layer >= 0 && static_cast<size_t>(roll.voices_layer) < roll.layers.size()) {
        // All, and each channel with a note that lasts, as voices_of() lists them.
        bool sounds[CHANNELS] = {};
        for (const Note& n : roll.layers[static_cast<size_t>(roll.voices_layer)].notes)
            if (n.end > n.start) sounds[n.channel & 15] = true;
        // One lane for all the notes and one per sounding channel. This must agree with the list
        // voices_of() returns, since strip() and keys() step through that list inside the height
        // reserved here.
        g.lanes = 1 + static_cast<size_t>(std::count(std::begin(sounds), std::end(sounds), true));
    }
    // Three lanes add 24 + 24 + 2 * 10 = 68 pixels, taking the margin from 28 to 96.
    if (g.lanes) g.bottom += STRIP_GAP + ALL_LANE + LANE * static_cast<double>(g.lanes - 1);
    return g;
}

// Without bars: a line every few seconds.
void seconds_grid(std::string& s, const Geometry& g) {
    const double bottom = g.top + g.plot_h;
    // About 20 lines however long the song: a minute each up to 20
    // minutes, then 5, 15, 30 minutes, an hour, doubling on.
    double step = g.seconds <= 20 ? 1 : g.seconds <= 100 ? 5 : g.seconds <= 300 ? 15 : 60;
    // Runs through the larger steps in turn and stops changing once the lines fit; the doubling
    // after it only matters when an hour is still too fine.
    for (double next : {300.0, 900.0, 1800.0, 3600.0})
        if (g.seconds / step > MAX_TIME_LINES) step = next;
    while (g.seconds / step > MAX_TIME_LINES) step *= 2;
    // Each time is a multiple of the step, not a running sum, so rounding errors do not pile up.
    for (int line = 0; line * step <= g.seconds; line++) {
        const double sec = line * step;
        const double x = g.pct(sec);
        s += format_text(
            "<line x1=\"%.4f%%\" y1=\"%.0f\" x2=\"%.4f%%\" y2=\"%.1f\" stroke=\"#e4e4e4\"/>"
            "<text x=\"%.4f%%\" y=\"%.1f\" text-anchor=\"%s\">%.0fs</text>\n",
            x, g.top, x, bottom, x, bottom + 14, sec == 0 ? "start" : "middle", sec);
    }
}

// The labels under the bar lines, only where there is room for them at
// zoom 1; every tenth bar's also when zoomed out to the whole song. With
// lines, the lines too (the classic plot's).
void grid_text(std::string& s, const Roll& roll, const Geometry& g, bool lines) {
    const double bottom = g.top + g.plot_h;
    // Far to the left, so that the first label always finds room.
    double last_label = -1e9;
    size_t bars = 0;
    for (const GridLine& line : roll.grid) {
        // The counter moves only on strong lines, because && skips it on beats. Bars 0, 10, 20 and
        // so on are major, whether or not their labels get drawn.
        const bool major = line.strong && bars++ % 10 == 0;
        const double x = g.pct(line.time);
        if (lines)
            s += format_text("<line class=\"%s\" x1=\"%.4f%%\" y1=\"%.0f\" x2=\"%.4f%%\" y2=\"%.1f\" stroke=\"%s\"/>\n",
                             line.strong ? "bar" : "beat", x, g.top, x, bottom, line.strong ? "#c8c8c8" : "#ececec");
        // The label's place in pixels at zoom 1, used only to judge room. With bars 20 pixels
        // apart the second label is 20 from the first and is skipped; the third is 40 away and is
        // drawn.
        const double at = x * g.plot_w / 100;
        if (!line.strong || line.label.empty() || at - last_label < 28) continue;
        // Text near the left edge starts at its line; centred, half of it would fall outside the
        // plot.
        s += format_text("<text class=\"%s\" x=\"%.4f%%\" y=\"%.1f\" text-anchor=\"%s\">",
                         major ? "label major" : "label", x, bottom + 14, at < 8 ? "start" : "middle") +
             escape(line.label) + "</text>\n";
        last_label = at;
    }
}

void grid_lines(std::string& s, const Roll& roll, const Geometry& g) {
    // Without grid lines there are no bars to label, so the seconds take the whole job over.
    if (roll.grid.empty()) return seconds_grid(s, g);
    grid_text(s, roll, g, true);
}

void grid_labels(std::string& s, const Roll& roll, const Geometry& g) { grid_text(s, roll, g, false); }

void notes(std::string& s, const Roll& roll, const Geometry& g) {
    for (const Layer& layer : roll.layers) {
        const std::string cls = escape(layer.name);
        for (const Note& n : layer.notes) {
            // The difference of two clamped places: a note running past the song's end is cut
            // there, and one ending before its start gets width 0, not a negative one.
            const double w = std::max(0.0, g.pct(n.end) - g.pct(n.start));
            double y = g.y_of(n.key), h = g.row - 0.5;
            // Louder notes are more solid: velocity 127 gives 1.00, 64 about 0.73 and 0 gives
            // 0.45. The layer styles below override this.
            double opacity = 0.45 + 0.55 * n.velocity / 127.0;
            if (layer.style == Style::Faint) opacity = 0.28;
            // A bar 0.4 of a row high, begun 0.3 down, is centred in its row: in a row of 10
            // pixels it covers 3 to 7. The full-height notes of another layer stay visible around
            // it.
            if (layer.style == Style::Thin) y += g.row * 0.3, h = std::max(1.0, g.row * 0.4), opacity = 1;
            s += format_text(
                "<rect class=\"%s\" data-ch=\"%u\" data-key=\"%u\" x=\"%.4f%%\" y=\"%.2f\" "
                "width=\"%.4f%%\" height=\"%.2f\" fill=\"%s\" fill-opacity=\"%.2f\" stroke=\"%s\" "
                "stroke-opacity=\"%.2f\" stroke-width=\"0.5\"><title>ch %u key %u vel %u</title></rect>\n",
                cls.c_str(), n.channel, n.key, g.pct(n.start), y, w, h, colour(n.channel), opacity, colour(n.channel),
                opacity, n.channel + 1u, n.key, n.velocity);
        }
    }
}

// Returns null for an id that no kind has. mark() then falls back to a cross in the channel's
// colour, and marks() counts it with the harmless ones. The pointer is into roll.kinds and lasts
// as long as that vector is unchanged.
const MarkKind* kind_of(const Roll& roll, const std::string& id) {
    for (const MarkKind& k : roll.kinds)
        if (k.id == id) return &k;
    return nullptr;
}

void mark(std::string& s, const Mark& m, const MarkKind* k, const Geometry& g) {
    const double x = g.pct(m.time);
    const std::string c = k ? k->colour : colour(m.channel);
    const Symbol sym = k ? k->symbol : Symbol::Cross;
    double y = g.top - 6;  // along the top
    // A Program mark keeps its symbol above the plot even when it has a key, and drops a dashed
    // line through all the rows. Other marks with a key sit in the middle of that key's row.
    if (m.shape == Shape::Program)
        s += format_text(
            "<line x1=\"%.4f%%\" y1=\"%.0f\" x2=\"%.4f%%\" y2=\"%.1f\" stroke=\"%s\" "
            "stroke-dasharray=\"2,3\"/>\n",
            x, g.top, x, g.top + g.plot_h, c.c_str());
    else if (m.key >= 0)
        y = g.y_of(m.key) + g.row / 2;
    // A nested svg carries the symbol because its x can be a per cent, while path coordinates
    // cannot. The symbol is drawn around (0, 0) and is larger than the 1 by 1 box, so overflow
    // must be visible.
    s += format_text(
             "<svg class=\"mark\" data-kind=\"%s\" data-symbol=\"%s\" x=\"%.4f%%\" y=\"%.2f\" width=\"1\" "
             "height=\"1\" overflow=\"visible\"><title>",
             escape(m.kind).c_str(), symbol_names[static_cast<int>(sym)], x, y) +
         escape(m.title) + "</title>";
    if (m.shape == Shape::Bend) {
        // The line's length relative to the symbol. bend counts rows, and up is negative: a bend
        // of 2 with rows of 10 pixels gives -20. Clamping the end point first keeps the line
        // inside the plot.
        const double to = std::clamp(y - m.bend * g.row, g.top, g.top + g.plot_h) - y;
        s += format_text("<path d=\"M0 0V%.2f\" stroke=\"%s\" stroke-width=\"1.5\"/>", to, c.c_str());
    }
    s += symbol(sym, c) + "</svg>\n";
}

// Harmless kinds first, so that the audible ones lie on top.
void marks(std::string& s, const Roll& roll, const Geometry& g) {
    for (bool audible : {false, true})
        for (const Mark& m : roll.marks) {
            const MarkKind* k = kind_of(roll, m.kind);
            // With no kind found the left side is false, so the mark is drawn in the first pass,
            // and each mark is drawn exactly once over the two.
            if ((k && k->audible) == audible) mark(s, m, k, g);
        }
}

// Behind the grid and the notes, each band with its label along the top.
void bands(std::string& s, const Roll& roll, const Geometry& g) {
    for (const Band& b : roll.bands) {
        // The floor at 0 matters for a band whose end lies before its start: SVG allows no
        // negative width.
        const double x = g.pct(b.start), w = std::max(0.0, g.pct(b.end) - x);
        s += format_text(
                 "<g class=\"band\"><rect x=\"%.4f%%\" y=\"%.0f\" width=\"%.4f%%\" height=\"%.1f\" fill=\"%s\" "
                 "fill-opacity=\"0.45\"/><text x=\"%.4f%%\" y=\"%.0f\" fill=\"#806000\" dx=\"3\">",
                 x, g.top, w, g.plot_h, band_colour, x, g.top + 11) +
             escape(b.label) + "</text><title>" + escape(b.label) + "</title></g>\n";
    }
}

// The plot's ground: its box, a line at every C, and the bands behind the notes.
void background(std::string& s, const Roll& roll, const Geometry& g) {
    s += format_text("<rect x=\"0\" y=\"%.0f\" width=\"100%%\" height=\"%.1f\" fill=\"#f8f8f8\" stroke=\"#cccccc\"/>\n",
                     g.top, g.plot_h);
    // A multiple of 12 is a C. The line runs along the lower edge of its row, between that C and
    // the B below it.
    for (int key = g.lo; key <= g.hi; key++)
        if (key % 12 == 0)
            s += format_text("<line x1=\"0\" y1=\"%.1f\" x2=\"100%%\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n",
                             g.y_of(key) + g.row, g.y_of(key) + g.row);
    bands(s, roll, g);
}

// The player's playhead, at the start until its script moves it.
void playhead(std::string& s, const Roll& roll, const Geometry& g) {
    if (!roll.playhead) return;
    // It is the last thing drawn in the plot and reaches 4 pixels past it at both ends. With
    // pointer-events off, the titles of notes and marks under it still answer the mouse. Its id is
    // what a script can find it by.
    s += format_text(
        "<line id=\"playhead\" x1=\"0%%\" y1=\"%.0f\" x2=\"0%%\" y2=\"%.1f\" stroke=\"#1a4fd0\" "
        "stroke-width=\"2\" pointer-events=\"none\"/>\n",
        g.top - 4, g.top + g.plot_h + 4);
}

void full_line(std::string& s, const Roll& roll, const Geometry& g) {
    // roll.full_at is optional, so it is read only after this test.
    if (!roll.full_at) return;
    const double x = g.pct(*roll.full_at);
    // Past 80 per cent of the width the words end at the line and do not start there, which keeps
    // them from running out of the plot.
    s += format_text(
        "<g class=\"full\"><line x1=\"%.4f%%\" y1=\"%.0f\" x2=\"%.4f%%\" y2=\"%.1f\" stroke=\"%s\" "
        "stroke-width=\"2\" stroke-dasharray=\"6,3\"/><text x=\"%.4f%%\" y=\"%.0f\" fill=\"%s\" "
        "text-anchor=\"%s\">song file full</text><title>The song file is full here: what follows does "
        "not fit</title></g>\n",
        x, g.top - 14, x, g.top + g.plot_h, full_colour, x, g.top - 18, full_colour, x > 80 ? "end" : "start");
}

// Draws the classic plot, one element per note. x and y place it within an enclosing svg and are 0
// when it stands alone. The calls go from back to front: ground and bands, grid, notes, the full
// line, marks, playhead.
std::string plot(const Roll& roll, const Geometry& g, double x, double y) {
    std::string s = format_text(
        "<svg class=\"plot\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" "
        "data-seconds=\"%.3f\" font-family=\"sans-serif\" font-size=\"10\">\n",
        x, y, g.plot_w, g.height(), g.seconds);
    background(s, roll, g);
    grid_lines(s, roll, g);
    notes(s, roll, g);
    full_line(s, roll, g);
    marks(s, roll, g);
    playhead(s, roll, g);
    return s + "</svg>\n";
}

// The compact plot. The grid and the notes lie in a nested svg whose x
// stretches with the plot's width (units of half a pixel at zoom 1) and
// whose y counts rows, so that one path draws all the notes of a layer and
// channel, each a stroke along its row; marks stay at per-cent x.
constexpr double UNITS_PER_PIXEL = 2;

// Turns times and keys into the whole-number coordinates of the nested svg. per_second has to be
// set before x() is used: a plot 1000 pixels wide for 100 seconds has 2000 units, 20 a second, so
// 2.5 seconds is x 50.
struct Units {
    double per_second = 1;
    int lo = 0, hi = 0;
    long x(double t, double seconds) const { return std::lround(std::clamp(t, 0.0, seconds) * per_second); }
    // Rows count down from the highest key, which is row 0. A row's number is its middle, so the
    // view starts half a row above it.
    int row(int key) const { return hi - std::clamp(key, lo, hi); }
};

void compact_grid(std::string& s, const Roll& roll, const Units& u, const Geometry& g) {
    std::string bars, beats;
    // All bars share one path and all beats another. Each line is a move to the view's top edge at
    // -.5 and a vertical stroke past its lower edge.
    for (const GridLine& line : roll.grid)
        (line.strong ? bars : beats) += format_text("M%ld -.5V%d", u.x(line.time, g.seconds), g.hi - g.lo + 1);
    // Beats first, so the darker bars are painted over them. The view is stretched unevenly, and
    // non-scaling-stroke keeps the lines from being stretched with it.
    for (const auto& [d, cls, c] : {std::tuple{&beats, "beat", "#ececec"}, std::tuple{&bars, "bar", "#c8c8c8"}})
        if (!d->empty())
            s += format_text("<path class=\"%s\" d=\"%s\" stroke=\"%s\" vector-effect=\"non-scaling-stroke\"/>\n", cls,
                             d->c_str(), c);
}

void compact_notes(std::string& s, const Roll& roll, const Units& u, const Geometry& g) {
    for (const Layer& layer : roll.layers) {
        const std::string cls = escape(layer.name);
        // A path per channel and opacity, its notes in time order, each
        // moved to from the end of the one before.
        std::map<std::pair<int, std::string>, std::vector<const Note*>> paths;
        for (const Note& n : layer.notes) {
            double opacity = 0.45 + 0.55 * n.velocity / 127.0;
            if (layer.style == Style::Faint) opacity = 0.28;
            if (layer.style == Style::Thin) opacity = 1;
            // The opacity is part of the key as two-digit text, so velocities that look the same
            // once rounded share a path, and the same text is written out below as the attribute.
            paths[{n.channel, format_text("%.2f", opacity)}].push_back(&n);
        }
        // The stroke's width in rows, to match the heights in notes(): with rows of 10 pixels a
        // full note is 0.95 and a thin one 0.4.
        const double width = layer.style == Style::Thin ? std::max(1.0, g.row * 0.4) / g.row : (g.row - 0.5) / g.row;
        for (auto& [key, notes] : paths) {
            // In time order the relative moves stay short. The stable sort keeps notes with one
            // start in the layer's order.
            std::stable_sort(notes.begin(), notes.end(),
                             [](const Note* a, const Note* b) { return a->start < b->start; });
            std::string d;
            // The end of the stroke drawn last, from which the next move is measured. After a note
            // at x 10, row 3, 20 units long, this is (30, 3); a note at x 40, row 5, 5 units long
            // is then written m10 2h5.
            long cx = 0;
            int cy = 0;
            for (const Note* n : notes) {
                // At least one unit wide, so a note with no length, or one rounded to nothing, can
                // still be seen.
                const long a = u.x(n->start, g.seconds), w = std::max(1L, u.x(n->end, g.seconds) - a);
                const int r = u.row(n->key);
                d += format_text(d.empty() ? "M%ld %dh%ld" : "m%ld %dh%ld", a - cx, r - cy, w);
                cx = a + w, cy = r;
            }
            s += format_text(
                "<path class=\"%s\" data-ch=\"%d\" d=\"%s\" stroke=\"%s\" stroke-opacity=\"%s\" "
                "stroke-width=\"%.2f\"/>\n",
                cls.c_str(), key.first, d.c_str(), colour(key.first), key.second.c_str(), width);
        }
    }
}

// The id of a symbol in one colour: the same wherever it is drawn, so that
// the reports of an overview may share it.
std::string symbol_id(Symbol sym, const std::string& c) {
    // Symbol value 3 in #1f77b4 becomes m3-1f77b4. The # is dropped because the id is later used
    // behind the # of an href.
    std::string id = format_text("m%d-", static_cast<int>(sym));
    for (char ch : c)
        if (std::isalnum(static_cast<unsigned char>(ch))) id += ch;
    return id;
}

// A mark and its worked-out height. It points into roll.marks, so it must not outlive the roll.
struct Placed {
    const Mark* mark;
    double y;
};

// The middle of the key's row, or the line above the plot for a mark without a key.
double mark_y(const Mark& m, const Geometry& g) { return m.key >= 0 ? g.y_of(m.key) + g.row / 2 : g.top - 6; }

// Leaves the tag open on purpose: the caller closes it with /> or adds a title and the end tag.
std::string use(const std::string& id, double x, double y) {
    return format_text("<use href=\"#%s\" x=\"%.3f%%\" y=\"%.1f\"", id.c_str(), x, y);
}

// Marks of a kind closer than this in the whole-song view are one, its
// count beside it.
constexpr double MERGE_SPAN = 28, MERGE_ROWS = 11;

// Joins neighbouring marks of one kind in a single pass. It needs them sorted by time, because a
// cluster left behind is closed for good.
void merged(std::string& s, const MarkKind& k, const std::vector<Placed>& marks, const Roll& roll, const Geometry& g) {
    struct Cluster {
        // The place of the cluster's first mark, which does not move as others join. Chains
        // therefore cannot grow without end: marks at 0, 20 and 30 pixels make the clusters {0,
        // 20} and {30}, though 30 is only 10 from 20.
        double x0, y0;
        std::vector<const Mark*> marks;
    };
    std::vector<Cluster> done, open;
    for (const Placed& p : marks) {
        // Pixels in a plot fit_width wide, not at zoom 1: whether marks crowd depends on the view
        // in which they are merged.
        const double x = std::clamp(p.mark->time, 0.0, g.seconds) / g.seconds * roll.fit_width;
        // Closes clusters that began too far back. i does not move after an erase, since the next
        // cluster has slid into its place.
        for (size_t i = 0; i < open.size();) {
            if (x - open[i].x0 < MERGE_SPAN) {
                i++;
                continue;
            }
            done.push_back(std::move(open[i]));
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Several clusters can be open at once at different heights, so marks far apart in key
        // stay apart even at one time.
        auto it = std::find_if(open.begin(), open.end(),
                               [&](const Cluster& c) { return std::abs(p.y - c.y0) < MERGE_ROWS; });
        if (it == open.end()) it = open.insert(open.end(), Cluster{x, p.y, {}});
        it->marks.push_back(p.mark);
    }
    // Clusters still open after the last mark have not been moved over yet.
    for (Cluster& c : open) done.push_back(std::move(c));
    const std::string id = symbol_id(k.symbol, k.colour);
    for (const Cluster& c : done) {
        // A cluster is created only to take a mark at once, so front() always exists.
        const Mark& first = *c.marks.front();
        // Placed by per cent like the rest of the plot; x0 served only to measure distances.
        const double x = g.pct(first.time);
        if (c.marks.size() == 1) {
            s += use(id, x, c.y0) + "><title>" + escape(first.title + " at " + first.at) + "</title></use>\n";
            continue;
        }
        // The marks are in time order, so the first and last one give the range.
        const std::string title = format_text("%zu ", c.marks.size()) + k.label + ", " + first.at + "-" +
                                  c.marks.back()->at;
        s += "<g><title>" + escape(title) + "</title>" + use(id, x, c.y0) +
             format_text(
                 "/><text x=\"%.4f%%\" y=\"%.1f\" dx=\"6\" dy=\"3\" font-size=\"8\" fill=\"%s\">%zu</text></g>\n", x,
                 c.y0, k.colour.c_str(), c.marks.size());
    }
}

// Each mark alone; marks that say the same but for their place share one
// title.
void single_marks(std::string& s, const MarkKind& k, const std::vector<Placed>& marks, const Geometry& g) {
    const std::string id = symbol_id(k.symbol, k.colour);
    // The keys are views of the marks' own titles, which stay in place while the roll does. The
    // map orders the groups by title; within a group the marks keep the time order they came in,
    // so front and back are the earliest and the latest.
    std::map<std::string_view, std::vector<const Placed*>> same;
    for (const Placed& p : marks) same[p.mark->title].push_back(&p);
    for (const auto& [title, group] : same) {
        const Mark& first = *group.front()->mark;
        if (group.size() == 1) {
            s += use(id, g.pct(first.time), group.front()->y) + "><title>" + escape(first.title + " at " + first.at) +
                 "</title></use>\n";
            continue;
        }
        s += "<g><title>" +
             escape(first.title + format_text(", %zu times from ", group.size()) + first.at + " to " +
                    group.back()->mark->at) +
             "</title>\n";
        // These carry no title of their own: the one on the group around them serves them all.
        for (const Placed* p : group) s += use(id, g.pct(p->mark->time), p->y) + "/>\n";
        s += "</g>\n";
    }
}

// Writes the marks twice, each alone and merged for the whole-song view, in two groups told apart
// by their class. It goes by kind, so only marks whose kind is listed in roll.kinds appear.
// Harmless kinds come first here as well, and lie underneath.
void compact_marks(std::string& s, const Roll& roll, const Geometry& g) {
    std::string single, fit;
    for (bool audible : {false, true})
        for (const MarkKind& k : roll.kinds) {
            if (k.audible != audible) continue;
            std::vector<Placed> marks;
            for (const Mark& m : roll.marks)
                if (m.kind == k.id) marks.push_back({&m, mark_y(m, g)});
            if (marks.empty()) continue;
            // Both functions below rely on this order: merged() to close its clusters,
            // single_marks() for its first and last places.
            std::stable_sort(marks.begin(), marks.end(),
                             [](const Placed& a, const Placed& b) { return a.mark->time < b.mark->time; });
            const std::string head = format_text("<g data-kind=\"%s\" data-symbol=\"%s\">\n", escape(k.id).c_str(),
                                                 symbol_names[static_cast<int>(k.symbol)]);
            single += head;
            single_marks(single, k, marks, g);
            single += "</g>\n";
            fit += head;
            merged(fit, k, marks, roll, g);
            fit += "</g>\n";
        }
    s += "<g class=\"marks\">\n" + single + "</g>\n<g class=\"marks merged\">\n" + fit + "</g>\n";
}

// Counts change at each note's start and end, ends first at one time.
struct Change {
    // One note starting (delta 1) or ending (-1). note is its index in the layer, and channel is
    // already cut to 0 to 15, so it can index arrays directly.
    double time;
    int delta;
    int channel;
    size_t note;
};

std::vector<Change> changes_of(const Layer& layer) {
    std::vector<Change> changes;
    for (size_t i = 0; i < layer.notes.size(); i++) {
        const Note& n = layer.notes[i];
        // A note that does not last would end before it starts in the order below, as ends sort
        // first, and take the unsigned counts under zero.
        if (n.end <= n.start) continue;
        changes.push_back({n.start, 1, n.channel & 15, i});
        changes.push_back({n.end, -1, n.channel & 15, i});
    }
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        // Ends before starts at one time: a note from 0 to 1 followed by one from 1 to 2 counts as
        // one voice. most_by_step() takes its maximum after every change and would otherwise show
        // 2.
        return a.time < b.time || (a.time == b.time && a.delta < b.delta);
    });
    return changes;
}

// A lane's step line: the most notes at once in each step of the strip,
// as a path in units of the notes' x and the lane's rows of 1/peak.
std::string steps(const std::vector<uint32_t>& most, double step_units, long width) {
    // Writes only where the count changes. Counts 0, 2, 2, 1 with steps of 32 units and a width of
    // 100 give M0 0H32V2H96V1H100V0.
    std::string d = "M0 0";
    uint32_t last = 0;
    for (size_t i = 0; i < most.size(); i++) {
        if (most[i] == last) continue;
        const long x = std::min(width, std::lround(static_cast<double>(i) * step_units));
        d += (x ? format_text("H%ld", x) : std::string()) + format_text("V%u", most[i]);
        last = most[i];
    }
    // Comes back down to 0 at the right edge, so that the filled shape is closed along its base
    // line. A lane without voices is a bare move and shows nothing.
    return last ? d + format_text("H%ldV0", width) : d;
}

// The most notes at once in each step of the strip, of one channel or of
// all (channel -1): a note sounding through a step counts in it.
std::vector<uint32_t> most_by_step(const std::vector<Change>& changes, int channel, const Units& u, const Geometry& g,
                                   size_t n) {
    // n must be at least 1, since n - 1 is the last step and takes anything that falls beyond it.
    std::vector<uint32_t> most(n);
    const double step_units = STRIP_STEP * UNITS_PER_PIXEL;
    uint32_t now = 0;
    size_t last = 0;
    for (const Change& c : changes) {
        if (channel >= 0 && c.channel != channel) continue;
        const size_t i = std::min(n - 1, static_cast<size_t>(static_cast<double>(u.x(c.time, g.seconds)) / step_units));
        // Carries the present count through the steps passed since the last change. A note from
        // step 1 to step 3 first sets step 1; its end then fills steps 2 and 3 before the count
        // drops, giving 0, 1, 1, 1.
        for (; last < i; last++) most[last + 1] = std::max(most[last + 1], now);
        // Adding -1 to an unsigned count wraps round to one less. The count cannot go below 0,
        // because each note's start comes before its end in the list.
        now += c.delta;
        most[i] = std::max(most[i], now);
    }
    return most;
}

void strip(std::string& s, const Roll& roll, const Units& u, const Geometry& g) {
    const Layer& layer = roll.layers[static_cast<size_t>(roll.voices_layer)];
    const std::vector<Change> changes = changes_of(layer);
    const std::vector<Voices> peaks = voices_of(layer);
    const long width = u.x(g.seconds, g.seconds);
    const double step_units = STRIP_STEP * UNITS_PER_PIXEL;
    // One step more than the width fills, because a change right at the end needs its own: 64
    // units in steps of 32 reach index 2, so three steps are needed.
    const size_t n = static_cast<size_t>(std::ceil(static_cast<double>(width) / step_units)) + 1;
    // The channels' lanes share one scale, so that they compare.
    uint32_t channel_peak = 1;
    for (const Voices& v : peaks)
        if (v.channel >= 0) channel_peak = std::max(channel_peak, v.peak);
    double top = g.strip_top();
    s += "<g class=\"voices\"><title>notes sounding at once, as converted</title>\n";
    for (const Voices& v : peaks) {
        const bool all = v.channel < 0;
        // At least 1, because a viewBox of height 0 would switch the drawing off.
        const uint32_t scale = all ? std::max<uint32_t>(1, v.peak) : channel_peak;
        // The view spans -scale to 0, and the path, whose counts are positive, is flipped into it,
        // so more voices reach higher. Without preserveAspectRatio none the lane would not stretch
        // with the plot. Each lane is drawn a little shorter than its room, which leaves a gap
        // below it.
        s += format_text(
                 "<svg y=\"%.0f\" width=\"100%%\" height=\"%.0f\" viewBox=\"0 -%u %ld %u\" "
                 "preserveAspectRatio=\"none\"><path d=\"",
                 top, all ? ALL_LANE - 4 : LANE - 2, scale, width, scale) +
             steps(most_by_step(changes, v.channel, u, g, n), step_units, width) +
             format_text("\" transform=\"scale(1 -1)\" fill=\"%s\" fill-opacity=\"%s\"/></svg>\n",
                         all ? grey : channel_colours[v.channel], all ? "0.5" : "0.8");
        top += all ? ALL_LANE : LANE;
    }
    s += "</g>\n";
}

std::string compact_plot(const Roll& roll, const Geometry& g, double x, double y) {
    std::string s = format_text(
        "<svg class=\"plot\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" "
        "data-seconds=\"%.3f\" font-family=\"sans-serif\" font-size=\"10\">\n<defs>",
        x, y, g.plot_w, g.height(), g.seconds);
    std::vector<std::string> ids;
    for (const MarkKind& k : roll.kinds) {
        const std::string id = symbol_id(k.symbol, k.colour);
        // Kinds with the same symbol and colour share one definition, as an id may occur only once
        // in a document.
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        ids.push_back(id);
        s += "<g id=\"" + id + "\">" + symbol(k.symbol, k.colour) + "</g>";
    }
    s += "</defs>\n";
    background(s, roll, g);
    Units u;
    // Has to be set before anything below asks for u.x(). The nested view is then UNITS_PER_PIXEL
    // times the plot's width, apart from rounding.
    u.per_second = g.plot_w * UNITS_PER_PIXEL / g.seconds;
    u.lo = g.lo, u.hi = g.hi;
    // Drawn outside the nested svg, where per cents and text keep their normal size;
    // compact_grid() then has nothing to add.
    if (roll.grid.empty()) seconds_grid(s, g);
    // The view begins at -.5 so that row 0, a stroke centred on y 0, is seen whole. The two axes
    // scale independently: time stretches with the width while the rows keep their height.
    s += format_text(
        "<svg class=\"notes\" y=\"%.0f\" width=\"100%%\" height=\"%.1f\" viewBox=\"0 -.5 %ld %d\" "
        "preserveAspectRatio=\"none\" fill=\"none\">\n",
        g.top, g.plot_h, u.x(g.seconds, g.seconds), g.hi - g.lo + 1);
    compact_grid(s, roll, u, g);
    compact_notes(s, roll, u, g);
    s += "</svg>\n";
    // After the nested svg and not inside it, since its uneven scale would distort the letters.
    grid_labels(s, roll, g);
    if (g.lanes) strip(s, roll, u, g);
    full_line(s, roll, g);
    compact_marks(s, roll, g);
    playhead(s, roll, g);
    return s + "</svg>\n";
}

constexpr double KEYS_WIDTH = 34;

// Has the height of the plot and takes its rows from the same Geometry, so set beside the plot at
// the same y each name meets its row.
std::string keys(const Roll& roll, const Geometry& g, double x, double y) {
    std::string s = format_text(
        "<svg class=\"keys\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" "
        "font-family=\"sans-serif\" font-size=\"10\">\n",
        x, y, KEYS_WIDTH, g.height());
    // Octaves at each C, named with C4 = key 60.
    for (int key = g.lo; key <= g.hi; key++)
        if (key % 12 == 0) s += format_text("<text x=\"2\" y=\"%.1f\">C%d</text>\n", g.y_of(key) + g.row, key / 12 - 1);
    // The voices strip's lanes: all, then each channel by number.
    if (g.lanes) {
        // Goes through the same list, in the same order and with the same lane heights as strip(),
        // so each name stands beside its lane. A change to one must be made in the other.
        double top = g.strip_top();
        for (const Voices& v : voices_of(roll.layers[static_cast<size_t>(roll.voices_layer)])) {
            s += v.channel < 0 ? format_text("<text x=\"2\" y=\"%.0f\" font-size=\"9\">all</text>", top + 13)
                               : format_text("<text x=\"2\" y=\"%.0f\" font-size=\"8\" fill=\"%s\">ch %d</text>",
                                             top + 7, channel_colours[v.channel], v.channel + 1);
            top += v.channel < 0 ? ALL_LANE : LANE;
        }
        s += "\n";
    }
    return s + "</svg>\n";
}

// The legend: the channels with notes and their names, the layers, the
// kinds of marks (audible first, with their counts), the full line.
struct Legend {
    std::vector<std::string> rows;  // SVG, each at y 0 of its row
    double width = 160;
    void text(double x, const std::string& raw, const char* attrs = "") {
        // Adds to the last row, so a row must exist first: heading() makes its own, and the other
        // callers push a swatch or symbol before they call this.
        rows.back() += format_text("<text x=\"%.0f\" y=\"4\" %s>", x, attrs) + escape(raw) + "</text>";
        // A guess from the number of bytes, as nothing here can measure text: 30 characters at x
        // 18 need 18 + 186 + 8 = 212 pixels.
        width = std::max(width, x + 6.2 * static_cast<double>(raw.size()) + 8);
    }
    void heading(const std::string& raw) {
        rows.emplace_back();
        text(0, raw, "font-weight=\"bold\"");
    }
};

constexpr double LEGEND_ROW = 16;
constexpr size_t NAME_CHARS = 28;

void legend_channels(Legend& l, const Roll& roll) {
    // Any note in any layer counts here, even one without length, so the legend can list a channel
    // that has no lane in the strip.
    bool has_notes[CHANNELS] = {};
    for (const Layer& layer : roll.layers)
        for (const Note& n : layer.notes) has_notes[n.channel & 15] = true;
    l.heading("Channels");
    for (int ch = 0; ch < CHANNELS; ch++) {
        if (!has_notes[ch]) continue;
        std::string name = roll.channel_names[ch];
        // A longer name is cut to 25 characters and three dots, 28 in all.
        if (name.size() > NAME_CHARS) name = name.substr(0, NAME_CHARS - 3) + "...";
        l.rows.push_back(
            format_text("<rect class=\"swatch\" data-ch=\"%d\" x=\"0\" y=\"-5\" width=\"10\" "
                        "height=\"10\" fill=\"%s\"/>",
                        ch, channel_colours[ch]));
        l.text(16, format_text("ch %d", ch + 1) + (name.empty() ? "" : "  " + name));
    }
}

void legend_layers(Legend& l, const Roll& roll) {
    // A single layer needs no key to tell it from others.
    if (roll.layers.size() < 2) return;
    l.heading("Notes");
    for (const Layer& layer : roll.layers) {
        const double h = layer.style == Style::Thin ? 4 : 10;
        l.rows.push_back(
            format_text("<rect x=\"0\" y=\"%.1f\" width=\"14\" height=\"%.0f\" fill=\"%s\" "
                        "fill-opacity=\"%s\"/>",
                        -h / 2, h, grey, layer.style == Style::Faint ? "0.3" : "1"));
        l.text(20, layer.name);
    }
}

// The kinds heard (or not), each with its count and, when not all of its
// marks are drawn, how many are.
void legend_kinds(Legend& l, const Roll& roll, bool audible) {
    // The heading waits for the first kind that is listed, so a group with nothing to show leaves
    // no empty heading.
    bool first = true;
    for (const MarkKind& k : roll.kinds) {
        if (k.audible != audible || k.count == 0) continue;
        if (first) l.heading(!roll.changes ? "Events" : audible ? "Changes you hear" : "Changes not heard");
        first = false;
        // k.count is the full number and roll.marks may hold fewer: a count of 120 with 50 marks
        // reads ": 120 (50 drawn)" after the label.
        const size_t drawn = static_cast<size_t>(
            std::count_if(roll.marks.begin(), roll.marks.end(), [&k](const Mark& m) { return m.kind == k.id; }));
        std::string words = k.label + format_text(": %llu", static_cast<unsigned long long>(k.count));
        if (drawn < k.count) words += format_text(" (%zu drawn)", drawn);
        l.rows.push_back(format_text("<g class=\"key\" data-kind=\"%s\" data-symbol=\"%s\" "
                                     "transform=\"translate(6 0)\">",
                                     escape(k.id).c_str(), symbol_names[static_cast<int>(k.symbol)]) +
                         symbol(k.symbol, k.colour) + "</g>");
        l.text(18, words);
    }
}

Legend legend_of(const Roll& roll) {
    Legend l;
    legend_channels(l, roll);
    legend_layers(l, roll);
    legend_kinds(l, roll, true);
    legend_kinds(l, roll, false);
    if (roll.full_at) {
        l.rows.push_back(
            format_text("<line x1=\"6\" y1=\"-6\" x2=\"6\" y2=\"6\" stroke=\"%s\" stroke-width=\"2\" "
                        "stroke-dasharray=\"4,2\"/>",
                        full_colour));
        l.text(18, "the song file is full");
    }
    if (!roll.bands.empty()) l.heading("Shaded");
    for (const Band& b : roll.bands) {
        l.rows.push_back(
            format_text("<rect x=\"0\" y=\"-6\" width=\"12\" height=\"12\" fill=\"%s\" "
                        "fill-opacity=\"0.6\"/>",
                        band_colour));
        l.text(18, b.label);
    }
    // Capped after the last row, as each text may have widened it. The text itself is not
    // shortened to fit.
    l.width = std::min(l.width, 340.0);
    return l;
}

std::string legend(const Legend& l, double x, double y) {
    // draw() works out the same height from the rows to size the page, so the two formulas must
    // stay equal.
    const double height = LEGEND_ROW * static_cast<double>(l.rows.size()) + 8;
    std::string s = format_text(
        "<svg class=\"legend\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" "
        "font-family=\"sans-serif\" font-size=\"11\">\n",
        x, y, l.width, height);
    for (size_t i = 0; i < l.rows.size(); i++)
        s += format_text("<g transform=\"translate(2 %.0f)\">", 10 + LEGEND_ROW * static_cast<double>(i)) + l.rows[i] +
             "</g>\n";
    return s + "</svg>\n";
}

}  // namespace

// Finds the highest number of notes sounding at once, over all channels and for each, with the
// time it is first reached and the note that reached it. The total comes first, then the channels
// that sound, in rising order; the strip and its labels are laid out by this order.
std::vector<Voices> voices_of(const Layer& layer) {
    std::vector<Voices> out(1);
    Voices by[CHANNELS];
    bool sounds[CHANNELS] = {};
    uint32_t now[CHANNELS] = {}, total = 0;
    const std::vector<Change> changes = changes_of(layer);
    size_t started[CHANNELS] = {};  // the last note started on each channel
    for (size_t i = 0; i < changes.size(); i++) {
        const Change& c = changes[i];
        now[c.channel] += c.delta;
        total += c.delta;
        sounds[c.channel] = true;
        if (c.delta > 0) started[c.channel] = c.note;
        // Counted once every change at this time is made.
        if (i + 1 < changes.size() && changes[i + 1].time == c.time) continue;
        // Only a greater count replaces the peak, so the earliest time is kept. Notes from 0 to 2
        // and from 1 to 3 peak at 2 at time 1, with the second note. Starts sort after ends, so
        // when the total has just grown the last change at that time is a start.
        if (total > out[0].peak) out[0] = {-1, total, c.time, c.delta > 0 ? c.note : started[c.channel]};
        // Every channel is looked at, not just that of c, because the changes at one time may
        // belong to several.
        for (int ch = 0; ch < CHANNELS; ch++)
            if (now[ch] > by[ch].peak) by[ch] = {ch, now[ch], c.time, started[ch]};
    }
    for (int ch = 0; ch < CHANNELS; ch++)
        if (sounds[ch]) out.push_back(by[ch]);
    return out;
}

// Gives the width draw_plot() will use for the same roll, for callers that need it without the
// drawing.
double plot_width(const Roll& roll) { return geometry(roll).plot_w; }

std::string draw_plot(const Roll& roll) {
    return roll.compact ? compact_plot(roll, geometry(roll), 0, 0) : plot(roll, geometry(roll), 0, 0);
}
// Works the geometry out anew from the roll. The rows match those of draw_plot() only if both are
// given the same roll.
std::string draw_keys(const Roll& roll) { return keys(roll, geometry(roll), 0, 0); }
std::string draw_legend(const Roll& roll) { return legend(legend_of(roll), 0, 0); }

std::string draw(const Roll& roll) {
    // Worked out once and shared by the keys and the plot. The legend is built before anything is
    // written, since its width sets where they begin.
    const Geometry g = geometry(roll);
    const Legend l = legend_of(roll);
    const double title_h = 24, gap = 12;
    const double legend_h = LEGEND_ROW * static_cast<double>(l.rows.size()) + 8;
    // From left to right: legend, gap, keys, plot and a margin of 12. A legend of 160 and a plot
    // of 1000 make 160 + 12 + 34 + 1000 + 12 = 1218.
    const double width = l.width + gap + KEYS_WIDTH + g.plot_w + 12;
    // The taller of plot and legend decides, as a long legend may reach below the plot.
    const double height = title_h + std::max(g.height(), legend_h);
    std::string s = format_text(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"10\">\n",
        width, height, width, height);
    s += format_text("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", width, height);
    s += "<text x=\"2\" y=\"16\" font-size=\"13\">" + escape(roll.title) + "</text>\n";
    s += legend(l, 0, title_h);
    s += keys(roll, g, l.width + gap, title_h);
    s += roll.compact ? compact_plot(roll, g, l.width + gap + KEYS_WIDTH, title_h)
                      : plot(roll, g, l.width + gap + KEYS_WIDTH, title_h);
    return s + "</svg>\n";
}

}  // namespace tvx::pianoroll
