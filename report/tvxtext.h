// Text the report shows. What came from a MIDI file (names, markers and
// lyrics are arbitrary bytes) is made safe by midi_text, of tvxprintf.h.
#pragma once
#include <string>
#include <string_view>

#include "tvxprintf.h"

namespace tvx::report {

// For HTML text and attribute values: & < > " ' escaped.
std::string html_escape(std::string_view text);

}  // namespace tvx::report
