// The one line a tonvex program tells a failure in.
#pragma once
#include <string>
#include <string_view>

namespace tvx::io {

// "PROGRAM: PATH: WHAT" and a newline, the path and what made safe for the
// terminal by printable (tvxprintf.h).
std::string failure_line(std::string_view path, std::string_view what, std::string_view program = "tonvex");

// A line made safe for the terminal by printable (a newline inside it
// too), the newline that ends it kept.
std::string printable_line(std::string_view line);

// A program's whole run, run(argc, argv): what it throws (CLI11 on an
// option set up wrongly, a memory shortage) ends it with "PROGRAM: WHAT"
// on stderr and status 1, not an abort.
int run_guarded(std::string_view program, int (*run)(int, char**), int argc, char** argv);

}  // namespace tvx::io
