// Large and wide songs: the cost grows linearly with the input, and a song
// too long for the song file header is refused without touching the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "errtool.h"
#include "files.h"
#include "midi_fixture.h"
#include "process.h"
#include "song_check.h"
#include "tvxconv.h"

using namespace tvxtest;

namespace {

RunResult run_parlok(const ScratchDir& dir, const std::vector<std::string>& args) {
    RunOptions o;
    o.dir = dir.path();
    return run(PARLOK_PATH, args, o);
}

// Best of three in-process conversions, in seconds.
double convert_seconds(const song_gen::Song& song, uint32_t* length) {
    const auto in_len = static_cast<uint32_t>(song.midi.size());
    Bytes out(output_capacity(in_len));
    double best = 1e9;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        *length = parlok(song.midi.data(), out.data(), 0, 0, 0, in_len, static_cast<uint32_t>(out.size()));
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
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

// A million note events in 64 tracks: the stream is far too long for the
// 16-bit length of the song file header.
TEST(LargeSongs, MillionEventsAreRefusedAsTooLong) {
    ScratchDir dir;
    const song_gen::Song song = song_gen::notes(64, 1000000 / 64);
    ASSERT_EQ(song.events, 1000000u);
    const Bytes old = {'o', 'l', 'd'};
    write_file(dir / "SONG.MID", song.midi);
    write_file(dir / "SONG.MUS", old);
    RunResult r = run_parlok(dir, {"song"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR: song of "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" bytes is too long for the song file header.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "tonvex unsuccessfull\n");
    EXPECT_EQ(read_file(dir / "SONG.MUS"), old);
    EXPECT_EQ(entries_starting(dir.path(), "TVX"), std::vector<std::string>{});
}

// Megabytes of meta and system-exclusive data around a few notes convert.
TEST(LargeSongs, MostlyMetaDataConverts) {
    ScratchDir dir;
    const song_gen::Song song = song_gen::meta_heavy(64, 8 << 20, 64);
    write_file(dir / "SONG.MID", song.midi);
    RunResult r = run_parlok(dir, {"song"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Number of tracks specified in header is 64.\n"), std::string::npos);
    Bytes mus = read_file(dir / "SONG.MUS");
    EXPECT_EQ(song_check::check(mus.data(), mus.size(), 0, 0, 0), "");
    EXPECT_EQ(entries_starting(dir.path(), "TVX"), std::vector<std::string>{});
}

}  // namespace
