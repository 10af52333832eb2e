// Text that came from a MIDI file, made safe to show: names, markers and
// lyrics are arbitrary bytes.
#pragma once
#include <string>
#include <string_view>

#include "tvxprintf.h"

namespace tvx::report {

// Valid UTF-8 stays; every byte of an invalid sequence, and every control
// character (C0, DEL, C1), becomes the four characters \xNN. The result is
// valid UTF-8 and cannot move a terminal's cursor.
std::string printable(std::string_view raw);

// For HTML text and attribute values: & < > " ' escaped.
std::string html_escape(std::string_view text);

}  // namespace tvx::report
