// The translation of one MIDI event into the platform's form: the message
// read, and its handler by type (log volumes, the one-byte forms, programs,
// pitch bend). The event loop (tvxmerge.h) reads the message, shifts its
// channel and writes what it becomes.
#pragma once
#include <cstdint>
#include <span>

#include "tvxclock.h"
#include "tvxconv_private.h"
#include "tvxdiag.h"
#include "tvxreader.h"
#include "tvxsongwriter.h"

namespace tvx::engine {

struct Translator {
    Message msg;  // the message being translated

    // Settings, fixed for the conversion.
    ushort platform = 0;
    int16_t shift = 0;
    ushort log_volumes = 0;
    format::BendForm bend = format::BendForm::AsRead;  // of the platform and the bend switches
    uint8_t outsize[format::TYPE_COUNT] = {};          // data bytes written per message type

    ushort made_noise = 0;       // a note has started: the leading silence is over
    int8_t bend_note[16] = {};   // last note started per channel, for the frequency-form bend
    uchar inst_table[128] = {};  // 1: the program is used

    void configure(const Settings& s);
    void init_inst_table();

    // The handlers, by message type; each works in place on the message
    // it is given.
    void nothing() {}
    // A note on or off, whichever path reads it (types 0 and 1).
    void note(Message& m, bool log);
    void one_byte(Message& m);
    void programs(Message& m);
    void pitch_bend(Message& m);
    void handle(Message& m, int16_t type, bool log);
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

// A note on starts a note, even at velocity 0: the leading silence is over,
// and the channel's bend is from its key. At velocity 0 (after the log
// table, log: the loop's setting) it is written as a note off: command and
// type become its. As data rather than jumps: in a song of several tracks
// a note on and a note off follow each other in no order a jump could
// learn. A note off is left as it is.
[[gnu::always_inline]] inline void Translator::note(Message& m, bool log) {
    const bool on = m.command & 0x10;
    if (log && on) m.data[1] = static_cast<uchar>(detail::volume_table[m.data[1]]);
    int8_t& key = bend_note[m.command & 0x0F];
    key = on ? static_cast<int8_t>(m.data[0]) : key;
    made_noise = on ? 1 : made_noise;
    const bool sounding = on && m.data[1] != 0;
    m.index = sounding;
    m.command = static_cast<uchar>(sounding ? m.command : m.command & 0x6F);
}

[[gnu::always_inline]] inline void Translator::one_byte(Message& m) {
    m.command = (m.command & 0xF0) | (m.data[0] & 0x0F);
    m.data[0] = m.data[1];
    made_noise = 1;
}

[[gnu::always_inline]] inline void Translator::programs(Message& m) {
    m.data[0] = static_cast<uchar>(detail::LookupTable[m.data[0]]);
    inst_table[m.data[0]] = 1;
}

// Inline, as every handler: the event loop keeps its translator in
// registers, which a call out of line would make it store.
[[gnu::always_inline]] inline void Translator::mark_snes_drum(uchar note) {
    int instrument = format::snes_drum_instrument(note);
    if (instrument >= 0) inst_table[instrument] = 1;
}

[[gnu::always_inline]] inline void Translator::pitch_bend(Message& m) {
    const format::BendForm form = bend;
    if (form == format::BendForm::OneByte) {
        m.data[0] = static_cast<uchar>(((m.data[0] & 0x40) >> 6) | ((m.data[1] & 0x7F) << 1));
        return;
    }
    if (form != format::BendForm::Frequency) return;

    int16_t bend_range = 12;
    uchar channel = m.command & 0x0F;
    int16_t note = bend_note[channel];
    int16_t octave = note / 12;
    int16_t position = note % 12;
    float bend_per_semi = 8191.0 / bend_range;
    int16_t pt_bd = static_cast<int16_t>((m.data[1] << 7) | m.data[0]);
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
    m.data[0] = new_freq & 0xFF;
    m.data[1] = static_cast<uchar>(((new_freq >> 8) & 7) | ((new_octave << 3) & 0x38));
}

// The handler of each message type, by type.
[[gnu::always_inline]] inline void Translator::handle(Message& m, int16_t type, bool log) {
    // Most events of a song are notes: a branch, where the table is a jump.
    if (type == 1) [[likely]] {
        note(m, log);
        return;
    }
    switch (type) {
    case 1: note(m, log); break;
    case 2: one_byte(m); break;
    case 4: programs(m); break;
    case 5: one_byte(m); break;
    case 6: pitch_bend(m); break;
    default: nothing(); break;
    }
}

}  // namespace tvx::engine
