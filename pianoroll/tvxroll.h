// The piano-roll drawer shared by tvxdump --svg and the report page: notes
// in channel colours, an optional overlay of notes drawn over them, grid
// lines (bars and beats, or seconds), marks of a symbol and colour per kind
// that say what they are when hovered, and the place where the song file
// is full.
//
// The roll comes in three pieces that the page lays out itself: the legend,
// the key names and the plot, whose x coordinates are fractions of its
// width, so that the page zooms it by its width alone and a playhead is a
// line at the fraction of the time played. draw() puts the three into one
// standalone picture.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::pianoroll {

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

// What a mark looks like; each kind of mark has one of its own.
enum class Symbol : uint8_t {
    Cross,
    Ring,
    Plus,
    Square,
    TriangleUp,
    Diamond,
    Star,
    Tick,
    Box,
    TriangleDown,
    HollowDiamond,
    Dot,
};
constexpr int SYMBOLS = 12;
extern const char* const symbol_names[SYMBOLS];

// Where a mark stands besides its symbol.
enum class Shape : uint8_t {
    Program,  // along the top, and a dashed line down
    Bend,     // on the note, and a stroke to the pitch it bends to
    Loss,     // on the note, or along the top when it has none
};

// One kind of mark, as the legend lists it.
struct MarkKind {
    std::string id;     // data-kind of its marks
    std::string label;  // words in the legend, raw text
    Symbol symbol = Symbol::Cross;
    std::string colour;    // "#rrggbb"
    bool audible = false;  // listed and drawn above those that are not
    uint64_t count = 0;    // of the kind in the song; more than its marks when not all are drawn
};

struct Mark {
    double time = 0;   // seconds
    int channel = -1;  // -1: none
    int key = -1;      // -1: no note
    Shape shape = Shape::Loss;
    double bend = 0;    // Bend: semitones
    std::string kind;   // the id of its kind
    std::string title;  // hover text, as raw text (escaped here)
    std::string at;     // compact: its place, as a merged mark's title gives it ("3:1:0")
};

struct GridLine {
    double time = 0;
    bool strong = false;  // a bar
    std::string label;    // drawn under strong lines
};

// Pixels per second, at least so many per bar (a long song stays readable
// and scrolls), and the bounds of the plot's width.
constexpr double PIXELS_PER_SECOND = 60;
constexpr double PIXELS_PER_BAR = 48;
constexpr double MIN_PLOT_WIDTH = 480;
constexpr double MAX_PLOT_WIDTH = 60000;
// Time lines of a roll without a grid, at most (a 20-minute song has 21).
constexpr double MAX_TIME_LINES = 21;

// A stretch of time shaded behind the notes, as a song's loop.
struct Band {
    double start = 0, end = 0;  // seconds
    std::string label;          // drawn along its top and in the legend (raw text)
};

struct Roll {
    std::string title;
    double length = 0;  // seconds
    double pixels_per_second = PIXELS_PER_SECOND;
    std::vector<GridLine> grid;   // empty: a line every few seconds
    std::vector<Layer> layers;    // drawn in order
    std::vector<MarkKind> kinds;  // every kind of the marks
    std::vector<Mark> marks;
    std::string channel_names[CHANNELS];  // beside "ch N" in the legend (raw text)
    std::optional<double> full_at;        // seconds where the song file is full
    std::vector<Band> bands;
    bool changes = true;  // the marks are changes the target makes (else events of the song)
    // A line at 0 s across the plot, id "playhead", for a page's script to
    // move to the fraction of the time played (the plot's data-seconds).
    bool playhead = false;
    // The page's form, a fraction of the size: the grid and the notes as a
    // path per kind of line and per layer and channel (no title per note),
    // the marks as uses of one symbol per kind, and a second layer of marks
    // for the whole-song view (class "merged") where the marks of a kind
    // that would overlap at fit_width pixels are one, counted.
    bool compact = false;
    double fit_width = 800;
    // Compact: a strip under the plot (class "voices") of how many notes of
    // this layer sound at once, in all and per channel, each a lane of
    // its own, the most in every few pixels; -1: none.
    int voices_layer = -1;
};

// How many notes of a layer sound at once, in all (channel -1) and per
// channel with notes, and first when: a note ending as another starts is
// not counted with it, nor one that lasts no time.
struct Voices {
    int channel = -1;
    uint32_t peak = 0;
    double at = 0;    // seconds
    size_t note = 0;  // in the layer's notes: one that starts then
};
std::vector<Voices> voices_of(const Layer& layer);

// Text made safe inside markup and its attribute values (HTML, SVG).
std::string escape(std::string_view text);

// The plot's width in pixels at zoom 1.
double plot_width(const Roll& roll);

// The pieces: each an <svg> element of its own. The plot has the class
// "plot" and the key names "keys", both of one height; the legend "legend".
std::string draw_plot(const Roll& roll);
std::string draw_keys(const Roll& roll);
std::string draw_legend(const Roll& roll);

// One standalone <svg> (with xmlns), so it can be a file of its own: the
// title, the legend at the left where it is seen first, the keys, the plot.
std::string draw(const Roll& roll);

}  // namespace tvx::pianoroll
