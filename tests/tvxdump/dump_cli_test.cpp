// The tvxdump command line, run as a process.
#include "dump_util.h"

namespace {

RunResult tvxdump(const ScratchDir& dir, const std::string& args) { return run_in(dir, TVX_TVXDUMP, args); }

}  // namespace

TEST(InspectCli, UsageErrorsExitTwo) {
    ScratchDir dir;
    write_file(dir.path() / "song.mus", mus(example_stream, {0x05}));
    const char* const cases[] = {
        "",
        "--frobnicate song.mus",
        "--platform",
        "--platform amiga song.mus",
        "song.mus other.mus",
        "--midi",
        "--json=yes song.mus",
        "--two-byte-bend song.mus",
        "--platform snes --old-bend song.mus",
        "--rate 120 song.mus",
        "--gms --rate 0 song.mus",
        "song.mus --",
        "song.mus -- other.mus",
        "--help=yes",
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        RunResult r = tvxdump(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("tvxdump: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'tvxdump --help'"), std::string::npos);
    }
}

// An unknown option or a bad value is named in the message.
TEST(InspectCli, UsageErrorsNameTheOption) {
    ScratchDir dir;
    write_file(dir.path() / "song.mus", mus(example_stream, {0x05}));
    const struct {
        const char* args;
        const char* named;
    } cases[] = {
        {"--frobnicate song.mus", "--frobnicate"},
        {"-x song.mus", "-x"},
        {"--platform amiga song.mus", "--platform: unknown platform 'amiga'"},
        {"--gms --rate 70000 song.mus", "--rate: "},
        {"--gms --rate 12x song.mus", "--rate: "},
        {"song.mus --svg", "--svg"},
        {"--json=yes song.mus", "json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = tvxdump(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
    // As the C library reads a number: white space and a sign are allowed.
    EXPECT_EQ(tvxdump(dir, "--gms --rate=+146 song.mus").status, 1);  // the .MUS file is no .GMS song
}

// --platform takes the names tonvex -p takes, in either case; any other is
// refused with the names.
TEST(InspectCli, PlatformNamesAsTonvexTakesThem) {
    ScratchDir dir;
    write_file(dir.path() / "song.mus", mus(example_stream, {0x05}, 61));  // every target reads it
    const struct {
        const char* name;
        const char* read_as;  // nullptr: refused
    } cases[] = {
        {"pc", "pc"},
        {"SNES", "snes"},
        {"Sega", "sega"},
        {"sega-OLD", "sega-old"},
        {"SEGA-OLD-PAL", "sega-old-pal"},
        {"", nullptr},
        {"snes ", nullptr},
        {"sega_old", nullptr},
        {"sega-old-", nullptr},
        {"1", nullptr},
        {"amiga", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o;
        o.dir = dir.path();
        RunResult r = run(TVX_TVXDUMP, {"--platform", c.name, "song.mus"}, o);
        if (c.read_as) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(std::string("platform            ") + c.read_as + "\n"), std::string::npos)
                << r.out.substr(0, 200);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("tvxdump: --platform: unknown platform '") + c.name +
                                 "' (pc, snes, sega, sega-old, sega-old-pal)\n"
                                 "Try 'tvxdump --help' for more information.\n");
        }
    }
}

// An export replaces its file in one rename: a file that was there is
// replaced whole, and nothing else is left beside it.
TEST(InspectCli, ExportsReplaceTheirFiles) {
    ScratchDir dir;
    write_file(dir.path() / "song.mus", mus(example_stream, {0x05}));
    write_file(dir.path() / "out.svg", Bytes(100000, 'x'));
    RunResult r = tvxdump(dir, "song.mus --svg out.svg --midi out.mid");
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes svg = read_file(dir.path() / "out.svg");
    EXPECT_EQ(std::string(svg.begin(), svg.begin() + 5), "<svg ");
    EXPECT_EQ(svg.back(), '\n');
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 3u);  // song.mus, out.svg, out.mid

    // A device is written into, not replaced.
    EXPECT_EQ(tvxdump(dir, "song.mus --svg /dev/null").status, 0);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST(InspectCli, HelpVersionAndFailures) {
    ScratchDir dir;
    RunResult help = tvxdump(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tvxdump [options] SONGFILE\n", 0), 0u);
    EXPECT_NE(help.out.find("frequency form"), std::string::npos);
    // As the listing counts them: ch 1 for the event byte's channel 0.
    EXPECT_NE(help.out.find("Channels count from 1\nto 16"), std::string::npos) << help.out;
    write_file(dir.path() / "ch.mus", mus(example_stream, {0x05}));
    EXPECT_NE(tvxdump(dir, "--platform pc ch.mus").out.find("note on ch 1 key 60"), std::string::npos);
    RunResult version = tvxdump(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tvxdump " TONVEX_VERSION "\n");

    RunResult missing = tvxdump(dir, "nothing.mus");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nothing.mus: No such file or directory"), std::string::npos) << missing.err;

    // A broken song: the items before the fault are listed, the fault is named.
    Bytes broken = mus(example_stream, {0x05});
    broken[21] = 0x00;  // delay field of 0
    write_file(dir.path() / "broken.mus", broken);
    RunResult r = tvxdump(dir, "broken.mus");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tvxdump: broken.mus: offset 21: delay field of 0\n"
              "tvxdump: broken.mus: no target reads it as a song file; read as --platform pc (taken from the "
              "header's rate, 146 per second)\n");
    EXPECT_EQ(tvxdump(dir, "--platform pc broken.mus").err, "tvxdump: broken.mus: offset 21: delay field of 0\n");
    EXPECT_NE(r.out.find("note on ch 1 key 60 vel 100\n"), std::string::npos);
    EXPECT_EQ(r.out.find("note off"), std::string::npos);

    // Exports are not written for a broken song.
    RunResult e = tvxdump(dir, "broken.mus --midi out.mid --svg out.svg");
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.mid"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.svg"));

    write_file(dir.path() / "good.mus", mus(example_stream, {0x05}));
    RunResult unwritable = tvxdump(dir, "--platform pc good.mus --midi no/such/dir.mid");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "tvxdump: no/such/dir.mid: No such file or directory\n");
}

TEST(InspectCli, FormByExtensionAndOutputs) {
    ScratchDir dir;
    write_file(dir.path() / "song.Gms", gms(example_stream));
    write_file(dir.path() / "song.mus", mus(example_stream, {0x05}));
    // Read as .GMS because of its name; as .MUS it would fail. A .GMS has no
    // rate to name its target, and every target reads this one.
    RunResult g = tvxdump(dir, "song.Gms");
    EXPECT_EQ(g.status, 2);
    EXPECT_EQ(g.err,
              "tvxdump: song.Gms: reads as a song of pc, snes, sega, sega-old or sega-old-pal alike; give "
              "--platform\n");
    g = tvxdump(dir, "--platform pc song.Gms");
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_NE(g.out.find("form                .GMS\n"), std::string::npos);
    EXPECT_EQ(tvxdump(dir, "--gms song.mus").status, 1);

    RunResult j = tvxdump(dir, "--json song.mus");
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 1 + 7);  // header and 7 items
    EXPECT_EQ(j.out.rfind("{\"item\":\"header\",\"form\":\"mus\",\"platform\":\"pc\",\"size\":31,", 0), 0u);

    RunResult x = tvxdump(dir, "--platform=sega song.mus --midi=out.mid --svg out.svg");
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.out, "");
    EXPECT_EQ(parse_midi(read_file(dir.path() / "out.mid")).division, 146);
    const Bytes svg = read_file(dir.path() / "out.svg");
    EXPECT_NE(std::string(svg.begin(), svg.end()).find("<title>ch 1 key 60 vel 100</title>"), std::string::npos);
}

// A .GMS song under another name fails as .MUS; the failure says --gms
// when the .GMS form reads it, and only then.
TEST(InspectCli, AGmsSongReadAsMusSaysGms) {
    ScratchDir dir;
    write_file(dir.path() / "song.mus", gms(example_stream));
    Bytes broken = mus(example_stream, {0x05});
    broken[tvx::format::AT_V2_STOP] = 0x00;
    write_file(dir.path() / "broken.mus", broken);
    const struct {
        const char* args;
        const char* hint;  // the last line of stderr; "" for none
    } cases[] = {
        {"song.mus",
         "tvxdump: song.mus: it reads as a .GMS song file of pc, snes, sega, sega-old or sega-old-pal: give --gms and "
         "--platform\n"},
        {"--platform snes song.mus", "tvxdump: song.mus: it reads as a .GMS song file of snes: give --gms\n"},
        {"broken.mus", ""},
        {"--platform pc broken.mus", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = tvxdump(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("v2_stop 0x"), r.err.find(": offset 2: ") + 12) << r.err;
        const size_t last = r.err.rfind('\n', r.err.size() - 2);
        const std::string tail = r.err.substr(last == std::string::npos ? 0 : last + 1);
        if (*c.hint)
            EXPECT_EQ(tail, c.hint);
        else
            EXPECT_EQ(r.err.find("--gms"), std::string::npos) << r.err;
    }
}

// Without --platform the header's rate names the target when it is one's
// default, said on stderr with the others that read it too, pc as well
// (stdout's listing is the same as with --platform); - writes an export to
// standard output.
TEST(InspectCli, PlatformFromTheRateAndStandardOutput) {
    ScratchDir dir;
    write_file(dir.path() / "old.mus", mus(example_stream, {0x05}, 60));
    write_file(dir.path() / "pc.mus", mus(example_stream, {0x05}, 146));
    EXPECT_EQ(tvxdump(dir, "pc.mus").out, tvxdump(dir, "--platform pc pc.mus").out);
    write_file(dir.path() / "odd.mus", mus(example_stream, {0x05}, 61));
    const struct {
        const char* args;
        int status;
        const char* out_has;
        const char* err;
    } cases[] = {
        {"old.mus", 0, "platform            sega-old\n",
         "tvxdump: old.mus: read as --platform sega-old, taken from the header's rate, 60 per second; it reads as "
         "pc, snes, sega or sega-old-pal too: give --platform to choose\n"},
        {"pc.mus --json", 0, "\"platform\":\"pc\"",
         "tvxdump: pc.mus: read as --platform pc, taken from the header's rate, 146 per second; it reads as snes, "
         "sega, sega-old or sega-old-pal too: give --platform to choose\n"},
        {"--platform snes old.mus", 0, "platform            snes\n", ""},
        // A rate that is no target's default names none: no guess.
        {"odd.mus", 2, "",
         "tvxdump: odd.mus: reads as a song of pc, snes, sega, sega-old or sega-old-pal alike, and its header's rate "
         "names none of them; give --platform\n"},
        {"--platform pc old.mus --svg -", 0, "<svg xmlns=", ""},
        {"--platform pc old.mus --midi -", 0, "MThd", ""},
        {"old.mus --midi - --svg -", 2, "", nullptr},
        {"old.mus --json --svg -", 2, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = tvxdump(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out.substr(0, 300);
        if (c.err)
            EXPECT_EQ(r.err, c.err);
        else
            EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    }
}

// No wrong guesses: the target is taken only when one alone reads the song
// (or the rate names one of those that do); a MIDI file or a text file is
// told apart from a song file.
TEST(InspectCli, NoWrongGuesses) {
    ScratchDir dir;
    // A SEGA song at --rate 120: its control change carries two data bytes,
    // which the other targets would read as a phantom note off.
    const Bytes sega_stream = {0x30, 0x07, 0x64,  // control change ch 0: volume 100
                               0x90, 0x3C, 0x64,  // note on, delay follows
                               0x20,              // delay 32
                               0x00, 0x3C,        // note off
                               0xFC};
    write_file(dir.path() / "sega120.mus", mus(sega_stream, {}, 120));
    // Only the SNES reads it, at a rate that names no target: a one-byte
    // bend with bit 7 set (the old SEGA driver keeps 7 bits), a control
    // change without data (the SEGA's has two), a note on.
    const Bytes snes_stream = {0x60, 0xC0, 0x30, 0x10, 0x3C, 0x64, 0xFC};
    write_file(dir.path() / "snes.mus", mus(snes_stream, {}, 99));
    write_file(dir.path() / "tune.mid", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96});
    write_file(dir.path() / "notmidi.mid", text("hello world, this is text\n"));
    const struct {
        const char* args;
        int status;
        const char* out_has;
        const char* err;
    } cases[] = {
        {"sega120.mus", 2, "",
         "tvxdump: sega120.mus: reads as a song of pc, snes, sega, sega-old or sega-old-pal alike, and its header's "
         "rate names none of them; give --platform\n"},
        {"--platform sega sega120.mus", 0, "control change ch 1 controller 7 value 100\n", ""},
        {"snes.mus", 0, "platform            snes\n",
         "tvxdump: snes.mus: read as --platform snes: the only target whose strict check it passes\n"},
        {"tune.mid", 1, "", "tvxdump: tune.mid: is a MIDI file; convert it first (tonvex convert tune.mid)\n"},
        {"notmidi.mid", 1, "",
         "tvxdump: notmidi.mid: offset 0: length 25960 disagrees with the file: 24 bytes follow the field\n"
         "tvxdump: notmidi.mid: no target reads it as a song file; read as --platform pc (the default)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = tvxdump(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out.substr(0, 400);
        EXPECT_EQ(r.err, c.err);
    }
    // Read as the SEGA's, the song has no phantom note off.
    RunResult x = tvxdump(dir, "--platform sega sega120.mus");
    EXPECT_EQ(x.status, 0) << x.err;
    size_t note_offs = 0;
    for (size_t at = x.out.find("note off"); at != std::string::npos; at = x.out.find("note off", at + 1)) note_offs++;
    EXPECT_EQ(note_offs, 1u) << x.out;
}
