// The one line a tonvex program tells a failure in.
#pragma once
#include <string>
#include <string_view>

namespace tvxio {

// Text for the terminal: control characters (C0, DEL, C1) and bytes that
// are not UTF-8 written as \x1B, \xFF (printable, as the report shows
// names); a backslash stays as it is.
std::string terminal_safe(std::string_view text);

// "PROGRAM: PATH: WHAT" and a newline, the path and what escaped by
// terminal_safe.
std::string failure_line(std::string_view path, std::string_view what, std::string_view program = "tonvex");

}  // namespace tvxio
