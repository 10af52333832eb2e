// The build integration as a game uses it: install this build into a scratch
// prefix, then build the example game project against it with CMake, and a
// directory of songs with the README's Make pattern rule. A second build
// converts nothing; a changed MIDI file is converted again alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "files.h"
#include "midi_fixture.h"
#include "process.h"

using namespace tvxtest;

namespace {

using Strings = std::vector<std::string>;

// Counts matches of the wanted text, starting the next search one character after the last hit, so
// overlapping matches count too: "aa" in "aaa" gives 2. The tests rely on exact numbers from it to
// tell one conversion from none or two.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Sets the file's modification time a minute ahead, as an edit would.
void touch(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::minutes(1)); }

// The tests share no state: GoogleTest makes a new fixture object for each one, so each gets its
// own scratch directory and its own installation, and files that one test edits cannot make
// another's build stale.
class Package : public ::testing::Test {
public:
    // Declared before prefix on purpose: members are initialised in the order they are declared,
    // and prefix is built from scratch.
    ScratchDir scratch{"tvxpkg"};
    fs::path prefix = scratch / "prefix";

    // Installs the finished build tree under prefix. A failed ASSERT in SetUp makes GoogleTest
    // skip the test body, so the tests below may assume that bin/tonvex and the CMake package are
    // there.
    void SetUp() override {
        RunResult r = run(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // The song tonvex makes of a MIDI file with these options.
    Bytes song(const fs::path& midi, Strings options) {
        // options is taken by value, so these inserts change a copy. With {"-p", "snes"} the
        // command becomes: convert -p snes -o - title.mid, where the lone dash after -o sends the
        // song to standard output.
        options.insert(options.begin(), "convert");
        options.insert(options.end(), {"-o", "-", midi.string()});
        RunResult r = run(prefix / "bin" / "tonvex", options);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not
        // compile in a function that returns Bytes. After a failure the caller still gets whatever
        // was written, and its comparison most likely fails as well.
        EXPECT_EQ(r.status, 0) << r.err;
        // Turned into Bytes so that the result compares directly with what read_file returns.
        return text(r.out);
    }
};

// Follows a game project through its life: configure, first build, run, a build with nothing to
// do, and a build after one edit. Each stage depends on the files and timestamps the one before it
// left, so their order matters.
TEST_F(Package, ExampleGameBuildsAgainstInstalledTree) {
    const fs::path src = scratch / "game", build = scratch / "game-build";
    // Works on a copy, because the test later changes the time of level1.mid, which must not
    // happen in the source tree. The build directory lies beside the copy, not inside it.
    fs::copy(GAME_DIR, src, fs::copy_options::recursive);
    // CMAKE_PREFIX_PATH points find_package at the scratch installation, so the example is built
    // from the installed package files and not from the build tree.
    RunResult r = run(CMAKE_COMMAND,
                      {"-S", src.string(), "-B", build.string(), "-DCMAKE_PREFIX_PATH=" + prefix.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    r = run(CMAKE_COMMAND, {"--build", build.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The rule announces each song by its path relative to the project. Exactly one line per song
    // shows that neither was skipped nor converted twice in the same build.
    EXPECT_EQ(count(r.out, "Converting music/title.mid"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Converting music/level1.mid"), 1u) << r.out;
    for (const char* name : {"title", "level1"}) {
        SCOPED_TRACE(name);
        // The song made through CMake must match, byte for byte, the one the installed tonvex
        // makes when called directly. The options given here must stay the same as those the
        // example project sets, or the bytes differ.
        EXPECT_EQ(read_file(build / "songs" / (std::string(name) + ".mus")),
                  song(src / "music" / (std::string(name) + ".mid"), {"-p", "snes", "--quick-start"}));
    }
    // Runs the linked program, which shows that the converted songs can be used and not merely
    // that they compiled in. Its report must contain the phrase exactly twice.
    r = run(build / "game", {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.out, "interrupts per second"), 2u) << r.out;

    // Nothing changed: nothing is converted.
    const auto made = fs::last_write_time(build / "songs" / "title.mus");
    r = run(CMAKE_COMMAND, {"--build", build.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "Converting"), 0u) << r.out;
    // The message count alone would miss a rule that rewrote the song silently; an unchanged
    // modification time rules that out for title.mus.
    EXPECT_EQ(fs::last_write_time(build / "songs" / "title.mus"), made);

    // One song edited: that one alone.
    touch(src / "music" / "level1.mid");
    r = run(CMAKE_COMMAND, {"--build", build.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The two counts work together: one conversion in total, and that one is level1.mid, so
    // title.mid was left alone.
    EXPECT_EQ(count(r.out, "Converting"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Converting music/level1.mid"), 1u) << r.out;
}

#ifdef TVX_RENDER
// The installed tonvex renders, wherever it is installed: FluidSynth is
// opened from the system's libraries.
TEST_F(Package, InstalledTonvexRenders) {
    const fs::path midi = scratch / "song.mid";
    // A format 0 file at 96 ticks per beat: key 60 (0x3C) goes on at once with velocity 100 (0x64)
    // and off after 0x60 = 96 ticks, one beat later.
    tvxtest::write_file(midi, tvxtest::smf(0, 96, {tvxtest::mtrk({0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00})}));
    RunResult r = run(prefix / "bin" / "tonvex", {"render", midi.string(), "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    // RIFF is the tag a WAV file begins with. Only these four bytes are compared, so the test does
    // not depend on how a FluidSynth version or SoundFont sounds.
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
}
#endif

TEST_F(Package, MakePatternRule) {
    // CMake stores a value ending in NOTFOUND when a program search fails, so that text in
    // MAKE_PROGRAM means there is no make to run. GTEST_SKIP leaves the test at this point.
    if (std::string(MAKE_PROGRAM).find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "no make";
    const fs::path dir = scratch / "make";
    fs::create_directory(dir);
    fs::copy(fs::path(GAME_DIR) / "music" / "title.mid", dir / "title.mid");
    fs::copy(fs::path(GAME_DIR) / "music" / "level1.mid", dir / "level1.mid");
    // Not MIDI by intent. Nothing in the default target depends on it, so it stays out of the way
    // until bad.mus is asked for by name near the end.
    write_file(dir / "bad.mid", "hello\n");
    // The README's rule, tonvex found on the PATH.
    write_file(dir / "Makefile",
               "songs: title.mus level1.mus\n"
               "%.mus: %.mid\n"
               "\ttonvex convert -p snes -o $@ $<\n");
    RunOptions o;
    // make runs inside dir, so it finds the Makefile there and the file names in its output stay
    // relative, as the exact comparisons below need.
    o.dir = dir;
    // The installed bin directory comes first, so its tonvex wins over one elsewhere on the
    // system. The old PATH follows it, so the shell and other tools can still be found.
    o.env = {{"PATH", (prefix / "bin").string() + ":" + std::getenv("PATH")}};

    // With no target named, make builds the first one, songs, and through it both .mus files.
    RunResult r = run(MAKE_PROGRAM, {}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // make echoes each command before it runs it, with $@ and $< filled in: title.mus from
    // title.mid, then level1.mus, in the order of the prerequisites. Comparing the whole output
    // also shows that tonvex adds nothing of its own to standard output.
    EXPECT_EQ(r.out,
              "tonvex convert -p snes -o title.mus title.mid\n"
              "tonvex convert -p snes -o level1.mus level1.mid\n");
    EXPECT_EQ(r.err, "");
    // No --quick-start here, unlike the CMake example: the options have to mirror those in the
    // Makefile's rule.
    EXPECT_EQ(read_file(dir / "title.mus"), song(dir / "title.mid", {"-p", "snes"}));

    r = run(MAKE_PROGRAM, {}, o);
    EXPECT_EQ(r.status, 0);
    // Searches for the command instead of comparing the whole output, since make may print a line
    // of its own when there is nothing to do.
    EXPECT_EQ(count(r.out, "tonvex convert"), 0u) << r.out;

    touch(dir / "title.mid");
    r = run(MAKE_PROGRAM, {}, o);
    EXPECT_EQ(r.status, 0);
    // Again the whole output: a command for level1.mus, whose source was not touched, would make
    // the comparison fail.
    EXPECT_EQ(r.out, "tonvex convert -p snes -o title.mus title.mid\n");

    // A failure names the file on stderr and leaves no target behind, so the
    // next make tries again.
    r = run(MAKE_PROGRAM, {"bad.mus"}, o);
    // Any failure status will do, because this is make's own exit status and not the one tonvex
    // returned.
    EXPECT_NE(r.status, 0);
    // Cuts out the first line with its newline, as make adds its own error lines after it. Without
    // a newline, find gives npos, npos + 1 wraps to 0, and the comparison fails against an empty
    // string.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "tonvex: bad.mid: not a MIDI file: it begins with \"hell\"\n");
    EXPECT_FALSE(fs::exists(dir / "bad.mus"));
    // Files whose names start with TVX are the temporary ones tonvex writes through; neither the
    // successful runs nor the failed one may leave any in the directory.
    EXPECT_TRUE(entries_starting(dir, "TVX").empty());
}

// LOOPS: a song with an intro makes both songs, one whose loop starts it
// only the loop; a second build converts nothing.
TEST_F(Package, LoopsMakesTheIntroAndTheLoop) {
    const fs::path src = scratch / "loops", build = scratch / "loops-build";
    fs::create_directories(src);
    // Builds a one-note song whose loop begins at tick start. A program change stands at tick 0,
    // the mark and the note-on at start, the note-off 90 ticks later, and the track ends 384 ticks
    // after that. For start = 384 these are ticks 384, 474 and 858.
    auto marked = [](uint32_t start) {
        // A MIDI marker event: FF 06, a length of one byte, then the text "[", one of the
        // spellings of a loop start.
        const Bytes mark = {0xFF, 0x06, 0x01, '['};
        return smf(
            0, 96,
            {mtrk(track_events({{0, {0xC0, 3}}, {start, mark}, {start, {0x90, 60, 64}}, {start + 90, {0x80, 60, 0}}}),
                  384)});
    };
    // At 96 ticks per beat, 384 ticks put four beats before the loop, which become the intro. With
    // 0 in whole.mid nothing precedes the mark, so there is no intro to write.
    write_file(src / "intro.mid", marked(384));
    write_file(src / "whole.mid", marked(0));
    // The project has no language (NONE), so configuring needs no compiler. EXACT makes
    // find_package refuse a package whose version differs from TONVEX_VERSION, and the message
    // prints the property so that the test can read it.
    write_file(src / "CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.25)\nproject(p NONE)\n"
               "find_package(Tonvex " TONVEX_VERSION
               " EXACT REQUIRED)\n"  // the package is of this version
               "tonvex_add_songs(TARGET music SONGS intro.mid whole.mid LOOPS)\n"
               "get_property(songs TARGET music PROPERTY TONVEX_SONGS)\nmessage(STATUS \"songs: ${songs}\")\n");
    RunResult r = run(CMAKE_COMMAND,
                      {"-S", src.string(), "-B", build.string(), "-DCMAKE_PREFIX_PATH=" + prefix.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string b = build.string();
    // The property is read while configuring, before any song is converted, and names an intro and
    // a loop for both songs, in the order of SONGS. It therefore includes whole-intro.mus, which
    // the build then does not make: code that reads the list must allow for an absent intro.
    EXPECT_NE(r.out.find("songs: " + b + "/intro-intro.mus;" + b + "/intro-loop.mus;" + b + "/whole-intro.mus;" + b +
                         "/whole-loop.mus"),
              std::string::npos)
        << r.out;
    r = run(CMAKE_COMMAND, {"--build", b});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // One conversion per MIDI file, not per song written: two lines stand for the three files
    // checked below.
    EXPECT_EQ(count(r.out, "Converting"), 2u) << r.out;
    EXPECT_TRUE(fs::exists(build / "intro-intro.mus"));
    EXPECT_TRUE(fs::exists(build / "intro-loop.mus"));
    EXPECT_FALSE(fs::exists(build / "whole-intro.mus"));
    EXPECT_TRUE(fs::exists(build / "whole-loop.mus"));
    r = run(CMAKE_COMMAND, {"--build", b});
    // The absent whole-intro.mus must not count as an output still to be made, or this song would
    // be converted again at every build.
    EXPECT_EQ(count(r.out, "Converting"), 0u) << r.out;
}

// SPLIT: a folder and a list file per song. A song that fits keeps its
// name, a long one lists its parts in order; when the long one shrinks, its
// old parts go and the list says the one song.
TEST_F(Package, SplitListsEachSongsParts) {
    const fs::path src = scratch / "split", build = scratch / "split-build";
    fs::create_directories(src);
    // One note, one beat long. It is used twice: as the song that fits from the start, and later
    // as the new content of LONG.MID.
    const Bytes shorter = smf(0, 96, {mtrk({0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00})});
    write_file(src / "short.mid", shorter);
    // 3640 notes a second apart last a little over an hour, too much for one song. The upper-case
    // name checks that the case is carried through: the parts end in .MUS while those of short.mid
    // end in .mus.
    write_file(src / "LONG.MID", notes_a_second_apart(3640));
    // The options after OPTIONS must stay equal to those of the direct tonvex run below, or the
    // parts differ in their bytes.
    write_file(src / "CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.25)\nproject(p NONE)\nfind_package(Tonvex REQUIRED)\n"
               "tonvex_add_songs(TARGET music SONGS short.mid LONG.MID OUTPUT_DIR songs SPLIT OPTIONS --rate 200)\n"
               "get_property(lists TARGET music PROPERTY TONVEX_PART_LISTS)\nmessage(STATUS \"lists: ${lists}\")\n");
    RunResult r = run(CMAKE_COMMAND,
                      {"-S", src.string(), "-B", build.string(), "-DCMAKE_PREFIX_PATH=" + prefix.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string songs = (build / "songs").string();
    // One list per song, in the order of SONGS, known already when CMake configures although the
    // number of parts is not. The newline at the end of the wanted text shows that no third list
    // follows.
    EXPECT_NE(r.out.find("lists: " + songs + "/short.parts;" + songs + "/LONG.parts\n"), std::string::npos) << r.out;
    r = run(CMAKE_COMMAND, {"--build", build.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "Converting"), 2u) << r.out;

    // The parts are those tonvex convert --split writes, listed in order.
    const fs::path native = scratch / "native";
    fs::create_directories(native);
    // Makes the expected parts with the same installed tonvex. Both songs go into one folder here,
    // whereas the CMake rule gives each its own.
    r = run(prefix / "bin" / "tonvex", {"convert", "--split", "--rate", "200", "-d", native.string(),
                                        (src / "short.mid").string(), (src / "LONG.MID").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // A song that needs no cutting is a list of one line, and its name gets no number. The list
    // holds full paths, one to a line.
    EXPECT_EQ(read_text(build / "songs" / "short.parts"), songs + "/short/short.mus\n");
    EXPECT_EQ(read_file(build / "songs" / "short" / "short.mus"), read_file(native / "short.mus"));
    std::string listed;
    size_t parts = 0;
    // Walks LONG-1.MUS, LONG-2.MUS and so on until a number is missing, so parts ends as the
    // count. With three parts it compares 1 to 3, stops at 4 and leaves parts at 3.
    for (; fs::exists(native / ("LONG-" + std::to_string(parts + 1) + ".MUS")); parts++) {
        const std::string name = "LONG-" + std::to_string(parts + 1) + ".MUS";
        // Gathers the expected list in number order, so the comparison after the loop checks the
        // order of the lines as well as their content.
        listed += songs + "/LONG/" + name + "\n";
        EXPECT_EQ(read_file(build / "songs" / "LONG" / name), read_file(native / name)) << name;
    }
    // Without this, a run that wrote no numbered part would pass through the loop without
    // comparing anything. The exact number is left open.
    EXPECT_GE(parts, 2u);
    EXPECT_EQ(read_text(build / "songs" / "LONG.parts"), listed);
    // As many entries as parts, all of which were compared above, so the folder holds nothing
    // else.
    EXPECT_EQ(entries(build / "songs" / "LONG").size(), parts);

    r = run(CMAKE_COMMAND, {"--build", build.string()});
    EXPECT_EQ(count(r.out, "Converting"), 0u) << r.out;

    write_file(src / "LONG.MID", shorter);
    // The time is moved ahead after the write, because a file written just after the build could
    // carry a time too close to the outputs' for the build tool to call it newer.
    touch(src / "LONG.MID");
    r = run(CMAKE_COMMAND, {"--build", build.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "Converting LONG.MID"), 1u) << r.out;
    EXPECT_EQ(read_text(build / "songs" / "LONG.parts"), songs + "/LONG/LONG.MUS\n");
    // The numbered parts of the longer song must be gone and not merely unlisted: a game that
    // takes in the whole folder would otherwise still pick them up.
    EXPECT_EQ(entries(build / "songs" / "LONG"), (std::vector<std::string>{"LONG.MUS"}));

    // A song that fails stops the build and leaves no list behind.
    write_file(src / "short.mid", "hello\n");
    touch(src / "short.mid");
    r = run(CMAKE_COMMAND, {"--build", build.string()});
    EXPECT_NE(r.status, 0);
    // Both streams are searched, since the build tool decides where a failed command's messages
    // appear. The path is absolute here, unlike in the make test.
    EXPECT_NE((r.out + r.err).find("tonvex: " + (src / "short.mid").string() + ": not a MIDI file"), std::string::npos)
        << r.out << r.err;
    // This list existed after the earlier builds, so the failed conversion has to remove it. A
    // list left in place would look up to date and name a song that no longer matches its source.
    EXPECT_FALSE(fs::exists(build / "songs" / "short.parts"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find("tonvex: " + (src / "short.mid").string() + ": not a MIDI file"), std::string::npos)
        << r.out << r.err;
    EXPECT_FALSE(fs::exists(build / "songs" / "short.parts"));
}

// tonvex_add_soundtrack: the toml's songs built with the game, a C program
// reading the header; again only when a song, the toml or a globbed
// folder changed; a budget passed fails the build, every time.
TEST_F(Package, SoundtrackBuildsWithTheGame) {
    const fs::path src = scratch / "st", build = scratch / "st-build";
    fs::create_directories(src / "music");
    fs::copy(fs::path(GAME_DIR) / "music" / "title.mid", src / "music" / "title.mid");
    fs::copy(fs::path(GAME_DIR) / "music" / "level1.mid", src / "music" / "level1.mid");
    // The songs are given by a pattern, not by name, so a file added to the folder later belongs
    // to the soundtrack without an edit here.
    write_file(src / "tonvex.toml", "[targets.snes]\n[[songs]]\nfile = \"music/*.mid\"\n");
    // Uses the generated header as a game would: the constant made from title.mid picks an entry
    // of the song table, and the count gives the table's length. The program prints both.
    write_file(src / "player.c",
               "#define TONVEX_SOUNDTRACK_DATA\n#include \"snes/soundtrack.h\"\n#include <stdio.h>\n"
               "int main(void) { printf(\"%s %u\\n\", tvx_snes_songs[TVX_SNES_TITLE].name, "
               "(unsigned)TVX_SNES_COUNT); return 0; }\n");
    // add_dependencies is what puts the soundtrack before the player: player.c includes a header
    // that does not exist until music has been built.
    write_file(src / "CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.25)\nproject(p C)\n"
               "find_package(Tonvex REQUIRED)\n"
               "tonvex_add_soundtrack(TARGET music FILE tonvex.toml)\n"
               "get_property(dir TARGET music PROPERTY TONVEX_INCLUDE_DIR)\n"
               "add_executable(player player.c)\n"
               "target_include_directories(player PRIVATE ${dir})\nadd_dependencies(player music)\n");
    RunResult r = run(CMAKE_COMMAND,
                      {"-S", src.string(), "-B", build.string(), "-DCMAKE_PREFIX_PATH=" + prefix.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string b = build.string();
    r = run(CMAKE_COMMAND, {"--build", b});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "Building the soundtrack of tonvex.toml"), 1u) << r.out;
    EXPECT_NE(r.out.find("2 converted, 0 unchanged"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(build / "soundtrack" / "soundtrack.json"));
    EXPECT_TRUE(fs::exists(build / "soundtrack" / "snes" / "title.mus"));
    // The output belongs to the build tree. A soundtrack folder beside tonvex.toml would mean the
    // source tree was written to.
    EXPECT_FALSE(fs::exists(src / "soundtrack"));
    // Run from what was compiled: the entry found through TVX_SNES_TITLE is named title, and the
    // pattern matched 2 songs.
    EXPECT_EQ(run(build / "player", {}).out, "title 2\n");

    r = run(CMAKE_COMMAND, {"--build", b});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "Building the soundtrack"), 0u) << r.out;

    // A song edited, a song added to the globbed folder.
    touch(src / "music" / "level1.mid");
    r = run(CMAKE_COMMAND, {"--build", b});
    EXPECT_NE(r.out.find("0 converted, 2 unchanged"), std::string::npos) << r.out;  // the same bytes
    // The same bytes as title.mid under a new name. No file known to the previous build changes,
    // so the build has to look at the folder again to notice it.
    fs::copy(src / "music" / "title.mid", src / "music" / "extra.mid");
    r = run(CMAKE_COMMAND, {"--build", b});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // extra.mid counts as converted although its content equals that of title.mid, while the two
    // older songs are kept as they are.
    EXPECT_NE(r.out.find("1 converted, 2 unchanged"), std::string::npos) << r.out;

    // Over budget: the build fails, and again at the next one.
    write_file(src / "tonvex.toml", "[targets.snes]\nbudget = 10\n[[songs]]\nfile = \"music/*.mid\"\n");
    // The second pass changes nothing beforehand. It fails as well only if the first failure was
    // not recorded as a finished build, which would let an oversized soundtrack through on the
    // next try.
    for (int i = 0; i < 2; i++) {
        r = run(CMAKE_COMMAND, {"--build", b});
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("budget 10: "), std::string::npos) << r.out;
    }
}

// A wrong PLATFORM or option stops CMake when it configures, not the build.
TEST_F(Package, SongOptionsCheckedAtConfigure) {
    // arguments is pasted into the tonvex_add_songs call after the song list; error is the text to
    // find in what CMake prints.
    struct Case {
        std::string arguments, error;  // error empty: configures
    };
    // Accepted and refused arguments stand side by side, so a check that became too strict fails
    // here just like one that became too loose. PLATFORM SNES, for example, must pass in capitals,
    // while nes is refused with the list of valid names.
    const Case cases[] = {
        {"PLATFORM nes", "tonvex_add_songs: PLATFORM takes pc, snes, sega, sega-old, sega-old-pal, not 'nes'"},
        {"PLATFORM SNES OPTIONS --quick-start --rate 200 --truncated-timing", ""},
        {"OPTIONS --bogus", "tonvex_add_songs: unknown option --bogus in OPTIONS"},
        {"OPTIONS --rate fast", "tonvex_add_songs: --rate in OPTIONS takes a whole number, not 'fast'"},
        {"OPTIONS --tempo", "tonvex_add_songs: --tempo in OPTIONS needs a value"},
        {"LOOPS OPTIONS --gms", ""},
        {"LOOPS OPTIONS --quick-start", "tonvex_add_songs: LOOPS does not go with --quick-start in OPTIONS"},
        {"SPLIT OPTIONS --gms --rate 200", ""},
        {"SPLIT LOOPS", "tonvex_add_songs: LOOPS and SPLIT exclude each other"},
        {"SPLIT OPTIONS --from 2",
         "tonvex_add_songs: SPLIT cuts the whole song; it does not go with --from in OPTIONS"},
        {"OPTIONS --split", "tonvex_add_songs: --split in OPTIONS; the keyword is SPLIT"},
        {"OPTIONS --loops", "tonvex_add_songs: --loops in OPTIONS; the keyword is LOOPS"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // A new source and build directory for each case, p0 with b0, then p1 with b1, so that no
        // CMake cache from one case affects the next.
        const fs::path src = scratch / ("p" + std::to_string(n)), build = scratch / ("b" + std::to_string(n));
        n++;
        fs::create_directories(src);
        // Just the first four bytes of a MIDI file, which tonvex itself would refuse. The cases
        // that configure without an error thus also show that no song is converted at this stage;
        // the build is never started.
        write_file(src / "song.mid", "MThd");
        write_file(src / "CMakeLists.txt",
                   "cmake_minimum_required(VERSION 3.25)\nproject(p NONE)\n"
                   "find_package(Tonvex REQUIRED)\n"
                   "tonvex_add_songs(TARGET music SONGS song.mid " +
                       c.arguments + ")\n");
        RunResult r = run(CMAKE_COMMAND,
                          {"-S", src.string(), "-B", build.string(), "-DCMAKE_PREFIX_PATH=" + prefix.string()});
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        } else {
            EXPECT_NE(r.status, 0);
            // CMake wraps its message's lines: join them again.
            std::string joined;
            // Turns newlines into spaces and keeps one space of each run, so "takes pc,", a
            // newline and an indented "snes" become "takes pc, snes". ch is a copy, so r.err stays
            // intact for the failure message.
            for (char ch : r.err) {
                if (ch == '\n') ch = ' ';
                if (ch != ' ' || joined.empty() || joined.back() != ' ') joined += ch;
            }
            // Searched for rather than compared, because CMake puts the file, the line and the
            // call stack around the message.
            EXPECT_NE(joined.find(c.error), std::string::npos) << r.err;
        }
    }
}

}  // namespace
