// Runs the built tonvex build on generated soundtracks: the files, the
// manifest and the header it writes, what a second build converts, the exit
// statuses, and --watch.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "midi_fixture.h"
#include "process.h"
#include "tvxformat.h"
#include "tvxsong.h"

using namespace tvxtest;
using json = nlohmann::json;

namespace {

using Strings = std::vector<std::string>;

// The keys of a song's notes, in order, from the tick they start.
struct Tune {
    Bytes midi;
    // Filled in the order the notes start, so it compares directly with what played_keys reads
    // back.
    std::vector<uint8_t> keys;
};

// bars of four quarter notes on channel 1, keys cycling from seed; loop
// marks at the starts of bars loop_from and loop_until when given.
Tune tune(uint32_t bars, uint8_t seed, uint32_t loop_from = 0, uint32_t loop_until = 0) {
    // Builds a marker meta event (0x06). strlen leaves the closing null out of the marker's text.
    auto marker = [](const char* t) {
        return tvx::midi::meta_event(0x06, std::span(reinterpret_cast<const uint8_t*>(t), std::strlen(t)));
    };
    Tune t;
    // The program follows the seed, 0 to 7. Loop marks are added before the notes, so ev is not in
    // tick order when there are any: loopEnd at tick 2304 comes ahead of the note at tick 0. The
    // code relies on track_events to turn that into a track in time order.
    std::vector<Timed> ev = {{0, tempo(500000)}, {0, {0xC0, static_cast<uint8_t>(seed % 8)}}};
    // Bars count from 1 here, so that 0 can mean no mark: loop_from 3 puts loopStart at tick 768,
    // and loop_from 1 puts it at tick 0.
    if (loop_from) ev.push_back({(loop_from - 1) * 384, marker("loopStart")});
    if (loop_until) ev.push_back({(loop_until - 1) * 384, marker("loopEnd")});
    for (uint32_t b = 0; b < bars; b++)
        for (uint32_t beat = 0; beat < 4; beat++) {
            const uint32_t at = b * 384 + beat * 96;
            // Keys stay within 40 to 79 and step by one from note to note. With seed 1 the first
            // bar is 41, 42, 43, 44, so a note lost or out of place shows when the keys are
            // compared.
            const uint8_t key = static_cast<uint8_t>(40 + (b * 4 + beat + seed) % 40);
            // Velocities run from 1 to 126. The 1 added keeps them off 0, which in MIDI turns a
            // note-on into a note-off.
            ev.push_back({at, {0x90, key, static_cast<uint8_t>(1 + (b + beat) % 126)}});
            // Each note ends 6 ticks before the next beat. The 6 given to mtrk below puts the end
            // of the track on the bar line, since 90 + 6 = 96.
            ev.push_back({at + 90, {0x80, key, 0}});
            t.keys.push_back(key);
        }
    t.midi = smf(0, 96, {mtrk(track_events(ev), 6)});
    return t;
}

// The keys a song file starts, in order.
std::vector<uint8_t> played_keys(const Bytes& song, uint8_t platform) {
    tvx::format::SongFile file;
    tvx::format::SongFault fault;
    tvx::format::SongSettings settings;
    settings.platform = platform;
    // An EXPECT, because gtest's ASSERT macros need a function that returns void. After a failed
    // read the loop below still runs, over whatever items the file holds.
    EXPECT_TRUE(tvx::format::read_song(song.data(), song.size(), settings, file, fault)) << fault.what;
    std::vector<uint8_t> keys;
    // Only events of type 1 count as note starts, and their first data byte is the key; other
    // items are passed over.
    for (const tvx::format::SongItem& i : file.items)
        if (i.kind == tvx::format::ItemKind::Event && i.type == 1) keys.push_back(i.data[0]);
    return keys;
}

// The patterns overlap on purpose. The first matches all twelve files; the later two match some of
// them again to add loops or split. The tests expect 12 songs a target, so a second match must
// change a song's settings and not list it twice. Only snes has a rate and a budget;
// ConvertsAgainOnlyWhatChanged edits the text "rate = 60", so keep its spelling.
const char* const TWELVE_TOML = R"(# 12 songs for 3 targets
[targets.pc]
[targets.snes]
rate = 60
budget = 4000000
[targets.sega]

[[songs]]
file = "music/*.mid"
[[songs]]
file = "music/loop*.mid"
loops = true
[[songs]]
file = "music/long*.mid"
split = true
)";

// Gives each test its own directory with an empty music folder. A test writes songs and a
// tonvex.toml there, calls run(), then looks at the result, the manifest and the files. Builds
// within one test share that directory, which is how a second build finds the first one's output.
class TonvexBuild : public ::testing::Test {
public:
    ScratchDir scratch{"tvxbuild"};
    // Made from scratch, so it must stay declared after it: members are initialized in the order
    // of their declaration.
    fs::path work = scratch / "w";
    std::map<std::string, Tune> tunes;

    void SetUp() override { fs::create_directories(work / "music"); }

    // Six one-shot songs, four that loop, two too long to be one song.
    void twelve_songs() {
        // Songs of 5 to 10 bars, each with its own seed, so no two hold the same bytes.
        for (uint8_t i = 1; i <= 6; i++) tunes["one" + std::to_string(i)] = tune(4 + i, i);
        // loop1 to loop3 loop from tick 768 to tick 2304, bars 3 to 6, after an intro of two bars.
        // loop4 loops from bar 1 and so has nothing to play before its loop.
        for (uint8_t i = 1; i <= 4; i++) tunes["loop" + std::to_string(i)] = tune(8, i, i == 4 ? 1 : 3, 7);
        // 1,500 bars are 6,000 notes, and the 1,700 below are 6,800.
        tunes["long1"] = tune(1500, 1);
        tunes["long2"] = tune(1700, 2);
        for (const auto& [name, t] : tunes) write_file(work / "music" / (name + ".mid"), t.midi);
        write_file(work / "tonvex.toml", TWELVE_TOML);
    }

    // Runs tonvex build inside work, so paths in the soundtrack file and in the messages are
    // relative to it. This member hides tvxtest::run within the tests, so they must write that
    // name in full to start other programs.
    RunResult run(const Strings& args = {}) {
        RunOptions o;
        o.dir = work;
        o.argv0 = "tonvex";
        o.timeout_seconds = 120;
        Strings all = {"build"};
        all.insert(all.end(), args.begin(), args.end());
        return Process(TONVEX_PATH, all, o).wait();
    }

    // Reads the file anew on every call, so a test sees what the latest build wrote. A manifest
    // that is no valid JSON throws, which fails the test.
    json manifest() { return json::parse(read_text(work / "soundtrack" / "soundtrack.json")); }
};

// The manifest's song of that name.
const json& song_in(const json& manifest, const std::string& target, const std::string& name) {
    // The reference returned points into the manifest passed in. A temporary, as in
    // song_in(manifest(), ...), lasts only to the end of that full expression. The target must be
    // in the manifest, since operator[] on a const json does not handle a missing key.
    for (const json& s : manifest["targets"][target]["songs"])
        if (s["name"] == name) return s;
    throw std::runtime_error("no song " + name);
}

// The last line: "tonvex.toml: N converted, M unchanged...".
std::string summary(const RunResult& r) {
    // Starting at size - 2 steps over the newline that ends the output. For "a\nb\n" the search
    // starts at index 2, finds the newline at 1 and gives "b\n". Output of a single line has no
    // earlier newline and is returned whole.
    const size_t end = r.out.rfind('\n', r.out.size() - 2);
    return r.out.substr(end == std::string::npos ? 0 : end + 1);
}

TEST_F(TonvexBuild, TwelveSongsForThreeTargetsAndTheManifestMatchesTheFiles) {
    twelve_songs();
    const RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // 12 songs for 3 targets make 36. A song written as an intro and a loop, or as several parts,
    // still counts once.
    EXPECT_EQ(summary(r), "tonvex.toml: 36 converted, 0 unchanged; soundtrack/soundtrack.json\n");
    // The report's overview per target.
    for (const char* t : {"pc:\n", "snes:\n", "sega:\n"}) EXPECT_NE(r.out.find(t), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("budget 4,000,000: "), std::string::npos) << r.out;

    const json m = manifest();
    const std::map<std::string, uint8_t> platforms = {
        {"pc", tvx::format::PLATFORM_PC}, {"snes", tvx::format::PLATFORM_SNES}, {"sega", tvx::format::PLATFORM_SEGA}};
    ASSERT_EQ(m["targets"].size(), 3u);
    for (const auto& [target, platform] : platforms) {
        const json& t = m["targets"][target];
        ASSERT_EQ(t["songs"].size(), 12u) << target;
        // Collects the file names the manifest accounts for, to compare with the directory
        // afterwards. The header starts the set because the manifest's songs do not name it.
        std::set<std::string> listed{"soundtrack.h"};
        uint64_t total = 0;
        for (const json& s : t["songs"]) {
            const std::string name = s["name"];
            SCOPED_TRACE(target + "/" + name);
            EXPECT_EQ(s["source"], "music/" + name + ".mid");
            EXPECT_TRUE(s["fits"].get<bool>());
            // 60 is set in the soundtrack file; 146 and 300 are what pc and sega get without a
            // rate of their own.
            EXPECT_EQ(s["rate"], target == "snes" ? 60 : target == "pc" ? 146 : 300);
            Strings paths;
            std::vector<bool> loops;
            std::vector<uint8_t> keys;
            for (const json& f : s["files"]) {
                const std::string path = f["path"];
                const Bytes bytes = read_file(work / "soundtrack" / path);
                EXPECT_EQ(f["size"].get<uint64_t>(), bytes.size()) << path;
                total += bytes.size();
                paths.push_back(path);
                loops.push_back(f["loops"]);
                listed.insert(fs::path(path).filename().string());
                // Also checks that each file reads back as a song for its own target. Keys gather
                // across a song's files in manifest order, for the comparison of the long songs
                // below.
                const std::vector<uint8_t> k = played_keys(bytes, platform);
                keys.insert(keys.end(), k.begin(), k.end());
            }
            const std::string stem = target + "/" + name;
            // rfind from position 0 can match only at the start, so this tests a prefix.
            if (name.rfind("one", 0) == 0) {
                EXPECT_EQ(paths, Strings{stem + ".mus"});
                EXPECT_EQ(loops, std::vector<bool>{false});
            } else if (name == "loop4") {  // the loop starts the song: no intro
                EXPECT_EQ(paths, Strings{stem + "-loop.mus"});
                EXPECT_EQ(loops, std::vector<bool>{true});
            } else if (name.rfind("loop", 0) == 0) {
                // loop4 begins with the same prefix, so the branch for it has to come before this
                // one.
                EXPECT_EQ(paths, (Strings{stem + "-intro.mus", stem + "-loop.mus"}));
                EXPECT_EQ(loops, (std::vector<bool>{false, true}));
            } else {
                // The parts end to end play every note of the song, in order.
                ASSERT_GE(paths.size(), 2u);
                // Parts are numbered from 1 and listed in playing order; the comparison of keys
                // below depends on that order.
                for (size_t i = 0; i < paths.size(); i++)
                    EXPECT_EQ(paths[i], stem + "-" + std::to_string(i + 1) + ".mus");
                EXPECT_EQ(keys, tunes[name].keys);
            }
        }
        // The total covers the song files alone; the header is not in it.
        EXPECT_EQ(t["total"].get<uint64_t>(), total);
        // Equal counts mean that nothing else lies in the target's directory: a temporary or
        // leftover file would make it larger than the set.
        EXPECT_EQ(entries(work / "soundtrack" / target).size(), listed.size()) << target;
    }
    EXPECT_EQ(m["targets"]["snes"]["budget"], 4000000);
    // Taken as a signed number, as a margin falls below zero once the total passes the budget.
    EXPECT_EQ(m["targets"]["snes"]["margin"], 4000000 - m["targets"]["snes"]["total"].get<int64_t>());
    // A target without a budget has the key, with null as its value.
    EXPECT_TRUE(m["targets"]["pc"]["budget"].is_null());

#ifdef C_COMPILER
    // The headers as a C99 program reads them, with the song format's own,
    // the tables where they are defined and the ids alone elsewhere.
    write_file(work / "game.c",
               "#include \"tvxformat.h\"\n"
               "#define TONVEX_SOUNDTRACK_DATA\n#include \"soundtrack/pc/soundtrack.h\"\n"
               "#include \"soundtrack/snes/soundtrack.h\"\n#include \"soundtrack/sega/soundtrack.h\"\n"
               "#include <stdio.h>\n"
               "int main(void) {\n"
               "    const struct tvx_song *s = &tvx_snes_songs[TVX_SNES_LONG1];\n"
               "    unsigned i, sum = 0;\n"
               "    for (i = 0; i < s->count; i++) sum += tvx_snes_files[s->first + i].size;\n"
               "    printf(\"%s %u %u %u %u %u\\n\", s->name, (unsigned)s->rate, (unsigned)s->count, sum,\n"
               "           (unsigned)TVX_PC_COUNT, (unsigned)tvx_sega_files[tvx_sega_songs[TVX_SEGA_LOOP1].first + "
               "1].loops);\n"
               "    return sum == s->size && sum > 0 && TVX_MUS_HEADER_SIZE == 16 ? 0 : 1;\n}\n");
    // A second source linked into the same program, without TONVEX_SOUNDTRACK_DATA. It shows that
    // the ids are enough there and that several sources can include the header.
    write_file(work / "ids.c", "#include \"soundtrack/snes/soundtrack.h\"\nint ids(void) { return TVX_SNES_COUNT; }\n");
    RunOptions in_work;
    in_work.dir = work;
    // With -Werror and -pedantic, a mere warning about the generated headers fails the test. The
    // directory is set because game.c and ids.c are given as relative names.
    const RunResult cc = tvxtest::run(C_COMPILER,
                                      {"-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", "-I", FORMAT_DIR, "-o",
                                       (work / "game").string(), "game.c", "ids.c"},
                                      in_work);
    ASSERT_EQ(cc.status, 0) << cc.err;
    // The program returns 0 only if the sizes of long1's files add up to the size in its song
    // entry and are not zero.
    const RunResult game = tvxtest::run(work / "game", {});
    EXPECT_EQ(game.status, 0);
    const json& long1 = song_in(m, "snes", "long1");
    // The fields are name, rate, number of files and their summed size, then the 12 songs of pc.
    // The last 1 is the loops flag of loop1's second file: its intro comes first, so first + 1 is
    // the loop.
    EXPECT_EQ(game.out, "long1 60 " + std::to_string(long1["files"].size()) + " " +
                            std::to_string(long1["size"].get<uint64_t>()) + " 12 1\n");
#endif
}

// Only what changed by content is converted again; what is no longer
// listed is removed.
TEST_F(TonvexBuild, ConvertsAgainOnlyWhatChanged) {
    twelve_songs();
    ASSERT_EQ(run().status, 0);
    const fs::path one = work / "soundtrack" / "pc" / "one1.mus";
    // The summary only says what the build claims; the unchanged write time shows that the file
    // was left alone.
    const auto written = fs::last_write_time(one);

    RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summary(r), "tonvex.toml: 0 converted, 36 unchanged; soundtrack/soundtrack.json\n");
    EXPECT_EQ(fs::last_write_time(one), written);

    // The same bytes written again: nothing to do.
    write_file(work / "music" / "one1.mid", tunes["one1"].midi);
    r = run();
    EXPECT_EQ(summary(r), "tonvex.toml: 0 converted, 36 unchanged; soundtrack/soundtrack.json\n");

    // Other bytes: that song, for each target.
    write_file(work / "music" / "one1.mid", tune(9, 3).midi);
    r = run();
    // One song for three targets gives 3, and the other 11 songs give 33.
    EXPECT_EQ(summary(r), "tonvex.toml: 3 converted, 33 unchanged; soundtrack/soundtrack.json\n");
    EXPECT_EQ(song_in(manifest(), "pc", "one1")["files"][0]["size"], fs::file_size(one));

    // A setting changed for one target, a lost output, a song dropped.
    fs::remove(work / "soundtrack" / "sega" / "one2.mus");
    fs::remove(work / "music" / "one3.mid");
    std::string toml = TWELVE_TOML;
    // 9 is the length of "rate = 60", which stands only under snes, so pc and sega keep their
    // settings.
    toml.replace(toml.find("rate = 60"), 9, "rate = 70");
    write_file(work / "tonvex.toml", toml);
    r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    // 11 songs are left, 33 outputs in all. The new rate converts the 11 of snes and the lost file
    // one of sega, which makes 12 and leaves 21. The 3 stale files are one3 for each target.
    EXPECT_EQ(summary(r), "tonvex.toml: 12 converted, 21 unchanged, 3 stale removed; soundtrack/soundtrack.json\n");
    EXPECT_FALSE(fs::exists(work / "soundtrack" / "pc" / "one3.mus"));
    EXPECT_TRUE(fs::exists(work / "soundtrack" / "sega" / "one2.mus"));
}

// A name beyond ASCII keeps its letters in the file made, the manifest, the
// header (as C escapes) and the lines printed; a pattern finds it.
TEST_F(TonvexBuild, ANameBeyondAsciiKeepsItsLetters) {
    // The u8 literal makes a path from UTF-8 whatever the system's narrow encoding is.
    write_file(work / "music" / fs::path(u8"Spår.mid"), tune(4, 1).midi);
    write_file(work / "tonvex.toml", "[targets.pc]\n[[songs]]\nfile = \"music/*.mid\"\n");
    const RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Spår.mus "), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(work / "soundtrack" / "pc" / fs::path(u8"Spår.mus")));
    EXPECT_EQ(song_in(manifest(), "pc", "Spår")["files"][0]["path"], "pc/Spår.mus");
    // The letter is the bytes C3 A5 in UTF-8, 303 and 245 in octal. An octal escape ends after
    // three digits, so a letter or digit after it cannot be taken into it, as can happen with a
    // hexadecimal one.
    EXPECT_NE(read_text(work / "soundtrack" / "pc" / "soundtrack.h").find(R"("Sp\303\245r.mus")"), std::string::npos);
}

// 0 when all fits, 1 when a song fails or a budget is passed (the others
// still made), 2 for a soundtrack file that is wrong, naming the line.
TEST_F(TonvexBuild, ExitStatusesAndMessages) {
    write_file(work / "music" / "a.mid", tune(4, 1).midi);
    write_file(work / "music" / "b.mid", tune(4, 2).midi);
    write_file(work / "tonvex.toml", "[targets.snes]\nbudget = 100\n[[songs]]\nfile = \"music/*.mid\"\n");
    RunResult r = run();
    // The songs themselves convert; the budget of 100 bytes alone makes the status 1. The manifest
    // is still written, and the target's fits tells of it.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("; budget 100: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" over\n"), std::string::npos) << r.out;
    EXPECT_FALSE(manifest()["targets"]["snes"]["fits"].get<bool>());

    write_file(work / "music" / "bad.mid", text("hello\n"));
    write_file(work / "tonvex.toml",
               "[targets.snes]\n[[songs]]\nfile = \"music/*.mid\"\n[[songs]]\nfile = \"gone.mid\"\n");
    r = run();
    // A song that cannot be read and a named file that is not there are failures of songs, not of
    // the soundtrack file, hence 1 and not 2. Both are reported in one run, and the good songs
    // beside them are still made.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tonvex: music/bad.mid: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tonvex: gone.mid: "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(work / "soundtrack" / "snes" / "a.mus"));
    EXPECT_TRUE(fs::exists(work / "soundtrack" / "snes" / "b.mus"));
    // A song that failed keeps its place in the manifest, marked as not fitting.
    EXPECT_FALSE(song_in(manifest(), "snes", "bad")["fits"].get<bool>());

    struct Case {
        const char* toml;
        const char* err;
    };
    // Lines count from 1: in the first case [targets.snes] is 1, [[songs]] is 2, file is 3 and the
    // unknown key is 4. A fault in a setting points at the key, not its table; the file that names
    // no target has no line to give.
    const Case cases[] = {
        {"[targets.snes]\n[[songs]]\nfile = \"music/a.mid\"\nloop = true\n",
         "tonvex: tonvex.toml:4: unknown key 'loop' in [[songs]]; did you mean 'loops'?\n"},
        {"[targets.snez]\n", "tonvex: tonvex.toml:1: unknown target 'snez'; did you mean 'snes'?\n"},
        {"[targets.snes]\nrate = 70000\n[[songs]]\nfile = \"music/a.mid\"\n",
         "tonvex: tonvex.toml:2: rate: --rate takes a number of interrupts per second from 1 to 65535, not '70000' "
         "(target snes)\n"},
        {"[targets.sega]\nmix = 3\n[[songs]]\nfile = \"music/a.mid\"\n",
         "tonvex: tonvex.toml:2: mix: --mix applies only to --platform pc (target sega)\n"},
        {"[targets.pc]\n[[songs]]\nfile = \"music/a.mid\"\nloops = true\nsplit = true\n",
         "tonvex: tonvex.toml:4: loops: --loops and --split exclude each other (target pc)\n"},
        {"[targets.pc]\n[[songs]]\nfile = \"music/a.mid\"\ntargets = [\"snes\"]\n",
         "tonvex: tonvex.toml:4: targets: 'snes' is no [targets.NAME] of this file\n"},
        {"[targets.pc]\nbudget = \"big\"\n",
         "tonvex: tonvex.toml:2: budget: takes a number of bytes from 0 to 4000000000\n"},
        {"[targets.pc]\n[[songs]]\nfile = music/a.mid\n",
         "tonvex: tonvex.toml:3: Error while parsing value: could not determine value type; a string is written in "
         "\"quotes\"\n"},
        {"[targets.pc]\n[targets.pc]\n",
         "tonvex: tonvex.toml:2: Error while parsing table header: cannot redefine existing table 'targets.pc'\n"},
        {"[targets.pc]\n[[songs]]\nrate = 60\n",
         "tonvex: tonvex.toml:2: [[songs]] needs file = \"PATH\" (a MIDI file or a glob)\n"},
        {"out = \"x\"\n",
         "tonvex: tonvex.toml: names no target: add a table [targets.pc] (or snes, sega, sega-old, "
         "sega-old-pal)\n"},
    };
    for (const Case& c : cases) {
        write_file(work / "tonvex.toml", c.toml);
        r = run();
        EXPECT_EQ(r.status, 2) << c.toml;
        // The whole of stderr is compared, so a second message would fail as well. The empty
        // stdout below shows that no song was reported before the refusal.
        EXPECT_EQ(r.err, c.err) << c.toml;
        EXPECT_EQ(r.out, "");
    }
    r = run({"none.toml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tonvex: none.toml: no such file (tonvex build reads tonvex.toml here, or the file named)\n");
}

// --watch converts a saved song once it is written whole, within a second,
// and a stop leaves no temporary file.
TEST_F(TonvexBuild, WatchConvertsEachSaveOnceWhole) {
    TVXTEST_POSIX_ONLY("--watch, which Windows has not (inotify)");
    twelve_songs();
    const fs::path out = work / "watch.out", err = work / "watch.err";
    RunOptions o;
    o.dir = work;
    o.timeout_seconds = 120;
    // exec puts tonvex in the shell's place, so the signal sent at the end reaches tonvex itself.
    // The output goes to files because the test has to read it while the process is still running.
    Process watch("/bin/sh", {"-c", std::string("exec \"") + TONVEX_PATH + "\" build --watch > watch.out 2> watch.err"},
                  o);
    // Looks every 10 ms until the text appears or the limit passes, and returns false on the
    // latter. The file may not exist yet on the first tries.
    auto wait_for = [](const fs::path& file, const std::string& what, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(file) && read_text(file).find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // Nothing may be saved before this message: a change made during the first build could be
    // taken in by it and never show up as a save of its own.
    ASSERT_TRUE(wait_for(err, "watching", std::chrono::seconds(60))) << read_text(err);
    // Marks where the first build's output ends, so that only lines printed after the save are
    // counted.
    const size_t before = read_text(out).size();

    // Written in two halves with a pause: only the whole song is read.
    const Tune changed = tune(12, 5);
    {
        std::ofstream f(work / "music" / "one2.mid", std::ios::binary);
        const size_t half = changed.midi.size() / 2;
        f.write(reinterpret_cast<const char*>(changed.midi.data()), static_cast<std::streamsize>(half));
        // Puts the first half in the file for the watcher to see. Without the flush it could stay
        // in the stream's buffer, and the pause would test nothing.
        f.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        f.write(reinterpret_cast<const char*>(changed.midi.data() + half),
                static_cast<std::streamsize>(changed.midi.size() - half));
    }
    // Taken after the block above has closed the stream, so the second allowed runs from the end
    // of the save and leaves out the pause of 600 ms.
    const auto saved = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for(out, "sega/one2: ", std::chrono::seconds(10))) << read_text(out) << read_text(err);
    EXPECT_LT(std::chrono::steady_clock::now() - saved, std::chrono::seconds(1));
    // Leaves time for lines still to come, among them those of a second conversion, which the
    // count below would then catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string lines = read_text(out).substr(before);
    const uint64_t size = fs::file_size(work / "soundtrack" / "snes" / "one2.mus");
    // The plus sign is due to the longer song: one2 had 6 bars and now has 12. The size printed
    // must be that of the file on disk.
    EXPECT_NE(lines.find("snes/one2: fits, " + std::to_string(size) + " bytes (+"), std::string::npos) << lines;
    // Among the three targets only snes has a budget, so this comes from its line.
    EXPECT_NE(lines.find("; budget margin "), std::string::npos) << lines;
    size_t count = 0;
    for (char c : lines) count += c == '\n';
    EXPECT_EQ(count, 3u) << lines;  // one save, one line per target
    // All 48 keys must be there; a conversion of the half-written file would lack the later ones.
    EXPECT_EQ(played_keys(read_file(work / "soundtrack" / "pc" / "one2.mus"), tvx::format::PLATFORM_PC), changed.keys);

    watch.kill(SIGINT);
    const RunResult r = watch.wait();
    // SIGINT is 2, so this is 130, the way a shell reports a program stopped by that signal.
    EXPECT_EQ(r.status, 128 + SIGINT);
    // Searches the whole working directory, not just the output, for names that start with TVX,
    // the prefix of the temporary files.
    for (const std::string& f : tree(work))
        EXPECT_EQ(fs::path(f).filename().string().rfind("TVX", 0), std::string::npos) << f;
}

}  // namespace
