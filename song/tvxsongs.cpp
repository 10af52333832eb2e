#include "tvxsongs.h"

#include <utility>

#include "errtool.h"
#include "tvxfit.h"
#include "tvxloop.h"
#include "tvxparts.h"
#include "tvxrest.h"

namespace tvx::song {

std::string Choice::options() const {
    std::string words = song_options_text(settings);
    if (!range.whole()) {
        // Appended piece by piece: GCC 12 at -O3 reads a literal + a
        // temporary string as copies that overlap.
        if (!words.empty()) words += ' ';
        words += range.options();
    }
    return words;
}

CheckedChoice check_choice(const SongOptions& song, const PartOptions& part, bool split, bool loops, bool to_stdout) {
    CheckedChoice c;
    const CheckedSettings settings = check_song_options(song);
    if (!settings.ok()) {
        c.error = settings.error;
        return c;
    }
    const CheckedRange range = check_part_options(part);
    if (!range.ok()) {
        c.error = range.error;
        return c;
    }
    c.error = part_choice_error(song, range.range, split, loops, to_stdout);
    c.choice = {settings.settings, range.range, split, loops};
    return c;
}

namespace {

// The whole song, or the part of it between the range's bars.
Songs one_song(std::span<const uint8_t> midi, const Choice& choice, const std::string& input,
               const std::string& output) {
    Songs r;
    cut::Part part;
    std::optional<engine::LostTracks> lost;  // of the whole song, which a part is cut from
    std::optional<cut::Source> source;
    InSong in;
    if (!choice.range.whole()) {
        source = cut::Source::read(midi, choice.settings);
        lost = source->lost();
        if (!source->ok()) {
            r.reason = source->reason();
            return r;
        }
        const cut::Source::Resolved at = source->resolve(choice.range);
        if (!at.ok()) {
            r.reason = at.reason;
            return r;
        }
        part = source->cut(at.cut);
        midi = part.midi;
        in = {&source->bars(), at.cut.from};
    }
    // What the refusal of a song too long needs is counted as it converts.
    engine::SongCount counted;
    engine::Converted c = convert_song(midi, choice.settings, nullptr, &counted);
    r.log = std::move(c.result.log);
    if (!c.result.ok()) {
        r.reason = c.result.error == errors::ERR_BAD_ARGS
                       ? refusal_line(midi, choice.settings, c.result, choice.options(), input, &counted)
                   : c.result.rest_refused ? rest_refusal(midi, choice.settings, c.result, in)
                                           : c.result.reason;
        return r;
    }
    if (!lost) lost = c.result.lost;
    if (lost) r.lost = lost->text();
    r.songs.push_back({output, std::move(c.song), {}, {}});
    return r;
}

}  // namespace

Songs make_songs(std::span<const uint8_t> midi, const Choice& choice, const std::string& input,
                 const std::string& output) {
    if (!choice.split && !choice.loops) return one_song(midi, choice, input, output);
    const cut::Source source = cut::Source::read(midi, choice.settings);
    if (!source.ok()) {
        Songs r;
        r.reason = source.reason();
        return r;
    }
    if (choice.split) {
        Songs r = split_songs(source, choice.settings, input, output);
        if (r.ok() && source.lost()) r.lost = source.lost()->text();
        return r;
    }
    // A song without marks plays whole as its own loop: asking for loops of
    // a folder of songs must not fail the one-shot ones.
    if (!cut::find_loop(source, choice.settings.tempo).found()) {
        Songs r = one_song(midi, choice, input, output);
        if (r.ok()) r.note = std::string(cut::LOOP_MARKS_HELP) + "; --loops converted it whole as " + output;
        return r;
    }
    Songs r = loop_songs(source, choice.settings, input, output);
    if (r.ok() && source.lost()) r.lost = source.lost()->text();
    return r;
}

}  // namespace tvx::song
