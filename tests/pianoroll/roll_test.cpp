// The piano-roll drawer of tvxdump --svg and the report page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tvxroll.h"

namespace {

// Checks the drawing functions of tvxroll by filling small Roll values by hand and searching the
// text they return. Tests call draw_legend or draw_plot for one part, or draw for the whole, and
// look for exact attributes, labels and counts, so a changed attribute order or number format in
// the output fails here too. Where one item must precede another, they compare string offsets. The
// colour check reads the channel table directly and draws nothing. Each test builds its own Roll,
// so they can run in any order.
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

// Relative luminance as WCAG defines it, 0 for black to 1 for white. Takes "#rrggbb": the leading
// # is skipped, each pair of hex digits is scaled to 0..1, and the sRGB curve is undone before the
// weighted sum.
double luminance(const char* hex) {
    double c[3];
    for (int i = 0; i < 3; i++) {
        const double v = std::strtol(std::string(hex + 1 + 2 * i, 2).c_str(), nullptr, 16) / 255.0;
        c[i] = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

TEST(Roll, EveryChannelColourIsReadableOnTheBackground) {
    for (int ch = 0; ch < tvx::pianoroll::CHANNELS; ch++) {
        const double contrast = 1.05 / (luminance(tvx::pianoroll::channel_colours[ch]) + 0.05);  // against white
        EXPECT_GE(contrast, 3.0) << "ch " << ch << " " << tvx::pianoroll::channel_colours[ch];
    }
}

TEST(Roll, LegendNamesOnlyChannelsWithNotesAndTheirTracks) {
    tvx::pianoroll::Roll roll;
    roll.length = 2;
    roll.layers.push_back({"song", tvx::pianoroll::Style::Solid, {{0, 1, 3, 60, 100}}});
    roll.channel_names[3] = "Lead <1>";
    roll.channel_names[5] = "Pad";
    // A program change and a bend on channel 5, which has no notes.
    roll.kinds = {{"program", "program changes", tvx::pianoroll::Symbol::TriangleDown, "#37474f", true, 1},
                  {"bend", "pitch bends", tvx::pianoroll::Symbol::Ring, "#1f77b4", true, 1}};
    roll.marks.push_back({0.5, 5, -1, tvx::pianoroll::Shape::Program, 0, "program", "ch 5 program 1", ""});
    roll.marks.push_back({0.7, 5, -1, tvx::pianoroll::Shape::Bend, 1, "bend", "bend", ""});
    const std::string legend = tvx::pianoroll::draw_legend(roll);
    EXPECT_NE(legend.find(">ch 4  Lead &lt;1&gt;</text>"), std::string::npos) << legend;  // channels from 1
    EXPECT_EQ(legend.find("Pad"), std::string::npos);
    EXPECT_EQ(count(tvx::pianoroll::draw(roll), "class=\"mark\""), 2u);
}

// The legend lists the kinds heard first, each with its own symbol, and says
// how many marks of a kind are not drawn; the plot draws the heard ones last,
// over the others.
TEST(Roll, MarksOfEachKindHeardAboveTheRest) {
    tvx::pianoroll::Roll roll;
    roll.length = 4;
    roll.kinds = {{"meta", "texts passed over", tvx::pianoroll::Symbol::TriangleDown, "#827717", false, 3},
                  {"pedal", "controllers dropped", tvx::pianoroll::Symbol::Cross, "#d62728", true, 7}};
    for (int i = 0; i < 3; i++)
        roll.marks.push_back({1.0 + i, -1, -1, tvx::pianoroll::Shape::Loss, 0, "meta", "text", ""});
    roll.marks.push_back({1, 0, -1, tvx::pianoroll::Shape::Loss, 0, "pedal", "sustain", ""});
    const std::string legend = tvx::pianoroll::draw_legend(roll);
    const size_t heard = legend.find("Changes you hear"), quiet = legend.find("Changes not heard");
    ASSERT_NE(heard, std::string::npos);
    ASSERT_NE(quiet, std::string::npos);
    EXPECT_LT(heard, quiet);
    EXPECT_LT(legend.find("data-kind=\"pedal\" data-symbol=\"cross\""), quiet);
    EXPECT_GT(legend.find("data-kind=\"meta\" data-symbol=\"triangle-down\""), quiet);
    EXPECT_NE(legend.find("controllers dropped: 7 (1 drawn)"), std::string::npos);
    EXPECT_NE(legend.find("texts passed over: 3<"), std::string::npos);  // all drawn: nothing said

    const std::string plot = tvx::pianoroll::draw_plot(roll);
    EXPECT_EQ(count(plot, "data-kind=\"meta\" data-symbol=\"triangle-down\""), 3u);
    EXPECT_GT(plot.find("data-kind=\"pedal\""), plot.rfind("data-kind=\"meta\""));
}

TEST(Roll, ALineWhereTheSongFileIsFull) {
    tvx::pianoroll::Roll roll;
    roll.length = 10;
    EXPECT_EQ(tvx::pianoroll::draw_plot(roll).find("class=\"full\""), std::string::npos);
    roll.full_at = 2.5;
    const std::string plot = tvx::pianoroll::draw_plot(roll);
    EXPECT_NE(plot.find("<g class=\"full\"><line x1=\"25.0000%\""), std::string::npos) << plot;
    EXPECT_NE(tvx::pianoroll::draw_legend(roll).find("the song file is full"), std::string::npos);
}

TEST(Roll, ABandShadesTheLoopBehindTheNotes) {
    tvx::pianoroll::Roll roll;
    roll.length = 10;
    roll.layers.push_back({"notes", tvx::pianoroll::Style::Solid, {{1, 2, 0, 60, 100}}});
    roll.bands.push_back({4, 9, "loop, 3:1:0 to <7>"});
    const std::string plot = tvx::pianoroll::draw_plot(roll);
    const size_t band = plot.find("<g class=\"band\"><rect x=\"40.0000%\" y=");
    ASSERT_NE(band, std::string::npos) << plot;
    EXPECT_NE(plot.find("width=\"50.0000%\"", band), std::string::npos);
    EXPECT_LT(band, plot.find("class=\"notes\""));  // behind the notes
    EXPECT_NE(plot.find("loop, 3:1:0 to &lt;7&gt;</text>"), std::string::npos);
    EXPECT_NE(tvx::pianoroll::draw_legend(roll).find("loop, 3:1:0 to &lt;7&gt;"), std::string::npos);
}

TEST(Roll, WidthFollowsTheLengthAndTheBars) {
    const struct {
        double seconds;
        double bar;  // seconds a bar; 0: no grid
        double width;
    } cases[] = {
        {1, 0, 480},       // 480 at least
        {20, 0, 1200},     // 60 pixels a second
        {20, 2, 1200},     // bars of 120 pixels are wide enough
        {20, 0.5, 1920},   // 48 pixels a bar at least: 96 a second
        {3600, 0, 60000},  // at most 60000, and the plot scrolls
    };
    for (const auto& c : cases) {
        tvx::pianoroll::Roll roll;
        roll.length = c.seconds;
        for (double t = 0; c.bar > 0 && t <= c.seconds; t += c.bar) roll.grid.push_back({t, true, ""});
        EXPECT_EQ(tvx::pianoroll::plot_width(roll), c.width) << c.seconds << " s, bars of " << c.bar;
        const std::string plot = tvx::pianoroll::draw_plot(roll);
        EXPECT_NE(plot.find("width=\"" + std::to_string(static_cast<int>(c.width)) + "\""), std::string::npos);
    }
}

TEST(Roll, OverlayLayerGridAndEscapedTitles) {
    tvx::pianoroll::Roll roll;
    roll.title = "<a & b>";
    roll.length = 4;
    roll.grid = {{0, true, "1"}, {0.5, false, ""}, {2, true, "2"}};
    roll.layers.push_back({"MIDI file", tvx::pianoroll::Style::Faint, {{0, 1, 0, 60, 100}, {1, 2, 0, 62, 100}}});
    roll.layers.push_back({"song", tvx::pianoroll::Style::Thin, {{0.01, 1.01, 0, 60, 100}}});
    roll.marks.push_back({1, 0, 62, tvx::pianoroll::Shape::Loss, 0, "x\"y", "<script>", ""});
    const std::string svg = tvx::pianoroll::draw(roll);
    EXPECT_EQ(count(svg, "<rect class=\"MIDI file\""), 2u);
    EXPECT_EQ(count(svg, "<rect class=\"song\""), 1u);
    EXPECT_EQ(count(svg, "<line class=\"bar\""), 2u);
    EXPECT_EQ(count(svg, "<line class=\"beat\""), 1u);
    EXPECT_NE(svg.find("&lt;a &amp; b&gt;"), std::string::npos);
    EXPECT_NE(svg.find("data-kind=\"x&quot;y\""), std::string::npos);
    EXPECT_NE(svg.find("<title>&lt;script&gt;</title>"), std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
}

}  // namespace

// The page's compact form: a path per layer and channel holding all its
// notes and no title per note, the grid as two paths, and each mark a use
// of its kind's symbol, defined once.
TEST(Roll, CompactDrawsAPathPerLayerAndChannel) {
    tvx::pianoroll::Roll roll;
    roll.compact = true;
    roll.length = 4;
    roll.grid = {{0, true, "1"}, {0.5, false, ""}, {2, true, "2"}};
    roll.layers.push_back(
        {"MIDI file", tvx::pianoroll::Style::Faint, {{0, 1, 0, 60, 100}, {1, 2, 0, 62, 90}, {0, 3, 2, 50, 100}}});
    roll.layers.push_back({"song", tvx::pianoroll::Style::Thin, {{0.01, 1.01, 0, 60, 100}}});
    roll.kinds = {{"cc", "controllers dropped", tvx::pianoroll::Symbol::Cross, "#d62728", true, 2}};
    roll.marks.push_back({1, 0, 62, tvx::pianoroll::Shape::Loss, 0, "cc", "volume 1", "1:3:0"});
    roll.marks.push_back({3, 0, 62, tvx::pianoroll::Shape::Loss, 0, "cc", "volume 2", "2:2:0"});
    const std::string plot = tvx::pianoroll::draw_plot(roll);
    EXPECT_EQ(count(plot, "<path class=\"MIDI file\""), 2u) << plot;
    EXPECT_EQ(count(plot, "<path class=\"song\""), 1u);
    // Channel 1's two notes, each moved to from the end of the last, in half
    // pixels at zoom 1 (480 pixels for 4 s) and rows from the top key.
    EXPECT_NE(plot.find("<path class=\"MIDI file\" data-ch=\"0\" d=\"M0 4h240m0 -2h240\""), std::string::npos);
    EXPECT_EQ(count(plot, "<path class=\"bar\" d=\"M0 -.5V17M480 -.5V17\""), 1u);
    EXPECT_EQ(count(plot, "<path class=\"beat\""), 1u);
    EXPECT_EQ(count(plot, "<rect"), 1u);  // the background alone
    EXPECT_EQ(count(plot, "<g id=\"m0-d62728\">"), 1u);
    EXPECT_EQ(count(plot, "<use href=\"#m0-d62728\" x=\"25.000%\""), 2u);  // single and whole-song
    EXPECT_NE(plot.find("<title>volume 1 at 1:3:0</title>"), std::string::npos);
    EXPECT_NE(plot.find("<title>volume 2 at 2:2:0</title>"), std::string::npos);
    // The legend is the classic one.
    roll.compact = false;
    EXPECT_EQ(tvx::pianoroll::draw_legend(roll), [&] {
        roll.compact = true;
        return tvx::pianoroll::draw_legend(roll);
    }());
}

// Marks that say the same but for their place share a title naming how
// many and from where to where; in the whole-song view the marks of a kind
// that would overlap are one mark with their count, those of another kind
// or far enough apart stay apart.
TEST(Roll, CompactSharesTitlesAndMergesMarksInTheWholeSongView) {
    tvx::pianoroll::Roll roll;
    roll.compact = true;
    roll.length = 100;  // 800 pixels across the whole-song view: 8 a second
    roll.kinds = {{"drum", "drums remapped", tvx::pianoroll::Symbol::Square, "#6a1b9a", true, 7},
                  {"cc", "controllers dropped", tvx::pianoroll::Symbol::Cross, "#d62728", true, 1}};
    const struct {
        double time;
        const char* kind;
        int key;
        const char* at;
    } marks[] = {
        {10, "drum", -1, "3:1:0"},   {11, "drum", -1, "3:2:0"},  {13, "drum", -1, "5:2:0"},  // 24 pixels: one
        {10.5, "cc", -1, "3:1:1"},                                                           // another kind
        {10.2, "drum", 60, "3:1:2"},                                                         // on a note, below
        {50, "drum", -1, "20:1:0"},                                                          // far: alone
        {90, "drum", -1, "40:1:0"},  {91, "drum", -1, "40:2:0"},                             // two
    };
    for (const auto& m : marks)
        roll.marks.push_back({m.time, 9, m.key, tvx::pianoroll::Shape::Loss, 0, m.kind,
                              std::string(m.kind) == "drum" ? "drum key 38" : "volume", m.at});
    const std::string plot = tvx::pianoroll::draw_plot(roll);
    const size_t merged = plot.find("<g class=\"marks merged\">");
    ASSERT_NE(merged, std::string::npos) << plot;
    const std::string single = plot.substr(0, merged), whole = plot.substr(merged);
    EXPECT_NE(single.find("<title>drum key 38, 7 times from 3:1:0 to 40:2:0</title>"), std::string::npos) << single;
    EXPECT_EQ(count(single, "<use"), 8u);
    EXPECT_EQ(count(whole, "<use"), 5u) << whole;
    EXPECT_NE(whole.find("<title>drum key 38 at 3:1:2</title>"), std::string::npos);
    EXPECT_NE(whole.find("<title>3 drums remapped, 3:1:0-5:2:0</title>"), std::string::npos) << whole;
    EXPECT_NE(whole.find("<title>2 drums remapped, 40:1:0-40:2:0</title>"), std::string::npos);
    EXPECT_NE(whole.find("<title>drum key 38 at 20:1:0</title>"), std::string::npos);
    EXPECT_NE(whole.find("<title>volume at 3:1:1</title>"), std::string::npos);
    EXPECT_NE(whole.find(">3</text>"), std::string::npos);
}

// Notes at once: a note ending as another starts is not counted with it,
// nor one that lasts no time; the first time the most sound is kept, in
// all and per channel.
TEST(Roll, VoicesCountTheNotesSoundingAtOnce) {
    using tvx::pianoroll::Note;
    const struct {
        const char* name;
        std::vector<Note> notes;
        uint32_t all;
        double at;
        size_t lanes;  // all and the channels with notes
    } cases[] = {
        {"a chord", {{0, 1, 0, 60, 100}, {0, 1, 0, 64, 100}, {0, 2, 0, 67, 100}}, 3, 0, 2},
        {"legato", {{0, 1, 0, 60, 100}, {1, 2, 0, 62, 100}, {2, 3, 0, 64, 100}}, 1, 0, 2},
        {"no length", {{0, 2, 0, 60, 100}, {1, 1, 3, 62, 100}}, 1, 0, 2},
        {"later and on two channels", {{0, 1, 0, 60, 100}, {2, 4, 9, 36, 100}, {3, 4, 0, 60, 100}}, 2, 3, 3},
        {"none", {}, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<tvx::pianoroll::Voices> v = tvx::pianoroll::voices_of({"song", {}, c.notes});
        ASSERT_EQ(v.size(), c.lanes);
        EXPECT_EQ(v[0].channel, -1);
        EXPECT_EQ(v[0].peak, c.all);
        EXPECT_EQ(v[0].at, c.at);
        if (c.all) {
            EXPECT_EQ(c.notes[v[0].note].start, c.at);
        }
    }
    const std::vector<tvx::pianoroll::Voices> two = tvx::pianoroll::voices_of(
        {"song", {}, {{0, 1, 0, 60, 100}, {2, 4, 9, 36, 100}, {3, 4, 0, 60, 100}}});
    EXPECT_EQ(two[1].channel, 0);
    EXPECT_EQ(two[1].peak, 1u);
    EXPECT_EQ(two[1].at, 0);
    EXPECT_EQ(two[2].channel, 9);
    EXPECT_EQ(two[2].at, 2);
}

// The strip under the plot: a lane for all and one per channel, named
// beside the keys, each the most in a step; both pieces grow by its height.
TEST(Roll, VoicesStripUnderThePlot) {
    tvx::pianoroll::Roll roll;
    roll.compact = true;
    roll.length = 4;
    roll.layers.push_back(
        {"song", tvx::pianoroll::Style::Thin, {{0, 1, 0, 60, 100}, {0, 2, 0, 64, 100}, {1, 2, 9, 36, 100}}});
    const std::string plain = tvx::pianoroll::draw_plot(roll);
    EXPECT_EQ(plain.find("class=\"voices\""), std::string::npos);
    roll.voices_layer = 0;
    const std::string plot = tvx::pianoroll::draw_plot(roll), keys = tvx::pianoroll::draw_keys(roll);
    ASSERT_NE(plot.find("<g class=\"voices\">"), std::string::npos) << plot;
    // 480 pixels: 960 units, steps of 32. In all 2 for 2 s (ch 10 starts as
    // a note of ch 1 ends), ch 1 2 for 1 s then 1, each step the most in it;
    // the channels on one scale.
    const std::string lane = "viewBox=\"0 -2 960 2\" preserveAspectRatio=\"none\"><path d=\"";
    EXPECT_NE(plot.find(lane + "M0 0V2H512V0\""), std::string::npos) << plot;
    EXPECT_NE(plot.find(lane + "M0 0V2H256V1H512V0\""), std::string::npos);
    EXPECT_NE(plot.find(lane + "M0 0H224V1H512V0\""), std::string::npos);
    EXPECT_NE(keys.find(">all</text>"), std::string::npos);
    EXPECT_NE(keys.find(">ch 10</text>"), std::string::npos);
    const auto height = [](const std::string& svg) {
        const size_t at = svg.find("height=\"") + 8;
        return std::stod(svg.substr(at, svg.find('"', at) - at));
    };
    EXPECT_EQ(height(plot) - height(plain), 24 + 24 + 2 * 10);
    EXPECT_EQ(height(keys), height(plot));
}
