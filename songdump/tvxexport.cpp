// MIDI and SVG exports of a decoded song.
#include "tvxexport.h"

#include "tvxlisting.h"  // describe_item, for the drawing's titles
#include "tvxmidi.h"
#include "tvxprintf.h"
#include "tvxroll.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace tvx::songdump {

namespace {

// Turns a decoded song into timed MIDI channel messages, into a MIDI file made of those messages,
// and into a piano roll. song_events walks the items through EventPlayer, and song_to_midi writes
// its list out as delta times, while song_to_svg walks the items itself and pairs note-ons with
// their ends. Both walks track the notes sounding and the last key of a channel, since a bend by
// frequency means nothing without a key to measure from. Nothing is sorted, so items must come in
// time order.
struct Note {
    uint8_t channel;
    uint8_t key;
    uint8_t velocity;
    uint32_t start;
    uint32_t end;
};

// Notes sounding at a moment, oldest first.
struct Sounding {
    // Holds at most one note per channel and key: both walks take out a match before they push a
    // new one.
    std::vector<Note> notes;

    // The index is good only until the next erase, which shifts the later notes down; -1 when the
    // key is not sounding.
    int find(uint8_t channel, uint8_t key) const {
        for (size_t i = 0; i < notes.size(); i++)
            if (notes[i].channel == channel && notes[i].key == key) return static_cast<int>(i);
        return -1;
    }
};

// Pitch of a frequency-form bend as a 14-bit MIDI bend over +-12 semitones
// from the channel's last note.
int frequency_bend_value(const format::SongItem& item, int last_note) {
    // Eleven bits of frequency, the top three in the low bits of the second byte, with the octave
    // in the three bits above. Bytes 0x69 0x22 give frequency 0x269 (617) and octave 4.
    uint16_t freq = static_cast<uint16_t>(item.data[0] | ((item.data[1] & 7) << 8));
    uint8_t octave = (item.data[1] >> 3) & 7;
    double semis = format::frequency_to_semitones(freq, octave, last_note) - last_note;
    // An octave is 8192 steps, so one semitone up gives 8192 + 683 = 8875. A full octave up would
    // be 16384, one more than 14 bits hold, hence the clamp.
    long v = 8192 + std::lround(semis * 8192.0 / 12.0);
    return static_cast<int>(std::clamp(v, 0L, 16383L));
}

// Whatever the stored form, the result is a 14-bit bend with 8192 as the centre; last_note matters
// to the frequency form alone.
int bend_value(const format::SongFile& song, const format::SongItem& item, int last_note) {
    const uint8_t* d = item.data;
    switch (song.bend) {
    // The same as the byte times 64, built as two 7-bit halves: 128 gives 8192, 129 gives 8256.
    case format::BendForm::OneByte: return ((d[0] >> 1) << 7) | ((d[0] & 1) << 6);
    // The high half is fixed at the centre, so a stored 5 gives 8197.
    case format::BendForm::LowBits: return (0x40 << 7) | d[0];
    case format::BendForm::Frequency: return frequency_bend_value(item, last_note);
    case format::BendForm::AsRead: break;
    }
    return d[0] | (d[1] << 7);
}

// size is 2 for program changes and channel pressure; the third byte is then filler that
// song_to_midi does not write.
void add(std::vector<SongEvent>& ev, uint32_t time, uint8_t a, uint8_t b, uint8_t c, uint8_t size) {
    ev.push_back({time, {a, b, c}, size});
}

// The channel a pressure message belongs to is not stored: take the newest
// sounding note that fits.
int pressure_note(const Sounding& s, int key_low_bits) {
    // The test comes before the decrement, so the unsigned index runs from the newest note down to
    // 0 without wrapping. A negative key_low_bits accepts any note; 12 accepts key 60 as well as
    // key 76.
    for (size_t i = s.notes.size(); i-- > 0;)
        if (key_low_bits < 0 || (s.notes[i].key & 15) == key_low_bits) return static_cast<int>(i);
    return -1;
}

// Frequency-form bends span an octave each way: say so to the player first.
void bend_ranges(const format::SongFile& song, std::vector<SongEvent>& ev) {
    if (song.bend != format::BendForm::Frequency) return;
    // Only channels that do bend get the setup messages; it.low is the index, so it must be below
    // 16.
    bool freq_channel[16] = {};
    for (const format::SongItem& it : song.items)
        if (it.kind == format::ItemKind::Event && it.type == 6) freq_channel[it.low] = true;
    for (uint8_t ch = 0; ch < 16; ch++) {
        if (!freq_channel[ch]) continue;
        const uint8_t cc = static_cast<uint8_t>(0xB0 | ch);
        // Selects the bend range parameter, sets 12 semitones and 0 cents, then deselects it, so
        // that a later controller 6 in the song cannot change the range.
        const uint8_t rpn[6][2] = {{101, 0}, {100, 0}, {6, 12}, {38, 0}, {101, 127}, {100, 127}};
        for (const auto& r : rpn) add(ev, 0, cc, r[0], r[1], 3);
    }
}

// The song's events one by one, with the notes sounding and the last note
// of each channel, which pressure and frequency bends are read against.
struct EventPlayer {
    const format::SongFile& song;
    std::vector<SongEvent>& ev;
    Sounding sounding;
    // Before a channel's first note, a frequency bend is measured from key 0.
    int last_note[16] = {};

    void note(const format::SongItem& it, bool on) {
        const uint8_t ch = it.low, key = it.data[0];
        int i = sounding.find(ch, key);
        // Erasing before the push also moves a struck-again key to the end of the list, where
        // pressure_note looks first. A note-off for a key that is not sounding is still sent on.
        if (i >= 0) sounding.notes.erase(sounding.notes.begin() + i);
        if (on) {
            sounding.notes.push_back({ch, key, it.data[1], it.time, 0});
            last_note[ch] = key;
        }
        add(ev, it.time, static_cast<uint8_t>((on ? 0x90 : 0x80) | ch), key, on ? it.data[1] : 0, 3);
    }

    void pressure(const format::SongItem& it, bool poly) {
        int i = pressure_note(sounding, poly ? it.low : -1);
        // With no note to take the channel from, the message is dropped.
        if (i < 0) return;
        const Note& n = sounding.notes[static_cast<size_t>(i)];
        // Channel pressure stores only four bits, which are stretched to 0..127 and rounded: 8
        // gives 1023 / 15 = 68, and 15 gives 127.
        if (poly)
            add(ev, it.time, static_cast<uint8_t>(0xA0 | n.channel), n.key, it.data[0], 3);
        else
            add(ev, it.time, static_cast<uint8_t>(0xD0 | n.channel), static_cast<uint8_t>((it.low * 127 + 7) / 15), 0,
                2);
    }

    void play(const format::SongItem& it) {
        const uint8_t ch = it.low;
        const uint8_t* d = it.data;
        switch (it.type) {
        case 0: note(it, false); break;
        case 1: note(it, true); break;
        case 2: pressure(it, true); break;
        case 3:
            if (it.ndata == 2) add(ev, it.time, static_cast<uint8_t>(0xB0 | ch), d[0], d[1], 3);
            break;
        case 4: add(ev, it.time, static_cast<uint8_t>(0xC0 | ch), d[0], 0, 2); break;
        case 5: pressure(it, false); break;
        default: {
            // Type 6 and any type above it are played as a bend. The value goes out low seven bits
            // first: 8875 becomes 43, 69.
            int v = bend_value(song, it, last_note[ch]);
            add(ev, it.time, static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(v & 0x7F),
                static_cast<uint8_t>(v >> 7), 3);
            break;
        }
        }
    }
};

}  // namespace

std::vector<SongEvent> song_events(const format::SongFile& song) {
    std::vector<SongEvent> ev;
    // Must come first: the range messages carry time 0 and have to precede the bends they apply
    // to.
    bend_ranges(song, ev);
    EventPlayer player{song, ev, {}, {}};
    for (const format::SongItem& it : song.items)
        if (it.kind == format::ItemKind::Event) player.play(it);
    // The driver stops at the end byte: end what still sounds there.
    for (const Note& n : player.sounding.notes)
        add(ev, song.end_time, static_cast<uint8_t>(0x80 | n.channel), n.key, 0, 3);
    return ev;
}

bool song_to_midi(const format::SongFile& song, std::vector<uint8_t>& out, std::string& error) {
    // One tick per interrupt: ticks per beat r/k at a beat of 1000000/k us.
    uint32_t division = 0, beat_us = 0;
    // k must divide both the rate and 1000000, so that a tick lasts exactly 1000000 / rate us, and
    // the division must fit 15 bits. Rate 60 passes at k = 1; 40000 needs k = 2, for 20000 ticks
    // in a beat of 500000 us; 40001 shares no factor with 1000000 and is refused. A rate of 0
    // skips the loop and is refused too.
    for (uint32_t k = 1; k <= 1000000 && song.rate; k++) {
        if (song.rate % k || 1000000 % k) continue;
        if (song.rate / k <= 0x7FFF) {
            division = song.rate / k;
            beat_us = 1000000 / k;
            break;
        }
    }
    if (!division) {
        error = format::format_text("an interrupt rate of %u per second cannot be kept exact in a MIDI file",
                                    song.rate);
        return false;
    }

    midi::Track track;
    track.tempo(0, beat_us);
    uint32_t now = 0;
    for (const SongEvent& e : song_events(song)) {
        // The difference is unsigned, so an event earlier than the one before would wrap to a huge
        // delay.
        track.event(e.time - now, std::span<const uint8_t>(e.bytes, e.size));
        now = e.time;
    }
    // Puts the end of the track at the end byte, which keeps any silence after the last event.
    track.end(song.end_time - now);

    out = midi::file(0, static_cast<uint16_t>(division), std::span(&track.body, 1));
    return true;
}

std::string song_to_svg(const format::SongFile& song, const std::string& title) {
    // Without a rate the drawing counts in interrupts instead of seconds, and nothing is divided
    // by zero.
    const double rate = song.rate ? song.rate : 1.0;
    pianoroll::Roll roll;
    roll.title = title;
    roll.length = song.end_time / rate;
    roll.layers.push_back({"song", pianoroll::Style::Solid, {}});
    roll.changes = false;
    // The order is relied on: the walk below counts programs in kinds[0] and bends in kinds[1].
    roll.kinds = {{"program", "program changes", pianoroll::Symbol::TriangleDown, "#37474f", true, 0},
                  {"bend", "pitch bends", pianoroll::Symbol::Ring, "#1f77b4", true, 0}};
    // This reference holds only while no further layer is pushed.
    std::vector<pianoroll::Note>& notes = roll.layers.back().notes;
    Sounding sounding;
    int last_note[16];
    // -1 marks a channel without a note so far, and the marks pass it on to the drawing as it is.
    std::fill(last_note, last_note + 16, -1);
    // Draws a note once its end is known, so the layer is filled in order of ending. It also
    // erases the note, which is what lets the closing loop finish.
    auto finish = [&](int i, uint32_t end) {
        const Note& n = sounding.notes[static_cast<size_t>(i)];
        notes.push_back({n.start / rate, end / rate, n.channel, n.key, n.velocity});
        sounding.notes.erase(sounding.notes.begin() + i);
    };
    for (const format::SongItem& it : song.items) {
        if (it.kind != format::ItemKind::Event) continue;
        const uint8_t ch = it.low;
        if (it.type == 0 || it.type == 1) {
            int i = sounding.find(ch, it.data[0]);
            // A key struck again ends its older note at that moment; a note-off without a sounding
            // note draws nothing.
            if (i >= 0) finish(i, it.time);
            if (it.type == 1) {
                sounding.notes.push_back({ch, it.data[0], it.data[1], it.time, 0});
                last_note[ch] = it.data[0];
            }
        } else if (it.type == 4) {
            roll.marks.push_back({it.time / rate, ch, last_note[ch], pianoroll::Shape::Program, 0, "program",
                                  format::format_text("ch %u program %u", ch + 1u, it.data[0]), ""});
            roll.kinds[0].count++;
        } else if (it.type == 6) {
            // The stored forms other than the frequency are taken over +-2 semitones.
            const int note = last_note[ch] < 0 ? 0 : last_note[ch];
            // Scales the distance from the centre by the range: 12288 is half of it, 1 semitone of
            // 2 or 6 of 12.
            const double semis = (bend_value(song, it, note) - 8192) / 8192.0 *
                                 (song.bend == format::BendForm::Frequency ? 12.0 : 2.0);
            roll.marks.push_back({it.time / rate, ch, last_note[ch], pianoroll::Shape::Bend, semis, "bend",
                                  describe_item(song, it), ""});
            roll.kinds[1].count++;
        }
    }
    while (!sounding.notes.empty()) finish(0, song.end_time);
    return pianoroll::draw(roll);
}

}  // namespace tvx::songdump
