/*
 * Checks the options that choose a part of the song: one function reads the bar texts into a
 * range, the other finds the first choice that conflicts with it. Both report a problem as a
 * message to show.
 */
#include "tvxpartoptions.h"

namespace tvx::song {

CheckedRange check_part_options(const PartOptions& o) {
    CheckedRange r;
    // An absent option leaves its end of the range open. After a first error the next text is not
    // read, so the message names the earlier option.
    auto one = [&r](const std::optional<std::string>& text, const char* name, std::optional<cut::BarBeat>& at) {
        if (!text || !r.ok()) return;
        at = cut::parse_bar_beat(*text);
        if (!at) r.error = std::string(name) + " takes a bar, or bar:beat, counted from 1, not '" + *text + "'";
    };
    one(o.from, "--from", r.range.from);
    one(o.until, "--until", r.range.until);
    return r;
}

// Empty when the choices go together. Order decides the message: --split with --from is refused
// for the range even if --loops is given too.
std::string part_choice_error(const SongOptions& song, const cut::Range& range, bool split, bool loops,
                              bool to_stdout) {
    if (split && !range.whole()) return "--split cuts the whole song; it takes no --from or --until";
    if (split && to_stdout) return "--split writes files, not standard output";
    if (!loops) return {};
    if (split) return "--loops and --split exclude each other";
    if (!range.whole()) return "--loops cuts the song at its loop marks; it takes no --from or --until";
    if (to_stdout) return "--loops writes files, not standard output";
    // The loop must last exactly its marked length, from its first interrupt.
    if (song.truncated_timing) return "--loops times exactly; it takes no --truncated-timing";
    if (song.drop_end_silence) return "--loops keeps the loop's end silence; it takes no --drop-end-silence";
    if (song.quick_start) return "--loops keeps the silence before the first note; it takes no --quick-start";
    return {};
}

}  // namespace tvx::song
