// The one line a tonvex program tells a failure in.
#pragma once
#include <string>
#include <string_view>

namespace tvx::io {

// "PROGRAM: PATH: WHAT" and a newline, the path and what made safe for the
// terminal by printable (tvxprintf.h).
std::string failure_line(std::string_view path, std::string_view what, std::string_view program = "tonvex");

}  // namespace tvx::io
