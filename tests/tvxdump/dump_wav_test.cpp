// tvxdump --wav: a song file rendered as tonvex render renders the song it
// converts, and the option's refusals.
#include "dump_util.h"

namespace {

// File names in args are relative to dir, where the tests put their songs and look for the
// results.
RunResult tvxdump(const ScratchDir& dir, const std::string& args) { return run_in(dir, TVX_TVXDUMP, args); }

}  // namespace

// One MIDI file takes two routes to sound: converted to song.mus and rendered by tvxdump, or
// rendered directly by tonvex.
TEST(DumpWav, TheSongFileSoundsAsTonvexRenderPlaysIt) {
    ScratchDir dir;
    write_file(dir.path() / "song.mid", tvxtest::rich_song());
    const struct {
        // Both columns of a row must choose the same target and bend form, or the song would be
        // read by other rules than it was written with.
        const char* convert;  // the song options of tonvex
        const char* dump;     // the same for tvxdump
    } settings[] = {
        {"-p pc", "--platform pc"},
        {"-p snes --two-byte-bend", "--platform snes --two-byte-bend"},
        {"-p sega --old-bend", "--platform sega --old-bend"},
        {"-p sega-old-pal", "--platform sega-old-pal"},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.convert);
        // Every pass reuses the same file names, so a failed step ends the test here; otherwise
        // the previous setting's files could be compared.
        ASSERT_EQ(run_in(dir, TVX_TONVEX, std::string("convert ") + s.convert + " song.mid -o song.mus").status, 0);
        ASSERT_EQ(run_in(dir, TVX_TONVEX, std::string("render ") + s.convert + " song.mid -o render.wav").status, 0);
        const RunResult r = tvxdump(dir, std::string(s.dump) + " song.mus --wav dump.wav");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");  // nothing listed
        // Compared byte for byte, header included: sounding alike is not enough.
        EXPECT_EQ(read_file(dir.path() / "dump.wav"), read_file(dir.path() / "render.wav"));
    }
}

TEST(DumpWav, Refusals) {
    ScratchDir dir;
    write_file(dir.path() / "song.mus", mus(example_stream, {0x05}));
    write_file(dir.path() / "long.mid", tvxtest::notes_a_second_apart(950));
    ASSERT_EQ(run_in(dir, TVX_TONVEX, "convert long.mid").status, 0);
    const struct {
        const char* args;
        int status;
        const char* err;  // its start
    } cases[] = {
        {"song.mus --wav out.mp3", 2, "tvxdump: --wav: the name must end in .wav, .flac or .ogg"},
        {"song.mus --soundfont x.sf2", 2, "tvxdump: --soundfont applies only with --wav"},
        {"song.mus --json --wav -", 2, "tvxdump: --wav - and another output would both write to standard output"},
        {"--platform pc song.mus --wav out.wav --soundfont none.sf2", 1,
         "tvxdump: none.sf2: No such file or directory\n"},
        {"--platform pc song.mus --wav no/such/out.wav", 1, "tvxdump: no/such/out.wav: No such file or directory\n"},
        // The song is too long, not the output.
        {"--platform pc long.mus --wav out.wav", 1,
         "tvxdump: long.mus: the song lasts 1899 s, longer than a render's 30 minutes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = tvxdump(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.wav"));
}

// A render goes to its output as it is made, not held whole (a 10-minute
// WAV is 106 MB, held twice before): tvxdump --wav and tonvex render alike,
// through the safe write, so a write that fails midway keeps the old file.
TEST(DumpWav, StreamedToTheOutputNotHeldWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory hides the figure";
#endif
    if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time";
    ScratchDir dir;
    write_file(dir.path() / "ten.mid", tvxtest::notes_a_second_apart(300));
    ASSERT_EQ(run_in(dir, TVX_TONVEX, "convert ten.mid").status, 0);
    const std::string runs[] = {std::string(TVX_TVXDUMP) + " --platform pc ten.mus --wav dump.wav",
                                std::string(TVX_TONVEX) + " render ten.mid -o render.wav"};
    for (const std::string& command : runs) {
        SCOPED_TRACE(command);
        const RunResult r = run_in(dir, "/usr/bin/time", "-f %M -o peak " + command);
        ASSERT_EQ(r.status, 0) << r.err;
        const long kb = std::stol(read_text(dir.path() / "peak"));
        EXPECT_LT(kb, 64 * 1024) << kb << " KB at the peak";
    }
    EXPECT_GT(std::filesystem::file_size(dir.path() / "dump.wav"), 100u << 20);
    EXPECT_EQ(read_file(dir.path() / "dump.wav"), read_file(dir.path() / "render.wav"));

    write_file(dir.path() / "old.wav", "old");
    RunOptions limited;
    limited.dir = dir.path();
    limited.fsize = 1 << 20;
    const RunResult cut = run(TVX_TVXDUMP, words("--platform pc ten.mus --wav old.wav"), limited);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "tvxdump: old.wav: File too large\n");
    EXPECT_EQ(read_text(dir.path() / "old.wav"), "old");
    EXPECT_TRUE(entries_starting(dir.path(), "TVX").empty());
}
