/*
 * Finds loop marks among a song's events and turns the resulting loop into one or two separately
 * converted songs. Finding takes two passes over the source: the first collects its tempos into a
 * clock, the second recognises marks and times them with that clock. The marks are then sorted and
 * reduced to one start and one end, or to a reason why they make no loop. Conversion takes such a
 * resolved loop, cuts the source at its ticks, runs the engine on each cut and sets the exact
 * length beside the converted one.
 */
#include "tvxloop.h"

#include <algorithm>
#include <cmath>

#include "tvxclock.h"
#include "tvxoutput.h"
#include "tvxprintf.h"

using tvx::format::format_text;

namespace tvx::cut {

const char* const LOOP_MARKS_HELP =
    "no loop marks (a marker or cue point loopStart and loopEnd, or [ and ], or controller 111)";

namespace {

constexpr uint8_t META = 0xFF, MARKER = 0x06, CUE_POINT = 0x07;
constexpr uint8_t LOOP_CONTROLLER = 111;

// The text of a meta event: FF type, its length as a variable-length
// number, then the text.
std::string_view meta_text(std::span<const uint8_t> ev) {
    // Skips FF and the type byte. The length has seven bits a byte, high bit set on all but the
    // last: 81 00 gives 1 << 7 | 0 = 128.
    size_t at = 2;
    uint32_t length = 0;
    for (int i = 0; i < 4 && at < ev.size(); i++) {
        const uint8_t b = ev[at++];
        length = length << 7 | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    if (at > ev.size()) return {};
    // A length that claims more than the event holds is cut to the bytes present, so the view
    // stays inside ev.
    const size_t n = std::min<size_t>(length, ev.size() - at);
    return {reinterpret_cast<const char*>(ev.data() + at), n};
}

// Lowers ASCII letters only, independent of locale, and drops blanks at both ends and NULs at the
// end: " LoopStart" with a trailing NUL becomes "loopstart".
std::string folded(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\0')) text.remove_suffix(1);
    std::string s(text);
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

struct Convention {
    const char* text;  // folded
    bool start;
    const char* family;  // the pair it belongs to
};
// Compared whole with the folded text, so entries must be in lower case, and "loopstart 2" is no
// mark.
constexpr Convention TEXTS[] = {
    {"loopstart", true, "loopStart/loopEnd"},
    {"loopend", false, "loopStart/loopEnd"},
    {"loop_start", true, "loop_start/loop_end"},
    {"loop_end", false, "loop_start/loop_end"},
    {"[", true, "[ and ]"},
    {"]", false, "[ and ]"},
};

// A mark and the convention it follows, or none.
std::optional<std::pair<LoopMark, std::string>> mark_of(std::span<const uint8_t> ev) {
    LoopMark m;
    // The controller's value is not looked at, and start keeps its default of true: this
    // convention has no end mark.
    if ((ev[0] & 0xF0) == 0xB0 && ev.size() >= 3 && ev[1] == LOOP_CONTROLLER) {
        m.what = format_text("controller 111 on channel %u", (ev[0] & 0x0F) + 1u);
        return std::pair{m, std::string("controller 111")};
    }
    if (ev[0] != META || ev.size() < 3 || (ev[1] != MARKER && ev[1] != CUE_POINT)) return std::nullopt;
    const std::string_view raw = meta_text(ev);
    const std::string text = folded(raw);
    for (const Convention& c : TEXTS) {
        if (text != c.text) continue;
        const bool marker = ev[1] == MARKER;
        m.start = c.start;
        // The text as written, less the blanks around it: it matched, so it is plain.
        std::string shown(raw);
        // Works on raw rather than the folded text to keep the writer's capitals. A matched text
        // has a character that is not blank, so both searches find one.
        shown.erase(0, shown.find_first_not_of(" \t"));
        shown.erase(shown.find_last_not_of(std::string(" \t\0", 3)) + 1);
        m.what = std::string(marker ? "marker" : "cue point") + " \"" + shown + "\"";
        return std::pair{m, std::string(c.family) + (marker ? " markers" : " cue points")};
    }
    return std::nullopt;
}

// The song's exact clock, as the engine follows its tempos.
engine::TempoMap tempo_map(const Source& source, uint16_t forced_bpm) {
    engine::TempoMap map(source.division(), forced_bpm);
    source.for_each_event([&map](uint64_t tick, uint16_t, std::span<const uint8_t> ev) {
        // FF 51 03 and three bytes of microseconds per quarter note, high byte first: 07 A1 20 is
        // 500000, or 120 beats a minute.
        if (ev.size() == 6 && ev[0] == META && ev[1] == 0x51 && ev[2] == 3)
            map.add_tempo(tick, uint32_t{ev[3]} << 16 | uint32_t{ev[4]} << 8 | ev[5]);
    });
    return map;
}

class Finder {
public:
    // The clock is complete before run() reads a mark, so a mark's seconds do not depend on
    // whether a tempo at its tick comes before or after it in the events.
    Finder(const Source& s, uint16_t forced_bpm) : s_(s), map_(tempo_map(s, forced_bpm)) {}

    Loop run() {
        s_.for_each_event([this](uint64_t tick, uint16_t track, std::span<const uint8_t> ev) {
            auto found = mark_of(ev);
            if (!found) return;
            found->first.tick = tick;
            found->first.track = track;
            found->first.seconds = map_.seconds(tick);
            loop_.marks.push_back(found->first);
            // Names each convention once, however many marks follow it; a second one is joined on
            // with " and ".
            if (loop_.convention.find(found->second) == std::string::npos)
                loop_.convention += (loop_.convention.empty() ? "" : " and ") + found->second;
        });
        // Stable, so marks sharing a tick keep the order in which they were read.
        std::stable_sort(loop_.marks.begin(), loop_.marks.end(),
                         [](const LoopMark& a, const LoopMark& b) { return a.tick < b.tick; });
        if (loop_.found()) resolve();
        return loop_;
    }

private:
    // "marker "loopStart" at 5:1 (8.000 s)"
    std::string at(const LoopMark& m) const {
        // SMPTE songs have no bars, so only the time is given.
        if (s_.smpte()) return format_text("%s at %.3f s", m.what.c_str(), m.seconds);
        const Bars::Position p = s_.bars().at(m.tick);
        std::string place = format_text("%u:%u", p.bar, p.beat);
        if (p.beat_tick) place += format_text(":%u", p.beat_tick);
        return format_text("%s at %s (%.3f s)", m.what.c_str(), place.c_str(), m.seconds);
    }

    // Sets the loop's range only when the marks agree; on a conflict it leaves reason set and
    // start and end at 0. Starts and ends pair up by tick alone, so a marker start may go with a
    // cue point end.
    void resolve() {
        const LoopMark *start = nullptr, *end = nullptr;
        for (const LoopMark& m : loop_.marks) {
            // A reference to the pointer itself, so the assignment below fills start or end. Both
            // point into loop_.marks, which must not change while they are in use.
            const LoopMark*& same = m.start ? start : end;
            // The same mark twice at one tick (on several channels, say) is one mark.
            if (same && same->tick != m.tick) {
                loop_.reason = format_text("two loop %s: %s and %s", m.start ? "starts" : "ends", at(*same).c_str(),
                                           at(m).c_str());
                return;
            }
            if (!same) same = &m;
        }
        // There is at least one mark here, so without a start there must be an end to name.
        if (!start) {
            loop_.reason = "a loop end without a loop start: " + at(*end);
            return;
        }
        if (end && end->tick <= start->tick) {
            loop_.reason = "the loop end is not after the loop start: " + at(*end) + ", " + at(*start);
            return;
        }
        // Also keeps a start without an end mark from making an empty loop, since the end would
        // then be this same tick.
        if (start->tick >= s_.end_tick()) {
            loop_.reason = "the loop start is at the song's end: " + at(*start);
            return;
        }
        loop_.start = start->tick;
        loop_.end = end ? end->tick : s_.end_tick();
        loop_.end_marked = end != nullptr;
    }

    const Source& s_;
    engine::TempoMap map_;
    Loop loop_;
};

// The time of the end byte: the song's length in interrupts.
struct EndTime : engine::Observer {
    uint64_t time = 0;
    void end(uint32_t, uint64_t t) override { time = t; }
};

}  // namespace

Loop find_loop(const Source& source, uint16_t forced_bpm) { return Finder(source, forced_bpm).run(); }

// Expects a loop whose ok() is true: one not resolved has start and end at 0. When the engine
// refuses one song the other is still converted.
LoopSongs convert_loop(const Source& source, const Loop& loop, const engine::Settings& settings) {
    LoopSongs songs;
    // Lengths are measured on the whole song's clock, under the same forced tempo as the
    // conversion, so tempos set before a cut count.
    const engine::TempoMap map = tempo_map(source, settings.tempo);
    const uint16_t rate =
        settings.rate ? settings.rate
                      : format::default_rate[settings.platform < format::PLATFORM_COUNT ? settings.platform : 0];
    // Needs cut.until set, as it is dereferenced for the length. At 60 interrupts a second, a cut
    // of 2.005 s has exact_interrupts 120.3, while interrupts is the whole number the engine
    // reported.
    auto make = [&](const char* name, Cut cut) {
        LoopSong s;
        s.name = name;
        s.cut = cut;
        s.part = source.cut(cut);
        s.seconds = map.seconds(*cut.until) - map.seconds(cut.from);
        s.exact_interrupts = s.seconds * rate;
        EndTime end;
        engine::Converted c = convert_song(s.part.midi, settings, &end);
        s.result = std::move(c.result);
        if (s.result.ok()) {
            s.song = std::move(c.song);
            s.interrupts = end.time;
        } else if (songs.reason.empty()) {
            // Only the first failure is kept, so the intro's reason wins over the loop's.
            songs.reason = std::string("the ") + name + ": " + s.result.reason;
        }
        return s;
    };
    // The intro ends on the tick where the loop starts, so the two meet without gap or overlap. It
    // starts at tick 0, where no earlier note can be held, and so needs no restarting.
    if (loop.has_intro()) songs.intro = make("intro", Cut{0, loop.start, false});
    songs.loop = make("loop", Cut{loop.start, loop.end, true});
    return songs;
}

}  // namespace tvx::cut
