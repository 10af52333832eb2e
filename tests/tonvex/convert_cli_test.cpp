// Runs the built tonvex convert as a process in a fresh directory: exit
// statuses, messages, and the files it writes (or does not).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "convert.h"
#include "files.h"
#include "midi_fixture.h"
#include "process.h"
#include "tvxsong.h"

using namespace tvxtest;

namespace {

using Strings = std::vector<std::string>;
using Files = std::map<std::string, Bytes>;

// The engine also converts this song in the test process, so the bytes expected of the program
// come from the same library it is built on. These tests check what the command line does with the
// options and files, not the song format itself.
const Bytes RICH = rich_song();
// The error quotes the first four bytes, so tests that feed this image expect "hell" in the
// message.
const Bytes BAD = text("hello\n");  // too short for a MIDI header
// Stands for a song already on disk, where a test checks that it is replaced or left alone. It is
// also the content of the "keep" files: a Files map has no entry for an empty directory, so
// "out/keep" is what makes "out" exist.
const Bytes OLD = text("old song\n");

// tonvex's defaults: exact timing, the end silence kept.
tvx::engine::Settings tonvex_settings() {
    tvx::engine::Settings s;
    s.exact_timing = true;
    s.keep_end_silence = true;
    s.carry_long_rests = true;
    return s;
}

// The song of a MIDI image with these settings, as the engine makes it.
Bytes song_of(const Bytes& midi, tvx::engine::Settings s = tonvex_settings()) { return convert(midi, s).song; }

tvx::engine::Settings gms() {
    tvx::engine::Settings s = tonvex_settings();
    s.gms = true;
    return s;
}

// GoogleTest builds a new fixture for each TEST_F, so tests share no files. Inside a test the
// cases of a loop do share the directory, and call reset() to start from known files. The usual
// round is reset(), run(), then contents() compared with the map given to reset(), changed by what
// the run should have written.
class TonvexConvert : public ::testing::Test {
public:
    // Must be declared before work, which is built from it: members are initialised in order of
    // declaration. The program runs in the subdirectory, so a test can put its own files, such as
    // the shim's mark, in scratch without their showing up in contents().
    ScratchDir scratch{"tvxcli"};
    fs::path work = scratch / "w";

    void SetUp() override { fs::create_directory(work); }

    // Deletes whatever the last case left, songs included, so a file found after a run was either
    // given here or written by that run. Names may hold directories, as "sub/a.mid" does.
    void reset(const Files& files) {
        fs::remove_all(work);
        fs::create_directory(work);
        for (const auto& [name, content] : files) write_file(work / name, content);
    }

    // Runs "tonvex convert" with args and waits for it to end. The options are taken by value: the
    // directory, argv0 and timeout are overwritten here, while the caller's standard input is kept
    // and its own copy can serve several runs. Tests that need another binary, or must act while
    // the program runs, build a Process themselves.
    RunResult run(const Strings& args, RunOptions o = {}) {
        o.dir = work;
        o.argv0 = "tonvex";
        o.timeout_seconds = 60;
        Strings all = {"convert"};
        all.insert(all.end(), args.begin(), args.end());
        return Process(TONVEX_PATH, all, o).wait();
    }

    // Every file under the working directory with its content.
    Files contents() {
        // Keys are paths relative to work, like those given to reset(), so the two maps compare
        // directly. tree() marks directories with a trailing slash and these are skipped: a
        // directory made or left empty goes unnoticed here.
        Files f;
        for (const std::string& name : tree(work))
            if (name.back() != '/') f[name] = read_file(work / name);
        return f;
    }
};

TEST_F(TonvexConvert, UsageErrorsWriteNothing) {
    struct Case {
        std::string args;
        std::string first_line;  // of stderr; a second points to --help
    };
    const Case cases[] = {
        {"", "tonvex: FILE is required"},
        // An unknown option is named, before a file missing.
        {"--bogus a.mid", "tonvex: unknown option --bogus"},
        {"-x", "tonvex: unknown option -x"},
        {"--bogus=3 a.mid", "tonvex: unknown option --bogus"},
        // A platform in either case, as parlok takes it; a name it is not.
        {"-p NES a.mid", "tonvex: --platform takes pc, snes, sega, sega-old or sega-old-pal, not 'NES'"},
        {"-p nes a.mid", "tonvex: --platform takes pc, snes, sega, sega-old or sega-old-pal, not 'nes'"},
        {"--tempo 300 a.mid", "tonvex: --tempo takes beats per minute from 10 to 256, not '300'"},
        {"--rate 0 a.mid", "tonvex: --rate takes a number of interrupts per second from 1 to 65535, not '0'"},
        {"--mix 20 a.mid", "tonvex: --mix takes a number of channels from 0 to 16, not '20'"},
        {"-p snes --dynamic a.mid", "tonvex: --dynamic applies only to --platform pc"},
        {"-p sega --two-byte-bend a.mid", "tonvex: --two-byte-bend applies only to --platform snes"},
        {"-p snes --old-bend a.mid", "tonvex: --old-bend applies only to --platform sega"},
        {"-o x.mus a.mid b.mid", "tonvex: -o/--output names the output of one input; for several, use -d/--output-dir"},
        {"-o x.mus -d out a.mid", "tonvex: -o/--output and -d/--output-dir exclude each other"},
        {"-", "tonvex: the song read from standard input needs -o FILE (or -o - for standard output)"},
        {"- - -o x.mus", "tonvex: standard input (-) can be read only once"},
        {"-j 0 a.mid", "tonvex: -j/--jobs takes a number of parallel conversions from 1 to 256, not '0'"},
        {"-j x a.mid", "tonvex: -j/--jobs takes a number of parallel conversions from 1 to 256, not 'x'"},
        {"a.mid ./a.mid", "tonvex: a.mid and ./a.mid would both be written to ./a.mus"},
        {"-d out a.mid sub/a.mid", "tonvex: a.mid and sub/a.mid would both be written to out/a.mus"},
        {"a.mid ./a.mus", "tonvex: the song of a.mid would replace the input ./a.mus"},
        {"-d sub b.mid sub/b.mus", "tonvex: the song of b.mid would replace the input sub/b.mus"},
        {"--from 0 a.mid", "tonvex: --from takes a bar, or bar:beat, counted from 1, not '0'"},
        {"--until 3:x a.mid", "tonvex: --until takes a bar, or bar:beat, counted from 1, not '3:x'"},
        {"--split --from 2 a.mid", "tonvex: --split cuts the whole song; it takes no --from or --until"},
        {"--split -o - a.mid", "tonvex: --split writes files, not standard output"},
        {"--loops --split a.mid", "tonvex: --loops and --split exclude each other"},
        {"--loops --until 3 a.mid", "tonvex: --loops cuts the song at its loop marks; it takes no --from or --until"},
        {"--loops -o - a.mid", "tonvex: --loops writes files, not standard output"},
        // The songs of --split and --loops are named after the input.
        {"--split -o x.mus a.mid",
         "tonvex: --split names its songs itself (NAME.mus whole, or the parts NAME-1.mus, NAME-2.mus, ...), not "
         "-o/--output: use -d/--output-dir DIR; a soundtrack's manifest lists the parts"},
        {"--loops -o x.mus a.mid",
         "tonvex: --loops names its songs itself (NAME-intro.mus and NAME-loop.mus), not -o/--output: use "
         "-d/--output-dir DIR; a soundtrack's manifest lists the parts"},
        {"--split -", "tonvex: --split names its songs after the input's file; it reads no standard input"},
        {"--loops --truncated-timing a.mid", "tonvex: --loops times exactly; it takes no --truncated-timing"},
        {"--loops --drop-end-silence a.mid",
         "tonvex: --loops keeps the loop's end silence; it takes no --drop-end-silence"},
        {"--loops --quick-start a.mid",
         "tonvex: --loops keeps the silence before the first note; it takes no --quick-start"},
    };
    const Files before = {{"a.mid", RICH}, {"b.mid", RICH}, {"sub/a.mid", RICH}, {"out/keep", OLD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        reset(before);
        RunResult r = run(words(c.args));
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
        EXPECT_NE(r.err.find("Try 'tonvex convert --help' for more information.\n"), std::string::npos);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(contents(), before);
    }
}

TEST_F(TonvexConvert, WritesWhereAsked) {
    struct Case {
        std::string args;
        Files in;     // beside the one-note output nothing else changes
        Files wrote;  // new or replaced files
    };
    const Bytes song = song_of(RICH), old_form = song_of(RICH, gms());
    tvx::engine::Settings snes = tonvex_settings();
    snes.platform = tvx::format::PLATFORM_SNES;
    const Case cases[] = {
        // Beside the input: the stem as given, the extension in the input's case.
        {"song.mid", {{"song.mid", RICH}}, {{"song.mus", song}}},
        {"SONG.MID", {{"SONG.MID", RICH}}, {{"SONG.MUS", song}}},
        {"Song.Mid", {{"Song.Mid", RICH}}, {{"Song.mus", song}}},
        {"song", {{"song", RICH}}, {{"song.mus", song}}},
        {"d.v/a.b.mid", {{"d.v/a.b.mid", RICH}}, {{"d.v/a.b.mus", song}}},
        {"--gms song.mid", {{"song.mid", RICH}}, {{"song.gms", old_form}}},
        {"--gms SONG.MID", {{"SONG.MID", RICH}}, {{"SONG.GMS", old_form}}},
        // An existing song is replaced.
        {"song.mid", {{"song.mid", RICH}, {"song.mus", OLD}}, {{"song.mus", song}}},
        {"-o out.bin song.mid", {{"song.mid", RICH}}, {{"out.bin", song}}},
        {"-p snes --output=sub/x.mus song.mid",
         {{"song.mid", RICH}, {"sub/keep", OLD}},
         {{"sub/x.mus", song_of(RICH, snes)}}},
        {"-d out a.mid sub/B.MID",
         {{"a.mid", RICH}, {"sub/B.MID", RICH}, {"out/keep", OLD}},
         {{"out/a.mus", song}, {"out/B.MUS", song}}},
        {"-j 3 a.mid b.mid c.mid d.mid",
         {{"a.mid", RICH}, {"b.mid", RICH}, {"c.mid", RICH}, {"d.mid", RICH}},
         {{"a.mus", song}, {"b.mus", song}, {"c.mus", song}, {"d.mus", song}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        reset(c.in);
        RunResult r = run(words(c.args));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
        Files want = c.in;
        for (const auto& [name, content] : c.wrote) want[name] = content;
        EXPECT_EQ(contents(), want);
    }
}

// When the song goes to standard output nothing else may be printed there, as one extra line would
// spoil the file. Messages therefore belong on stderr, which the -v and the failing run check.
TEST_F(TonvexConvert, StandardStreams) {
    const Bytes song = song_of(RICH);
    RunOptions in;
    in.input = as_text(RICH);

    // An empty directory, so that anything the program creates while reading and writing the
    // standard streams shows up. The next run, with -o x.mus, starts from the same empty
    // directory.
    reset({});
    RunResult r = run({"-", "-o", "-"}, in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(text(r.out), song);
    EXPECT_TRUE(contents().empty());

    r = run({"-", "-o", "x.mus"}, in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(contents(), (Files{{"x.mus", song}}));

    reset({{"song.mid", RICH}});
    r = run({"song.mid", "-o", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(r.out), song);

    // -v: the engine's lines, on stderr only.
    r = run({"-v", "song.mid", "-o", "-"});
    EXPECT_EQ(r.status, 0);
    // The first line names the input and where the song goes, with "standard output" in place of
    // "-"; the engine's own lines follow.
    EXPECT_EQ(r.err, "tonvex: song.mid -> standard output\n" + header_lines(0, 1));
    EXPECT_EQ(text(r.out), song);

    // With no path to name, the message says "standard input". The song is converted before output
    // begins, so a failure leaves standard output empty.
    in.input = as_text(BAD);
    r = run({"-", "-o", "-"}, in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonvex: standard input: not a MIDI file: it begins with \"hell\"\n");
    EXPECT_EQ(r.out, "");
}

// Every input is tried; each failure is one line naming its path, in input
// order; the status is 1 if any failed.
TEST_F(TonvexConvert, FailuresAmongMany) {
    const Bytes song = song_of(RICH);
    Bytes format2 = RICH;
    format2[9] = 2;  // MThd format 2
    // 20000 beats at 120 bpm: 10000 s of 146 interrupts.
    Bytes long_delay = smf(0, 1, {mtrk(cat({{0x00, 0x90, 0x3c, 0x40}, vlq(20000), {0x80, 0x3c, 0x00}}))});
    const Files in = {{"a.mid", RICH},       {"bad.mid", BAD},         {"c.mid", RICH}, {"empty.mid", {}},
                      {"fmt2.mid", format2}, {"long.mid", long_delay}, {"z.mid", RICH}, {"dir.mid/keep", OLD}};
    reset(in);
    RunResult r = run(words("-j 4 a.mid bad.mid nothere.mid c.mid empty.mid fmt2.mid dir.mid long.mid z.mid"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tonvex: bad.mid: not a MIDI file: it begins with \"hell\"\n"
              "tonvex: nothere.mid: No such file or directory\n"
              "tonvex: empty.mid: empty file\n"
              "tonvex: fmt2.mid: MIDI format 2 is not converted (only formats 0 and 1)\n"
              "tonvex: dir.mid: Is a directory\n");
    Files want = in;
    want["a.mus"] = want["c.mus"] = want["z.mus"] = song;
    want["long.mus"] = song_of(long_delay);  // its rest carried
    EXPECT_EQ(contents(), want);
}

// A tempo of 82.85 bpm, which whole bpm would round, and five beats (3.6 s)
// of rest after the last note.
Bytes drifting_song() {
    // A MIDI tempo is in microseconds per beat: 60,000,000 / 724,200 is about 82.85 bpm.
    Bytes conductor = cat({{0x00}, tempo(724200)});
    Bytes notes = cat({vlq(0), {0x90, 60, 100}, vlq(48), {0x80, 60, 0}});
    // The third track holds no event, just its end at tick 528: 48 for the note and 480, five
    // beats of 96, for the rest. The song ends with its longest track, which is where the silence
    // after the note comes from.
    return smf(1, 96, {mtrk(conductor), mtrk(notes), mtrk({}, 48 + 480)});
}

TEST_F(TonvexConvert, ExactTimingAndTheEndSilenceByDefault) {
    const Bytes midi = drifting_song();
    struct Case {
        std::string args;
        bool exact, keep;
    };
    const Case cases[] = {
        {"", true, true},
        {"--exact-timing --keep-end-silence", true, true},
        {"--truncated-timing", false, true},
        {"--drop-end-silence", true, false},
        {"--truncated-timing --drop-end-silence", false, false},
    };
    Bytes seen[2][2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        reset({{"a.mid", midi}});
        RunResult r = run(words("-o - a.mid " + c.args));
        ASSERT_EQ(r.status, 0) << r.err;
        tvx::engine::Settings s;
        s.exact_timing = c.exact;
        s.keep_end_silence = c.keep;
        EXPECT_EQ(text(r.out), song_of(midi, s));
        seen[c.exact][c.keep] = text(r.out);
    }
    // Each choice makes a song of its own: the two opt-outs are parlok's bytes.
    EXPECT_NE(seen[1][1], seen[0][1]);
    EXPECT_NE(seen[1][1], seen[1][0]);
    EXPECT_NE(seen[0][0], seen[0][1]);
    EXPECT_EQ(seen[0][0], song_of(midi, tvx::engine::Settings{}));
}

// A rest longer than one delay is carried, mid-song and at the end; where
// nothing can carry it (parlok's settings, the SEGA without a value in
// force) the refusal names its place and a fix, which converts.
TEST_F(TonvexConvert, LongRestsCarriedOrRefusedWithTheirPlaceAndAFix) {
    struct Case {
        std::string args;
        Bytes midi;
        std::string err;  // empty: converted
        std::string fix;  // converts when added
    };
    const Bytes plain = long_rest_song(RestEnd::Note, false), at_end = long_rest_song(RestEnd::LoopEnd, false);
    const std::string place = " (it ends at 201:2 in track 1); it converts with --rate ";
    const std::string uncarried =
        "a rest of 120000 interrupts is longer than one delay holds (at most 16383), and this target has no control "
        "change in force to carry it";
    const Case cases[] = {
        {"", plain, "", ""},
        {"-p snes", plain, "", ""},
        {"-p sega-old", at_end, "", ""},
        {"-p sega-old-pal --drop-end-silence", plain, "", ""},
        {"-p sega", long_rest_song(RestEnd::Note, true), "", ""},
        // Two hours: 131 carriers of five bytes, far more than twice the input.
        {"-p sega",
         smf(0, 96,
             {mtrk(cat({{0x00, 0xB0, 7, 100, 0x00, 0x90, 60, 100},
                        vlq(96),
                        {0x80, 60, 0},
                        vlq(96 * 2 * 7200),
                        {0x90, 62, 100},
                        vlq(96),
                        {0x80, 62, 0}}))}),
         "", ""},
        {"-p sega", plain, uncarried + place + "40", "--rate 40"},
        {"-p sega", at_end, uncarried + place + "40", "--rate 40"},
        {"--truncated-timing --drop-end-silence", plain,
         "a delay of 58400 interrupts is longer than a song file can hold (at most 16383)" + place + "40", "--rate 40"},
        {"--truncated-timing --drop-end-silence -p sega-old", at_end,
         "a delay of 24000 interrupts is longer than a song file can hold (at most 16383)" + place + "40", "--rate 40"},
        // 3.62 s of end silence at 32766 interrupts a second: 118,645.
        {"--rate 32766", drifting_song(), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        reset({{"a.mid", c.midi}});
        RunResult r = run(words(c.args + " a.mid"));
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::exists(work / "a.mus"));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tonvex: a.mid: " + c.err + "\n");
        EXPECT_FALSE(fs::exists(work / "a.mus"));
        r = run(words(c.args + " " + c.fix + " -o - a.mid"));
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.args.rfind("--truncated-timing --drop-end-silence", 0) != 0) continue;
        tvx::engine::Settings parlok;  // the same, /i40
        parlok.platform = c.args.find("sega-old") != std::string::npos ? tvx::format::PLATFORM_SEGA_OLD : 0;
        parlok.log_volumes = parlok.platform != 0;
        parlok.rate = 40;
        EXPECT_EQ(text(r.out), song_of(c.midi, parlok));
    }
}

// A song too long for its header: which limit binds and by how much, and
// the shortest way that fits, which then converts.
TEST_F(TonvexConvert, TooLongNamesTheFixThatFits) {
    struct Case {
        std::string args;
        Bytes midi;
        std::string err;  // after "tonvex: a.mid: "
        std::string fix;  // the options named, tried
    };
    // The sizes follow from the number of notes, nine bytes for each: 3,640 notes put the list at
    // 32,775 and 20,000 put it at 180,015, both 9 × notes + 15. Changing a count therefore means
    // changing the numbers in its message. The quick-start case gives just the start of its
    // message, up to the thousands.
    const Case cases[] = {
        // clang-format off
        {"a.mid", notes_a_second_apart(3640),
         "too long: the instrument list would start at byte 32,775, 8 past the 32,767 a .MUS header can hold; it "
         "fits with --gms (tonvex report a.mid tells more)\n",
         "--gms"},
        {"--gms a.mid", notes_a_second_apart(7300),
         "too long: the song would be 65,701 bytes, 164 past the 65,537 a song file can hold; it fits with --rate "
         "120 (tonvex report --gms a.mid tells more)\n",
         "--gms --rate 120"},
        {"-p SEGA --quick-start a.mid", grown_by_quick_start(),
         "too long: the instrument list would start at byte 35,",
         "-p sega --quick-start --gms"},
        {"a.mid", notes_a_second_apart(20000),
         "too long: the instrument list would start at byte 180,015, 147,248 past the 32,767 a .MUS header can "
         "hold; no option makes it fit: --split writes it as parts that do (tonvex report a.mid tells more)\n",
         "--split"},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        reset({{"a.mid", c.midi}});
        RunResult r = run(words(c.args));
        EXPECT_EQ(r.status, 1);
        // "tonvex: a.mid: " is 15 characters, so this cuts stderr to the length of the expected
        // text and compares a prefix. That lets a case stop in the middle of a message.
        EXPECT_EQ(r.err.substr(0, 15 + c.err.size()), "tonvex: a.mid: " + c.err);
        EXPECT_FALSE(fs::exists(work / "a.mus"));
        // The failed run left a.mid in place and no a.mus, so no reset is needed. The exit status
        // is what counts here, because --split writes files of other names than a.mus.
        r = run(words(c.fix + " a.mid"));
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST_F(TonvexConvert, UnwritableOutput) {
    struct Case {
        std::string args;
        std::string err;
        bool drop_root;  // the superuser writes into read-only directories
    };
    const Case cases[] = {
        {"-d ro a.mid", "tonvex: ro/a.mus: Permission denied\n", true},
        // Where nothing can go is said once, whatever the inputs.
        {"-d missing a.mid a.mid", "tonvex: missing: no such directory (-d writes into a directory that exists)\n",
         false},
        {"-d a.mid a.mid", "tonvex: a.mid: not a directory\n", false},
        {"-o a.mid a.mid", "tonvex: a.mid: the output a.mid is the input itself\n", false},
        {"-o out a.mid", "tonvex: out: is a directory; to write into it, use -d out\n", false},
        {"-o out/ a.mid", "tonvex: out/: is a directory; to write into it, use -d out/\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        reset({{"a.mid", RICH}, {"ro/keep", OLD}, {"out/keep", OLD}});
        fs::permissions(work / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        const Files before = contents();
        Strings args = words(c.args);
        RunResult r;
        // Wine's prefix is the superuser's: the case needs another user.
        if (c.drop_root && geteuid() == 0 && tvxtest::UNDER_WINE) continue;
        if (c.drop_root && geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) {
            ADD_FAILURE() << "the superuser needs setpriv (util-linux) to run this case as another user";
            continue;
        }
        if (c.drop_root && geteuid() == 0) {
            fs::permissions(scratch.path(), fs::perms::all);
            fs::permissions(work, fs::perms::all);
            Strings wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", TONVEX_PATH, "convert"};
            wrapped.insert(wrapped.end(), args.begin(), args.end());
            RunOptions o;
            o.dir = work;
            r = Process("/usr/bin/setpriv", wrapped, o).wait();
        } else {
            r = run(args);
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(contents(), before);
        EXPECT_TRUE(entries_starting(work, "TVX").empty());
    }
}

// A stop signal while conversions write removes every temporary file.
TEST_F(TonvexConvert, SignalRemovesEveryTemporary) {
    TVXTEST_POSIX_ONLY("signals, and a preloaded library that stalls the sync");
    reset({{"a.mid", RICH}, {"b.mid", RICH}, {"c.mid", RICH}, {"a.mus", OLD}});
    const Files before = contents();
    RunOptions o;
    o.dir = work;
    o.argv0 = "tonvex";
    o.env = {{"LD_PRELOAD", SHIM_PATH},
             {"TVXSHIM_SLOW", "fsync"},
             {"TVXSHIM_MARK", (scratch / "mark").string()},
             {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    Process p(TONVEX_PATH, words("convert -j 3 a.mid b.mid c.mid"), o);
    ASSERT_TRUE(wait_for_file(scratch / "mark"));
    // All three stall before their fsync.
    for (int i = 0; i < 500 && entries_starting(work, "TVX").size() < 3; i++) usleep(10000);
    EXPECT_EQ(entries_starting(work, "TVX").size(), 3u);
    p.kill(SIGTERM);
    RunResult r = p.wait();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(contents(), before);
}

// SIGKILL, which no handler sees, at random moments of a batch writing new
// songs leaves no temporary file and no partial song: each is linked in as
// its output only once whole. Under the temporary directory and in the
// build tree, which may be other file systems.
TEST_F(TonvexConvert, KilledBatchLeavesNoTemporary) {
    TVXTEST_POSIX_ONLY("SIGKILL and unnamed temporary files (O_TMPFILE)");
    constexpr int INPUTS = 200, KILLS = 20;
    const Bytes want = song_of(RICH);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ScratchDir build_tree_scratch((fs::current_path() / "tvxkill").string());
    for (const fs::path& room : {scratch.path(), build_tree_scratch.path()}) {
        SCOPED_TRACE(room);
        fs::create_directories(room / "in");
        Strings args = words("convert -j 4 -d out");
        for (int i = 0; i < INPUTS; i++) {
            write_file(room / "in" / (std::to_string(i) + ".mid"), RICH);
            args.push_back("in/" + std::to_string(i) + ".mid");
        }
        RunOptions o;
        o.dir = room;
        o.argv0 = "tonvex";
        o.timeout_seconds = 60;
        auto batch = [&](std::chrono::microseconds kill_after) {
            fs::remove_all(room / "out");
            fs::create_directory(room / "out");
            Process p(TONVEX_PATH, args, o);
            if (kill_after.count() > 0) {
                std::this_thread::sleep_for(kill_after);
                p.kill(SIGKILL);
            }
            return p.wait();
        };
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(batch(std::chrono::microseconds(0)).status, 0);
        const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                 start);
        std::uniform_int_distribution<long long> moment(1, whole.count());
        int midway = 0;  // kills that found some songs written and some not
        for (int k = 0; k < KILLS; k++) {
            const RunResult r = batch(std::chrono::microseconds(moment(random)));
            const std::vector<std::string> left = entries(room / "out");
            EXPECT_TRUE(entries_starting(room / "out", "TVX").empty()) << left.size() << " entries";
            for (const std::string& name : left) EXPECT_EQ(read_file(room / "out" / name), want) << name;
            midway += r.status == 128 + SIGKILL && !left.empty() && left.size() < INPUTS;
        }
        std::printf("%d of %d kills landed while songs were written\n", midway, KILLS);
    }
}

// Where the system starts no thread (a limit on processes), every file is
// converted on the one thread there is, with the same messages and songs.
TEST_F(TonvexConvert, ThreadsThatWillNotStart) {
    TVXTEST_POSIX_ONLY("failures are made by a preloaded library");
    const Files in = {{"a.mid", RICH}, {"bad.mid", BAD}, {"c.mid", RICH}};
    reset(in);
    RunOptions o;
    o.dir = work;
    o.argv0 = "tonvex";
    o.env = {
        {"LD_PRELOAD", SHIM_PATH}, {"TVXSHIM_FAIL", "pthread_create"}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    RunResult r = Process(TONVEX_PATH, words("convert -j 3 a.mid bad.mid c.mid"), o).wait();
    EXPECT_EQ(r.err, "tonvex: bad.mid: not a MIDI file: it begins with \"hell\"\n");
    EXPECT_EQ(r.status, 1);
    Files want = in;
    want["a.mus"] = want["c.mus"] = song_of(RICH);
    EXPECT_EQ(contents(), want);
}

TEST_F(TonvexConvert, InputShrunkWhileMapped) {
    TVXTEST_POSIX_ONLY("a mapped input patched on SIGBUS");
    Bytes notes;
    for (int i = 0; i < 32768; i++) notes.insert(notes.end(), {0x00, 0x90, 0x3c, 0x40, 0x01, 0x80, 0x3c, 0x00});
    reset({{"a.mid", smf(0, 96, {mtrk(notes)})}});
    RunOptions o;
    o.dir = work;
    o.env = {{"LD_PRELOAD", SHIM_PATH},
             {"TVXSHIM_SLOW", "mapped"},
             {"TVXSHIM_MARK", (scratch / "mark").string()},
             {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    Process p(TONVEX_PATH, words("convert a.mid"), o);
    ASSERT_TRUE(wait_for_file(scratch / "mark"));
    fs::resize_file(work / "a.mid", 5000);
    fs::remove(scratch / "mark");
    RunResult r = p.wait();
    EXPECT_EQ(r.err, "tonvex: a.mid: the file shrank while it was read\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entries(work), (Strings{"a.mid"}));
}

// A song of bars of four notes, too long for one song file: a program,
// a controller and a slower tempo set in its first bar, which every part
// must start with.
Bytes long_song(uint32_t bars) {
    // A bar is 4 × 96 = 384 ticks, so the tempo falls from 120 to 100 bpm where the second bar
    // begins. The list is not in tick order: this change stands before the notes of the first bar.
    std::vector<Timed> ev = {{0, tempo(500000)}, {0, {0xC0, 7}}, {0, {0xB0, 10, 20}}, {384, tempo(600000)}};
    for (uint32_t b = 0; b < bars; b++)
        for (uint32_t beat = 0; beat < 4; beat++) {
            // For b = 1 and beat = 2: tick 384 + 192 = 576, key 40 + 6 = 46, velocity 1 + 3 = 4.
            // Keys stay within 40 to 79 and velocities within 1 to 126; a velocity of 0 would mean
            // note off in MIDI and upset the count of notes. The note ends 6 ticks before the next
            // beat, so notes do not overlap.
            const uint32_t at = b * 384 + beat * 96;
            const uint8_t key = static_cast<uint8_t>(40 + (b * 4 + beat) % 40);
            ev.push_back({at, {0x90, key, static_cast<uint8_t>(1 + (b + beat) % 126)}});
            ev.push_back({at + 90, {0x80, key, 0}});
        }
    return smf(0, 96, {mtrk(track_events(ev))});
}

// The song's events with their types, in order.
std::vector<tvx::format::SongItem> song_events(const Bytes& song) {
    tvx::format::SongFile file;
    tvx::format::SongFault fault;
    EXPECT_TRUE(tvx::format::read_song(song.data(), song.size(), tvx::format::SongSettings{}, file, fault))
        << fault.what;
    std::vector<tvx::format::SongItem> events;
    for (const tvx::format::SongItem& i : file.items)
        if (i.kind == tvx::format::ItemKind::Event) events.push_back(i);
    return events;
}

// Four bars at 120 bpm with a program set in the first; the marks given.
Bytes marked_song(std::vector<Timed> marks) {
    auto text = [](const char* t) {
        return tvx::midi::meta_event(0x06,
                                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t), std::strlen(t)));
    };
    std::vector<Timed> ev = {{0, tempo(500000)}, {0, {0xC0, 7}}};
    for (const Timed& m : marks) ev.push_back({m.tick, m.bytes.empty() ? text("loopStart") : m.bytes});
    for (uint32_t beat = 0; beat < 16; beat++) {
        ev.push_back({beat * 96, {0x90, static_cast<uint8_t>(60 + beat), 0x40}});
        ev.push_back({beat * 96 + 90, {0x80, static_cast<uint8_t>(60 + beat), 0}});
    }
    ev.push_back({4 * 384 - 1, text("end")});
    return smf(0, 96, {mtrk(track_events(ev), 1)});
}

TEST_F(TonvexConvert, LoopsWritesTheIntroAndTheLoop) {
    const Bytes end = tvx::midi::meta_event(0x06, std::initializer_list<uint8_t>{'l', 'o', 'o', 'p', 'E', 'n', 'd'});
    reset({{"a.mid", marked_song({{384, {}}, {3 * 384, end}})}, {"b.mid", marked_song({{0, {}}})}});
    RunResult r = run({"--loops", "a.mid", "b.mid"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "a.mid: loop by loopStart/loopEnd markers, from 2:1 to 4:1\n"
              "a-intro.mus: 2.000 s, 292 interrupts (exact 292.000), " +
                  std::to_string(read_file(work / "a-intro.mus").size()) +
                  " bytes\n"
                  "a-loop.mus: 4.000 s, 584 interrupts (exact 584.000), " +
                  std::to_string(read_file(work / "a-loop.mus").size()) +
                  " bytes\n"
                  "b.mid: loop by loopStart/loopEnd markers, from 1:1 to 5:1 (the song's end)\n"
                  "b-loop.mus: 8.000 s, 1168 interrupts (exact 1168.000), " +
                  std::to_string(read_file(work / "b-loop.mus").size()) + " bytes\n");
    EXPECT_EQ(entries(work), (Strings{"a-intro.mus", "a-loop.mus", "a.mid", "b-loop.mus", "b.mid"}));
    // The loop starts with the program in force before its first note.
    const std::vector<tvx::format::SongItem> events = song_events(read_file(work / "a-loop.mus"));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(std::string(tvx::format::type_names[events[0].type]), "program change");
    EXPECT_EQ(events[0].data[0], 7);
}

// A name holding terminal controls reaches the terminal escaped, as in the
// failure lines, on -v's line and on the lines of --split and --loops.
TEST_F(TonvexConvert, ControlsInNamesAreEscapedOnEveryLine) {
    TVXTEST_POSIX_ONLY("file names with control characters, which Windows refuses");
    const std::string raw = "e\x1B]0;T\x07\x1B[2J\n\x7F\xC2\x9B\xFFz",
                      shown = "e\\x1B]0;T\\x07\\x1B[2J\\x0A\\x7F\\xC2\\x9B\\xFFz";
    const Bytes marked = marked_song({{384, {}}});
    struct Case {
        const char* what;
        Strings args;
        const Bytes& song;
        std::string out, err_head;  // whole stdout; stderr's first line
    };
    const Case cases[] = {
        {"-v", {"-v", raw + ".mid"}, RICH, "", "tonvex: " + shown + ".mid -> " + shown + ".mus"},
        {"--split",
         {"--split", raw + ".mid"},
         RICH,
         shown + ".mid: 1 part, it fits whole\n" + shown + ".mus: bars 1 to ",
         ""},
        {"--loops", {"--loops", raw + ".mid"}, marked, shown + ".mid: loop by loopStart/loopEnd markers, from 2:1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset({{raw + ".mid", c.song}});
        const RunResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err_head);
        for (const std::string* text : {&r.out, &r.err})
            for (const char ch : *text) {
                const auto b = static_cast<unsigned char>(ch);
                EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F && b != 0x9B && b != 0xFF)) << int{b};
            }
    }
}

// The loop is its marked length rounded once: a pass is off by at most half
// an interrupt, and exactly half where the length falls between two (8
// beats at 64 bpm, one interrupt a second: 7.5).
TEST_F(TonvexConvert, ALoopPassIsOffByAtMostHalfAnInterrupt) {
    const Bytes end = tvx::midi::meta_event(0x06, std::initializer_list<uint8_t>{'l', 'o', 'o', 'p', 'E', 'n', 'd'});
    reset({{"a.mid", marked_song({{384, {}}, {3 * 384, end}})}});
    const RunResult r = run(words("--loops --rate 1 --tempo 64 a.mid"));
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t loop = r.out.find("a-loop.mus: 7.500 s, ");
    ASSERT_NE(loop, std::string::npos) << r.out;
    unsigned interrupts = 0;
    double exact = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + loop, "a-loop.mus: 7.500 s, %u interrupts (exact %lf)", &interrupts, &exact),
              2);
    EXPECT_EQ(exact, 7.5);
    EXPECT_EQ(std::abs(interrupts - exact), 0.5);
}

// A song without marks is converted whole, said on stderr; marks that
// contradict each other are still refused.
TEST_F(TonvexConvert, LoopsConvertsASongWithoutMarksWholeAndRefusesContradictingOnes) {
    reset({{"none.mid", RICH}, {"two.mid", marked_song({{384, {}}, {2 * 384, {0xB0, 111, 0}}})}});
    RunResult r = run({"--loops", "none.mid", "two.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tonvex: none.mid: no loop marks (a marker or cue point loopStart and loopEnd, or [ and ], or "
              "controller 111); --loops converted it whole as none.mus\n"
              "tonvex: two.mid: two loop starts: marker \"loopStart\" at 2:1 (2.000 s) and controller 111 on channel 1 "
              "at 3:1 (4.000 s)\n");
    EXPECT_EQ(entries(work), (Strings{"none.mid", "none.mus", "two.mid"}));
    EXPECT_EQ(read_file(work / "none.mus"), song_of(RICH));
}

// A name whose extension says the other form: written as asked, with a
// warning that says how name and form agree; nothing said otherwise.
TEST_F(TonvexConvert, WarnsWhenTheNameSaysTheOtherForm) {
    struct Case {
        std::string args, warning;  // the file written is the last word but one
    };
    const Case cases[] = {
        {"--gms -o x.mus a.mid",
         "tonvex: x.mus: warning: written in the .GMS form (--gms), which its name does not say; name it x.gms, or "
         "convert without --gms for the .MUS form\n"},
        {"-o out/SONG.GMS a.mid",
         "tonvex: out/SONG.GMS: warning: written in the .MUS form, which its name does not say; name it "
         "out/SONG.MUS, or convert with --gms for the .GMS form\n"},
        {"--gms -o x.Gms a.mid", ""},
        {"-o x.mus a.mid", ""},
        {"--gms -o x.bin a.mid", ""},
        {"--gms -o .mus a.mid", ""},
        {"-v -o x.gms a.mid", "tonvex: x.gms: warning: written in the .MUS form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        reset({{"a.mid", RICH}, {"out/keep", OLD}});
        const Strings args = words(c.args);
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        } else {
            // After the verbose lines, once the song is written.
            EXPECT_EQ(r.err.rfind(c.warning), r.err.rfind("tonvex: ")) << r.err;
        }
        Strings to_stdout = args;
        *(std::find(to_stdout.begin(), to_stdout.end(), "-o") + 1) = "-";
        EXPECT_EQ(read_file(work / args[args.size() - 2]), text(run(to_stdout).out));
    }
    // A song not written is warned of by nothing.
    reset({{"a.mid", BAD}});
    RunResult r = run({"--gms", "-o", "x.mus", "a.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonvex: a.mid: not a MIDI file: it begins with \"hell\"\n");
}

// A song that fits needs no part: --split writes it under its own name,
// the one a build expects without converting first.
TEST_F(TonvexConvert, SplitKeepsTheNameOfASongThatFits) {
    reset({{"a.mid", RICH}, {"out/keep", OLD}});
    RunResult r = run({"--split", "-d", "out", "a.mid"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes song = read_file(work / "out" / "a.mus");
    EXPECT_EQ(song, text(run({"-o", "-", "a.mid"}).out));
    EXPECT_EQ(r.out,
              "a.mid: 1 part, it fits whole\nout/a.mus: bars 1 to 1, " + std::to_string(song.size()) + " bytes\n");
    EXPECT_EQ(entries(work / "out"), (Strings{"a.mus", "keep"}));
}

TEST_F(TonvexConvert, SplitsASongTooLongIntoPartsThatFit) {
    const uint32_t bars = 1500;
    const Bytes midi = long_song(bars);
    ASSERT_EQ(convert(midi, {}).length, 0u);  // too long whole
    reset({{"long.mid", midi}});
    RunResult r = run({"--split", "long.mid"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> l;
        for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
            l.push_back(r.out.substr(at, nl - at));
        return l;
    }();
    ASSERT_GE(lines.size(), 3u) << r.out;
    const size_t parts = lines.size() - 1;
    EXPECT_EQ(lines[0].substr(0, lines[0].find(',')), "long.mid: " + std::to_string(parts) + " parts");

    uint64_t notes = 0;
    uint32_t next_bar = 1;
    for (size_t i = 1; i <= parts; i++) {
        SCOPED_TRACE(lines[i]);
        const std::string name = "long-" + std::to_string(i) + ".mus";
        ASSERT_TRUE(fs::exists(work / name));
        const Bytes song = read_file(work / name);
        EXPECT_LE(song.size(), 65537u);
        // "long-2.mus: bars 301 to 600, --from 301 --until 601, 32 700 bytes"
        std::istringstream line(lines[i]);
        std::string got_name, word;
        uint32_t first = 0, last = 0;
        line >> got_name >> word >> first >> word >> last;
        EXPECT_EQ(got_name, name + ":");
        EXPECT_EQ(first, next_bar);
        next_bar = last + 1;
        EXPECT_NE(lines[i].find(std::to_string(song.size()) + " bytes"), std::string::npos);

        // Each part starts with the state in force: the program and the
        // controller before any note.
        const std::vector<tvx::format::SongItem> events = song_events(song);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(std::string(tvx::format::type_names[events[0].type]), "program change");
        EXPECT_EQ(events[0].data[0], 7);
        EXPECT_EQ(std::string(tvx::format::type_names[events[1].type]), "control change");  // its data: not on pc
        for (const tvx::format::SongItem& e : events) notes += e.type == 1;

        // The part's song is the one converting its bars gives.
        const std::string options = lines[i].substr(lines[i].find(", ") + 2,
                                                    lines[i].rfind(", ") - lines[i].find(", ") - 2);
        std::vector<std::string> args = words(options);
        if (i == 1 || i == parts) {
            EXPECT_EQ(args.size(), 2u);
        }
        args.insert(args.begin(), {"-o", "again.mus", "long.mid"});
        ASSERT_EQ(run(args).status, 0);
        EXPECT_EQ(read_file(work / "again.mus"), song);
    }
    EXPECT_EQ(next_bar, bars + 1);
    EXPECT_EQ(notes, bars * 4u);  // none lost, none twice
    EXPECT_FALSE(fs::exists(work / ("long-" + std::to_string(parts + 1) + ".mus")));
}

// The parts of --split and --loops are outputs like any other: one that is
// an input (through a link, or another input of the run) is refused before
// any part is written.
TEST_F(TonvexConvert, PartsThatAreInputsAreRefused) {
    const Bytes end = tvx::midi::meta_event(0x06, std::initializer_list<uint8_t>{'l', 'o', 'o', 'p', 'E', 'n', 'd'});
    const Bytes looped = marked_song({{384, {}}, {3 * 384, end}}), split = long_song(1500);
    struct Case {
        const char* what;
        Files files;
        std::string link, to;  // a link made after the files
        bool hard;
        Strings args;
        std::string err;
    };
    const Case cases[] = {
        {"a split's part, a symbolic link to the input",
         {{"s.mid", split}},
         "s-1.mus",
         "s.mid",
         false,
         {"--split", "s.mid"},
         "tonvex: s.mid: the output s-1.mus is the input itself\n"},
        {"the loop, a hard link to the input",
         {{"level.mid", looped}},
         "level-loop.mus",
         "level.mid",
         true,
         {"--loops", "level.mid"},
         "tonvex: level.mid: the output level-loop.mus is the input itself\n"},
        {"the intro in -d, a link to the input",
         {{"level.mid", looped}, {"out/keep", OLD}},
         "out/level-intro.mus",
         "../level.mid",
         false,
         {"--loops", "-d", "out", "level.mid"},
         "tonvex: level.mid: the output out/level-intro.mus is the input itself\n"},
        {"a part that is another input",
         {{"s.mid", split}, {"s-2.mus", RICH}},
         "",
         "",
         false,
         {"--split", "s.mid", "s-2.mus"},
         "tonvex: s.mid: the output s-2.mus is the input s-2.mus\n"
         "tonvex: s-2.mus: the output s-2.mus is the input itself\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset(c.files);
        if (!c.link.empty()) {
            if (c.hard)
                fs::create_hard_link(work / c.to, work / c.link);
            else
                fs::create_symlink(c.to, work / c.link);
        }
        const Files before = contents();
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(contents(), before);
    }
}

// A set of parts is replaced whole or not at all: past a file size limit,
// as on a full disk, every old part stays and no temporary file is left.
// Parts a longer split left are named, and kept.
TEST_F(TonvexConvert, PartsAreReplacedAllOrNone) {
    TVXTEST_POSIX_ONLY("a full disk is made by a file size limit (RLIMIT_FSIZE)");
    const Bytes end = tvx::midi::meta_event(0x06, std::initializer_list<uint8_t>{'l', 'o', 'o', 'p', 'E', 'n', 'd'});
    const Bytes looped = marked_song({{384, {}}, {3 * 384, end}}), split = long_song(1500);
    struct Case {
        const char* what;
        Bytes midi;
        Strings args, parts;  // parts: the names written, in order
    };
    const Case cases[] = {
        {"--loops", looped, {"--loops", "a.mid"}, {"a-intro.mus", "a-loop.mus"}},
        {"--split", split, {"--split", "a.mid"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset({{"a.mid", c.midi}});
        RunResult whole = run(c.args);
        ASSERT_EQ(whole.status, 0) << whole.err;
        Strings parts = c.parts;
        for (size_t k = 1; parts.size() < 2 || fs::exists(work / ("a-" + std::to_string(k) + ".mus")); k++)
            if (c.parts.empty()) parts.push_back("a-" + std::to_string(k) + ".mus");
        size_t largest = 0, smallest = SIZE_MAX;
        for (const std::string& p : parts) {
            largest = std::max(largest, read_file(work / p).size());
            smallest = std::min(smallest, read_file(work / p).size());
        }
        ASSERT_LT(smallest, largest);  // some part fits under the limit, another does not
        Files old = {{"a.mid", c.midi}};
        for (const std::string& p : parts) old[p] = OLD;
        reset(old);
        RunOptions limited;
        limited.fsize = largest - 1;
        const RunResult r = run(c.args, limited);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, whole.out.substr(0, whole.out.find('\n') + 1));  // the head line only
        EXPECT_EQ(contents(), old);                                       // no part new, no temporary file
    }

    // A split into fewer parts than the last, and a song that fits whole.
    reset({{"a.mid", split}});
    ASSERT_EQ(run({"--split", "a.mid"}).status, 0);
    size_t made = 0;
    while (fs::exists(work / ("a-" + std::to_string(made + 1) + ".mus"))) made++;
    const std::string next = std::to_string(made + 1), after = std::to_string(made + 2);
    write_file(work / ("a-" + next + ".mus"), OLD);
    write_file(work / ("a-" + after + ".mus"), OLD);
    RunResult r = run({"--split", "a.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tonvex: a.mid: warning: a-" + next + ".mus to a-" + after +
                         ".mus are left from an earlier split into more parts (this one has " + std::to_string(made) +
                         "); remove what is not wanted\n");
    EXPECT_EQ(read_file(work / ("a-" + after + ".mus")), OLD);
    reset({{"b.mid", RICH}, {"b-1.mus", OLD}});
    r = run({"--split", "b.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "tonvex: b.mid: warning: b-1.mus is left from an earlier split into more parts (this one fits whole); "
              "remove what is not wanted\n");
}

// The bar is well formed, so this is no usage error: it takes the song itself to tell that bar 3
// does not exist, and the status is 1. An --until past the end is accepted, since it still leaves
// something to convert.
TEST_F(TonvexConvert, APartOutsideTheSongIsRefused) {
    reset({{"a.mid", RICH}});
    RunResult r = run({"--from", "3", "a.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonvex: a.mid: --from 3: 3 is past the song's end, in bar 1\n");
    EXPECT_FALSE(fs::exists(work / "a.mus"));
    // The song ends in bar 1: the part up to bar 2 is all of it.
    ASSERT_EQ(run({"--until", "2", "a.mid"}).status, 0);
    EXPECT_EQ(read_file(work / "a.mus"), song_of(RICH));
}

// Calls tvxtest::run by its full name because the fixture's own run() hides it and would put
// "convert" before the arguments.
TEST_F(TonvexConvert, HelpAndVersion) {
    struct Case {
        Strings args;
        std::string starts;
    };
    const Case cases[] = {
        {{"--version"}, "tonvex " TONVEX_VERSION "\n"},
        {{"--help"}, "Converts Standard MIDI Files"},
        {{"convert", "--help"}, "Convert MIDI files into song files\nUsage: tonvex convert [OPTIONS] FILE...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunResult r = tvxtest::run(TONVEX_PATH, c.args);
        // Compares the beginning alone, so the list of options in the help can change without
        // touching this test.
        EXPECT_EQ(r.out.substr(0, c.starts.size()), c.starts);
        EXPECT_EQ(r.status, 0);
    }
    RunResult r = tvxtest::run(TONVEX_PATH, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tonvex: A subcommand is required\nTry 'tonvex --help' for more information.\n");
    // A word that is no command: those it could have meant.
    const std::pair<Strings, std::string> near[] = {
        {{"conv", "a.mid"}, "tonvex: unknown command 'conv'; did you mean convert?\n"},
        {{"rep", "a.mid"}, "tonvex: unknown command 'rep'; did you mean report?\n"},
        {{"zz"}, "tonvex: unknown command 'zz'; the commands are convert, report"},
    };
    for (const auto& [args, err] : near) {
        SCOPED_TRACE(testing::PrintToString(args));
        r = tvxtest::run(TONVEX_PATH, args);
        EXPECT_EQ(r.status, 2);
        // A prefix again: the expected text for "zz" stops after the command names, while the
        // other two run to the end of their line.
        EXPECT_EQ(r.err.substr(0, err.size()), err);
    }
}

}  // namespace

namespace {

// Three one-note tracks behind a header announcing count of them.
Bytes three_notes(uint16_t count) {
    Bytes out = mthd(1, static_cast<int16_t>(count), 96);
    for (uint8_t key : {0x3C, 0x40, 0x43}) out = cat({out, mtrk({0x00, 0x90, key, 0x40, 0x60, 0x80, key, 0x00})});
    return out;
}

Bytes one_note_tracks(int n) {
    Bytes out = mthd(1, static_cast<int16_t>(n), 96);
    for (int i = 0; i < n; i++) out = cat({out, mtrk({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00})});
    return out;
}

}  // namespace

// A lost track is said: a count read as 16 bits unsigned and above 64 is
// refused by every program; a scan of chunks that ends early is a warning
// of convert, a finding of the report, and parlok's one line, the song
// still made as parlok makes it.
TEST_F(TonvexConvert, ALostTrackIsNeverSilent) {
    Bytes mtr0 = three_notes(3);
    mtr0[34 + 3] = 0;  // the second chunk's ID "MTr\0", at byte 34
    Bytes past = three_notes(3);
    past[34 + 4 + 1] = 0x10;  // the second chunk's length runs past the end
    struct Case {
        const char* what;
        Bytes midi;
        int status;          // of convert, report and parlok alike
        std::string says;    // convert's standard error after "tonvex: f.mid: "
        std::string parlok;  // in parlok's standard output
        uint64_t lost;       // the report's finding
    };
    const std::string refused = " tracks in the MIDI header, more than the 64 converted\n";
    const Case cases[] = {
        {"count 0x8000", three_notes(0x8000), 1, "32768" + refused, "header is 32768.\n", 0},
        {"count 0xFFFF", three_notes(0xFFFF), 1, "65535" + refused, "header is 65535.\n", 0},
        {"65 tracks", one_note_tracks(65), 1, "65" + refused, "header is 65.\n", 0},
        {"64 tracks", one_note_tracks(64), 0, "", "header is 64.\n", 0},
        {"ID MTr\\0", mtr0, 0,
         "warning: the scan for tracks ended at chunk \"MTr\\x00\" at byte 34, ID not printable: 1 track of the 3 "
         "the header announces converted, 2 lost\n",
         "Number of tracks found is 1.\n", 2},
        {"chunk past the end", past, 0,
         "warning: the scan for tracks ended at chunk \"MTrk\" at byte 34, length 1048588 runs past the end: "
         "2 tracks of the 3 the header announces converted, 1 lost\n",
         "Number of tracks found is 2.\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset({{"f.mid", c.midi}, {"SONG.MID", c.midi}});
        const RunResult conv = run({"--truncated-timing", "--drop-end-silence", "-o", "f.mus", "f.mid"});
        EXPECT_EQ(conv.status, c.status);
        EXPECT_EQ(conv.err, c.says.empty() ? "" : "tonvex: f.mid: " + c.says);
        RunOptions o;
        o.dir = work;
        const RunResult p = tvxtest::run(PARLOK_PATH, {"song"}, o);
        EXPECT_EQ(p.status, c.status);
        EXPECT_NE(p.out.find(c.parlok), std::string::npos) << p.out;
        // The song is parlok's.
        if (c.status == 0) {
            EXPECT_EQ(read_file(work / "f.mus"), read_file(work / "SONG.MUS"));
        }
        const RunResult text = tvxtest::run(TONVEX_PATH, {"report", "f.mid"}, o);
        const RunResult js = tvxtest::run(TONVEX_PATH, {"report", "--json", "f.mid"}, o);
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(js.status, c.status);
        if (c.status == 1) {
            EXPECT_EQ(text.err, "tonvex: f.mid: " + c.says);
            EXPECT_EQ(js.err, "tonvex: f.mid: " + c.says);
            continue;
        }
        const auto j = nlohmann::json::parse(js.out);
        const auto& changes = j["changes"];
        if (c.lost == 0) {
            for (const auto& f : changes) EXPECT_NE(f["id"], "tracks_lost");
            continue;
        }
        // First of the changes, in every form, and counted as heard.
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes[0]["id"], "tracks_lost");
        EXPECT_EQ(changes[0]["count"], c.lost);
        const std::string where = c.says.substr(c.says.find("chunk"), c.says.rfind(": ") - c.says.find("chunk"));
        EXPECT_EQ(changes[0]["first"][0]["what"], where);
        EXPECT_NE(text.out.find("What the target drops or changes:\n  tracks lost where the scan of chunks ended"),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find(where), std::string::npos) << text.out;
        reset({{"f.mid", c.midi}, {"g.mid", c.midi}});
        const RunResult rows = tvxtest::run(TONVEX_PATH, {"report", "--json", "f.mid", "g.mid"}, o);
        EXPECT_EQ(nlohmann::json::parse(rows.out)[0]["audible_changes"], c.lost);
    }
}
