// The options of tonvex convert that cut the song (--from, --until, --split,
// --loops), for every front end that converts: their check into a range and
// the refusals of choices that exclude each other.
#pragma once
#include <optional>
#include <string>

#include "tvxcut.h"
#include "tvxsongoptions.h"

namespace tvx::song {

// --from and --until, as given.
struct PartOptions {
    std::optional<std::string> from, until;
};

// The help lines of the four options, for every front end that offers them.
inline constexpr const char* FROM_HELP = "convert from bar BAR (beat BEAT) on";
inline constexpr const char* UNTIL_HELP = "convert up to bar BAR (beat BEAT), not including it";
inline constexpr const char* SPLIT_HELP = "write parts that fit, cut at bars: STEM-1.EXT, ... (STEM.EXT if it fits)";
inline constexpr const char* LOOPS_HELP = "cut at the loop marks: STEM-intro.EXT and STEM-loop.EXT";

// The range, or the usage error naming the option.
struct CheckedRange {
    cut::Range range;
    std::string error;
    bool ok() const { return error.empty(); }
};
CheckedRange check_part_options(const PartOptions& options);

// Why convert refuses --split or --loops beside the other choices (to_stdout:
// the song goes to standard output), or empty.
std::string part_choice_error(const SongOptions& song, const cut::Range& range, bool split, bool loops, bool to_stdout);

}  // namespace tvx::song
