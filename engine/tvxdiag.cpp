// Messages and failure; all of it is off the event loop's path.
#include "tvxdiag.h"

#include <cstdarg>
#include <string>

#include "errtool.h"
#include "tvxformat.h"
#include "tvxprintf.h"

using tvx::format::append_text;

namespace tvx::engine {

[[gnu::cold]] void Diagnostics::say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    append_text(log, fmt, ap);
    va_end(ap);
}

// The newest code replaces any earlier one, while reason keeps the first refusal's words, so after
// two failures the two can describe different events.
[[gnu::cold]] int Diagnostics::fail(int16_t code) {
    error = code;
    return 0;
}

[[gnu::cold]] int Diagnostics::refuse(int16_t code, const char* fmt, ...) {
    if (reason.empty()) {
        va_list ap;
        va_start(ap, fmt);
        append_text(reason, fmt, ap);
        va_end(ap);
    }
    return fail(code);
}

[[gnu::cold]] int Diagnostics::error_line(int16_t code, const char* fmt, ...) {
    // Formatted once into a local because both the log line and the reason need it; passing it on
    // through %s keeps a percent sign in the text from being read as a format again.
    std::string text;
    va_list ap;
    va_start(ap, fmt);
    append_text(text, fmt, ap);
    va_end(ap);
    say("ERROR: %s.\n", text.c_str());
    if (reason.empty()) reason = text;
    return fail(code);
}

[[gnu::cold]] int Diagnostics::track_truncated() {
    // cur_track counts from 0 and the message from 1, so cur_track 0 reads "track 1".
    return error_line(errors::ERR_BAD_DATA, "unexpected end of MIDI data in track %i", cur_track + 1);
}

[[gnu::cold]] int Diagnostics::truncated_message() {
    return error_line(errors::ERR_BAD_DATA, "truncated MIDI message in track %i", cur_track + 1);
}

[[gnu::cold]] int Diagnostics::delay_too_long(uint64_t delay) {
    say("delta time overflow delta_time = %lld\n", static_cast<long long>(delay));
    // This test must come before refuse(), which fills reason: the rest fields then belong to the
    // same refusal as the words, and failed_at() later adds the tick.
    if (reason.empty()) {
        rest_refused = true;
        rest_interrupts = delay;
    }
    return refuse(errors::ERR_BAD_DATA, "a delay of %llu interrupts is longer than a song file can hold (at most %u)",
                  static_cast<unsigned long long>(delay), format::MAX_DELAY);
}

[[gnu::cold]] int Diagnostics::rest_uncarried(uint64_t delay, bool beyond_file) {
    if (reason.empty()) {
        rest_refused = true;
        rest_interrupts = delay;
    }
    // beyond_file picks only the wording; code and recorded rest are the same either way, and
    // unlike delay_too_long() nothing goes to the log.
    if (beyond_file)
        return refuse(errors::ERR_BAD_DATA,
                      "a rest of %llu interrupts needs more events to carry it than a song file can hold",
                      static_cast<unsigned long long>(delay));
    return refuse(errors::ERR_BAD_DATA,
                  "a rest of %llu interrupts is longer than one delay holds (at most %u), and this target has no "
                  "control change in force to carry it",
                  static_cast<unsigned long long>(delay), format::MAX_DELAY);
}

}  // namespace tvx::engine
