// tonvex render as a user runs it: the forms it writes, where, and the
// refusals with their exit statuses (the report page's sound among them).
#include <gtest/gtest.h>

#include "files.h"
#include "midi_fixture.h"
#include "process.h"

namespace {

using tvxtest::Bytes;

// The smallest song that makes a sound: one beat of one note, with no program change and no tempo,
// so the defaults of MIDI apply to both.
const Bytes song = tvxtest::smf(0, 96,
                                {tvxtest::mtrk({
                                    0x00, 0x90, 0x3C, 0x64,  // note on key 60
                                    0x60, 0x80, 0x3C, 0x00,  // note off a beat later
                                })});

// One command line and what it must lead to. An empty magic means that no output is examined.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string magic;  // of the file written (out.*, or standard output)
    std::string err;    // exactly, except for usage errors
};

// The cases share one directory of input files and run in it one after another, so relative names
// appear in the messages exactly as typed.
TEST(RenderCli, FormsAndRefusals) {
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "song.mid", song);
    tvxtest::write_file(dir.path() / "bad.mid", tvxtest::text("MThd"));
    tvxtest::write_file(dir.path() / "song.mus", tvxtest::text("hello"));
    // It begins with RIFF, as a SoundFont does too, so a check of that tag alone would let it
    // through.
    tvxtest::write_file(dir.path() / "fake.sf2", tvxtest::text("RIFF\4\0\0\0WAVEfmt "));
    // The rest lasts 120000 interrupts at 300 per second, or 400 s. A delay holds at most 16383,
    // so the song fits at 40 per second, where the rest is 16000 interrupts, but not at 41, where
    // it would be 16400. This is where the --rate 40 in the expected message comes from.
    tvxtest::write_file(dir.path() / "rest.mid", tvxtest::long_rest_song(tvxtest::RestEnd::Note, false));
    // The statuses differ in what is left behind: 0 wrote what was asked for, 1 and 2 wrote
    // nothing, and 3 wrote a sound file, but from the song as written because it could not be
    // converted.
    const Case cases[] = {
        {"WAV", {"render", "song.mid", "-o", "out.wav"}, 0, "RIFF", ""},
        {"as written", {"render", "--original", "song.mid", "-o", "out.WAV"}, 0, "RIFF", ""},
        {"FLAC", {"render", "-p", "sega", "song.mid", "-o", "out.flac"}, 0, "fLaC", ""},
        {"Ogg Vorbis", {"render", "song.mid", "-o", "out.ogg"}, 0, "OggS", ""},
        {"standard output", {"render", "song.mid", "-o", "-"}, 0, "RIFF", ""},
        {"missing file",
         {"render", "none.mid", "-o", "out.wav"},
         1,
         "",
         "tonvex: none.mid: No such file or directory\n"},
        {"refused by the engine",
         {"render", "bad.mid", "-o", "out.wav"},
         1,
         "",
         "tonvex: bad.mid: file too short for a MIDI header\n"},
        {"not converted, heard as written",
         {"render", "-p", "sega", "rest.mid", "-o", "out.wav"},
         3,
         "RIFF",
         "tonvex: rest.mid: the converted song could not be made: a rest of 120000 interrupts is longer than one "
         "delay holds (at most 16383), and this target has no control change in force to carry it (it ends at 201:2 "
         "in track 1); it converts with --rate 40; rendered as written instead\n"},
        {"not MIDI",
         {"render", "song.mus", "-o", "out.wav"},
         1,
         "",
         "tonvex: song.mus: not a MIDI file: it begins with \"hell\"\n"},
        {"missing SoundFont",
         {"render", "--soundfont", "no.sf2", "song.mid", "-o", "out.wav"},
         1,
         "",
         "tonvex: no.sf2: No such file or directory\n"},
        {"not a SoundFont",
         {"render", "--soundfont", "fake.sf2", "song.mid", "-o", "out.wav"},
         1,
         "",
         "tonvex: fake.sf2: not a SoundFont (.sf2) or DLS file\n"},
        {"the report page's sound, missing SoundFont",
         {"report", "--html", "out.html", "--audio", "--soundfont", "no.sf2", "song.mid"},
         1,
         "",
         "tonvex: no.sf2: No such file or directory\n"},
        {"output not writable",
         {"render", "song.mid", "-o", "no/such/out.wav"},
         1,
         "",
         "tonvex: no/such/out.wav: No such file or directory\n"},
        {"unknown form", {"render", "song.mid", "-o", "out.mp3"}, 2, "", ""},
        {"no output", {"render", "song.mid"}, 2, "", ""},
        {"option off its platform", {"render", "--mix", "3", "-p", "sega", "song.mid", "-o", "out.wav"}, 2, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Most cases write out.wav. One left by an earlier case would fail the check that a
        // refusal writes nothing, or pass for the output of a case that wrote none.
        std::filesystem::remove_all(dir.path() / "out.wav");
        tvxtest::RunOptions o;
        o.dir = dir.path();
        const tvxtest::RunResult r = tvxtest::run(TVX_TONVEX, c.args, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            // For a usage error only the pointer to the help is fixed, not the wording of the
            // complaint.
            EXPECT_NE(r.err.find("tonvex render --help"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        if (!c.magic.empty()) {
            // The output name is taken from the last argument, so a case with a magic must end in
            // its -o value. A dash means the bytes are in the captured standard output.
            const std::string& out = c.args.back();
            const std::string bytes = out == "-" ? r.out : tvxtest::read_text(dir.path() / out);
            EXPECT_EQ(bytes.substr(0, 4), c.magic);
        }
        // Checked after refusals as well as successes: neither may leave a temporary file behind.
        EXPECT_TRUE(tvxtest::entries_starting(dir.path(), "TVX").empty());  // through a temporary file
        // Status 3 is left out because that run does write out.wav.
        if (c.status == 1 || c.status == 2) {
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.wav"));
        }
    }
}

// FluidSynth is opened only by a run that makes sound: convert loads none
// of it, and where it is missing the sound says so in one line, naming the
// library and the package, while everything else works.
TEST(RenderCli, FluidSynthOnlyForTheSound) {
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "song.mid", song);
    tvxtest::RunOptions o;
    o.dir = dir.path();
    // Makes the dynamic loader of glibc report on standard error the libraries it looks for, which
    // is how the test sees from outside whether FluidSynth was opened.
    o.env = {{"LD_DEBUG", "libs"}};
    const tvxtest::RunResult convert = tvxtest::run(TVX_TONVEX, {"convert", "-o", "out.mus", "song.mid"}, o);
    EXPECT_EQ(convert.status, 0);
    // With the loader's report mixed in, standard error cannot be compared as a whole; the absence
    // of the library's name is what counts.
    EXPECT_EQ(convert.err.find("libfluidsynth"), std::string::npos);
    const tvxtest::RunResult render = tvxtest::run(TVX_TONVEX, {"render", "song.mid", "-o", "out.wav"}, o);
    EXPECT_EQ(render.status, 0);
    EXPECT_NE(render.err.find("libfluidsynth"), std::string::npos);  // the check sees a load
    // The render above succeeded. Its file has to go before the runs below, which check that no
    // out.wav appears.
    std::filesystem::remove(dir.path() / "out.wav");

    // Replaces the loader's report with a preloaded library that makes dlopen fail, as if
    // FluidSynth were not installed. AddressSanitizer otherwise stops a program when another
    // library is loaded ahead of its runtime, hence the option that turns this check off.
    o.env = {{"LD_PRELOAD", SHIM_PATH}, {"TVXSHIM_FAIL", "dlopen"}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    const std::vector<std::vector<std::string>> sounding = {
        {"render", "song.mid", "-o", "out.wav"},
        {"render", "song.mid", "-o", "out.ogg"},
        {"report", "--html", "out.html", "--audio", "song.mid"},
    };
    for (const auto& args : sounding) {
        SCOPED_TRACE(args.back());
        const tvxtest::RunResult r = tvxtest::run(TVX_TONVEX, args, o);
        EXPECT_EQ(r.status, 1);
        // Must hold before the slicing below, which counts on a message of this shape.
        ASSERT_TRUE(r.err.starts_with("tonvex: libfluidsynth.so.")) << r.err;
        // "tonvex: " is 8 characters long, so the library's name runs from position 8 to the next
        // colon.
        const std::string library = r.err.substr(8, r.err.find(':', 8) - 8);  // libfluidsynth.so.3
        // Takes what follows the last dot: libfluidsynth.so.3 gives 3, and so the package
        // libfluidsynth3. Derived this way, the test holds for whichever library version tonvex
        // asks for.
        const std::string package = "libfluidsynth" + library.substr(library.rfind('.') + 1);
        EXPECT_EQ(r.err, "tonvex: " + library + ": cannot be opened; the sound needs FluidSynth: install " + package +
                             " (scripts/deps.sh test installs it)\n");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.wav"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.html"));
    }
    // Still with dlopen failing: converting a song and making a page without sound must not need
    // the library at all.
    EXPECT_EQ(tvxtest::run(TVX_TONVEX, {"convert", "-o", "out.mus", "song.mid"}, o).status, 0);
    EXPECT_EQ(tvxtest::run(TVX_TONVEX, {"report", "--html", "out.html", "song.mid"}, o).status, 0);
}

// Renders the same song with and without its closing silence and measures the silence as the
// difference in length.
TEST(RenderCli, EndSilenceKeptByDefaultLastsItsThreeSeconds) {
    // A beat of a note, then 3 s (6 beats at 120 bpm) to the end of the track.
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "tail.mid",
                        tvxtest::smf(0, 96, {tvxtest::mtrk({0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00}, 96 * 6)}));
    tvxtest::RunOptions o;
    o.dir = dir.path();
    ASSERT_EQ(tvxtest::run(TVX_TONVEX, {"render", "tail.mid", "-o", "kept.wav"}, o).status, 0);
    ASSERT_EQ(tvxtest::run(TVX_TONVEX, {"render", "--drop-end-silence", "tail.mid", "-o", "dropped.wav"}, o).status, 0);
    // 44100 frames a second at 4 bytes each make 176400 bytes, so three seconds of silence add
    // 529200 bytes to the file.
    const double bytes_per_second = 44100 * 4;
    // Subtracting the sizes cancels what the two files have in common, such as the header and the
    // note. The sizes are unsigned, so they become double first: a kept.wav shorter than
    // dropped.wav then gives a negative length instead of a huge one.
    const double longer = (static_cast<double>(std::filesystem::file_size(dir.path() / "kept.wav")) -
                           static_cast<double>(std::filesystem::file_size(dir.path() / "dropped.wav"))) /
                          bytes_per_second;
    // The converted song moves in steps of 1/146 s, about 0.007 s, so the silence may be rounded
    // by up to one such step.
    EXPECT_NEAR(longer, 3.0, 1.0 / 146);  // within an interrupt of the PC
}

}  // namespace
