// Large and wide songs in process: the cost grows linearly with the input.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>

#include "midi_fixture.h"
#include "tvxconv.h"

using namespace tvxtest;

namespace {

// CPU time of this thread: a loaded machine preempts the test, which wall
// time would count and this does not.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best of five in-process conversions, in seconds of CPU time.
double convert_seconds(const song_gen::Song& song, uint32_t* length) {
    const auto in_len = static_cast<uint32_t>(song.midi.size());
    Bytes out(output_capacity(in_len));
    double best = 1e9;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; i++) {
        const double t0 = thread_seconds();
        *length = parlok(song.midi.data(), out.data(), 0, 0, 0, in_len, static_cast<uint32_t>(out.size()));
        best = std::min(best, thread_seconds() - t0);
    }
    testing::internal::GetCapturedStdout();
    return best;
}

TEST(LargeSongs, CostGrowsLinearly) {
    struct Case {
        const char* what;
        song_gen::Song small, large;  // the large one four times the small
    };
    const Case cases[] = {
        {"64 interleaved tracks", song_gen::notes_sized(64, 256 << 10), song_gen::notes_sized(64, 1 << 20)},
        {"64 tracks, each on its own instant", song_gen::notes_sized(64, 256 << 10, 64),
         song_gen::notes_sized(64, 1 << 20, 64)},
        {"meta and system exclusive", song_gen::meta_heavy(16, 4 << 20, 64), song_gen::meta_heavy(16, 16 << 20, 64)},
    };
    for (const Case& c : cases) {
        uint32_t n_small = 0, n_large = 0;
        double t_small = convert_seconds(c.small, &n_small);
        double t_large = convert_seconds(c.large, &n_large);
        // Linear is 4 times; quadratic would be 16. The floor keeps timer
        // noise of very fast runs out.
        EXPECT_LT(t_large, 8 * std::max(t_small, 0.002)) << c.what << ": " << t_small << " s, then " << t_large << " s";
    }
}

}  // namespace
