// Whether a song fits the limits of its file, and the ways to make one fit
// that does not: the other form, quick start, a lower rate, alone and
// together, or a part of the song cut at a bar line. Each way is tried by
// converting the song with it; nothing here needs more of a conversion
// than its counts.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tvxconv.h"
#include "tvxcut.h"

namespace tvx::song {

// The limits a song file has: its whole length, and in a .MUS file the
// offset of the instrument list its header holds.
enum class LimitKind : uint8_t {
    TotalLength,
    ListOffset,
};

struct Limit {
    LimitKind kind = LimitKind::TotalLength;
    uint32_t limit = 0;
    uint32_t value = 0;
    int64_t margin() const { return int64_t{limit} - int64_t{value}; }
    const char* name() const;
};

// "total length", "instrument list offset"
const char* limit_name(LimitKind kind);

// What a song's size is measured by: the end of its event stream (just
// past the end byte) and its whole length.
struct Size {
    uint32_t stream_end = 0;
    uint32_t length = 0;
};

// The song's size from a conversion's count; 0 when no end byte was written.
Size size_of(const engine::SongCount& count);

std::vector<Limit> limits_of(const Size& size, const engine::Settings& settings);
int binding_of(const std::vector<Limit>& limits);  // the smallest margin; -1 for none
bool all_fit(const std::vector<Limit>& limits);

// Interrupts per second of a conversion with settings.
uint16_t rate_in_use(const engine::Settings& settings);

// One way to fit, as tried.
struct Alternative {
    std::string change;  // "--rate 100", "--gms", ...
    bool converted = false;
    uint32_t size = 0;
    uint32_t binding_value = 0;  // value of the limit that binds there
    bool fits = false;
};

// The ways that fit or shrink the song at its binding limit (now: that
// limit's value as converted), the smallest change first. until_first_fit:
// tried only up to the first that fits, the rates only for whether they do.
std::vector<Alternative> ways_to_fit(std::span<const uint8_t> midi, const engine::Settings& settings, uint32_t now,
                                     bool until_first_fit = false);

// The search tonvex convert makes for a refused song: ways_to_fit up to the
// first that fits, in the same order, but at most max_tries conversions of
// the song, so that a refusal costs a few conversions whatever the song.
// cut_short: stopped there with ways left untried; ways: those found so far.
constexpr uint32_t MAX_TRIES = 4;
struct FirstWays {
    std::vector<Alternative> ways;
    uint32_t tries = 0;  // conversions made
    bool cut_short = false;
};
FirstWays first_ways(std::span<const uint8_t> midi, const engine::Settings& settings, uint32_t now,
                     uint32_t max_tries = MAX_TRIES);

// The first way that fits; null when none does.
const Alternative* first_fit(const std::vector<Alternative>& ways);

// No way can fit: the bytes of the events each unlike the one before it
// (SongCount::unlike_bytes), which every way writes, pass the limits of
// every form the ways try.
bool beyond_every_way(uint64_t unlike_bytes, const engine::Settings& settings);

// The options that convert the part of range (cut at at) up to a bar line
// that fits, tried from bar back; empty when none of the tries fits.
std::string part_that_fits(const cut::Source& source, const cut::Range& range, const cut::Cut& at, uint32_t bar,
                           const engine::Settings& settings);

// One line saying which limit binds, by how much, and the shortest way
// that fits ("too long: the instrument list would start at byte 36,891,
// 4,124 past the 32,767 a .MUS header can hold; it fits with --gms").
// cut_short: the ways are those of a search cut short (FirstWays).
std::string too_long_reason(const Limit& binding, const std::vector<Alternative>& ways, bool cut_short = false);

// The line tonvex convert and the page give for a song the engine refused:
// its reason, or for a song too long for its header too_long_reason's line
// and the report to read ("(tonvex report OPTIONS NAME tells more)").
// options: the song's options as the command line gives them; name: the
// file as shown; counted: the count of result's conversion (without it the
// song is converted once more to count it). The ways are tried only up to
// the first that fits, at most MAX_TRIES of them (first_ways), and none
// when the song's events alone are too long for every way.
std::string refusal_line(std::span<const uint8_t> midi, const engine::Settings& settings,
                         const engine::ConvertResult& result, const std::string& options, const std::string& name,
                         const engine::SongCount* counted = nullptr);

}  // namespace tvx::song
