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
    // A rest refused for its length: its interrupts, and the tick where it
    // ends (set by the merge loop, which knows the tick).
    bool rest_refused = false;
    uint64_t rest_interrupts = 0;
    uint64_t rest_tick = 0;

    void say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Each returns 0, the engine's result of a failed routine.
    int fail(int16_t code);
    int refuse(int16_t code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // The engine's "ERROR: ..." line, whose words are the reason too.
    int error_line(int16_t code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    int track_truncated();
    int truncated_message();
    int delay_too_long(uint64_t delay);
    // A rest carried by no event: the target has none that plays as
    // nothing in force, or the carriers would pass any song file.
    int rest_uncarried(uint64_t delay, bool beyond_file);
    // The failure of the merge loop at tick; 0.
    int failed_at(uint64_t tick) {
        if (rest_refused && rest_tick == 0) rest_tick = tick;
        return 0;
    }
};

}  // namespace tvx::engine
