// tonvex report as a user runs it: the forms, where they go, and the exit
// statuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files.h"
#include "midi_fixture.h"
#include "process.h"

namespace {

using tvxtest::Bytes;

// clang-format off
const Bytes song = tvxtest::smf(0, 96, {tvxtest::mtrk({
                                            0x00, 0xB0, 0x07, 0x64,  // control change: volume 100
                                            0x00, 0x90, 0x3C, 0x64,  // note on key 60
                                            0x60, 0x80, 0x3C, 0x00,  // note off a beat later
                                        })});
// clang-format on

struct Case {
    // Names the case in failure messages, through SCOPED_TRACE.
    const char* name;
    std::vector<std::string> args;
    // Holds what is fed to standard input. No value and an empty string are different cases: the
    // empty string is an input of zero bytes, which must be refused as an empty file.
    std::optional<std::string> input;
    int status;
    // An empty out_starts matches any output, so for those cases standard output is not examined;
    // an empty err, except for status 2, demands that nothing was written to standard error.
    std::string out_starts, err;  // err: exactly, out: its start
};

TEST(ReportCli, StatusesAndStreams) {
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "song.mid", song);
    // It has the MIDI tag but nothing after it, so it still gets a report that states the refusal.
    // notmidi.mid lacks the tag and is turned away before any report starts.
    tvxtest::write_file(dir.path() / "bad.mid", tvxtest::text("MThd"));
    tvxtest::write_file(dir.path() / "notmidi.mid", tvxtest::text("hello\n"));
    tvxtest::write_file(dir.path() / "format2.mid", tvxtest::smf(2, 96, {tvxtest::mtrk({})}));
    // Over an hour of notes, which converts to more than a song can hold. Being too long is a
    // finding of the report and not an error: the status is 1, but standard error stays empty.
    tvxtest::write_file(dir.path() / "long.mid", tvxtest::notes_a_second_apart(3640));
    tvxtest::write_file(dir.path() / "rest.mid", tvxtest::long_rest_song(tvxtest::RestEnd::Note, false));
    // Kept in one place because the text, JSON and page forms must all print this same line on
    // standard error, whatever goes to standard output.
    const std::string rest =
        "tonvex: rest.mid: a rest of 120000 interrupts is longer than one delay holds (at most 16383), and this "
        "target has no control change in force to carry it (it ends at 201:2 in track 1); it converts with --rate "
        "40\n";
    // Status 0 means the song fits, 1 that it does not or could not be read or written, 2 that the
    // command line was wrong. A script can tell a bad song from a bad call by this.
    const Case cases[] = {
        // clang-format off
        {"text report", {"report", "song.mid"}, {}, 0, "song.mid\nMIDI format 0, 1 track, 96 ticks", ""},
        {"standard input", {"report", "-"}, tvxtest::as_text(song), 0, "standard input\nMIDI format 0", ""},
        {"page on standard output", {"report", "--html", "-", "song.mid"}, {}, 0, "<!DOCTYPE html>", ""},
        {"JSON", {"report", "--json", "song.mid"}, {}, 0, "{", ""},
        {"too long, text", {"report", "long.mid"}, {}, 1, "long.mid\n", ""},
        {"too long, page alone", {"report", "--html", "-", "long.mid"}, {}, 1, "<!DOCTYPE html>", ""},
        {"missing file", {"report", "none.mid"}, {}, 1, "", "tonvex: none.mid: No such file or directory\n"},
        {"refused by the engine", {"report", "bad.mid"}, {}, 1, "bad.mid\n", "tonvex: bad.mid: file too short for a MIDI header\n"},
        // A song that cannot be converted is still reported, with why and where.
        {"unconvertible, text", {"report", "-p", "sega", "rest.mid"}, {}, 1,
         "rest.mid\nMIDI format 0, 1 track, 96 ticks per quarter note\nConverted for sega at 300 interrupts per second, .MUS form.\n"
         "The engine refused the file: a rest of 120000 interrupts is longer than one\n"
         "  delay holds (at most 16383), and this target has no control change in force to\n"
         "  carry it (it ends at 201:2 in track 1); it converts with --rate 40.\n", rest},
        {"unconvertible, JSON", {"report", "--json", "-p", "sega", "rest.mid"}, {}, 1, "{", rest},
        {"unconvertible, page", {"report", "--html", "-", "-p", "sega", "rest.mid"}, {}, 1, "<!DOCTYPE html>", rest},
        {"not a MIDI file", {"report", "notmidi.mid"}, {}, 1, "",
         "tonvex: notmidi.mid: not a MIDI file: it begins with \"hell\"\n"},
        {"in the words of convert", {"report", "format2.mid"}, {}, 1, "",
         "tonvex: format2.mid: MIDI format 2 is not converted (only formats 0 and 1)\n"},
        {"a directory", {"report", "."}, {}, 1, "", "tonvex: .: Is a directory\n"},
        {"empty file", {"report", "-"}, std::string(), 1, "", "tonvex: -: empty file\n"},
        {"page not writable", {"report", "--html", "no/such/dir.html", "song.mid"}, {}, 1, "",
         "tonvex: no/such/dir.html: No such file or directory\n"},
        {"no file", {"report"}, {}, 2, "", ""},
        {"option off its platform", {"report", "--mix", "3", "--platform", "sega", "song.mid"}, {}, 2, "", ""},
        {"sound without a page", {"report", "--audio", "song.mid"}, {}, 2, "", ""},
        {"SoundFont without sound", {"report", "--html", "r.html", "--soundfont", "x.sf2", "song.mid"}, {}, 2, "", ""},
        {"sound without a page, two files", {"report", "--audio", "song.mid", "song.mid"}, {}, 2, "", ""},
        {"SoundFont without sound, two files", {"report", "--html", "r.html", "--soundfont", "x.sf2", "song.mid", "song.mid"}, {}, 2, "", ""},
        {"sound on the overview of two files", {"report", "--html", "r.html", "--audio", "--soundfont", "none.sf2", "song.mid", "song.mid"}, {}, 2, "", ""},
        {"sound on the overview of a budget", {"report", "--budget", "9999", "--html", "r.html", "--audio", "song.mid"}, {}, 2, "", ""},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvxtest::RunOptions o;
        o.dir = dir.path();
        o.input = c.input;
        const tvxtest::RunResult r = tvxtest::run(TVX_TONVEX, c.args, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Can be checked after every case because r.html is named only in cases that expect status
        // 2; the pages of the others go to standard output or to a path that cannot be written.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "r.html")) << "a usage error writes nothing";
        // rfind with position 0 can match only at the very start, so this tests for a prefix
        // without searching the whole report.
        EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out.substr(0, 200);
        if (c.status == 2)
            EXPECT_NE(r.err.find("tonvex report --help"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, c.err);
    }
}

// --audio's and --soundfont's refusals say the same for one song as for
// the overview of many.
TEST(ReportCli, SoundRefusedAlikeForOneSongOrMany) {
    // One song and several take different routes, a full report or an overview, and this test ties
    // together what both say about the sound options.
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "song.mid", song);
    tvxtest::RunOptions o;
    o.dir = dir.path();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--audio"}, std::vector<std::string>{"--html", "r.html", "--soundfont", "x.sf2"}}) {
        // Builds two command lines that differ in a single argument. For --audio they are: report
        // --audio song.mid, and the same with a second song.mid.
        std::vector<std::string> one = {"report"}, two;
        one.insert(one.end(), args.begin(), args.end());
        one.push_back("song.mid");
        two = one;
        two.push_back("song.mid");
        const tvxtest::RunResult a = tvxtest::run(TVX_TONVEX, one, o), b = tvxtest::run(TVX_TONVEX, two, o);
        EXPECT_EQ(a.status, 2);
        EXPECT_EQ(b.status, 2);
        // The messages are compared with each other, not with a fixed text, so the wording may
        // change as long as it changes for both.
        EXPECT_EQ(a.err, b.err);
    }
}

// Covers how --html and --json share the outputs: a page written to a file leaves standard output
// empty, and adding --json fills it with JSON alone.
TEST(ReportCli, HtmlFileAndJsonTogether) {
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "song.mid", song);
    tvxtest::RunOptions o;
    o.dir = dir.path();
    const tvxtest::RunResult page = tvxtest::run(TVX_TONVEX, {"report", "--html", "r.html", "song.mid"}, o);
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.out, "");  // the page only
    EXPECT_EQ(tvxtest::read_text(dir.path() / "r.html").rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_TRUE(tvxtest::entries_starting(dir.path(), "TVX").empty());  // written through a temporary file
    const tvxtest::RunResult both = tvxtest::run(TVX_TONVEX, {"report", "--html", "r2.html", "--json", "song.mid"}, o);
    EXPECT_EQ(both.status, 0);
    // Text around the JSON would make parse throw and the test fail. The first change listed is
    // about the song's volume event, whose data the conversion for the default platform drops.
    EXPECT_EQ(nlohmann::json::parse(both.out)["changes"][0]["id"], "control_change_data");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "r2.html"));
}

// --loops: a song without marks is said to be converted whole, in both
// forms; without it, and for a song with marks, the report is as before.
TEST(ReportCli, LoopsSaysASongWithoutMarksIsConvertedWhole) {
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "song.mid", song);
    // The marker "[" stands at tick 0, before the note, so this song has a loop start and should
    // give the same report with and without --loops.
    tvxtest::write_file(
        dir.path() / "marked.mid",
        tvxtest::smf(0, 96,
                     {tvxtest::mtrk({0x00, 0xFF, 0x06, 0x01, '[', 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00})}));
    tvxtest::RunOptions o;
    o.dir = dir.path();
    // Runs one report that has to succeed and returns its standard output, so that whole reports
    // can be compared as strings below.
    auto report = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "report");
        const tvxtest::RunResult r = tvxtest::run(TVX_TONVEX, args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string plain = report({"song.mid"}), loops = report({"--loops", "song.mid"});
    EXPECT_EQ(plain.find("Loop marks"), std::string::npos);
    // Compares against the plain report plus the note, which shows that --loops adds the note at
    // the end and changes nothing before it.
    EXPECT_EQ(loops, plain +
                         "\nLoop marks: none (a marker or cue point loopStart and loopEnd, or [ and ], or\n"
                         "  controller 111); convert --loops converts the song whole.\n");
    // Without --loops the JSON says nothing about loops. This passes for a null and for an absent
    // key alike, since reading an absent key of a non-const object gives null.
    EXPECT_TRUE(nlohmann::json::parse(report({"--json", "song.mid"}))["loop"].is_null());
    const nlohmann::json loop = nlohmann::json::parse(report({"--json", "--loops", "song.mid"}))["loop"];
    // The same statement as in the text form, but as one string, without the line breaks made for
    // reading.
    EXPECT_EQ(loop["whole"],
              "no loop marks (a marker or cue point loopStart and loopEnd, or [ and ], or controller 111); convert "
              "--loops converts the song whole");
    EXPECT_EQ(loop["mark_count"], 0);
    // With marks in the song both forms must come out identical, byte for byte, to those without
    // --loops.
    EXPECT_EQ(report({"--loops", "marked.mid"}), report({"marked.mid"}));
    EXPECT_EQ(report({"--loops", "--json", "marked.mid"}), report({"--json", "marked.mid"}));
    // What convert --loops refuses, report --loops refuses too.
    const tvxtest::RunResult r = tvxtest::run(TVX_TONVEX, {"report", "--loops", "--until", "2", "song.mid"}, o);
    EXPECT_EQ(r.status, 2);
    // Only the start is fixed, so further lines may follow the refusal.
    EXPECT_EQ(r.err.rfind("tonvex: --loops cuts the song at its loop marks; it takes no --from or --until\n", 0), 0u)
        << r.err;
}

// Many songs: one table, their sum against a budget, and an exit status a
// CI job can use.
TEST(ReportCli, ManySongsAgainstABudget) {
    // Three views of the same overview are checked in turn: the text table with its total and
    // budget, the JSON rows, and the page.
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "a.mid", song);
    tvxtest::write_file(dir.path() / "long.mid", tvxtest::notes_a_second_apart(3640));
    tvxtest::write_file(dir.path() / "rest.mid", tvxtest::long_rest_song(tvxtest::RestEnd::Note, false));
    const std::string rest =
        "tonvex: rest.mid: a rest of 120000 interrupts is longer than one delay holds (at most 16383), and this "
        "target has no control change in force to carry it (it ends at 201:2 in track 1); it converts with --rate "
        "40\n";
    tvxtest::write_file(dir.path() / "text.mid", tvxtest::text("hello\n"));
    tvxtest::RunOptions o;
    o.dir = dir.path();
    const tvxtest::RunResult one = tvxtest::run(TVX_TONVEX, {"report", "--json", "a.mid"}, o);
    ASSERT_EQ(one.status, 0) << one.err;
    // The size is taken from the song's own report rather than written here, so the totals below
    // follow it if the conversion changes.
    const uint64_t a_size = nlohmann::json::parse(one.out)["fit"]["size"];
    struct Case {
        // What follows the word report on the command line.
        std::vector<std::string> args;
        int status;
        // last_line is the total, without its newline; err is the whole of standard error.
        std::string last_line, err;
    };
    const std::string a = std::to_string(a_size), twice = std::to_string(2 * a_size);
    // The budget is inclusive: twice the size of a.mid leaves 0 and passes, one byte less is 1
    // over and gives status 1. In the mixed cases long.mid adds its 32775 bytes although it does
    // not fit, while text.mid counts as a song but adds none. The literal "32," works while 775
    // plus the size of a.mid stays at three digits.
    const Case cases[] = {
        // clang-format off
        {{"a.mid", "a.mid"}, 0, "total: 2 songs, 2 fit, " + twice + " bytes", ""},
        {{"--budget", twice, "a.mid", "a.mid"}, 0, "total: 2 songs, 2 fit, " + twice + " bytes; budget " + twice + ": 0 left", ""},
        {{"--budget", std::to_string(2 * a_size - 1), "a.mid", "a.mid"}, 1,
         "total: 2 songs, 2 fit, " + twice + " bytes; budget " + std::to_string(2 * a_size - 1) + ": 1 over", ""},
        // One song alone against a budget is an overview too.
        {{"--budget", "100", "a.mid"}, 0, "total: 1 song, 1 fit, " + a + " bytes; budget 100: " +
                                              std::to_string(100 - a_size) + " left", ""},
        {{"a.mid", "long.mid"}, 1, "total: 2 songs, 1 fit, 32," + std::to_string(775 + a_size) + " bytes", ""},
        {{"a.mid", "text.mid"}, 1, "total: 2 songs, 1 fit, " + a + " bytes",
         "tonvex: text.mid: not a MIDI file: it begins with \"hell\"\n"},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"report"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tvxtest::RunResult r = tvxtest::run(TVX_TONVEX, args, o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Protects the next line: for an output shorter than 2 characters, size() - 2 would wrap
        // round to a huge number.
        ASSERT_GE(r.out.size(), 2u);
        // Starts the search before the final newline, so it finds the one that ends the line
        // before. For "x", newline, "y", newline, the size is 4, the search starts at 2 and finds
        // 1, and the rest from 2 is the last line with its newline.
        const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        EXPECT_EQ(last, c.last_line + "\n") << r.out;
        // The platform first, then the table.
        EXPECT_EQ(r.out.rfind("Converted for pc at 146 interrupts per second, .MUS form.\nfile ", 0), 0u) << r.out;
    }

    // The JSON array: a row per song, field by field, with its whole report.
    const tvxtest::RunResult j = tvxtest::run(TVX_TONVEX, {"report", "--json", "a.mid", "long.mid", "text.mid"}, o);
    // Two of the three songs have a problem, but the array is still written in full; the status
    // tells a CI job about them.
    EXPECT_EQ(j.status, 1);
    const nlohmann::json rows = nlohmann::json::parse(j.out);
    // Fatal, because the lines below index the rows, and indexing a const JSON array past its end
    // is undefined.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["file"], "a.mid");
    EXPECT_TRUE(rows[0]["counted"]);
    EXPECT_TRUE(rows[0]["fits"]);
    // The same size as in the single report, both in the row and in the whole report nested in it.
    EXPECT_EQ(rows[0]["size"], a_size);
    EXPECT_EQ(rows[0]["binding"], "instrument list offset");
    EXPECT_EQ(rows[0]["platform"], "pc");
    EXPECT_EQ(rows[0]["margin"], 32767 - a_size);  // no program: an empty list after the stream
    EXPECT_EQ(rows[0]["audible_changes"], 1);      // the volume's data dropped
    EXPECT_EQ(rows[0]["report"]["fit"]["size"], a_size);
    EXPECT_FALSE(rows[1]["fits"]);
    // The limit is 32767 and this song takes 32775, so the margin is 8 below zero. The margin is
    // signed, and its amount tells how much is too much.
    EXPECT_EQ(rows[1]["margin"], -8);
    EXPECT_EQ(rows[1]["report"]["ways_to_fit"]["fits_with"], "--gms");
    // The file could not be read as a song, so its row has an error where the others have figures.
    // Its report is present but null, whereas platform is missing altogether, which is why that
    // one is tested with contains.
    EXPECT_FALSE(rows[2]["counted"]);
    EXPECT_EQ(rows[2]["error"], "not a MIDI file: it begins with \"hell\"");
    EXPECT_TRUE(rows[2]["report"].is_null());
    EXPECT_FALSE(rows[2].contains("platform"));

    // The page: the table, and each song's report folded below it.
    const tvxtest::RunResult page = tvxtest::run(TVX_TONVEX, {"report", "--html", "all.html", "a.mid", "long.mid"}, o);
    // long.mid does not fit, so the status is 1, yet the page is written: a finding does not keep
    // the user from the report that explains it.
    EXPECT_EQ(page.status, 1);
    EXPECT_EQ(page.out, "");
    const std::string html = tvxtest::read_text(dir.path() / "all.html");
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(
        html.find("<h1>Soundtrack overview</h1>\n<p>Converted for pc at 146 interrupts per second, .MUS form.</p>"),
        std::string::npos);
    size_t folded = 0;
    // Looks for the tag without its closing bracket, so it is found with or without attributes;
    // the end tag begins with "</" and does not match.
    for (size_t at = html.find("<details"); at != std::string::npos; at = html.find("<details", at + 1)) folded++;
    EXPECT_EQ(folded, 2u);

    // Usage errors are 2.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"report", "--budget", "-1", "a.mid"},
                                                 {"report", "--until", "2", "a.mid", "a.mid"},
                                                 {"report", "-", "-"}}) {
        // The three calls are a negative budget, a cut given for more than one song, and standard
        // input named twice.
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(tvxtest::run(TVX_TONVEX, args, o).status, 2);
    }
}

}  // namespace
