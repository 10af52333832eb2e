// printf into a string, for the reader's faults and the dump tool's lines.
#pragma once
#include <string>

// At most one line of the listing: longer text is cut at 511 bytes.
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
