// The soundtrack file read into targets and songs: the TOML it takes and
// refuses, settings over settings, and the names the C header makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "midi_fixture.h"
#include "tvxsoundbuild.h"
#include "tvxsoundtrack.h"
#include "tvxtoml.h"

using tvx::soundtrack::TomlValue;
namespace fs = std::filesystem;

namespace {

TEST(Toml, ReadsTheValuesAFileUses) {
    const tvx::soundtrack::TomlDocument d = tvx::soundtrack::read_toml(
        "# a comment\n"
        "out = 'lit\\eral'   # after a value\n"
        "\"quoted key\" = \"tab\\there \\u00e9\"\n"
        "big = 1_000_000\nlow = -3\nyes = true\n"
        "list = [\n  \"a\", # one\n  \"b\",\n]\n"
        "[a.b]\nc = false\n"
        "[[songs]]\nfile = \"x\"\n[[songs]]\nfile = \"y\"\r\n");
    // Stops here if the text was refused, since the lookups below dereference what find returns.
    ASSERT_TRUE(d.ok()) << d.error_line << ": " << d.error;
    const TomlValue& r = d.root;
    EXPECT_EQ(r.find("out")->text, "lit\\eral");
    EXPECT_EQ(r.find("quoted key")->text, "tab\there \xC3\xA9");
    EXPECT_EQ(r.find("big")->integer, 1000000);
    EXPECT_EQ(r.find("low")->integer, -3);
    EXPECT_TRUE(r.find("yes")->boolean);
    // The comma after the last item adds no third, empty one.
    ASSERT_EQ(r.find("list")->items.size(), 2u);
    EXPECT_EQ(r.find("list")->items[1].text, "b");
    EXPECT_EQ(r.find("list")->items[1].line, 9);
    EXPECT_FALSE(r.find("a")->find("b")->find("c")->boolean);
    ASSERT_EQ(r.find("songs")->items.size(), 2u);
    EXPECT_EQ(r.find("songs")->items[1].find("file")->text, "y");
    // A [[songs]] entry has the line of its header, 15, and not that of its first key on 16.
    // Messages about an entry as a whole can then point at where it starts.
    EXPECT_EQ(r.find("songs")->items[1].line, 15);
}

TEST(Toml, RefusesWithTheLine) {
    struct Case {
        const char* text;
        int line;
        // Compared in full, so a change in toml++'s wording breaks these cases even if the same
        // texts are still refused.
        const char* error;
    };
    // toml++'s own words, at the line of the mistake; what the file may not
    // hold (floats, dates, inline tables) named by its key.
    const Case cases[] = {
        {"a = 1\na = 2\n", 2, "Error while parsing key-value pair: cannot redefine existing integer 'a'"},
        {"a = \"open\n", 1,
         "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly "
         "prohibited"},
        {"\n\na = 1.5\n", 3,
         "a is a float, not a value taken here (a \"string\", a whole number, true, false or [an array])"},
        {"d = [1979-05-27]\n", 1,
         "d is a date or time, not a value taken here (a \"string\", a whole number, true, false or [an array])"},
        {"a = {b = 1}\n", 1, "inline tables are not taken here; write the table with its own [header]"},
        {"a 1\n", 1, "Error while parsing key-value pair: expected '=', saw '1'"},
        {"[t]\n[t]\n", 2, "Error while parsing table header: cannot redefine existing table 't'"},
        {"t = 1\n[t.u]\n", 2, "Error while parsing table header: cannot redefine existing integer 't.u' as table"},
        {"[t]\n[[t]]\n", 2, "Error while parsing table header: cannot redefine existing table 't' as array-of-tables"},
        {"a = [1, 2\nb = 3\n", 2, "Error while parsing array: expected comma or closing ']', saw 'b'"},
        {"a = 99999999999999999999\n", 1,
         "Error while parsing decimal integer: '99999999999999999999' is not representable in 64 bits"},
        {"[t\n", 1, "Error while parsing table header: expected ']', saw '\\n'"},
    };
    for (const Case& c : cases) {
        const tvx::soundtrack::TomlDocument d = tvx::soundtrack::read_toml(c.text);
        EXPECT_EQ(d.error, c.error) << c.text;
        EXPECT_EQ(d.error_line, c.line) << c.text;
    }
}

// Gives each test a fresh folder of its own, as gtest builds a new fixture object per test. Song
// paths in the TOML are resolved against that folder.
class Plan : public ::testing::Test {
public:
    tvxtest::ScratchDir scratch{"tvxplan"};
    void SetUp() override {
        fs::create_directories(scratch / "music" / "more");
        // The content is no MIDI data, and planning still succeeds: these tests depend on file
        // names alone. The second a.mid, one folder down, is there to clash with the first by
        // name.
        for (const char* name : {"a.mid", "b.mid", "more/a.mid"}) tvxtest::write_file(scratch / "music" / name, "x");
    }
    // The name "t.toml" is only a label that heads the messages; no such file is written.
    tvx::soundtrack::LoadedSoundtrack plan(const std::string& toml) {
        return tvx::soundtrack::plan_soundtrack(toml, "t.toml", scratch.path().string());
    }
};

// Settings go song over target over the file's, a later entry over an
// earlier one; targets = [...] keeps a song to those.
TEST_F(Plan, SettingsOverSettings) {
    // The glob takes in music/a.mid and music/b.mid but not music/more/a.mid, as * does not go
    // down into folders. The second entry names b.mid again, so it refines that song instead of
    // adding another.
    const auto r = plan(
        "quick-start = true\nrate = 100\n"
        "[targets.pc]\nrate = 120\nbudget = 5000\n[targets.sega]\n"
        "[[songs]]\nfile = \"music/*.mid\"\nshift = true\n"
        "[[songs]]\nfile = \"music/b.mid\"\nrate = 200\nfrom = 3\nuntil = \"5:2\"\ntargets = [\"sega\"]\n");
    ASSERT_TRUE(r.ok()) << r.error;
    const tvx::soundtrack::Soundtrack& s = r.soundtrack;
    // With no out key, the output goes to a folder named soundtrack beside the songs' base.
    EXPECT_EQ(s.out, (scratch / "soundtrack").string());
    ASSERT_EQ(s.targets.size(), 2u);
    EXPECT_EQ(s.targets[0].name, "pc");
    EXPECT_EQ(s.targets[0].budget, 5000u);
    // Budget has no value unless it is set, and sega does not inherit the one given to pc.
    EXPECT_FALSE(s.targets[1].budget);
    ASSERT_EQ(s.targets[0].songs.size(), 1u);  // b is sega's alone
    // The target's 120 beats the file's 100, shift comes from the song entry and quick-start from
    // the top of the file. No -p is written for pc.
    EXPECT_EQ(s.targets[0].songs[0].choice.options(), "--rate 120 --shift --quick-start");
    ASSERT_EQ(s.targets[1].songs.size(), 2u);
    EXPECT_EQ(s.targets[1].songs[0].source, "music/a.mid");
    // This target sets no rate, so the file's 100 reaches the song.
    EXPECT_EQ(s.targets[1].songs[0].choice.options(), "-p sega --rate 100 --shift --quick-start");
    EXPECT_EQ(s.targets[1].songs[1].name, "b");
    EXPECT_EQ(s.targets[1].songs[1].path, (scratch / "music" / "b.mid").string());
    // Both entries that match b.mid add up: shift is kept from the glob, while the later entry
    // brings rate 200 and the from and until limits.
    EXPECT_EQ(s.targets[1].songs[1].choice.options(), "-p sega --rate 200 --shift --quick-start --from 3 --until 5:2");
    // Three songs are planned over the two targets, but a.mid counts once as an input although
    // both use it.
    EXPECT_EQ(s.inputs.size(), 2u);
}

TEST_F(Plan, RefusesWhatCannotBeBuilt) {
    struct Case {
        const char* toml;
        // Null where only the start of the message is checked.
        const char* error;
    };
    const Case cases[] = {
        {"[targets.pc]\n[[songs]]\nfile = \"music/a.mid\"\n[[songs]]\nfile = \"music/more/a.mid\"\n",
         "t.toml:4: music/a.mid and music/more/a.mid would both be the song 'a'; rename one"},
        {"[targets.pc]\nplatform = \"snes\"\n",
         "t.toml:2: platform: a target's platform is its name, as in [targets.snes]"},
        {"[targets.pc]\nquick_start = true\n",
         "t.toml:2: unknown key 'quick_start' in [targets.pc]; did you mean 'quick-start'?"},
        {"[targets.pc]\n[[songs]]\nfile = \"music/a.mid\"\nloops = 1\n",
         "t.toml:4: loops: takes true or false, not a whole number"},
        {"[targets.pc]\n[[songs]]\nfile = \"music/a.mid\"\nuntil = \"x\"\n", nullptr},
        {"[targets.pc]\n", "t.toml: names no song: add [[songs]] with file = \"music/*.mid\""},
    };
    for (const Case& c : cases) {
        const auto r = plan(c.toml);
        if (c.error) {
            EXPECT_EQ(r.error, c.error) << c.toml;
        } else {  // the message is song/'s own
            // With a start position of 0, rfind can match only at the very beginning, so this is a
            // prefix test.
            EXPECT_EQ(r.error.rfind("t.toml:4: until: --until ", 0), 0u) << r.error;
        }
    }
    // A glob that matches nothing is a failure of the build, not of the file.
    const auto r = plan("[targets.pc]\n[[songs]]\nfile = \"music/*.midi\"\n");
    ASSERT_TRUE(r.ok()) << r.error;
    // The plan still succeeds, and the unmatched pattern is kept in missing with its line, ready
    // to be reported.
    EXPECT_EQ(r.soundtrack.missing, std::vector<std::string>{"t.toml:3: file: 'music/*.midi' matches no file"});
}

// Names as C identifiers: upper case, safe, and unique in one header.
TEST(Header, IdentifiersAreSafeAndUnique) {
    // A run of other characters turns into a single underscore, and none is left at the end: " ("
    // gives one and ")" gives nothing.
    EXPECT_EQ(tvx::soundtrack::c_identifier("boss-fight (v2)"), "BOSS_FIGHT_V2");
    // A C identifier cannot start with a digit, so an S is put in front.
    EXPECT_EQ(tvx::soundtrack::c_identifier("16beat"), "S16BEAT");
    // Bytes outside ASCII are dropped like punctuation, which leaves only the t. A name with
    // nothing left, as below, becomes a plain S.
    EXPECT_EQ(tvx::soundtrack::c_identifier("été"), "T");
    EXPECT_EQ(tvx::soundtrack::c_identifier("---"), "S");
    tvx::soundtrack::BuiltTarget t;
    t.name = "sega-old-pal";
    // The first two names both turn into BOSS_1, so the second gets the suffix _2. The third would
    // collide with the header's own COUNT constant, which keeps its name while the song becomes
    // COUNT_2.
    for (const char* n : {"boss-1", "boss_1", "count"}) {
        tvx::soundtrack::BuiltSong s;
        s.name = n;
        t.songs.push_back(s);
    }
    const std::string h = tvx::soundtrack::c_header(t, "t.toml");
    // Songs are numbered from 0 in the order they were added, whatever suffix they get, and COUNT
    // equals the array's size of 3. The target's name is upper case in the constants and lower
    // case in the array.
    for (const char* id : {"TVX_SEGA_OLD_PAL_BOSS_1 = 0,", "TVX_SEGA_OLD_PAL_BOSS_1_2 = 1,",
                           "TVX_SEGA_OLD_PAL_COUNT_2 = 2,", "TVX_SEGA_OLD_PAL_COUNT = 3", "tvx_sega_old_pal_songs[3]"})
        EXPECT_NE(h.find(id), std::string::npos) << id << "\n" << h;
}

}  // namespace
