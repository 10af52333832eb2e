// The job of the front ends that convert: the options checked in the
// order every front end reports them, and the songs made of one MIDI
// image for the whole song, a range, --split and --loops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi_fixture.h"
#include "tvxoutput.h"
#include "tvxsongs.h"

namespace {

using tvxtest::Bytes;
using tvxtest::mtrk;
using tvxtest::smf;

tvx::song::CheckedChoice check(tvx::song::SongOptions song, tvx::song::PartOptions part = {}, bool split = false,
                               bool loops = false, bool to_stdout = false) {
    return tvx::song::check_choice(song, part, split, loops, to_stdout);
}

// The first mistake met is the one told: the song options, then the
// range, then the choices that exclude each other.
TEST(Songs, ChoiceErrorsInOrder) {
    tvx::song::SongOptions bad_tempo;
    bad_tempo.tempo = "300";
    tvx::song::SongOptions snes;
    snes.platform = "SNES";
    snes.mix = "3";
    const struct {
        tvx::song::CheckedChoice got;
        std::string error;
    } cases[] = {
        {check(bad_tempo, {"x", std::nullopt}, true, true), "--tempo takes beats per minute from 10 to 256, not '300'"},
        {check(snes), "--mix applies only to --platform pc"},
        {check({}, {"x", std::nullopt}, true), "--from takes a bar, or bar:beat, counted from 1, not 'x'"},
        {check({}, {"2", std::nullopt}, true), "--split cuts the whole song; it takes no --from or --until"},
        {check({}, {}, true, true), "--loops and --split exclude each other"},
        {check({}, {}, false, true, true), "--loops writes files, not standard output"},
        {check({}, {"2", "5"}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got.error, c.error);
    const tvx::song::CheckedChoice ranged = check({}, {"2", "5:3"});
    ASSERT_TRUE(ranged.ok());
    EXPECT_EQ(ranged.choice.options(), "--from 2 --until 5:3");
}

// Each number's range is the table's: in the help, the check and the error.
TEST(Songs, NumberRangesFromTheTable) {
    const struct {
        const char* option;
        const char* help;
    } cases[] = {
        {"rate", "interrupts per second, 1-65535 (default: target's)"},
        {"tempo", "start at N bpm, 10-256, ignoring tempo changes"},
        {"mix", "pc: the PC speaker mixes channels 1-N, 0-16"},
    };
    for (const auto& c : cases) EXPECT_EQ(tvx::song::option_help(*tvx::song::find_song_option(c.option)), c.help);
    EXPECT_EQ(tvx::song::platform_number("Sega-Old-PAL"), tvx::format::PLATFORM_SEGA_OLD_PAL);
    EXPECT_FALSE(tvx::song::platform_number("segaold"));
    EXPECT_EQ(tvx::song::platform_misfit("segaold"),
              "--platform takes pc, snes, sega, sega-old or sega-old-pal, not 'segaold'");
}

// Four bars of one note each at 96 ticks per beat, in 4/4.
Bytes four_bars() {
    Bytes events;
    for (int bar = 0; bar < 4; bar++) {
        const Bytes note = tvxtest::cat({tvxtest::vlq(0), {0x90, 0x3C, 0x64}, tvxtest::vlq(384), {0x80, 0x3C, 0x00}});
        events.insert(events.end(), note.begin(), note.end());
    }
    return smf(0, 96, {mtrk(events)});
}

tvx::song::Choice choice(tvx::song::PartOptions part = {}, bool split = false, bool loops = false) {
    const tvx::song::CheckedChoice c = check({}, part, split, loops);
    EXPECT_TRUE(c.ok()) << c.error;
    return c.choice;
}

TEST(Songs, WholeRangeAndSplit) {
    const Bytes midi = four_bars();
    const tvx::song::Songs whole = tvx::song::make_songs(midi, choice(), "in.mid", "out.mus");
    ASSERT_TRUE(whole.ok()) << whole.reason;
    ASSERT_EQ(whole.songs.size(), 1u);
    EXPECT_EQ(whole.songs[0].path, "out.mus");
    EXPECT_EQ(whole.songs[0].song, tvx::engine::convert_song(midi, {}).song);
    EXPECT_TRUE(whole.songs[0].line.empty());
    EXPECT_TRUE(whole.log.has_value());

    const tvx::song::Songs part = tvx::song::make_songs(midi, choice({"2", "4"}), "in.mid", "out.mus");
    ASSERT_TRUE(part.ok()) << part.reason;
    EXPECT_LT(part.songs.at(0).song.size(), whole.songs[0].song.size());

    // A range the song does not reach is refused before the engine runs.
    const tvx::song::Songs past = tvx::song::make_songs(midi, choice({"50", std::nullopt}), "in.mid", "out.mus");
    EXPECT_FALSE(past.ok());
    EXPECT_NE(past.reason.find("past the song's end"), std::string::npos) << past.reason;
    EXPECT_FALSE(past.log.has_value());

    const tvx::song::Songs split = tvx::song::make_songs(midi, choice({}, true), "in.mid", "out.mus");
    ASSERT_TRUE(split.ok()) << split.reason;
    EXPECT_EQ(split.head, "in.mid: 1 part, it fits whole\n");
    ASSERT_EQ(split.songs.size(), 1u);
    EXPECT_EQ(split.songs[0].path, "out.mus");  // a song that fits keeps its name
    EXPECT_EQ(split.songs[0].song, whole.songs[0].song);

    // --loops on a song without marks: the whole song, said once.
    const tvx::song::Songs loops = tvx::song::make_songs(midi, choice({}, false, true), "in.mid", "out.mus");
    ASSERT_TRUE(loops.ok()) << loops.reason;
    EXPECT_EQ(loops.note,
              "no loop marks (a marker or cue point loopStart and loopEnd, or [ and ], or "
              "controller 111); --loops converted it whole as out.mus");
    EXPECT_EQ(loops.head, "");
    ASSERT_EQ(loops.songs.size(), 1u);
    EXPECT_EQ(loops.songs[0].path, "out.mus");
    EXPECT_EQ(loops.songs[0].song, whole.songs[0].song);
}

// A song too long for its header is refused with the way that fits and
// the report to read; split, it comes out in parts that each fit.
TEST(Songs, TooLongNamesTheWayAndSplits) {
    const Bytes midi = tvxtest::notes_a_second_apart(3640);
    const tvx::song::Songs refused = tvx::song::make_songs(midi, choice(), "long.mid", "long.mus");
    EXPECT_EQ(refused.reason.rfind("too long: the instrument list would start at byte ", 0), 0u) << refused.reason;
    EXPECT_NE(refused.reason.find("; it fits with --gms (tonvex report long.mid tells more)"), std::string::npos)
        << refused.reason;
    EXPECT_TRUE(refused.songs.empty());

    const tvx::song::Songs split = tvx::song::make_songs(midi, choice({}, true), "long.mid", "long.mus");
    ASSERT_TRUE(split.ok()) << split.reason;
    ASSERT_GE(split.songs.size(), 2u);
    for (const tvx::song::Song& s : split.songs) {
        EXPECT_LE(s.song.size(), 32767u + 128u) << s.path;
        EXPECT_NE(s.line.find(s.path + ": bars "), std::string::npos) << s.line;
    }
}

// The head line of a split names its cuts: one bar, or bars.
TEST(Songs, SplitHeadNamesTheCuts) {
    const struct {
        int notes;
        std::string head;
    } table[] = {
        {3640, "long.mid: 2 parts, cut at bar 3639\n"},
        {7300, "long.mid: 3 parts, cut at bars 3639 and 7277\n"},
    };
    for (const auto& c : table) {
        const tvx::song::Songs split = tvx::song::make_songs(tvxtest::notes_a_second_apart(c.notes), choice({}, true),
                                                             "long.mid", "long.mus");
        ASSERT_TRUE(split.ok()) << split.reason;
        EXPECT_EQ(split.head, c.head);
    }
}

}  // namespace
