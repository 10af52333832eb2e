// The soundtrack overview: many songs' reports as one table, their sum of
// bytes against a budget, as text, a JSON array or one page.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tvxbuild.h"
#include "tvxrender_common.h"
#include "tvxtext.h"

using tvx::format::format_text;
using tvx::format::grouped;

namespace tvx::report {

namespace {

using nlohmann::json;

// The name cut from the left to width characters, so the end shows.
std::string fitted(const std::string& name, size_t width) {
    if (name.size() <= width) return name;
    // At width 24 a name of 30 characters becomes three dots and its last 21. The width must be at
    // least 3, or the subtraction would wrap.
    return "..." + name.substr(name.size() - (width - 3));
}

// The limit's name in the table's column.
const char* short_limit(const std::optional<song::LimitKind>& binding) {
    if (!binding) return "";
    // The column is 12 characters wide and this short form takes 11 of them.
    return *binding == song::LimitKind::ListOffset ? "list offset" : song::limit_name(*binding);
}

// The limit's name in the JSON and the page.
const char* limit_name(const std::optional<song::LimitKind>& binding) {
    return binding ? song::limit_name(*binding) : "";
}

}  // namespace

void add_to_overview(Overview& o, const Report& r) {
    OverviewRow row;
    row.file = r.file;
    // A song that was too long still has its sizes and counts like a converted one. A refused song
    // keeps only its name and error, adds nothing to the total, and makes all_fit false.
    row.counted = r.converted || r.too_long;
    row.error = r.error;
    if (row.counted) {
        row.fits = r.fits;
        row.size = r.size;
        row.platform = platform_name(r.settings);
        const std::string what = format_text("%s at %u interrupts per second, %s form", row.platform.c_str(), r.rate,
                                             form_name(r.settings).c_str());
        // Each distinct target is kept once, in the order first met, so a set converted alike
        // gives a single entry.
        if (std::find(o.converted_for.begin(), o.converted_for.end(), what) == o.converted_for.end())
            o.converted_for.push_back(what);
        // A negative binding means no limit binds, and the row's binding then stays unset.
        if (r.binding >= 0) {
            const Limit& l = r.limits[static_cast<size_t>(r.binding)];
            row.margin = l.margin();
            row.binding = l.kind;
        }
        row.drift_ms = r.timing.end_drift_ms;
        // Adds up how often each heard change occurs, not how many kinds there are: two heard
        // findings with counts 3 and 5 give 8.
        for (const Finding& f : r.findings)
            if (f.heard) row.audible += f.count;
        o.total += r.size;
    }
    // This can only turn from true to false, so one song that is refused or too large settles it
    // for the whole set.
    o.all_fit &= row.counted && row.fits;
    o.rows.push_back(std::move(row));
    // Worked out again after each song, so it holds at any point of a build that adds one report
    // at a time. A total equal to the budget is within it, and no budget means always within.
    o.within_budget = !o.budget || o.total <= *o.budget;
}

Overview overview(const std::vector<Report>& reports, std::optional<uint64_t> budget) {
    Overview o;
    o.budget = budget;
    for (const Report& r : reports) add_to_overview(o, r);
    // Set here as well for an empty list, where add_to_overview never ran.
    o.within_budget = !budget || o.total <= *budget;
    return o;
}

namespace {

// "Converted for pc at 146 interrupts per second, .MUS form.", or nothing
// when no song was counted.
std::string converted_line(const Overview& o) {
    std::string out;
    for (const std::string& what : o.converted_for) out += (out.empty() ? "Converted for " : "; ") + what;
    return out.empty() ? out : out + ".";
}

}  // namespace

std::string render_overview_text(const Overview& o) {
    constexpr size_t FILE_WIDTH = 24;
    std::string out = o.converted_for.empty() ? "" : converted_line(o) + "\n";
    // The columns take 24 + 4 + 9 + 8 + 12 + 9 + 7 = 73 characters and the six spaces between them
    // make 79, which keeps a line within 80. The drift cell below is six digits and " ms", the
    // same nine as its heading.
    out += format_text("%-*s %-4s %9s %8s %-12s %9s %7s\n", static_cast<int>(FILE_WIDTH), "file", "fits", "size",
                       "margin", "binds", "drift", "audible");
    size_t fit = 0;
    for (const OverviewRow& row : o.rows) {
        const std::string name = fitted(row.file, FILE_WIDTH);
        if (!row.counted) {
            // The message gets 80 - 24 - 2 = 54 characters, so this line also ends at 79. A longer
            // one loses its start and keeps its end.
            out += format_text("%-*s %s\n", static_cast<int>(FILE_WIDTH), name.c_str(),
                               fitted("refused: " + row.error, 80 - FILE_WIDTH - 2).c_str());
            continue;
        }
        fit += row.fits;
        out += format_text("%-*s %-4s %9s %8s %-12s %6.0f ms %7s\n", static_cast<int>(FILE_WIDTH), name.c_str(),
                           row.fits ? "yes" : "NO", grouped(row.size).c_str(),
                           format::signed_grouped(row.margin).c_str(), short_limit(row.binding),
                           format::unsigned_zero(row.drift_ms, 0), grouped(row.audible).c_str());
    }
    out += format_text("total: %zu song%s, %zu fit, %s byte%s", o.rows.size(), format::plural(o.rows.size()), fit,
                       grouped(o.total).c_str(), format::plural(o.total));
    if (o.budget) {
        // Signed, so that overspending comes out negative: a budget of 60000 and a total of 64500
        // give -4500, shown as 4500 over. An exact match shows 0 left.
        const int64_t left = static_cast<int64_t>(*o.budget) - static_cast<int64_t>(o.total);
        out += format_text("; budget %s: %s %s", grouped(*o.budget).c_str(),
                           grouped(static_cast<uint64_t>(left < 0 ? -left : left)).c_str(), left < 0 ? "over" : "left");
    }
    return out + "\n";
}

namespace {

// A row's object; its report a hole to stream into, or whole.
json row_json(const OverviewRow& row, const Report* report, bool hole) {
    json j = {{"file", row.file}, {"counted", row.counted}};
    if (!row.counted) {
        j["error"] = row.error;
    } else {
        j["fits"] = row.fits;
        j["size"] = row.size;
        j["margin"] = row.margin;
        j["binding"] = limit_name(row.binding);
        j["platform"] = row.platform;
        j["end_drift_ms"] = row.drift_ms;
        j["audible_changes"] = row.audible;
    }
    const bool reported = report && row.counted;
    // A refused song or a missing report gives null. When streaming, a marker string holds the
    // place where stream_overview_json_item will put the report; otherwise the report's own JSON
    // is parsed back, so that dump indents it with the rest of the row.
    j["report"] = !reported ? json(nullptr) : hole ? json("\x01report") : json::parse(render_json(*report));
    return j;
}

// The item's lines at the array's depth, as dump(2) of the array puts them.
std::string indented(const std::string& text) {
    std::string out = "  ";
    for (const char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

}  // namespace

void stream_overview_json_item(const OverviewRow& row, const Report* report, size_t index, bool streamed,
                               const Sink& sink) {
    // The separator goes before each item, so the last has no comma after it. Items must therefore
    // come with indexes from 0 upward, and stream_overview_json_end last.
    sink(index == 0 ? "[\n" : ",\n");
    const std::string item = indented(row_json(row, report, streamed).dump(2));
    // dump writes the marker's control character as a six-character escape, so the search is for
    // that escaped form, with the quotes that the report's opening brace replaces.
    constexpr std::string_view hole = "\"\\u0001report\"";
    const size_t h = streamed ? item.find(hole) : std::string::npos;
    // Not streaming, or a row whose report is null: the item is already whole.
    if (h == std::string::npos) {
        sink(item);
        return;
    }
    sink(std::string_view(item).substr(0, h));
    // The report's lines at the depth of its field.
    const size_t line = item.rfind('\n', h) + 1;
    // The field's line starts four spaces in, two for the array and two for the object. The
    // report's lines come indented from zero and need this much more after each newline; its first
    // line needs none, as it follows the key.
    const std::string indent(item.find_first_not_of(' ', line) - line, ' ');
    std::string piece;
    // The report is not null here, since row_json writes the marker only when it was given one.
    stream_json_at(
        *report,
        [&](std::string_view text) {
            // One buffer serves all the pieces, so sink must be done with a piece before the next
            // one comes.
            piece.clear();
            for (const char c : text) {
                piece += c;
                if (c == '\n') piece += indent;
            }
            sink(piece);
        },
        true);
    sink(std::string_view(item).substr(h + hole.size()));
}

// With no items the opening bracket was never written, so both brackets come from here.
void stream_overview_json_end(size_t items, const Sink& sink) { sink(items == 0 ? "[]\n" : "\n]\n"); }

namespace {

void overview_json_of(const Overview& o, const std::vector<Report>& reports, bool streamed, const Sink& sink) {
    // Rows and reports are matched by position, and a row beyond the last report gets a null one.
    for (size_t i = 0; i < o.rows.size(); i++)
        stream_overview_json_item(o.rows[i], i < reports.size() ? &reports[i] : nullptr, i, streamed, sink);
    stream_overview_json_end(o.rows.size(), sink);
}

}  // namespace

std::string render_overview_json(const Overview& o, const std::vector<Report>& reports) {
    std::string out;
    overview_json_of(o, reports, false, [&](std::string_view text) { out += text; });
    return out;
}

void stream_overview_json(const Overview& o, const std::vector<Report>& reports, const Sink& sink) {
    overview_json_of(o, reports, true, sink);
}

std::string render_overview_html_song(const Report& r) {
    // A refused song has nothing to unfold; its row in the head's table already gives the error.
    if (!r.converted && !r.too_long) return {};
    return "<details class=\"song\"><summary>" + html_escape(r.file) + "</summary>\n" + render_html_folded(r) +
           "</details>\n";
}

std::string render_overview_html_head(const Overview& o) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
        "'unsafe-inline'\">\n<title>Soundtrack overview</title>\n<style>" +
        page_style() + "</style></head>\n<body>\n<h1>Soundtrack overview</h1>\n";
    if (!o.converted_for.empty()) out += "<p>" + html_escape(converted_line(o)) + "</p>\n";
    out +=
        "<table><tr><th>file</th><th>fits</th><th>size</th><th>margin</th><th>binding limit</th><th>drift</th>"
        "<th>audible changes</th></tr>\n";
    size_t fit = 0;
    for (const OverviewRow& row : o.rows) {
        if (!row.counted) {
            // The error spans the six columns after the file name, so this must change with the
            // number of headings.
            out += "<tr><td>" + html_escape(row.file) +
                   "</td><td class=\"no\" colspan=\"6\">refused: " + html_escape(row.error) + "</td></tr>\n";
            continue;
        }
        fit += row.fits;
        out += format_text(
            "<tr><td>%s</td><td class=\"%s\">%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td>"
            "<td>%s</td><td class=\"n\">%.0f ms</td><td class=\"n\">%s</td></tr>\n",
            html_escape(row.file).c_str(), row.fits ? "yes" : "no", row.fits ? "yes" : "no", grouped(row.size).c_str(),
            format::signed_grouped(row.margin).c_str(), html_escape(limit_name(row.binding)).c_str(),
            format::unsigned_zero(row.drift_ms, 0), grouped(row.audible).c_str());
    }
    out += "</table>\n<p>" + format_text("%zu song%s, %zu fit, %s byte%s in all", o.rows.size(),
                                         format::plural(o.rows.size()), fit, grouped(o.total).c_str(),
                                         format::plural(o.total));
    // The verdict is the one add_to_overview settled, so here only the wording is chosen.
    if (o.budget)
        out += format_text("; budget %s bytes: <span class=\"%s\">%s</span>", grouped(*o.budget).c_str(),
                           o.within_budget ? "yes" : "no", o.within_budget ? "within" : "over");
    out += ".</p>\n";
    // Left out when every song was refused, because then no song's section follows the table.
    if (std::any_of(o.rows.begin(), o.rows.end(), [](const OverviewRow& row) { return row.counted; }))
        out +=
            "<p><small>Each song below without its piano roll, which its own page draws (<code>tonvex report "
            "--html</code> on the song alone).</small></p>\n";
    return out;
}

std::string render_overview_html(const Overview& o, const std::vector<Report>& reports) {
    std::string out = render_overview_html_head(o);
    // The head has already printed the totals, so every row must be in the overview before this
    // function is called.
    for (const Report& r : reports) out += render_overview_html_song(r);
    return out + std::string(OVERVIEW_HTML_END);
}

}  // namespace tvx::report
