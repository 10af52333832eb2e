// The piano-roll drawer of tvxdump --svg and the report page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tvxroll.h"

namespace {

// Builds small rolls by hand, draws them with tvxroll::draw and checks the returned SVG as plain
// text, by searching for substrings or counting them. The colour test is the exception: it reads
// only the channel colour table and draws nothing.
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

// Relative luminance by the WCAG formula: 0 for black, 1 for white. The string must be "#rrggbb",
// since the offset of 1 skips the hash and each channel takes two hex digits.
double luminance(const char* hex) {
    double c[3];
    for (int i = 0; i < 3; i++) {
        const double v = std::strtol(std::string(hex + 1 + 2 * i, 2).c_str(), nullptr, 16) / 255.0;
        c[i] = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

TEST(Roll, EveryChannelColourIsReadableOnTheBackground) {
    for (int ch = 0; ch < tvxroll::CHANNELS; ch++) {
        // White has luminance 1, hence 1.05 on top. A ratio of 3 therefore admits luminances up to
        // 0.30.
        const double contrast = 1.05 / (luminance(tvxroll::channel_colours[ch]) + 0.05);  // against white
        EXPECT_GE(contrast, 3.0) << "ch " << ch << " " << tvxroll::channel_colours[ch];
    }
}

TEST(Roll, LegendNamesOnlyChannelsWithNotes) {
    tvxroll::Roll roll;
    roll.length = 2;
    roll.layers.push_back({"song", tvxroll::Style::Solid, {{0, 1, 3, 60, 100}}});
    // A program change and a bend on channel 5, which has no notes.
    roll.marks.push_back({0.5, 5, -1, tvxroll::Shape::Program, 0, "program", "ch 5 program 1"});
    roll.marks.push_back({0.7, 5, -1, tvxroll::Shape::Bend, 1, "bend", "bend"});
    const std::string svg = tvxroll::draw(roll);
    EXPECT_NE(svg.find(">ch 3</text>"), std::string::npos);
    // The closing tag in the pattern limits the match to a whole text label, so the mark's own "ch
    // 5 program 1" cannot match.
    EXPECT_EQ(svg.find(">ch 5</text>"), std::string::npos);
    // Both marks are still drawn although their channel gets no legend entry.
    EXPECT_EQ(count(svg, "class=\"mark\""), 2u);
}

TEST(Roll, WidthFollowsTheLengthUpToACap) {
    const struct {
        double seconds;
        const char* width;
    } cases[] = {
        {1, "width=\"536\""},     // 480 at least, plus the margins
        {20, "width=\"1256\""},   // 60 pixels a second
        {3600, "width=\"2456\""}, // at most 2400
    };
    // The margins add 56: 1 s gives 480 + 56, 20 s gives 1200 + 56, and an hour stops at 2400 +
    // 56.
    for (const auto& c : cases) {
        tvxroll::Roll roll;
        roll.length = c.seconds;
        const std::string svg = tvxroll::draw(roll);
        EXPECT_NE(svg.find(c.width), std::string::npos) << c.seconds << " s: " << svg.substr(0, 120);
    }
}

TEST(Roll, OverlayLayerGridAndEscapedTitles) {
    tvxroll::Roll roll;
    roll.title = "<a & b>";
    roll.length = 4;
    // The flag picks the line class: two true entries become bars, the false one a beat.
    roll.grid = {{0, true, "1"}, {0.5, false, ""}, {2, true, "2"}};
    roll.layers.push_back({"MIDI file", tvxroll::Style::Faint, {{0, 1, 0, 60, 100}, {1, 2, 0, 62, 100}}});
    roll.layers.push_back({"song", tvxroll::Style::Thin, {{0.01, 1.01, 0, 60, 100}}});
    roll.marks.push_back({1, 0, 62, tvxroll::Shape::Loss, 0, "x\"y", "<script>"});
    const std::string svg = tvxroll::draw(roll);
    // A layer's name becomes the class of its note rectangles, so counting by class counts the
    // notes of each layer.
    EXPECT_EQ(count(svg, "<rect class=\"MIDI file\""), 2u);
    EXPECT_EQ(count(svg, "<rect class=\"song\""), 1u);
    EXPECT_EQ(count(svg, "<line class=\"bar\""), 2u);
    EXPECT_EQ(count(svg, "<line class=\"beat\""), 1u);
    EXPECT_NE(svg.find("&lt;a &amp; b&gt;"), std::string::npos);
    EXPECT_NE(svg.find("data-kind=\"x&quot;y\""), std::string::npos);
    EXPECT_NE(svg.find("<title>&lt;script&gt;</title>"), std::string::npos);
    // The tag is left unclosed so that a raw one with attributes would be found too.
    EXPECT_EQ(svg.find("<script"), std::string::npos);
}

}  // namespace
