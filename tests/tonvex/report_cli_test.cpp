// tonvex report as a user runs it: the forms, where they go, and the exit
// statuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files.h"
#include "midi_fixture.h"
#include "process.h"

namespace {

using tvxtest::Bytes;

const Bytes song = tvxtest::smf(0, 96, {tvxtest::mtrk({
                                            0x00, 0xB0, 0x07, 0x64,  // control change: volume 100
                                            0x00, 0x90, 0x3C, 0x64,  // note on key 60
                                            0x60, 0x80, 0x3C, 0x00,  // note off a beat later
                                        })});

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    int status;
    std::string out_starts, err;  // err: exactly, out: its start
};

TEST(ReportCli, StatusesAndStreams) {
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "song.mid", song);
    tvxtest::write_file(dir.path() / "bad.mid", tvxtest::text("MThd"));
    tvxtest::write_file(dir.path() / "notmidi.mid", tvxtest::text("hello\n"));
    tvxtest::write_file(dir.path() / "format2.mid", tvxtest::smf(2, 96, {tvxtest::mtrk({})}));
    const Case cases[] = {
        {"text report", {"report", "song.mid"}, {}, 0, "song.mid\nMIDI format 0, 1 tracks, 96 ticks", ""},
        {"standard input", {"report", "-"}, tvxtest::as_text(song), 0, "standard input\nMIDI format 0", ""},
        {"page on standard output", {"report", "--html", "-", "song.mid"}, {}, 0, "<!DOCTYPE html>", ""},
        {"JSON", {"report", "--json", "song.mid"}, {}, 0, "{", ""},
        {"missing file", {"report", "none.mid"}, {}, 1, "", "tonvex: none.mid: No such file or directory\n"},
        {"refused by the engine", {"report", "bad.mid"}, {}, 1, "", "tonvex: bad.mid: file too short for a MIDI header\n"},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvxtest::RunOptions o;
        o.dir = dir.path();
        o.input = c.input;
        const tvxtest::RunResult r = tvxtest::run(TVX_TONVEX, c.args, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out.substr(0, 200);
        if (c.status == 2) EXPECT_NE(r.err.find("tonvex report --help"), std::string::npos) << r.err;
        else EXPECT_EQ(r.err, c.err);
    }
}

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
    EXPECT_EQ(nlohmann::json::parse(both.out)["changes"][0]["id"], "control_change_data");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "r2.html"));
}

}  // namespace
