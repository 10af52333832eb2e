// The translation's routines off the common path: its settings, the SNES
// drum notes' instruments and the pitch bend's forms.
#include "tvxtranslate.h"

#include <cstring>

namespace tvx {

namespace {

// Frequency numbers of the twelve notes of an octave, for the frequency-form bend.
constexpr int16_t freq_tbl[12] = {649, 688, 729, 772, 818, 867, 918, 973, 1031, 1092, 1157, 1226};

// Rounds to the nearest whole number; halves away from zero.
int16_t ftoi(float j) {
    int16_t i = static_cast<int16_t>(j);
    float diff = j - i;
    if (diff > 0.49999) i++;
    if (diff < -0.49999) i--;
    return i;
}

}  // namespace

void Translator::configure(const Settings& s) {
    platform = s.platform;
    if (s.shift) shift = -1;
    if (s.log_volumes) log_volumes = 1;
    two_byte_bend = s.two_byte_bend;
    old_bend = s.old_bend;
    for (uint8_t type = 0; type < tvxformat::TYPE_COUNT; type++)
        outsize[type] = tvxformat::data_bytes(platform, type, s.two_byte_bend, s.old_bend);
}

void Translator::init_inst_table() { std::memset(inst_table, 0, sizeof inst_table); }

void Translator::mark_snes_drum(uchar note) {
    int instrument = tvxformat::snes_drum_instrument(note);
    if (instrument >= 0) inst_table[instrument] = 1;
}

void Translator::pitch_bend() {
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
    int16_t new_note = freq_tbl[new_index];
    float num_3_cents = static_cast<double>(rem_semi_bend) / bend_per_semi * 100.0;
    float new_ratio;
    if (num_3_cents >= 0) {
        new_ratio = 1 + num_3_cents * 0.00059;
    } else {
        num_3_cents = num_3_cents * -1.0;
        new_ratio = 1 / (1 + num_3_cents * 0.00059);
    }
    float product = new_note * static_cast<double>(new_ratio);
    int16_t new_freq = ftoi(product);
    int16_t new_octave = octave + oct_chnge;
    if (new_octave < 0) new_octave = 0;
    data[0] = new_freq & 0xFF;
    data[1] = static_cast<uchar>(((new_freq >> 8) & 7) | ((new_octave << 3) & 0x38));
}

}  // namespace tvx
