// Messages and failure; all of it is off the event loop's path.
#include "tvxdiag.h"

#include <cstdarg>
#include <cstdio>

#include "errtool.h"
#include "tvxformat.h"

namespace tvx {

[[gnu::cold]] void Diagnostics::say(const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n > 0) log.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

[[gnu::cold]] int Diagnostics::fail(int16_t code) {
    error = code;
    return 0;
}

[[gnu::cold]] int Diagnostics::refuse(int16_t code, const char* fmt, ...) {
    if (reason.empty()) {
        char text[200];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        reason = text;
    }
    return fail(code);
}

[[gnu::cold]] int Diagnostics::error_line(int16_t code, const char* fmt, ...) {
    char text[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    say("ERROR: %s.\n", text);
    if (reason.empty()) reason = text;
    return fail(code);
}

[[gnu::cold]] int Diagnostics::track_truncated() {
    return error_line(ERR_BAD_DATA, "unexpected end of MIDI data in track %i", cur_track + 1);
}

[[gnu::cold]] int Diagnostics::truncated_message() {
    return error_line(ERR_BAD_DATA, "truncated MIDI message in track %i", cur_track + 1);
}

[[gnu::cold]] int Diagnostics::delay_too_long(uint64_t delay) {
    say("delta time overflow delta_time = %ld\n", static_cast<long>(delay));
    return refuse(ERR_BAD_DATA, "a delay of %llu interrupts is longer than a song file can hold (at most %u)",
                  static_cast<unsigned long long>(delay), tvxformat::MAX_DELAY);
}

}  // namespace tvx
