// What a conversion says and why it stops: the progress lines parlok prints,
// the error code of errtool.h and the first refusal in words. Every part of
// the engine reports through the one of its conversion.
#pragma once
#include <cstdint>
#include <string>

namespace tvx::engine {

struct Diagnostics {
    int16_t error = 0;
    int cur_track = 0;   // the track read last, for messages, counted from 0
    std::string log;     // the lines parlok prints
    std::string reason;  // the first refusal, in words

    void say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Each returns 0, the engine's result of a failed routine.
    int fail(int16_t code);
    int refuse(int16_t code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // The engine's "ERROR: ..." line, whose words are the reason too.
    int error_line(int16_t code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    int track_truncated();
    int truncated_message();
    int delay_too_long(uint64_t delay);
};

}  // namespace tvx::engine
