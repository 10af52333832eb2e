// The piano-roll drawer shared by tvxdump --svg and the report page: notes
// in channel colours, an optional overlay of notes drawn over them, grid
// lines (bars and beats, or seconds) and marks that say what they are when
// hovered.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvxroll {

constexpr int CHANNELS = 16;

// Readable on the light background (contrast 3:1 at least).
extern const char* const channel_colours[CHANNELS];

struct Note {
    double start = 0, end = 0;  // seconds
    uint8_t channel = 0, key = 0, velocity = 0;
};

enum class Style : uint8_t {
    Solid,  // filled, opacity by velocity
    Faint,  // filled lightly: what lies underneath an overlay
    Thin,   // a narrow bar through the middle of the row: an overlay
};

struct Layer {
    std::string name;  // class of its shapes and word in the legend
    Style style = Style::Solid;
    std::vector<Note> notes;
};

enum class Shape : uint8_t {
    Program,  // a triangle above the plot and a dashed line down
    Bend,     // a ring on the note and a stroke to the pitch it bends to
    Loss,     // a cross on the note, or along the top when it has none
};

struct Mark {
    double time = 0;  // seconds
    int channel = -1; // -1: drawn in grey
    int key = -1;     // -1: no note
    Shape shape = Shape::Loss;
    double bend = 0;  // Bend: semitones
    std::string kind; // data-kind of the mark
    std::string title;  // hover text, as raw text (escaped here)
};

struct GridLine {
    double time = 0;
    bool strong = false;  // a bar
    std::string label;    // drawn under strong lines
};

// Pixels per second, and the width cap of the plot.
constexpr double PIXELS_PER_SECOND = 60;
constexpr double MIN_PLOT_WIDTH = 480;
constexpr double MAX_PLOT_WIDTH = 2400;
// Time lines of a roll without a grid, at most (a 20-minute song has 21).
constexpr double MAX_TIME_LINES = 21;

struct Roll {
    std::string title;
    double length = 0;             // seconds
    double pixels_per_second = PIXELS_PER_SECOND;
    std::vector<GridLine> grid;    // empty: a line every few seconds
    std::vector<Layer> layers;     // drawn in order
    std::vector<Mark> marks;
    // A line at 0 s, id "playhead", for a page's script to move; the <svg>
    // then says where its time axis lies (data-plot-left, data-plot-width
    // in its own units, data-seconds).
    bool playhead = false;
};

// Text made safe inside markup and its attribute values (HTML, SVG).
std::string escape(std::string_view text);

// An <svg> element, standalone (with xmlns) so it can be a file of its own.
std::string draw(const Roll& roll);

}  // namespace tvxroll
