// The translation of one MIDI event into the platform's form: the message
// read, its handler by type (log volumes, the one-byte forms, programs,
// pitch bend), the channel shift, and the event appended unless it repeats
// the last one. Meta and system events are passed over; a tempo event
// moves the clock on to its tempo.
#pragma once
#include <cstdint>
#include <span>

#include "tvxclock.h"
#include "tvxconv.h"
#include "tvxdiag.h"
#include "tvxreader.h"
#include "tvxsongwriter.h"

namespace tvx {

struct Translator : Message {
    // Settings, fixed for the conversion.
    ushort platform = 0;
    int16_t shift = 0;
    ushort log_volumes = 0;
    bool two_byte_bend = false;
    bool old_bend = false;
    uint8_t outsize[tvxformat::TYPE_COUNT] = {};  // data bytes written per message type

    ushort made_noise = 0;       // a note has started: the leading silence is over
    int8_t bend_note[16] = {};   // last note started per channel, for the frequency-form bend
    uchar inst_table[128] = {};  // 1: the program is used

    void configure(const Settings& s);
    void init_inst_table();

    // The handlers, by message type; each works in place on the message.
    void nothing() {}
    void note_on();
    void one_byte();
    void programs();
    void pitch_bend();
    void handle(int16_t type);
    void mark_snes_drum(uchar note);
};

namespace detail {

constexpr int8_t volume_table[128] = {
    // clang-format off
    0,   18,  29,  36,  42,  47,  51,  55,  58,  60,  63,  65,  67,  69,  71,  73,
    74,  76,  77,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,
    92,  92,  93,  94,  95,  95,  96,  97,  98,  99,  99,  100, 100, 101, 101, 101,
    102, 102, 102, 104, 104, 105, 105, 106, 106, 106, 107, 107, 108, 108, 109, 109,
    109, 110, 110, 111, 111, 111, 112, 112, 112, 113, 113, 114, 114, 114, 115, 115,
    115, 116, 116, 116, 116, 117, 117, 117, 118, 118, 118, 119, 119, 119, 119, 120,
    120, 120, 120, 121, 121, 121, 122, 122, 122, 122, 123, 123, 123, 123, 123, 124,
    124, 124, 124, 125, 125, 125, 125, 126, 126, 126, 126, 126, 127, 127, 127, 127,
    // clang-format on
};

// Program-number translation; the identity for every current driver.
constexpr int8_t LookupTable[128] = {
    // clang-format off
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,
    16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
    32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,
    64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
    // clang-format on
};

// Frequency numbers of the twelve notes of an octave, for the frequency-form bend.
constexpr int16_t freq_tbl[12] = {649, 688, 729, 772, 818, 867, 918, 973, 1031, 1092, 1157, 1226};

// Rounds to the nearest whole number; halves away from zero.
inline int16_t ftoi(float j) {
    int16_t i = static_cast<int16_t>(j);
    float diff = j - i;
    if (diff > 0.49999) i++;
    if (diff < -0.49999) i--;
    return i;
}

}  // namespace detail

[[gnu::always_inline]] inline void Translator::note_on() {
    made_noise = 1;
    if (log_volumes == 1) data[1] = static_cast<uchar>(detail::volume_table[data[1]]);
    if (data[1] == 0) {
        command &= ~0x10;
        index = 0;
    }
    bend_note[command & 0x0F] = static_cast<int8_t>(data[0]);
}

[[gnu::always_inline]] inline void Translator::one_byte() {
    command = (command & 0xF0) | (data[0] & 0x0F);
    data[0] = data[1];
    made_noise = 1;
}

[[gnu::always_inline]] inline void Translator::programs() {
    data[0] = static_cast<uchar>(detail::LookupTable[data[0]]);
    inst_table[data[0]] = 1;
}

// Defined here, where the event loop sees what they touch: a call into
// another file would make it read every member again after the call.
inline void Translator::mark_snes_drum(uchar note) {
    int instrument = tvxformat::snes_drum_instrument(note);
    if (instrument >= 0) inst_table[instrument] = 1;
}

inline void Translator::pitch_bend() {
    const tvxformat::BendForm form = tvxformat::bend_form(platform, two_byte_bend, old_bend);
    if (form == tvxformat::BendForm::OneByte) {
        data[0] = static_cast<uchar>(((data[0] & 0x40) >> 6) | ((data[1] & 0x7F) << 1));
        return;
    }
    if (form != tvxformat::BendForm::Frequency) return;

    int16_t bend_range = 12;
    uchar channel = command & 0x0F;
    int16_t note = bend_note[channel];
    int16_t octave = note / 12;
    int16_t position = note % 12;
    float bend_per_semi = 8191.0 / bend_range;
    int16_t pt_bd = static_cast<int16_t>((data[1] << 7) | data[0]);
    int16_t bend = pt_bd - 8192;
    int16_t q = static_cast<int16_t>(bend_per_semi);
    int16_t num_semi_bend = bend / q;
    int16_t rem_semi_bend = bend % q;
    int16_t new_index = position + num_semi_bend;
    int16_t oct_chnge = new_index > 11 ? 1 : new_index < 0 ? -1 : 0;
    new_index %= 12;
    if (new_index < 0) new_index += 12;
    int16_t new_note = detail::freq_tbl[new_index];
    float num_3_cents = static_cast<double>(rem_semi_bend) / bend_per_semi * 100.0;
    float new_ratio;
    if (num_3_cents >= 0) {
        new_ratio = 1 + num_3_cents * 0.00059;
    } else {
        num_3_cents = num_3_cents * -1.0;
        new_ratio = 1 / (1 + num_3_cents * 0.00059);
    }
    float product = new_note * static_cast<double>(new_ratio);
    int16_t new_freq = detail::ftoi(product);
    int16_t new_octave = octave + oct_chnge;
    if (new_octave < 0) new_octave = 0;
    data[0] = new_freq & 0xFF;
    data[1] = static_cast<uchar>(((new_freq >> 8) & 7) | ((new_octave << 3) & 0x38));
}

// The handler of each message type, by type.
[[gnu::always_inline]] inline void Translator::handle(int16_t type) {
    switch (type) {
    case 1: note_on(); break;
    case 2: one_byte(); break;
    case 4: programs(); break;
    case 5: one_byte(); break;
    case 6: pitch_bend(); break;
    default: nothing(); break;
    }
}

// The event routines work on a whole conversion c, which has the parts
// (tr, timing, out, diag), the track cursors mTrax and the observer obs,
// and tells the observer through c.tell(track, start, outcome, meta type,
// microseconds, bpm). A template, so that the event loop has every part at
// a known place in one object.

// Meta, system-exclusive and system events of track i at start: read over,
// nothing written.
template <class Conv>
[[gnu::noinline]] int do_system_exclusive(Conv& c, int i, const uchar* start) {
    Translator& tr = c.tr;
    MTRACK& t = c.mTrax[i];
    if (tr.command == 0xFF) {
        uchar type = 0;
        std::span<const uchar> body;
        if (!read_meta(t, type, body, c.diag)) return 0;
        tr.data[0] = type;
        uint32_t us = 0;
        if (type == 0x51 && !c.timing.override_tempo && !c.timing.smpte && !body.empty() && body.size() <= 4) {
            for (uchar b : body) us = (us << 8) | b;
            if (us != 0 && !c.timing.set_tempo(us, c.diag)) return 0;
        }
        if (c.obs) {
            if (us != 0)
                c.tell(i, start, Outcome::Tempo, type, us, c.timing.tempo, body);
            else
                c.tell(i, start, Outcome::Skipped, type, 0, 0, body);
        }
        return 1;
    }
    if (!skip_system(t, tr.command, c.diag)) return 0;
    if (c.obs) c.tell(i, start, Outcome::Skipped);
    return 1;
}

// Reads track i's next event and writes what it becomes.
template <class Conv>
[[gnu::always_inline]] inline int do_next_command(Conv& c, int i) {
    Translator& tr = c.tr;
    MTRACK& t = c.mTrax[i];
    const uchar* const start = t.in.ptr;
    int r = read_message(t, tr, c.diag);
    if (r != 1) return r == 2 ? do_system_exclusive(c, i, start) : 0;
    if (tr.platform == PLATFORM_SNES && tr.command == 0x99) tr.mark_snes_drum(tr.data[0]);

    tr.command &= 0x7F;
    int channel = tr.command & 0x0F;
    if (tr.shift != 0 && channel != 9) tr.command = (tr.command & 0xF0) | ((channel + tr.shift) & 0x0F);
    tr.handle(tr.index);

    if (c.out.repeats(tr.command, tr.data)) {
        if (c.obs) c.tell(i, start, Outcome::Repeat);
        return 1;
    }
    // Everything the bytes need is read before they are stored.
    if (!c.out.put_event(tr.command, tr.data[0], tr.data[1], tr.outsize[tr.index], c.diag)) return 0;
    if (c.obs) c.tell(i, start, Outcome::Written);
    return 1;
}

}  // namespace tvx
