// The report shown: as text that fits 80 columns, as one JSON object, as
// one self-contained HTML page; and the overview of many songs in the
// same three forms.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tvxreport.h"

namespace tvx::report {

// The overview as an 80-column table with its totals, as a JSON array (a
// row per song with its whole report), and as one page: the table, then
// each song's report folded, without its roll.
std::string render_overview_text(const Overview& overview);
std::string render_overview_json(const Overview& overview, const std::vector<Report>& reports);
std::string render_overview_html(const Overview& overview, const std::vector<Report>& reports);

// The three forms. Text fits 80 columns; JSON is one object; HTML is one
// self-contained page.
std::string render_text(const Report& report);
std::string render_json(const Report& report);
std::string render_html(const Report& report);

// render_json's and render_overview_json's bytes, given to sink piece by
// piece (a list item at a time) instead of made as one string: with --all a
// list may hold millions.
using Sink = std::function<void(std::string_view)>;
void stream_json(const Report& report, const Sink& sink);
void stream_overview_json(const Overview& overview, const std::vector<Report>& reports, const Sink& sink);

// The overview one song at a time, so that its memory is that of the
// largest song and not of their count: add_to_overview (tvxbuild.h) makes
// the song's row, then the song's item of the JSON array goes to sink
// (index from 0; streamed: the report as stream_json gives it, else as
// render_json does) and its report is dropped; the end closes the array.
// The page is its head (the table and the totals, once every row is in),
// then each song's report folded, without its roll, then the end.
void stream_overview_json_item(const OverviewRow& row, const Report* report, size_t index, bool streamed,
                               const Sink& sink);
void stream_overview_json_end(size_t items, const Sink& sink);
std::string render_overview_html_head(const Overview& overview);
std::string render_overview_html_song(const Report& report);
inline constexpr std::string_view OVERVIEW_HTML_END = "</body></html>\n";

// Renders of the song to play on the page, as the front end made them: the
// file's bytes (Ogg Vorbis) and the media type. A render that could not be
// made is empty, with why.
struct PageAudio {
    std::string type = "audio/ogg";
    std::vector<uint8_t> written, converted;
    std::string written_missing, converted_missing;
};

// The page with a player under the piano roll: the two renders embedded,
// buttons that switch between them at the same moment, a playhead on the
// roll that follows the one playing, and a click on the roll that seeks.
std::string render_html(const Report& report, const PageAudio& audio);

}  // namespace tvx::report
