// The translation's settings.
#include "tvxtranslate.h"

#include <cstring>

namespace tvx::engine {

void Translator::configure(const Settings& s) {
    platform = s.platform;
    // A false setting leaves the member as it was, so this expects a fresh Translator.
    if (s.shift) shift = -1;
    if (s.log_volumes) log_volumes = 1;
    bend = format::bend_form(platform, s.two_byte_bend, s.old_bend);
    // Takes the same switches as bend, so sizes match pitch_bend: SNES without two_byte_bend
    // writes 1 byte.
    for (uint8_t type = 0; type < format::TYPE_COUNT; type++)
        outsize[type] = format::data_bytes(platform, type, s.two_byte_bend, s.old_bend);
}

void Translator::init_inst_table() { std::memset(inst_table, 0, sizeof inst_table); }

}  // namespace tvx::engine
