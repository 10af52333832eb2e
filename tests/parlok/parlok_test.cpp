// Runs the built parlok as a process in a fresh directory and compares its
// standard output, standard error, exit status and files byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "files.h"
#include "midi_fixture.h"
#include "process.h"
#include "tvxconv.h"

using namespace tvxtest;

namespace {

using Strings = std::vector<std::string>;

// Format 0, one note of a beat at 96 ticks per beat.
const Bytes ONE_NOTE = {
    0x4d, 0x54, 0x68, 0x64,  // MThd
    0x00, 0x00, 0x00, 0x06,  // header length 6
    0x00, 0x00,              // format 0
    0x00, 0x01,              // one track
    0x00, 0x60,              // 96 ticks per beat
    0x4d, 0x54, 0x72, 0x6b,  // MTrk
    0x00, 0x00, 0x00, 0x0d,  // 13 bytes
    0x00, 0x90, 0x3c, 0x40,  // 0: note on, C4, velocity 64
    0x60, 0x80, 0x3c, 0x00,  // 96: note off
    0x00, 0xff, 0x2f, 0x00,  // end of track
};

// The same song for the PC at 146 interrupts per second and M.M. 120.
const Bytes ONE_NOTE_MUS = {
    0x15, 0x00,              // length - 2
    0xfc, 0x38, 0x10,        // stop byte, version, header length
    0x00, 0x00,              // no PC speaker mix, no dynamic allocation
    0x92, 0x00,              // 146 interrupts per second
    0x78, 0x00, 0x00, 0x00,  // tempo 120
    0x17, 0x00, 0x00,        // instrument list at 23, empty
    0x90, 0x3c, 0x40, 0x49,  // note on, delay follows: half a second is 73
    0x00, 0x3c,              // note off
    0xfc,                    // end
};

// The .GMS form: the length alone, then the same stream.
const Bytes ONE_NOTE_GMS = {
    // clang-format off
    0x07, 0x00,
    0x90, 0x3c, 0x40, 0x49, 0x00, 0x3c, 0xfc,
    // clang-format on
};

// Input for OptionsReachEngine. The expected song is not written out by hand there but made by
// running the engine on these same bytes.
const Bytes RICH = rich_song();

// Six bytes, where an MThd chunk takes 14, so a run that reads this ends with TOO_SHORT. That also
// makes it a decoy in CaseInsensitiveNames: picking the wrong file fails the run.
const Bytes BAD = text("hello\n");     // too short for a MIDI header
// Differs from the expected songs, so a test can tell an output left alone from one that was
// replaced.
const Bytes OLD = text("old song\n");  // an existing output file

// Expected standard output starts with this. The option messages follow, then the two names, then
// the engine's lines.
const std::string BANNER = "\n\nTonvex\nVersion 5.99  (c) 2025-2026 the Tonvex developers\n";
// Printed by the engine for ONE_NOTE. In the failure tables its presence shows that the failure
// came after the conversion, its absence that the run ended before it.
const std::string ONE_TRACK = "\nType 0 MIDI file.\nNumber of tracks specified in header is 1.\n";
const std::string TOO_SHORT = "ERROR: file too short for a MIDI header.\n";
// Holds question marks because it is compared with text that has been through masked().
const std::string WRITE_ERROR = "Error writing TVX??????.\n";

// Expected on standard output once the options have been accepted; an unknown option ends the run
// before it.
std::string names(const std::string& in, const std::string& out) {
    return "\n\nINFILE : " + in + "\nOUTFILE : " + out + "\n";
}

// Expected on standard error, for a file that does not exist as well as for one that exists but
// cannot be opened.
std::string not_found(const std::string& in) { return "\n" + in + " could not be found or opened.\n"; }

// Comes after not_found() when the directory does not exist, and alone when the input opens but
// mkstemp fails.
const std::string NO_TEMP = "\nTemporary buffer file could not be created!\n";

// The temporary name's six unique characters vary from run to run.
std::string masked(std::string s) {
    for (size_t p = s.find("TVX"); p != std::string::npos; p = s.find("TVX", p + 3))
        if (p + 9 <= s.size()) s.replace(p + 3, 6, "??????");
    return s;
}

// Decided when this test is compiled. AllocationFailures takes the answer to hold for the parlok
// process as well.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// Each case runs parlok as "parlok" in the working directory, with nothing
// on standard input and a umask of 002.
using Options = RunOptions;
using Result = RunResult;

// GoogleTest makes a new object for each TEST_F, so tests share no directory. The cases of one
// table do share it, and call reset() between them to start from an empty one.
class FrontEnd : public ::testing::Test {
public:
    std::unique_ptr<ScratchDir> scratch;
    // parlok runs in work, and listing() looks only there. What the test itself needs on disk,
    // such as the mark file, goes in base so that it does not show up in the listings.
    fs::path base, work;

    void SetUp() override {
        scratch = std::make_unique<ScratchDir>("tvxfe");
        base = scratch->path();
        work = base / "w";
        fs::create_directory(work);
    }

    void TearDown() override { scratch.reset(); }

    // A fresh working directory for the next case of a table.
    void reset() {
        // The mark has to go too: one left by the case before would make wait_for_file() return at
        // once, before the new run has reached its stall. Removing a file that is not there is no
        // error.
        fs::remove_all(work);
        fs::create_directory(work);
        fs::remove(base / "mark");
    }

    // The name may hold directories: CaseInsensitiveNames puts "Music/Sub/song.mid" into an empty
    // work, and relies on write_file() to make the parents.
    void put(const std::string& name, const Bytes& content) { write_file(work / name, content); }

    Bytes get(const std::string& name) { return read_file(work / name); }

    // Every entry under the working directory, directories with a '/'.
    Strings listing() { return tree(work); }

    // The temporary files left in the working directory.
    Strings temporaries() { return entries_starting(work, "TVX"); }

    // Returns while parlok is still running, so that a test can send a signal or cut the input
    // before it calls wait(). The options are taken by value: the three fields set here replace
    // the caller's, and the row of the table they came from stays unchanged.
    std::unique_ptr<Process> spawn(const Strings& args, Options o = {}) {
        o.dir = work;
        o.argv0 = "parlok";
        o.umask = 002;
        return std::make_unique<Process>(PARLOK_PATH, args, o);
    }

    // For cases with nothing to do during the run: starts parlok and waits for its end.
    Result run(const Strings& args, const Options& o = {}) { return spawn(args, o)->wait(); }
};

// The chosen library call fails, or stalls, inside parlok.
Options shim(const char* var, const std::string& call) {
    // The address sanitizer's runtime refuses to start when another library is loaded ahead of it,
    // which LD_PRELOAD does; verify_asan_link_order=0 turns that check off. Callers may add
    // further variables to env, as the stalling tests do with TVXSHIM_MARK.
    Options o;
    o.env = {{"LD_PRELOAD", SHIM_PATH}, {var, call}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    return o;
}
// The name given is mostly that of the library call, but fseek is split in two, fseek_end and
// fseek_set, so that the seek to the end can succeed and the one back to the start fail.
Options failing(const std::string& call) { return shim("TVXSHIM_FAIL", call); }

// What the engine makes of a MIDI image with these settings.
Bytes convert(const Bytes& midi, int16_t rate, int16_t tempo, ushort flags, tvx::engine::uchar pb2,
              tvx::engine::uchar pbold) {
    // The namespace has to be written out: the plain name here means this wrapper, which hides the
    // one brought in by the using directive. The values go into ParlokArgs by position, so their
    // order matters.
    return tvxtest::convert(midi, ParlokArgs{rate, tempo, flags, pb2, pbold}).song;
}

// Lets a table name its files in any order. {"SONG.MUS", "SONG.MID"} has to be swapped to match
// listing(), while {"SONG.GMS", "SONG.MID"} is in order already.
Strings sorted(Strings l) {
    std::sort(l.begin(), l.end());
    return l;
}

// Gives 0 when the file cannot be examined, so a comparison with 0664 fails instead of reading an
// unset structure. The mask keeps the set-user-ID, set-group-ID and sticky bits, so that
// comparison also requires them to be clear.
mode_t mode_of(const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// ---- command line -------------------------------------------------------------

TEST_F(FrontEnd, UsageWithoutArguments) {
    Result r = run({});
    // The usage text belongs on standard output even though the run counts as failed with status
    // 1.
    EXPECT_EQ(r.out, BANNER +
                         "USAGE: parlok [filename <options>]\n\n"
                         "OPTIONS:\n\n"
                         "\t/i#\tCalculate tempo based on interrupt rate of # interrupts/second.\n"
                         "\t/t#\tSet starting tempo to M.M.#  (example: /t120)\n"
                         "\t/m#\tTell PC speaker to mix channels 1-# (PC only)\n"
                         "\t/2\tMake version 2.0 .MUS file (PC drivers only)\n"
                         "\t/d\tDynamically allocate voices from available voices. (PC only)\n"
                         "\t/b\t2 bytes pitch bend passed, default is 1 byte (SNES only)\n"
                         "\t/g\tMake old .GMS version of music file.\n"
                         "\t/s\tShift melodic voices down 1 channel.\n"
                         "\t/v\tTranslate note volumes to log scale.\n"
                         "\t/o\tOld pitch bend without transpose support (SEGA only)\n"
                         "\t/q\tQuick start song (eliminate any leading silence)\n"
                         "\t/p#\tPlatform type PC(0), SNES(1), SEGA(2), old driver SEGA(3),\n"
                         "\t\told driver PAL SEGA(4)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(listing().empty());
}

// Each case runs "parlok none <options>"; none.mid does not exist, so a run
// that gets past the options ends at the open.
TEST_F(FrontEnd, OptionMessages) {
    const std::string LOG = "Using Logarithmic volume table.\n";
    const std::string TEMPO_REFUSED = "ERROR: Tempo Ignored, can't set tempo to <10 or >256.\n";
    // Depends on the value after reduction to 16 bits, so /i65536 gets it just as /i0 does.
    const std::string RATE_REFUSED = "ERROR: Cant Set interrupt rate to 0.  Resetting to 60.\n";
    const std::string MIX_SILENT = "WARNING: /m0 means that this song will be inaudible through the PC speaker.\n";
    // printed is the whole text between the banner and the names, so it also fixes the order of
    // the messages. Rows that leave out the last field expect NONE.MUS; only /g changes the
    // extension.
    struct Case {
        Strings options;
        std::string printed;
        bool stops;  // an unknown command ends the run before the names
        std::string out = "NONE.MUS";
    };
    // Numbers are read as leading white space, one sign, then digits up to the first other
    // character: "\t-5x" gives -5, "+ 5" gives 0. The result is kept as a signed 16-bit value:
    // 70000 - 65536 = 4464, 40000 - 65536 = -25536, 65656 - 65536 = 120. Range checks come after
    // that, so /m65537 passes as 1. For a platform that is refused the message shows a capital P
    // and then the text as typed.
    const Case cases[] = {
        // clang-format off
        {{"/2"}, "Making Version 2.0 .MUS file (forces ch.1-3 to be mixed on PC speaker).\n", false},
        {{"/b"}, "Passing two bytes of Pitch Bend data.\n", false},
        {{"/D"}, "Drivers will Dynamically allocate voices for this song.\n", false},
        {{"/dx"}, "Drivers will Dynamically allocate voices for this song.\n", false},
        {{"/g"}, "Making Version .GMS file format.\n", false, "NONE.GMS"},
        {{"/G"}, "Making Version .GMS file format.\n", false, "NONE.GMS"},
        {{"/o"}, "Old Pitch Bend method no transpose support.\n", false},
        {{"/q"}, "Eliminating any leading Silence from song.\n", false},
        {{"/s"}, "Shifting all melodic voices down 1 channel.\n", false},
        {{"/v"}, LOG, false},
        {{"/i300"}, "INTERRUPT rate set to 300 interrupts per second.\n", false},
        {{"/I 70000"}, "INTERRUPT rate set to 4464 interrupts per second.\n", false},
        {{"/i40000"}, "INTERRUPT rate set to -25536 interrupts per second.\n", false},
        {{"/i\t-5x"}, "INTERRUPT rate set to -5 interrupts per second.\n", false},
        {{"/i"}, RATE_REFUSED, false},
        {{"/i0"}, RATE_REFUSED, false},
        {{"/i+ 5"}, RATE_REFUSED, false},
        {{"/i65536"}, RATE_REFUSED, false},
        {{"/m16"}, "Channels 1->16 will be mixed for the PC speaker.\n", false},
        {{"/m2"}, "Channels 1->2 will be mixed for the PC speaker.\n", false},
        {{"/m1"}, "Only channel #1 will be used for the PC speaker.\n", false},
        {{"/m65537"}, "Only channel #1 will be used for the PC speaker.\n", false},
        {{"/m0"}, MIX_SILENT + "Channels 1->0 will be mixed for the PC speaker.\n", false},
        {{"/m"}, MIX_SILENT + "Channels 1->0 will be mixed for the PC speaker.\n", false},
        {{"/m17"}, "ERROR: Cant Set pc_mic_channels to > 16.\n", false},
        {{"/m-1"}, "ERROR: Cant Set pc_mic_channels to < 0.\n", false},
        {{"/t10"}, "TEMPO FORCED TO M.M. 10\n", false},
        {{"/T256"}, "TEMPO FORCED TO M.M. 256\n", false},
        {{"/t+120"}, "TEMPO FORCED TO M.M. 120\n", false},
        {{"/t65656"}, "TEMPO FORCED TO M.M. 120\n", false},
        // Beyond 64 bits: still the value modulo 65536 (2^64 + 120).
        {{"/t18446744073709551736"}, "TEMPO FORCED TO M.M. 120\n", false},
        {{"/i000000000000000000000000300x"}, "INTERRUPT rate set to 300 interrupts per second.\n", false},
        {{"/t9"}, TEMPO_REFUSED, false},
        {{"/t257"}, TEMPO_REFUSED, false},
        {{"/t"}, TEMPO_REFUSED, false},
        {{"/t-120"}, TEMPO_REFUSED, false},
        {{"/p"}, "Platform PC.\n", false},
        {{"/p0"}, "Platform PC.\n", false},
        {{"/p1"}, "Platform SNES.\n", false},
        {{"/p2"}, "Platform SEGA.\n" + LOG, false},
        {{"/P3"}, "Platform SEGA (old NTSC).\n" + LOG, false},
        {{"/p4"}, "Platform SEGA (old PAL).\n" + LOG, false},
        {{"/p5"}, "WARNING: UNKNOWN COMMAND /P5", true},
        {{"/p-1"}, "WARNING: UNKNOWN COMMAND /P-1", true},
        {{"/p7x"}, "WARNING: UNKNOWN COMMAND /P7x", true},
        {{"/x12"}, "WARNING: UNKNOWN COMMAND /x12", true},
        {{"/"}, "WARNING: UNKNOWN COMMAND /", true},
        {{"/1"}, "WARNING: UNKNOWN COMMAND /1", true},
        // Taken from the last to the first.
        {{"/q", "/s"}, "Shifting all melodic voices down 1 channel.\n"
                       "Eliminating any leading Silence from song.\n", false},
        {{"/p1", "/p2"}, "Platform SEGA.\n" + LOG + "Platform SNES.\n", false},
        {{"/v", "/p2"}, "Platform SEGA.\n" + LOG + LOG, false},
        {{"/t60", "/t300", "/t120"}, "TEMPO FORCED TO M.M. 120\n" + TEMPO_REFUSED +
                                         "TEMPO FORCED TO M.M. 60\n", false},
        {{"/x", "/q"}, "Eliminating any leading Silence from song.\nWARNING: UNKNOWN COMMAND /x", true},
        {{"/q", "/x"}, "WARNING: UNKNOWN COMMAND /x", true},
        {{"/g", "/p9"}, "WARNING: UNKNOWN COMMAND /P9", true},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        reset();
        Strings args = {"none"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = run(args);
        // A run stopped by an unknown option does not get as far as opening the input, so standard
        // error stays empty. Both endings give status 1; only the output tells them apart.
        if (c.stops) {
            EXPECT_EQ(r.out, BANNER + c.printed);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, BANNER + c.printed + names("NONE.MID", c.out));
            EXPECT_EQ(r.err, not_found("NONE.MID"));
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(listing().empty());
    }
}

// Names shown for files that do not exist; a missing directory also stops
// the temporary file.
TEST_F(FrontEnd, NameDerivation) {
    // Longer than the 255 bytes common file systems allow for a name, so the open fails, yet the
    // name has to be shown whole. The temporary file has a short name of its own in the same
    // directory and can still be made, hence no NO_TEMP in that row.
    const std::string longName(300, 'x');
    const std::string longUpper(300, 'X');
    struct Case {
        Strings args;
        std::string in, out;
        bool dirMissing;
        std::string printed = "";
    };
    // Only the last part of the path is examined for dots. Without one, .MID is added; the output
    // name is cut at its first dot, so "a/b.c.mid" gives A/B.MUS, while the dot in "dir.v2/song"
    // is kept. Only the first argument can be the file name: a second name is ignored, and "/g" in
    // first place is taken as an option, which leaves the name empty.
    const Case cases[] = {
        {{"song"}, "SONG.MID", "SONG.MUS", false},
        {{"song.mid"}, "SONG.MID", "SONG.MUS", false},
        {{"Song.Txt"}, "SONG.TXT", "SONG.MUS", false},
        {{"a.b.c"}, "A.B.C", "A.MUS", false},
        {{"song.x", "/g"}, "SONG.X", "SONG.GMS", false, "Making Version .GMS file format.\n"},
        {{"first", "second.mid"}, "FIRST.MID", "FIRST.MUS", false},
        {{"/g"}, "", ".GMS", false, "Making Version .GMS file format.\n"},
        {{"../song"}, "../SONG.MID", "../SONG.MUS", false},
        {{"./song.mid"}, "./SONG.MID", "./SONG.MUS", false},
        {{"dir.v2/song"}, "DIR.V2/SONG.MID", "DIR.V2/SONG.MUS", true},
        {{"a/b.c.mid"}, "A/B.C.MID", "A/B.MUS", true},
        {{longName}, longUpper + ".MID", longUpper + ".MUS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        reset();
        Result r = run(c.args);
        EXPECT_EQ(r.out, BANNER + c.printed + names(c.in, c.out));
        EXPECT_EQ(r.err, not_found(c.in) + (c.dirMissing ? NO_TEMP : ""));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(listing().empty());
        // "../song" points outside work, so base is examined too: nothing but w may be there. The
        // directory iterator gives entries in no set order, hence the sort.
        Strings around;
        for (auto& e : fs::directory_iterator(base)) around.push_back(e.path().filename().string());
        std::sort(around.begin(), around.end());
        EXPECT_EQ(around, (Strings{"w"}));
    }
}

TEST_F(FrontEnd, StandardOutputFlushedBeforeErrors) {
    Options o;
    // Both streams end up in one text, which makes their order visible. Standard output to a pipe
    // is normally held in a buffer, so without a flush before the error is written the error would
    // come first.
    o.merge = true;
    Result r = run({"/q", "none"}, o);
    EXPECT_EQ(r.out, BANNER + "Eliminating any leading Silence from song.\n" + names("NONE.MID", "NONE.MUS") +
                         not_found("NONE.MID"));
    EXPECT_EQ(r.status, 1);
}

// ---- conversion -----------------------------------------------------------------

TEST_F(FrontEnd, ConvertsOverExistingOutput) {
    struct Case {
        Strings args;
        std::string out;
        Bytes song;
        std::string printed = "";
    };
    const Case cases[] = {
        {{"song"}, "SONG.MUS", ONE_NOTE_MUS},
        {{"/g", "song.mid"}, "SONG.GMS", ONE_NOTE_GMS, "Making Version .GMS file format.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        reset();
        put("SONG.MID", ONE_NOTE);
        // With an old file in place the run has to replace it, so neither its content nor its mode
        // may survive.
        put(c.out, OLD);
        Result r = run(c.args);
        EXPECT_EQ(r.out, BANNER + c.printed + names("SONG.MID", c.out) + ONE_TRACK);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(get(c.out), c.song);
        // mkstemp creates its file with mode 0600, so 0664 shows that parlok sets the mode itself
        // and takes the umask into account.
        EXPECT_EQ(mode_of(work / c.out), 0664u);  // 0666 less the umask of 002
        // Also shows that the temporary file is gone after a successful run.
        EXPECT_EQ(listing(), sorted({c.out, "SONG.MID"}));
    }
}

// The song file holds exactly what the engine makes with the settings the
// options stand for.
TEST_F(FrontEnd, OptionsReachEngine) {
    // The numbers are what the engine is to be given, with 0 for a rate or tempo that no option
    // set.
    struct Case {
        Strings options;
        int16_t rate, tempo;
        ushort flags;
        tvx::engine::uchar pb2, pbold;
        std::string out = "SONG.MUS";
    };
    // Options are taken from the last to the first, so the leftmost accepted tempo stays: /t60
    // /t120 gives 60. A refused value changes nothing: /t300 after /t60 leaves 60, but /i0 does
    // set the rate to 60. Flags accumulate instead: /m4 with /m1 gives 5, and /p1 with /p2 gives
    // 0x800 | 0x1100 = 0x1900.
    const Case cases[] = {
        {{}, 0, 0, 0, 0, 0},
        {{"/i200", "/t100", "/m3", "/d", "/s", "/q", "/v"}, 200, 100, 0x3c3, 0, 0},
        {{"/t60", "/t120", "/i0"}, 60, 60, 0, 0, 0},
        {{"/i1000"}, 1000, 0, 0, 0, 0},
        {{"/t9"}, 0, 0, 0, 0, 0},
        {{"/t300", "/t60"}, 0, 60, 0, 0, 0},
        {{"/m16"}, 0, 0, 16, 0, 0},
        {{"/m4", "/m1", "/m17", "/m-1"}, 0, 0, 5, 0, 0},
        {{"/2"}, 0, 0, 0x20, 0, 0},
        {{"/p1"}, 0, 0, 0x800, 0, 0},
        {{"/p1", "/b"}, 0, 0, 0x800, 1, 0},
        {{"/p2"}, 0, 0, 0x1100, 0, 0},
        {{"/p2", "/o"}, 0, 0, 0x1100, 0, 1},
        {{"/p1", "/p2"}, 0, 0, 0x1900, 0, 0},
        {{"/p4", "/i55"}, 55, 0, 0x2100, 0, 0},
        {{"/g", "/q"}, 0, 0, 0x600, 0, 0, "SONG.GMS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        reset();
        put("SONG.MID", RICH);
        Bytes want = convert(RICH, c.rate, c.tempo, c.flags, c.pb2, c.pbold);
        // An empty result here would make the comparison below say nothing about the options, so
        // the test stops.
        ASSERT_FALSE(want.empty());
        Strings args = {"song"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = run(args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(get(c.out), want);
        EXPECT_EQ(listing(), sorted({c.out, "SONG.MID"}));
    }
}

// Names are resolved whatever their case on disk; the song is written under
// the upper-cased name in the directory found.
TEST_F(FrontEnd, CaseInsensitiveNames) {
    // files and written are paths relative to work; arg is what is typed on the command line.
    struct Case {
        std::map<std::string, Bytes> files;
        std::string arg, written;
    };
    // The rows with two names differing only in case need a case-sensitive file system. The order
    // of the search shows in which file holds ONE_NOTE: for "song.MID" neither SONG.MID nor the
    // typed name exists, and "Song.mid" comes before "sOng.mid" because capital letters sort
    // before small ones. For "song" the extension is added before the search.
    const Case cases[] = {
        {{{"music/song.mid", ONE_NOTE}}, "music/song.mid", "music/SONG.MUS"},
        {{{"Music/Sub/song.mid", ONE_NOTE}}, "MUSIC/sub/Song", "Music/Sub/SONG.MUS"},
        {{{"song.mid", ONE_NOTE}}, "./song", "SONG.MUS"},
        // The upper-cased name first, then the name as typed, then the first
        // match in byte order.
        {{{"SONG.MID", ONE_NOTE}, {"song.mid", BAD}}, "song.mid", "SONG.MUS"},
        {{{"song.mid", ONE_NOTE}, {"Song.mid", BAD}}, "song.mid", "SONG.MUS"},
        {{{"Song.mid", ONE_NOTE}, {"sOng.mid", BAD}}, "song.MID", "SONG.MUS"},
        {{{"Song.mid", ONE_NOTE}, {"sOng.mid", BAD}}, "song", "SONG.MUS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        reset();
        Strings expected = {c.written};
        for (auto& [name, content] : c.files) {
            put(name, content);
            // Walks up from the file to its directories: "Music/Sub/song.mid" adds itself,
            // "Music/Sub/" and "Music/". The loop ends because the parent of a relative path's
            // first part is empty; an absolute name would stay at the root for ever.
            for (fs::path p = name; !p.empty(); p = p.parent_path())
                expected.push_back(p == fs::path(name) ? p.string() : p.string() + "/");
        }
        std::sort(expected.begin(), expected.end());
        // Files in the same directory add it more than once, while listing() has it once. unique()
        // drops only neighbours, so the sort has to come first.
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        Result r = run({c.arg});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(get(c.written), ONE_NOTE_MUS);
        EXPECT_EQ(listing(), expected);
    }
}

// ---- failures -------------------------------------------------------------------

// Each case starts from SONG.MID (the one-note song unless the set-up says
// otherwise) and an old SONG.MUS, which must come out unchanged, with no
// temporary file left.
TEST_F(FrontEnd, FailuresLeaveOutputAlone) {
    TVXTEST_POSIX_ONLY("failures are made by a preloaded library");
    // setup is given the fixture so that a row can prepare work after reset(). The last three
    // fields need giving only when the name on the command line is not "song".
    struct Case {
        std::string what;
        std::function<void(FrontEnd&)> setup;
        Options options;
        std::string engine;  // the engine's lines on standard output
        std::string err;
        Strings args = {"song"};
        std::string in = "SONG.MID", out = "SONG.MUS";
    };
    // The inner lambda copies the bytes. It is called long after with() has returned, when a
    // temporary such as Bytes{} no longer exists, so a reference would dangle.
    auto with = [](const Bytes& midi) { return [midi](FrontEnd& t) { t.put("SONG.MID", midi); }; };
    auto none = [](FrontEnd&) {};
    // The finished song takes 23 bytes, so it cannot be written whole under a limit of 8. Going
    // over the limit raises SIGXFSZ, which by default ends a process; the row asks for the
    // ordinary write error and status 1 instead.
    Options fsize;
    fsize.fsize = 8;
    std::vector<Case> cases = {
        // clang-format off
        {"empty input", with(Bytes{}), {}, "", "The file SONG.MID contains 0 bytes.\n"},
        {"engine failure", with(BAD), {}, TOO_SHORT, "tonvex unsuccessfull\n"},
        {"missing input", none, {}, "", not_found("SONG.MID")},
        {"directory as input", [](FrontEnd& t) { fs::create_directory(t.work / "SONG.MID"); }, {}, "",
         not_found("SONG.MID")},
        {"input refused", with(ONE_NOTE), failing("fopen"), "", not_found("SONG.MID")},
        {"missing directory", none, {}, "", not_found("NODIR/SONG.MID") + NO_TEMP, {"nodir/song"},
         "NODIR/SONG.MID", "NODIR/SONG.MUS"},
        {"temporary refused", with(ONE_NOTE), failing("mkstemp"), "", NO_TEMP},
        {"seek to end", with(ONE_NOTE), failing("fseek_end"), "", "Error seeking EOF in SONG.MID.\n"},
        {"seek to start", with(ONE_NOTE), failing("fseek_set"), "", "Error seeking beginning of SONG.MID.\n"},
        {"read", with(ONE_NOTE), failing("fread"), "", "Error reading SONG.MID.\n"},
        {"too large",
         [](FrontEnd& t) {
             t.put("SONG.MID", Bytes{});
             // One byte more than the longest input taken. Growing an empty file this way normally
             // leaves a hole, so the 2 GB take up hardly any disk space.
             fs::resize_file(t.work / "SONG.MID", 2147483520u);
         },
         {}, "",
         "The file SONG.MID contains 2147483520 bytes, too many to convert (at most 2147483519).\n"},
        {"file size limit", with(ONE_NOTE), fsize, ONE_TRACK, WRITE_ERROR},
        {"write", with(ONE_NOTE), failing("fwrite"), ONE_TRACK, WRITE_ERROR},
        {"flush", with(ONE_NOTE), failing("fflush"), ONE_TRACK, WRITE_ERROR},
        {"fsync", with(ONE_NOTE), failing("fsync"), ONE_TRACK, WRITE_ERROR},
        {"permissions", with(ONE_NOTE), failing("fchmod"), ONE_TRACK, WRITE_ERROR},
        {"close", with(ONE_NOTE), failing("fclose"), ONE_TRACK, WRITE_ERROR},
        // clang-format on
    };
    // The row is added only for other users, which is why the table is a vector and not an array.
    if (geteuid() != 0)  // the superuser reads any file
        cases.push_back({"unreadable input",
                         [](FrontEnd& t) {
                             t.put("SONG.MID", ONE_NOTE);
                             // Taking away the permissions does not hinder the next reset():
                             // deleting a file needs write access to its directory, not to the
                             // file.
                             fs::permissions(t.work / "SONG.MID", fs::perms::none);
                         },
                         {},
                         "",
                         not_found("SONG.MID")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.setup(*this);
        // Put in place after the set-up, so the rows that prepare no input have an old output to
        // protect as well.
        put("SONG.MUS", OLD);
        // Taken once everything is in place. Comparing it after the run catches a leftover
        // temporary file as well as a lost input.
        Strings before = listing();
        Result r = run(c.args, c.options);
        EXPECT_EQ(r.out, BANNER + names(c.in, c.out) + c.engine);
        EXPECT_EQ(masked(r.err), c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(get("SONG.MUS"), OLD);
        EXPECT_EQ(listing(), before);
    }
}

TEST_F(FrontEnd, FailedRemovalIsReported) {
    TVXTEST_POSIX_ONLY("failures are made by a preloaded library");
    // An empty input is refused only after the temporary file has been made, so the run has
    // something to remove, and unlink then fails. The message about the input has to come first
    // and is not replaced by the second one.
    put("SONG.MID", Bytes{});
    Result r = run({"song"}, failing("unlink"));
    EXPECT_EQ(masked(r.err), "The file SONG.MID contains 0 bytes.\nCan't remove TVX??????.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(temporaries().size(), 1u);
}

// A failed final rename keeps the finished song in the temporary file.
TEST_F(FrontEnd, FailedRenameKeepsSong) {
    TVXTEST_POSIX_ONLY("failures are made by a preloaded library");
    struct Case {
        std::string what;
        bool outputIsDirectory;
        Options options;
        std::string reason;
    };
    // The reasons are the system's texts for the error codes: renaming a file over a directory
    // gives "Is a directory", and the refused call gives "Permission denied".
    const Case cases[] = {
        {"output is a directory", true, {}, "Is a directory"},
        {"rename refused", false, failing("rename"), "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        put("SONG.MID", ONE_NOTE);
        if (c.outputIsDirectory)
            fs::create_directory(work / "SONG.MUS");
        else
            put("SONG.MUS", OLD);
        Result r = run({"song"}, c.options);
        EXPECT_EQ(r.out, BANNER + names("SONG.MID", "SONG.MUS") + ONE_TRACK);
        EXPECT_EQ(masked(r.err), "Can't rename TVX?????? to SONG.MUS.\noutFname: " + c.reason + "\n");
        EXPECT_EQ(r.status, 1);
        Strings tmp = temporaries();
        // Stops the test if there is no file, since tmp[0] is read next.
        ASSERT_EQ(tmp.size(), 1u);
        EXPECT_EQ(tmp[0].size(), 9u);
        EXPECT_EQ(get(tmp[0]), ONE_NOTE_MUS);
        // The final mode is set before the rename, so a song that stays under its temporary name
        // has it already.
        EXPECT_EQ(mode_of(work / tmp[0]), 0664u);
        if (!c.outputIsDirectory) {
            EXPECT_EQ(get("SONG.MUS"), OLD);
        }
    }
}

// A signal that ends the run while a call stalls removes the temporary file,
// and the run ends by that signal, as the shell is to see it.
TEST_F(FrontEnd, SignalRemovesTemporary) {
    TVXTEST_POSIX_ONLY("signals");
    // In the fread row the run is stopped before the engine has seen the input, so no engine lines
    // are expected; the other calls stall after the conversion.
    struct Case {
        int sig;
        const char* call;
        std::string engine;  // printed before the stall
    };
    const Case cases[] = {
        // clang-format off
        {SIGTERM, "fread", ""},
        {SIGINT, "fwrite", ONE_TRACK},
        {SIGTERM, "fsync", ONE_TRACK},
        {SIGINT, "fsync", ONE_TRACK},
        {SIGHUP, "fsync", ONE_TRACK},
        {SIGPIPE, "fwrite", ONE_TRACK},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " in " + c.call);
        reset();
        put("SONG.MID", ONE_NOTE);
        put("SONG.MUS", OLD);
        Options o = shim("TVXSHIM_SLOW", c.call);
        o.env.push_back({"TVXSHIM_MARK", (base / "mark").string()});
        std::unique_ptr<Process> p = spawn({"song"}, o);
        // The mark shows that the run has reached the stalled call. Without this wait the signal
        // could arrive before the temporary file exists, and the case would prove nothing.
        ASSERT_TRUE(wait_for_file(base / "mark"));
        EXPECT_EQ(temporaries().size(), 1u);
        p->kill(c.sig);
        Result r = p->wait();
        // A process killed by a signal does not flush its buffers by itself, so this also checks
        // that the lines printed before the stall got out.
        EXPECT_EQ(r.out, BANNER + names("SONG.MID", "SONG.MUS") + c.engine);
        EXPECT_EQ(r.err, "");
        // The shell's convention: SIGINT, number 2, gives 130 and SIGTERM, number 15, gives 143.
        EXPECT_EQ(r.status, 128 + c.sig);
        EXPECT_EQ(get("SONG.MUS"), OLD);
        EXPECT_EQ(listing(), (Strings{"SONG.MID", "SONG.MUS"}));
    }
}

// The input is read through a mapping; a file cut short while the run is
// stalled right after mapping it reads as a failed read, not a crash.
TEST_F(FrontEnd, InputShrunkWhileMapped) {
    TVXTEST_POSIX_ONLY("a mapped input patched on SIGBUS");
    // 64 K notes (256 KB of track): the engine reads far past any cut.
    Bytes notes;
    // Each pass adds eight bytes, a note on and its note off one tick later; 32768 passes make
    // 262144 bytes.
    for (int i = 0; i < 32768; i++) notes.insert(notes.end(), {0x00, 0x90, 0x3c, 0x40, 0x01, 0x80, 0x3c, 0x00});
    const Bytes song = smf(0, 96, {mtrk(notes)});
    struct Case {
        uintmax_t cut;
    };
    // Touching a mapped page that lies wholly past the end of the file raises SIGBUS, but the rest
    // of the page holding the new end reads as zeros with no signal. The cuts fall both on a
    // multiple of 4096 and inside a page. Losing just the last byte may raise no signal at all,
    // and must still be reported.
    const Case cases[] = {{100}, {8192}, {8192 + 7}, {song.size() - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        reset();
        put("SONG.MID", song);
        put("SONG.MUS", OLD);
        Options o = shim("TVXSHIM_SLOW", "mapped");
        o.env.push_back({"TVXSHIM_MARK", (base / "mark").string()});
        std::unique_ptr<Process> p = spawn({"song"}, o);
        // Cutting the file any earlier could let the run map one that is already short, which
        // would be a different case.
        ASSERT_TRUE(wait_for_file(base / "mark"));
        fs::resize_file(work / "SONG.MID", c.cut);
        fs::remove(base / "mark");
        Result r = p->wait();
        // Only the start is compared: how many lines the engine prints before it meets the cut
        // depends on where the cut is.
        EXPECT_EQ(r.out.rfind(BANNER + names("SONG.MID", "SONG.MUS"), 0), 0u) << r.out;
        EXPECT_EQ(r.err, "Error reading SONG.MID.\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(get("SONG.MUS"), OLD);
        EXPECT_EQ(listing(), (Strings{"SONG.MID", "SONG.MUS"}));
    }
}

TEST_F(FrontEnd, AllocationFailures) {
    TVXTEST_POSIX_ONLY("an address space limit (RLIMIT_AS)");
    // The address sanitizer reserves far more address space for its shadow memory than the 256 MB
    // set below, so parlok could not even start.
    if (sanitized()) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    struct Case {
        uintmax_t length;
        std::string err;
    };
    // The limit is 256 MB. The first two inputs are larger than that, so their buffer cannot be
    // had. The third, 104857600 bytes, fits, and the run gets as far as the engine, which refuses
    // a file of zeros because it has no MThd.
    const Case cases[] = {
        {2147483519, "Error mallocing space for inBuffer(2147483519 required)\n"},  // the longest taken
        {uintmax_t{1} << 30, "Error mallocing space for inBuffer(1073741824 required)\n"},
        // The output block stays at the largest song file and a margin,
        // so an input that fits in memory is converted (here: refused).
        {uintmax_t{100} << 20, "tonvex unsuccessfull\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        reset();
        put("SONG.MID", Bytes{});
        fs::resize_file(work / "SONG.MID", c.length);
        put("SONG.MUS", OLD);
        Options o;
        o.as = rlim_t{256} << 20;
        Result r = run({"song"}, o);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(get("SONG.MUS"), OLD);
        EXPECT_EQ(listing(), (Strings{"SONG.MID", "SONG.MUS"}));
    }
}

}  // namespace
