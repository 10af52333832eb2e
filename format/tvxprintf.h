// printf into a string: the one way text is formatted, for the song
// reader, the engine's lines, the drawing, the report and the dump tool.
// The text is kept whole, however long.
#pragma once
#include <cstdarg>
#include <string>

std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same, appended to out, for a function that takes its own arguments.
void append_text(std::string& out, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
