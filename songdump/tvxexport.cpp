// MIDI and SVG exports of a decoded song.
#include "tvxlisting.h"  // describe_item, for the drawing's titles
#include "tvxsong.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

struct Note {
    uint8_t channel;
    uint8_t key;
    uint8_t velocity;
    uint32_t start;
    uint32_t end;
};

struct Mark {
    uint32_t time;
    uint8_t channel;
    int key;  // -1: no note on the channel yet
    std::string text;
    double bend = 0;  // semitones, pitch bends only
};

// Notes sounding at a moment, oldest first.
struct Sounding {
    std::vector<Note> notes;

    int find(uint8_t channel, uint8_t key) const {
        for (size_t i = 0; i < notes.size(); i++)
            if (notes[i].channel == channel && notes[i].key == key) return static_cast<int>(i);
        return -1;
    }
};

// Pitch of a frequency-form bend as a 14-bit MIDI bend over +-12 semitones
// from the channel's last note.
int frequency_bend_value(const SongItem& item, int last_note) {
    uint16_t freq = static_cast<uint16_t>(item.data[0] | ((item.data[1] & 7) << 8));
    uint8_t octave = (item.data[1] >> 3) & 7;
    double semis = frequency_to_semitones(freq, octave, last_note) - last_note;
    long v = 8192 + std::lround(semis * 8192.0 / 12.0);
    return static_cast<int>(std::clamp(v, 0L, 16383L));
}

int bend_value(const SongFile& song, const SongItem& item, int last_note) {
    const uint8_t* d = item.data;
    switch (song.bend) {
    case BendForm::OneByte: return ((d[0] >> 1) << 7) | ((d[0] & 1) << 6);
    case BendForm::LowBits: return (0x40 << 7) | d[0];
    case BendForm::Frequency: return frequency_bend_value(item, last_note);
    case BendForm::AsRead: break;
    }
    return d[0] | (d[1] << 7);
}

struct TimedEvent {
    uint32_t time;
    uint8_t bytes[3];
    uint8_t size;
};

void add(std::vector<TimedEvent>& ev, uint32_t time, uint8_t a, uint8_t b, uint8_t c, uint8_t size) {
    ev.push_back({time, {a, b, c}, size});
}

void put_vlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    tmp[n++] = v & 0x7F;
    while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
}

void put_be(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The channel a pressure message belongs to is not stored: take the newest
// sounding note that fits.
int pressure_note(const Sounding& s, int key_low_bits) {
    for (size_t i = s.notes.size(); i-- > 0;)
        if (key_low_bits < 0 || (s.notes[i].key & 15) == key_low_bits) return static_cast<int>(i);
    return -1;
}

const char* const palette[16] = {
    "#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4", "#42d4f4", "#f032e6", "#9a6324",
    "#808000", "#000075", "#469990", "#bfef45", "#fabed4", "#800000", "#aaffc3", "#a9a9a9",
};

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

bool song_to_midi(const SongFile& song, std::vector<uint8_t>& out, std::string& error) {
    // One tick per interrupt: ticks per beat r/k at a beat of 1000000/k us.
    uint32_t division = 0, beat_us = 0;
    for (uint32_t k = 1; k <= 1000000 && song.rate; k++) {
        if (song.rate % k || 1000000 % k) continue;
        if (song.rate / k <= 0x7FFF) {
            division = song.rate / k;
            beat_us = 1000000 / k;
            break;
        }
    }
    if (!division) {
        error = format_text("an interrupt rate of %u per second cannot be kept exact in a MIDI file",
                       song.rate);
        return false;
    }

    std::vector<TimedEvent> ev;
    Sounding sounding;
    int last_note[16] = {};
    bool freq_channel[16] = {};
    for (const SongItem& it : song.items) {
        if (it.kind != ItemKind::Event) continue;
        const uint8_t ch = it.low;
        const uint8_t* d = it.data;
        switch (it.type) {
        case 0: {
            int i = sounding.find(ch, d[0]);
            if (i >= 0) sounding.notes.erase(sounding.notes.begin() + i);
            add(ev, it.time, static_cast<uint8_t>(0x80 | ch), d[0], 0, 3);
            break;
        }
        case 1: {
            int i = sounding.find(ch, d[0]);
            if (i >= 0) sounding.notes.erase(sounding.notes.begin() + i);
            sounding.notes.push_back({ch, d[0], d[1], it.time, 0});
            last_note[ch] = d[0];
            add(ev, it.time, static_cast<uint8_t>(0x90 | ch), d[0], d[1], 3);
            break;
        }
        case 2: {
            int i = pressure_note(sounding, it.low);
            if (i < 0) break;
            const Note& n = sounding.notes[static_cast<size_t>(i)];
            add(ev, it.time, static_cast<uint8_t>(0xA0 | n.channel), n.key, d[0], 3);
            break;
        }
        case 3:
            if (it.ndata == 2) add(ev, it.time, static_cast<uint8_t>(0xB0 | ch), d[0], d[1], 3);
            break;
        case 4: add(ev, it.time, static_cast<uint8_t>(0xC0 | ch), d[0], 0, 2); break;
        case 5: {
            int i = pressure_note(sounding, -1);
            if (i < 0) break;
            uint8_t value = static_cast<uint8_t>((it.low * 127 + 7) / 15);
            add(ev, it.time, static_cast<uint8_t>(0xD0 | sounding.notes[static_cast<size_t>(i)].channel),
                value, 0, 2);
            break;
        }
        default: {
            if (song.bend == BendForm::Frequency) freq_channel[ch] = true;
            int v = bend_value(song, it, last_note[ch]);
            add(ev, it.time, static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(v & 0x7F),
                static_cast<uint8_t>(v >> 7), 3);
            break;
        }
        }
    }
    // The driver stops at the end byte: end what still sounds there.
    for (const Note& n : sounding.notes)
        add(ev, song.end_time, static_cast<uint8_t>(0x80 | n.channel), n.key, 0, 3);

    std::vector<uint8_t> track;
    put_vlq(track, 0);
    track.insert(track.end(), {0xFF, 0x51, 0x03});
    put_be(track, beat_us, 3);
    // Frequency-form bends span an octave each way: say so to the player.
    for (uint8_t ch = 0; ch < 16; ch++) {
        if (!freq_channel[ch]) continue;
        const uint8_t cc = static_cast<uint8_t>(0xB0 | ch);
        const uint8_t rpn[6][2] = {{101, 0}, {100, 0}, {6, 12}, {38, 0}, {101, 127}, {100, 127}};
        for (const auto& r : rpn) {
            put_vlq(track, 0);
            track.insert(track.end(), {cc, r[0], r[1]});
        }
    }
    uint32_t now = 0;
    for (const TimedEvent& e : ev) {
        put_vlq(track, e.time - now);
        now = e.time;
        track.insert(track.end(), e.bytes, e.bytes + e.size);
    }
    put_vlq(track, song.end_time - now);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    out.clear();
    out.insert(out.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1});
    put_be(out, division, 2);
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put_be(out, static_cast<uint32_t>(track.size()), 4);
    out.insert(out.end(), track.begin(), track.end());
    return true;
}

std::string song_to_svg(const SongFile& song, const std::string& title) {
    std::vector<Note> notes;
    std::vector<Mark> programs, bends;
    Sounding sounding;
    int last_note[16];
    std::fill(last_note, last_note + 16, -1);
    bool used[16] = {};
    auto finish = [&](int i, uint32_t end) {
        Note n = sounding.notes[static_cast<size_t>(i)];
        n.end = end;
        notes.push_back(n);
        sounding.notes.erase(sounding.notes.begin() + i);
    };
    for (const SongItem& it : song.items) {
        if (it.kind != ItemKind::Event) continue;
        const uint8_t ch = it.low;
        if (it.type == 0 || it.type == 1) {
            int i = sounding.find(ch, it.data[0]);
            if (i >= 0) finish(i, it.time);
            if (it.type == 1) {
                sounding.notes.push_back({ch, it.data[0], it.data[1], it.time, 0});
                last_note[ch] = it.data[0];
                used[ch] = true;
            }
        } else if (it.type == 4) {
            programs.push_back({it.time, ch, last_note[ch], format_text("ch %u program %u", ch, it.data[0])});
            used[ch] = true;
        } else if (it.type == 6) {
            // The stored forms other than the frequency are taken over +-2 semitones.
            const int note = last_note[ch] < 0 ? 0 : last_note[ch];
            const double semis = (bend_value(song, it, note) - 8192) / 8192.0 *
                                 (song.bend == BendForm::Frequency ? 12.0 : 2.0);
            bends.push_back({it.time, ch, last_note[ch], describe_item(song, it), semis});
            used[ch] = true;
        }
    }
    while (!sounding.notes.empty()) finish(0, song.end_time);

    int lo = 127, hi = 0;
    for (const Note& n : notes) {
        lo = std::min(lo, static_cast<int>(n.key));
        hi = std::max(hi, static_cast<int>(n.key));
    }
    if (lo > hi) lo = 60, hi = 72;
    lo = std::max(0, lo - 2);
    hi = std::min(127, hi + 2);

    const double rate = song.rate ? song.rate : 1.0;
    const double seconds = std::max(1.0, song.end_time / rate);
    const double plot_w = std::clamp(seconds * 60.0, 480.0, 2400.0);
    const double row = std::clamp(360.0 / (hi - lo + 1), 3.0, 10.0);
    const double left = 44, top = 40, bottom = 28, right = 12;
    const double plot_h = row * (hi - lo + 1);
    const double width = left + plot_w + right, height = top + plot_h + bottom;
    const double px = plot_w / (seconds * rate);  // per interrupt
    auto x_of = [&](uint32_t t) { return left + t * px; };
    auto y_of = [&](int key) { return top + (hi - key) * row; };

    std::string s;
    s += format_text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"10\">\n",
                width, height, width, height);
    s += format_text("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", width, height);
    s += format_text("<text x=\"%.0f\" y=\"14\" font-size=\"12\">%s</text>\n", left,
                xml_escape(title).c_str());
    // Channel legend.
    double lx = left + plot_w;
    for (int ch = 15; ch >= 0; ch--) {
        if (!used[ch]) continue;
        lx -= 44;
        s += format_text("<rect x=\"%.1f\" y=\"6\" width=\"10\" height=\"10\" fill=\"%s\"/>"
                    "<text x=\"%.1f\" y=\"15\">ch %d</text>\n",
                    lx, palette[ch], lx + 13, ch);
    }
    s += format_text("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f8f8f8\" "
                "stroke=\"#cccccc\"/>\n",
                left, top, plot_w, plot_h);
    // Octave lines at each C, named with C4 = key 60.
    for (int key = lo; key <= hi; key++) {
        if (key % 12) continue;
        double y = y_of(key) + row;
        s += format_text("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
                    "<text x=\"4\" y=\"%.1f\">C%d</text>\n",
                    left, y, left + plot_w, y, y, key / 12 - 1);
    }
    // Seconds along the bottom.
    int step = seconds <= 20 ? 1 : seconds <= 100 ? 5 : seconds <= 300 ? 15 : 60;
    for (int sec = 0; sec <= static_cast<int>(seconds); sec += step) {
        double x = left + sec * rate * px;
        s += format_text("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e4e4e4\"/>"
                    "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%ds</text>\n",
                    x, top, x, top + plot_h, x, top + plot_h + 14, sec);
    }
    for (const Note& n : notes) {
        double w = std::max(1.0, (n.end - n.start) * px);
        s += format_text("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" "
                    "fill-opacity=\"%.2f\"><title>ch %u key %u vel %u</title></rect>\n",
                    x_of(n.start), y_of(n.key), w, row - 0.5, palette[n.channel],
                    0.45 + 0.55 * n.velocity / 127.0, n.channel, n.key, n.velocity);
    }
    // Program changes: a triangle above the plot and a dashed line down.
    for (const Mark& m : programs) {
        double x = x_of(m.time);
        s += format_text("<line x1=\"%.2f\" y1=\"%.0f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"%s\" "
                    "stroke-dasharray=\"2,3\"/>\n",
                    x, top, x, top + plot_h, palette[m.channel]);
        s += format_text("<path d=\"M%.2f %.0fl-4 -8h8z\" fill=\"%s\"><title>%s</title></path>\n", x, top - 1,
                    palette[m.channel], xml_escape(m.text).c_str());
    }
    // Pitch bends: a ring on the channel's current note and a stroke up or
    // down to the pitch it bends to.
    for (const Mark& m : bends) {
        const double x = x_of(m.time);
        const double y = m.key >= 0 ? y_of(std::clamp(m.key, lo, hi)) + row / 2 : top + plot_h - 4;
        const double to = std::clamp(y - m.bend * row, top, top + plot_h);
        s += format_text("<g stroke=\"%s\" stroke-width=\"1.5\" fill=\"#ffffff\"><title>%s</title>"
                    "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>"
                    "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"3\"/></g>\n",
                    palette[m.channel], xml_escape(m.text).c_str(), x, y, x, to, x, y);
    }
    s += "</svg>\n";
    return s;
}
