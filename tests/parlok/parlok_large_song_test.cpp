// Large and wide songs through the built parlok: a song too long for the
// song file header is refused without touching the old file, and megabytes
// of meta data convert.
#include <gtest/gtest.h>

#include "files.h"
#include "midi_fixture.h"
#include "process.h"
#include "song_check.h"

using namespace tvxtest;

namespace {

RunResult run_parlok(const ScratchDir& dir, const std::vector<std::string>& args) {
    RunOptions o;
    o.dir = dir.path();
    return run(PARLOK_PATH, args, o);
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
