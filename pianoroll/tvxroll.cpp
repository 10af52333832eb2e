#include "tvxroll.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tvxprintf.h"

namespace tvxroll {

const char* const channel_colours[CHANNELS] = {
    "#d62728", "#1f77b4", "#2e8b2e", "#9467bd", "#8c564b", "#c2185b", "#00838f", "#a0700a",
    "#6b6b00", "#37474f", "#3f51b5", "#d35400", "#558b2f", "#6a1b9a", "#00695c", "#880e4f",
};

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

constexpr const char* grey = "#555555";

const char* colour(int ch) { return ch >= 0 && ch < CHANNELS ? channel_colours[ch] : grey; }

}  // namespace

std::string draw(const Roll& roll) {
    int lo = 127, hi = 0;
    bool has_notes[CHANNELS] = {};
    for (const Layer& layer : roll.layers)
        for (const Note& n : layer.notes) {
            lo = std::min(lo, static_cast<int>(n.key));
            hi = std::max(hi, static_cast<int>(n.key));
            has_notes[n.channel & 15] = true;
        }
    if (lo > hi) lo = 60, hi = 72;
    lo = std::max(0, lo - 2);
    hi = std::min(127, hi + 2);

    const double seconds = std::max(1.0, std::isfinite(roll.length) ? roll.length : 1.0);
    const double plot_w = std::clamp(seconds * roll.pixels_per_second, MIN_PLOT_WIDTH, MAX_PLOT_WIDTH);
    const double row = std::clamp(360.0 / (hi - lo + 1), 3.0, 10.0);
    const double left = 44, top = 40, bottom = 28, right = 12;
    const double plot_h = row * (hi - lo + 1);
    const double width = left + plot_w + right, height = top + plot_h + bottom;
    const double px = plot_w / seconds;
    auto x_of = [&](double t) { return left + std::clamp(t, 0.0, seconds) * px; };
    auto y_of = [&](int key) { return top + (hi - std::clamp(key, lo, hi)) * row; };

    std::string s;
    s += format_text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
             "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"10\"",
             width, height, width, height);
    if (roll.playhead)
        s += format_text(" data-plot-left=\"%.0f\" data-plot-width=\"%.3f\" data-seconds=\"%.6f\"", left, plot_w,
                         seconds);
    s += ">\n";
    s += format_text("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", width, height);
    s += format_text("<text x=\"%.0f\" y=\"14\" font-size=\"12\">", left) + escape(roll.title) + "</text>\n";
    // Legend: the channels that have notes, then the layers' names.
    double lx = left + plot_w;
    for (int ch = CHANNELS - 1; ch >= 0; ch--) {
        if (!has_notes[ch]) continue;
        lx -= 44;
        s += format_text("<rect x=\"%.1f\" y=\"6\" width=\"10\" height=\"10\" fill=\"%s\"/>"
                 "<text x=\"%.1f\" y=\"15\">ch %d</text>\n",
                 lx, channel_colours[ch], lx + 13, ch);
    }
    if (roll.layers.size() > 1) {
        double ly = 28;
        double kx = left + 160;
        for (const Layer& layer : roll.layers) {
            const double h = layer.style == Style::Thin ? 4 : 10;
            s += format_text("<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"%.0f\" fill=\"%s\" fill-opacity=\"%s\"/>", kx,
                     ly - 5 - h / 2, h, grey, layer.style == Style::Faint ? "0.3" : "1");
            s += format_text("<text x=\"%.1f\" y=\"%.1f\">", kx + 18, ly - 1) + escape(layer.name) + "</text>\n";
            kx += 30 + 6.0 * static_cast<double>(layer.name.size());
        }
    }
    s += format_text("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f8f8f8\" stroke=\"#cccccc\"/>\n", left,
             top, plot_w, plot_h);
    // Octave lines at each C, named with C4 = key 60.
    for (int key = lo; key <= hi; key++) {
        if (key % 12) continue;
        const double y = y_of(key) + row;
        s += format_text("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
                 "<text x=\"4\" y=\"%.1f\">C%d</text>\n",
                 left, y, left + plot_w, y, y, key / 12 - 1);
    }
    if (roll.grid.empty()) {
        // About 20 lines however long the song: a minute each up to 20
        // minutes, then 5, 15, 30 minutes, an hour, doubling on.
        double step = seconds <= 20 ? 1 : seconds <= 100 ? 5 : seconds <= 300 ? 15 : 60;
        for (double next : {300.0, 900.0, 1800.0, 3600.0})
            if (seconds / step > MAX_TIME_LINES) step = next;
        while (seconds / step > MAX_TIME_LINES) step *= 2;
        for (double sec = 0; sec <= seconds; sec += step) {
            const double x = x_of(sec);
            s += format_text("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e4e4e4\"/>"
                     "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.0fs</text>\n",
                     x, top, x, top + plot_h, x, top + plot_h + 14, sec);
        }
    } else {
        // Labels only where there is room for them.
        double last_label = -1e9;
        for (const GridLine& g : roll.grid) {
            const double x = x_of(g.time);
            s += format_text("<line class=\"%s\" x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n",
                     g.strong ? "bar" : "beat", x, top, x, top + plot_h, g.strong ? "#c8c8c8" : "#ececec");
            if (g.strong && !g.label.empty() && x - last_label >= 28) {
                s += format_text("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x, top + plot_h + 14) +
                     escape(g.label) + "</text>\n";
                last_label = x;
            }
        }
    }
    for (const Layer& layer : roll.layers) {
        const std::string cls = escape(layer.name);
        for (const Note& n : layer.notes) {
            const double w = std::max(1.0, (n.end - n.start) * px);
            double y = y_of(n.key), h = row - 0.5;
            double opacity = 0.45 + 0.55 * n.velocity / 127.0;
            if (layer.style == Style::Faint) opacity = 0.28;
            if (layer.style == Style::Thin) y += row * 0.3, h = std::max(1.0, row * 0.4), opacity = 1;
            s += format_text("<rect class=\"%s\" data-ch=\"%u\" data-key=\"%u\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                     "height=\"%.2f\" fill=\"%s\" fill-opacity=\"%.2f\"><title>ch %u key %u vel %u</title></rect>\n",
                     cls.c_str(), n.channel, n.key, x_of(n.start), y, w, h, colour(n.channel), opacity, n.channel,
                     n.key, n.velocity);
        }
    }
    for (const Mark& m : roll.marks) {
        const double x = x_of(m.time);
        const std::string title = "<title>" + escape(m.title) + "</title>";
        const std::string kind = escape(m.kind);
        switch (m.shape) {
        case Shape::Program:
            s += format_text("<line x1=\"%.2f\" y1=\"%.0f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"%s\" stroke-dasharray=\"2,3\"/>\n",
                     x, top, x, top + plot_h, colour(m.channel));
            s += format_text("<path class=\"mark\" data-kind=\"%s\" d=\"M%.2f %.0fl-4 -8h8z\" fill=\"%s\">", kind.c_str(), x,
                     top - 1, colour(m.channel)) + title + "</path>\n";
            break;
        case Shape::Bend: {
            const double y = m.key >= 0 ? y_of(m.key) + row / 2 : top + plot_h - 4;
            const double to = std::clamp(y - m.bend * row, top, top + plot_h);
            s += format_text("<g class=\"mark\" data-kind=\"%s\" stroke=\"%s\" stroke-width=\"1.5\" fill=\"#ffffff\">",
                     kind.c_str(), colour(m.channel)) + title +
                 format_text("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/><circle cx=\"%.2f\" cy=\"%.2f\" r=\"3\"/></g>\n",
                     x, y, x, to, x, y);
            break;
        }
        case Shape::Loss: {
            const double y = m.key >= 0 ? y_of(m.key) + row / 2 : top + 5;
            s += format_text("<g class=\"mark\" data-kind=\"%s\" stroke=\"%s\" stroke-width=\"2\">", kind.c_str(),
                     m.key >= 0 ? "#000000" : colour(m.channel)) + title +
                 format_text("<path d=\"M%.2f %.2fl8 8m0 -8l-8 8\"/><rect x=\"%.2f\" y=\"%.2f\" width=\"10\" height=\"10\" "
                     "fill=\"#ffffff\" fill-opacity=\"0\" stroke=\"none\"/></g>\n",
                     x - 4, y - 4, x - 5, y - 5);
            break;
        }
        }
    }
    if (roll.playhead)
        s += format_text(
            "<line id=\"playhead\" x1=\"%.2f\" y1=\"%.0f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"#1a4fd0\" "
            "stroke-width=\"2\" pointer-events=\"none\"/>\n",
            left, top - 4, left, top + plot_h + 4);
    s += "</svg>\n";
    return s;
}

}  // namespace tvxroll
