// The song's loop marks and the intro and loop songs convert --loops makes
// of them: their lengths as marked against those converted, and the notes
// cut or restarted where they are cut.
#include "tvxloop.h"
#include "tvxmodel.h"
#include "tvxtext.h"

namespace tvx::report {

namespace {

Place place_of(const Song& song, uint64_t tick, std::string what) {
    Place p;
    p.tick = tick;
    song.clock().place(p);
    p.what = std::move(what);
    return p;
}

// Whole bars and beats from one place to another, by the bars they cross.
void bars_between(const cut::Bars& bars, const Place& from, const Place& until, LoopPart& part) {
    if (from.bar == 0) return;
    uint32_t whole = until.bar - from.bar;
    int64_t beats = int64_t{until.beat} - from.beat;
    if (beats < 0 && whole > 0) {
        whole--;
        beats += bars.beats_in(until.bar - 1);
    }
    part.bars = whole;
    part.beats = static_cast<uint32_t>(beats < 0 ? 0 : beats);
}

LoopPart part_of(const Song& song, const cut::Bars& bars, const cut::LoopSong& s, uint16_t rate) {
    LoopPart p;
    p.name = s.name;
    p.from = place_of(song, s.cut.from, "");
    p.until = place_of(song, *s.cut.until, "");
    p.seconds = s.seconds;
    p.exact_interrupts = s.exact_interrupts;
    p.interrupts = s.interrupts;
    p.size = static_cast<uint32_t>(s.song.size());
    if (!s.result.ok()) p.error = format::printable(s.result.reason);
    p.drift_ms = s.result.ok() ? (static_cast<double>(s.interrupts) - s.exact_interrupts) * 1000.0 / rate : 0;
    bars_between(bars, p.from, p.until, p);
    return p;
}

// Every note held across a mark is cut, as many as the song has note ons:
// kept up to cap, counted all.
void notes_of(const Song& song, const std::vector<cut::CutNote>& notes, const char* cut, const char* action, size_t cap,
              LoopReport& out) {
    out.note_count += notes.size();
    for (const cut::CutNote& n : notes) {
        if (out.notes.size() == cap) break;
        Place p = place_of(song, n.tick, format::format_text("note %u on channel %u", n.key, n.channel + 1u));
        p.channel = n.channel;
        p.key = n.key;
        out.notes.push_back({cut, action, std::move(p)});
    }
}

}  // namespace

std::optional<LoopReport> loop_report(const cut::Source& source, const Song& song, size_t cap) {
    const cut::Loop loop = cut::find_loop(source, song.settings.tempo);
    if (!loop.found()) return std::nullopt;
    LoopReport r;
    r.convention = loop.convention;
    r.mark_count = loop.marks.size();
    for (const cut::LoopMark& m : loop.marks) {
        if (r.marks.size() == cap) break;
        Place p = place_of(song, m.tick, m.what);
        p.track = m.track + 1;
        r.marks.push_back(std::move(p));
    }
    if (!loop.ok()) {
        r.error = loop.reason;
        return r;
    }
    r.end_marked = loop.end_marked;
    const cut::LoopSongs songs = cut::convert_loop(source, loop, song.settings);
    if (songs.intro) {
        r.intro = part_of(song, source.bars(), *songs.intro, song.rate);
        notes_of(song, songs.intro->part.ended, "loop start", "ended in the intro", cap, r);
    }
    r.loop = part_of(song, source.bars(), songs.loop, song.rate);
    notes_of(song, songs.loop.part.restarted, "loop start", "restarted in the loop", cap, r);
    notes_of(song, songs.loop.part.ended, "loop end", "ended in the loop", cap, r);
    return r;
}

}  // namespace tvx::report
