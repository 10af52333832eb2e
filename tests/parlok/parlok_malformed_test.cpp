// Malformed MIDI files as a new user would feed them to parlok: each run
// ends with status 0 or 1, a failure names what is wrong and leaves the
// existing song file as it was, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "convert.h"
#include "files.h"
#include "midi_fixture.h"
#include "process.h"
#include "song_check.h"

using namespace tvxtest;

namespace {

// What SONG.MUS holds before each run.
const Bytes kOldSong = {0x5A, 0xA5, 'o', 'l', 'd', ' ', 's', 'o', 'n', 'g'};

// Three tracks: a tempo map, notes with running status across a
// system-exclusive message, and a pitch bend.
const Bytes kFixture = cat({
    // clang-format off
    {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06,  // MThd, 6 bytes
     0x00, 0x01, 0x00, 0x03, 0x00, 0x60},             // format 1, 3 tracks, 96 ticks per beat
    mtrk({0x00, 0xFF, 0x03, 0x04, 'l', 'e', 'a', 'd',  // track name
          0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,    // tempo 500000 us
          // clang-format on
          0x83, 0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}),  // tick 384: tempo 250000 us
    // clang-format off
    mtrk({0x00, 0xC0, 0x05,                            // program 5
          0x00, 0x90, 0x3C, 0x64,                      // note on
          0x60, 0x3C, 0x00,                            // note off by running status
          0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,          // system exclusive
          0x60, 0x3E, 0x64,                            // running status still holds
          0x81, 0x40, 0x80, 0x3E, 0x00}),              // note off
    mtrk({0x00, 0xC1, 0x10,                            // program 16
          0x30, 0x91, 0x40, 0x50,                      // note on
          0x30, 0xE1, 0x00, 0x50,                      // pitch bend
          0x30, 0x81, 0x40, 0x00}),                    // note off
    // clang-format on
});

uint16_t flags_of(const std::vector<std::string>& opts) {
    uint16_t f = 0;
    for (const std::string& o : opts) {
        if (o == "/q") f |= tvx::engine::FLAG_QUICKSTART;
        if (o == "/g") f |= tvx::engine::FLAG_GMS;
        if (o.rfind("/p", 0) == 0) f |= platform_flag(o[2] - '0') | (o[2] >= '2' ? tvx::engine::FLAG_LOG_VOLUMES : 0);
    }
    return f;
}

enum class Input { File, Directory };

struct Outcome {
    RunResult run;
    Bytes song;  // SONG.MUS (or SONG.GMS) after the run
};

// Runs parlok on SONG.MID (bytes, or a directory of that name) beside an
// existing SONG.MUS and checks what holds for every run.
Outcome try_file(const std::string& what, const Bytes& midi, const std::vector<std::string>& opts = {},
                 Input kind = Input::File) {
    ScratchDir dir;
    const bool gms = flags_of(opts) & tvx::engine::FLAG_GMS;
    const fs::path song_path = dir / (gms ? "SONG.GMS" : "SONG.MUS");
    write_file(song_path, kOldSong);
    if (kind == Input::Directory)
        fs::create_directory(dir / "SONG.MID");
    else
        write_file(dir / "SONG.MID", midi);
    std::vector<std::string> args{"song"};
    args.insert(args.end(), opts.begin(), opts.end());

    RunOptions ro;
    ro.dir = dir.path();
    Outcome o{run(PARLOK_PATH, args, ro), {}};
    o.song = read_file(song_path);
    EXPECT_TRUE(o.run.status == 0 || o.run.status == 1) << what << ": status " << o.run.status;
    EXPECT_EQ(entries_starting(dir.path(), "TVX"), std::vector<std::string>{}) << what;
    if (o.run.status == 0) {
        EXPECT_EQ(o.run.err, "") << what;
        EXPECT_EQ(song_check::check(o.song.data(), o.song.size(), flags_of(opts), 0, 0), "")
            << what << ": the new song does not decode";
    } else {
        EXPECT_EQ(o.song, kOldSong) << what << ": the old song was changed";
        EXPECT_NE(o.run.err, "") << what << ": failure without a message on stderr";
    }
    return o;
}

Bytes tracks(int n) {
    Bytes out = mthd(1, static_cast<int16_t>(n), 96);
    for (int i = 0; i < n; i++)
        out = cat({out, mtrk({0x00, static_cast<uint8_t>(0xC0 | (i % 16)), static_cast<uint8_t>(i)})});
    return out;
}

// 127 programs one tick apart, in running status: 2 bytes each in the file,
// but 4 in the song at 30000 interrupts per second (event byte, program, a
// two-byte delay), and the instrument list lists all 128.
Bytes programs_one_tick_apart() {
    Bytes events = {0x00, 0xC0, 0x00};
    for (uint8_t p = 1; p < 128; p++) events.insert(events.end(), {0x01, p});
    return smf(0, 96, {mtrk(events)});
}

const Bytes kNote = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00};
const std::string kEngineFailed = "tonvex unsuccessfull\n";

TEST(MalformedFiles, EachRunEndsCleanlyAndNamesTheFault) {
    struct Case {
        const char* what;
        Bytes midi;
        std::vector<std::string> opts;
        int status;
        std::string says;  // in stdout or stderr
        Input kind = Input::File;
    };
    Bytes past_end = kFixture;
    past_end[14 + 4] = 0x7F;  // first track's length far past the end: its events still read
    Bytes huge_header = kFixture;
    huge_header[4] = 0xFF;  // header chunk length 0xFF000006: no track found behind it
    const Case cases[] = {
        // clang-format off
        {"whole fixture", kFixture, {}, 0, "Number of tracks specified in header is 3.\n"},
        {"whole fixture, SEGA", kFixture, {"/p2"}, 0, "Platform SEGA.\n"},
        {"whole fixture, .GMS form", kFixture, {"/g"}, 0, "Making Version .GMS file format.\n"},
        {"chunk length past the end", past_end, {}, 0, "Number of tracks found is 1.\n"},
        {"chunk length past the end, events too",
         cat({mthd(0, 1, 96), {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0xC0, 0x01}}), {}, 1,
         "ERROR: unexpected end of MIDI data in track 1.\n"},
        {"header length past the end", huge_header, {}, 1, "ERROR: no track chunk found.\n"},
        {"empty track chunk reads on into the next", cat({mthd(1, 2, 96), track_chunk({}), mtrk(kNote)}), {}, 1,
         "ERROR: data byte without status in track 1.\n"},
        {"5-byte delta time", smf(0, 96, {mtrk({0x81, 0x80, 0x80, 0x80, 0x00, 0xC0, 0x01})}), {}, 1,
         "ERROR: invalid variable-length number in track 1.\n"},
        {"5-byte meta length", smf(0, 96, {mtrk({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F})}), {}, 1,
         "ERROR: invalid variable-length number in track 1.\n"},
        {"missing status byte", smf(1, 96, {mtrk(kNote), mtrk({0x00, 0x3C, 0x40})}), {}, 1,
         "ERROR: data byte without status in track 2.\n"},
        {"status byte inside a note on", smf(0, 96, {mtrk({0x00, 0x90, 0x3C, 0x90, 0x3C, 0x40})}), {}, 1,
         "ERROR: truncated MIDI message in track 1.\n"},
        {"status byte inside a pitch bend", smf(0, 96, {mtrk({0x00, 0xE0, 0x00, 0xC0, 0x00})}), {}, 1,
         "ERROR: truncated MIDI message in track 1.\n"},
        {"end-of-track bytes inside a text event",
         smf(0, 96, {mtrk({0x00, 0xFF, 0x01, 0x03, 0xFF, 0x2F, 0x00, 0x00, 0xC0, 0x01})}), {}, 0, ""},
        {"sysex longer than the file", smf(0, 96, {mtrk({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0xF7})}), {}, 1,
         "ERROR: unexpected end of MIDI data in track 1.\n"},
        {"enormous delay", smf(0, 96, {mtrk(cat({kNote, {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3E, 0x40}}))}), {}, 1,
         "delta time overflow delta_time = "},
        {"enormous leading silence, quick start", smf(0, 96, {mtrk({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3E, 0x40})}),
         {"/q"}, 0, "Eliminating any leading Silence from song.\n"},
        {"0 ticks per beat", smf(0, 0, {mtrk(kNote)}), {}, 1,
         "ERROR: time division 0 is too small for tempo 120.\n"},
        {"tempo too slow for the division", smf(0, 5, {mtrk({0x00, 0xFF, 0x51, 0x03, 0x98, 0x96, 0x80})}), {}, 1,
         "ERROR: time division 5 is too small for tempo 6.\n"},
        {"SMPTE 25 frames of 40 ticks", smf(0, 0xE728, {mtrk(kNote)}), {}, 0, ""},
        {"SMPTE 29.97 frames", smf(0, 0xE364, {mtrk(kNote)}), {}, 0, ""},
        {"SMPTE 26 frames", smf(0, 0xE628, {mtrk(kNote)}), {}, 1, "ERROR: unsupported SMPTE time division.\n"},
        {"SMPTE 0 ticks per frame", smf(0, 0xE700, {mtrk(kNote)}), {}, 1,
         "ERROR: unsupported SMPTE time division.\n"},
        {"64 tracks", tracks(64), {}, 0, "Number of tracks specified in header is 64.\n"},
        {"65 tracks", tracks(65), {}, 1, "Number of tracks specified in header is 65.\n"},
        // A count is 16 bits unsigned: 32768 and more are more than 64, as 65 is.
        {"count 0x8000", cat({mthd(1, INT16_MIN, 96), mtrk(kNote), mtrk(kNote), mtrk(kNote)}), {}, 1,
         "Number of tracks specified in header is 32768.\n"},
        {"count 0xFFFF", cat({mthd(1, -1, 96), mtrk(kNote), mtrk(kNote), mtrk(kNote)}), {}, 1,
         "Number of tracks specified in header is 65535.\n"},
        {"format 2", smf(2, 96, {mtrk(kNote)}), {}, 1, "\nType 2 MIDI file.\n"},
        {"0 tracks", mthd(0, 0, 96), {}, 0, "Number of tracks specified in header is 0.\n"},
        {"no track chunk", cat({mthd(1, 1, 96), {0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00}}), {}, 1,
         "ERROR: no track chunk found.\n"},
        {"text file", Bytes{'T', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o', 't', ' ', 'a', ' ', 'M', 'I', 'D',
                            'I', ' ', 'f', 'i', 'l', 'e', '.', '\n'},
         {}, 1, "\nType 28271 MIDI file.\n"},
        {"short text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, {}, 1,
         "ERROR: file too short for a MIDI header.\n"},
        {"song of dense events, over twice the file", programs_one_tick_apart(), {"/i30000"}, 0,
         "INTERRUPT rate set to 30000 interrupts per second.\n"},
        {"empty file", Bytes{}, {}, 1, "The file SONG.MID contains 0 bytes.\n"},
        {"directory as the input", Bytes{}, {}, 1, "\nSONG.MID could not be found or opened.\n", Input::Directory},
        // clang-format on
    };
    for (const Case& c : cases) {
        Outcome o = try_file(c.what, c.midi, c.opts, c.kind);
        EXPECT_EQ(o.run.status, c.status) << c.what << "\n" << o.run.out << o.run.err;
        EXPECT_NE((o.run.out + o.run.err).find(c.says), std::string::npos) << c.what << ": no \"" << c.says << "\" in\n"
                                                                           << o.run.out << o.run.err;
        // An engine failure is reported once, after the engine's own line.
        if (c.status == 1 && c.kind == Input::File && c.midi.size() > 0) {
            EXPECT_EQ(o.run.err, kEngineFailed) << c.what;
        }
    }
}

TEST(MalformedFiles, TruncationAtEveryByte) {
    // Each message that may explain a cut: in the header, in a track, or
    // before any track chunk.
    const std::string explains[] = {
        "The file SONG.MID contains 0 bytes.\n",
        "ERROR: file too short for a MIDI header.\n",
        "ERROR: no track chunk found.\n",
        "ERROR: unexpected end of MIDI data in track ",
    };
    std::vector<size_t> converted;
    for (size_t len = 0; len < kFixture.size(); len++) {
        const std::string what = "cut at " + std::to_string(len);
        Outcome o = try_file(what, Bytes(kFixture.begin(), kFixture.begin() + static_cast<long>(len)));
        if (o.run.status == 0) {
            converted.push_back(len);
            continue;
        }
        int named = 0;
        for (const std::string& m : explains) named += (o.run.out + o.run.err).find(m) != std::string::npos;
        EXPECT_EQ(named, 1) << what << "\n" << o.run.out << o.run.err;
    }
    // Only these cuts still convert: the length byte of an end-of-track
    // event cut off (the tracks end at 49, 85 and 112), or fewer than 8
    // bytes of a later chunk header left, which ends the track scan.
    std::vector<size_t> expected = {48, 84, 111};
    for (size_t start : {49, 85})
        for (size_t n = 0; n < 8; n++) expected.push_back(start + n);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(converted, expected);
}

}  // namespace
