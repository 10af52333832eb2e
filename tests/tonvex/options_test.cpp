// The song options of tonvex: what each command line makes of the settings,
// and the usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tvxoptions.h"

namespace {

// The settings as one line, so a case shows every field at once.
std::string show(const tvx::engine::Settings& s) {
    // The four numbers are printed even when they are 0, so a case that expects "rate 0" also
    // proves the option left that field alone. The platform appears as its number: "p3" is what
    // the cases expect for sega-old.
    std::string r = "p" + std::to_string(s.platform) + " rate " + std::to_string(s.rate) + " tempo " +
                    std::to_string(s.tempo) + " mix " + std::to_string(s.mix);
    // The order of this table is the order of the words in the expected strings, whatever order
    // the options came in. The last two entries are negated because exact timing and the kept end
    // silence are the defaults. Default settings thus print no word at all, and "truncated" or
    // "dropsilence" shows a departure from them.
    const std::pair<bool, const char*> flags[] = {
        {s.v2, "v2"},
        {s.dynamic, "dynamic"},
        {s.two_byte_bend, "2bend"},
        {s.gms, "gms"},
        {s.shift, "shift"},
        {s.log_volumes, "log"},
        {s.old_bend, "oldbend"},
        {s.quick_start, "quick"},
        {!s.exact_timing, "truncated"},
        {!s.keep_end_silence, "dropsilence"},
    };
    for (auto [on, name] : flags)
        if (on) r += std::string(" ") + name;
    return r;
}

// Parses args as a subcommand's, then checks; the settings shown, or
// "error: " and the message.
std::string parse(std::vector<std::string> args) {
    // The app and the options are new on each call, so nothing set by one case can reach the next.
    CLI::App app{"test", "t"};
    tvx::song::SongOptions options;
    tvx::add_song_options(app, options);
    // The vector overload of parse takes its arguments from the back. Without the reversal, {"-p",
    // "snes"} would be read as "snes" followed by "-p". No program name belongs in args.
    std::reverse(args.begin(), args.end());  // CLI11 takes a reversed vector
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        // The text after the prefix is CLI11's own wording, so the cases that expect "parse error:
        // " depend on the library's messages. The different prefix also shows which stage refused
        // the command line.
        return std::string("parse error: ") + e.what();
    }
    // Reached only when CLI11 has accepted the arguments. Values out of range and options that
    // don't fit the platform are refused here: "--rate 0" parses, then fails this check.
    tvx::song::CheckedSettings c = tvx::song::check_song_options(options);
    return c.ok() ? show(c.settings) : "error: " + c.error;
}

TEST(SongOptions, Settings) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    // A 0 for rate or tempo means that none was given, since the check refuses 0 for both. For
    // mix, 0 is also a valid value, so "--mix 0" gives the same line as no option. The numeric
    // ranges are tried at both ends: 1 and 65535, 10 and 256, 0 and 16.
    const Case cases[] = {
        {{}, "p0 rate 0 tempo 0 mix 0"},
        {{"-p", "snes"}, "p1 rate 0 tempo 0 mix 0"},
        {{"-p", "SNES"}, "p1 rate 0 tempo 0 mix 0"},
        {{"-p", "Sega-Old"}, "p3 rate 0 tempo 0 mix 0 log"},
        {{"--platform=sega-old-pal"}, "p4 rate 0 tempo 0 mix 0 log"},
        // The SEGA platforms bring logarithmic volumes, as /p2 to /p4 do.
        {{"-p", "sega"}, "p2 rate 0 tempo 0 mix 0 log"},
        {{"-psega-old"}, "p3 rate 0 tempo 0 mix 0 log"},
        {{"--rate", "1"}, "p0 rate 1 tempo 0 mix 0"},
        {{"--rate", "65535"}, "p0 rate 65535 tempo 0 mix 0"},
        {{"--tempo", "10"}, "p0 rate 0 tempo 10 mix 0"},
        {{"--tempo", "256"}, "p0 rate 0 tempo 256 mix 0"},
        {{"--mix", "0"}, "p0 rate 0 tempo 0 mix 0"},
        {{"--mix", "16"}, "p0 rate 0 tempo 0 mix 16"},
        // The last of a repeated option counts.
        {{"--rate", "200", "--rate", "300", "-p", "snes", "-p", "pc"}, "p0 rate 300 tempo 0 mix 0"},
        {{"--v2", "--dynamic", "--gms", "--shift", "--log-volumes", "--quick-start", "--truncated-timing",
          "--drop-end-silence"},
         "p0 rate 0 tempo 0 mix 0 v2 dynamic gms shift log quick truncated dropsilence"},
        // Exact timing and the end silence are the defaults; their old
        // opt-ins are still taken.
        {{"--exact-timing", "--keep-end-silence"}, "p0 rate 0 tempo 0 mix 0"},
        {{"--drop-end-silence"}, "p0 rate 0 tempo 0 mix 0 dropsilence"},
        {{"-p", "snes", "--two-byte-bend", "--log-volumes"}, "p1 rate 0 tempo 0 mix 0 2bend log"},
        {{"-p", "sega", "--old-bend"}, "p2 rate 0 tempo 0 mix 0 log oldbend"},
    };
    for (const Case& c : cases) {
        // Adds the arguments to a failure's message, as all cases share the one EXPECT_EQ below.
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(parse(c.args), c.want);
    }
}

TEST(SongOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    // The messages quote a bad value as typed, so '+5', '120x' and '82.85' must reach the check as
    // text. The limits are tried one step outside: 0 and 65536 for the rate, 9 and 257 for the
    // tempo, 17 for the mix. An empty value, as in "--rate=", counts as a missing one and stops at
    // the parse.
    const Case cases[] = {
        {{"-p", "nes"}, "error: --platform takes pc, snes, sega, sega-old or sega-old-pal, not 'nes'"},
        {{"-p", "1"}, "error: --platform takes pc, snes, sega, sega-old or sega-old-pal, not '1'"},
        {{"--rate", "0"}, "error: --rate takes a number of interrupts per second from 1 to 65535, not '0'"},
        {{"--rate", "65536"}, "error: --rate takes a number of interrupts per second from 1 to 65535, not '65536'"},
        {{"--rate", "-5"}, "error: --rate takes a number of interrupts per second from 1 to 65535, not '-5'"},
        {{"--rate", "+5"}, "error: --rate takes a number of interrupts per second from 1 to 65535, not '+5'"},
        {{"--rate", "99999999999"},
         "error: --rate takes a number of interrupts per second from 1 to 65535, not '99999999999'"},
        {{"--rate="}, "parse error: --rate: 1 required N missing"},
        {{"--tempo", "9"}, "error: --tempo takes beats per minute from 10 to 256, not '9'"},
        {{"--tempo", "257"}, "error: --tempo takes beats per minute from 10 to 256, not '257'"},
        {{"--tempo", "120x"}, "error: --tempo takes beats per minute from 10 to 256, not '120x'"},
        {{"--tempo", "82.85"}, "error: --tempo takes beats per minute from 10 to 256, not '82.85'"},
        {{"--mix", "17"}, "error: --mix takes a number of channels from 0 to 16, not '17'"},
        // What would do nothing on the platform chosen.
        {{"-p", "snes", "--mix", "3"}, "error: --mix applies only to --platform pc"},
        {{"-p", "sega", "--v2"}, "error: --v2 applies only to --platform pc"},
        {{"-p", "sega-old", "--dynamic"}, "error: --dynamic applies only to --platform pc"},
        {{"--two-byte-bend"}, "error: --two-byte-bend applies only to --platform snes"},
        {{"-p", "sega", "--two-byte-bend"}, "error: --two-byte-bend applies only to --platform snes"},
        {{"-p", "sega-old", "--old-bend"}, "error: --old-bend applies only to --platform sega"},
        {{"--old-bend"}, "error: --old-bend applies only to --platform sega"},
        {{"-p", "sega-old-pal", "--log-volumes"},
         "error: --log-volumes does nothing on --platform sega-old-pal: its volumes are always logarithmic"},
        {{"--exact-timing", "--truncated-timing"}, "error: --exact-timing and --truncated-timing exclude each other"},
        {{"--keep-end-silence", "--drop-end-silence"},
         "error: --keep-end-silence and --drop-end-silence exclude each other"},
        {{"--bend"}, "parse error: The following argument was not expected: --bend"},
        {{"--tempo"}, "parse error: --tempo: 1 required N missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(parse(c.args), c.want);
    }
}

// The song file's name when no -o gives it, as tonvex convert and the page
// name it.
TEST(SongOptions, SongFileName) {
    struct Case {
        const char* input;
        const char* dir;
        bool gms;
        const char* want;
    };
    // The new extension is upper case only if the old one has letters and none is lower case:
    // "MID" gives "MUS", while "Mid" gives "gms". With an empty dir the input's folder stays;
    // otherwise dir replaces it, and a slash at its end isn't doubled.
    const Case cases[] = {
        {"song.mid", "", false, "song.mus"},
        {"SONG.MID", "", false, "SONG.MUS"},
        {"Song.Mid", "", true, "Song.gms"},
        {"TRACK.123", "", false, "TRACK.mus"},                // no letter in the extension: lower case
        {"music/a.b/SONG", "", false, "music/a.b/SONG.mus"},  // a dot in a folder is no extension
        {".mid", "", false, ".mid.mus"},
        {"music/song.mid", "out", false, "out/song.mus"},
        {"music/SONG.MID", "out/", true, "out/SONG.GMS"},
    };
    for (const Case& c : cases) {
        tvx::engine::Settings s;
        // Only this setting varies between the cases; it chooses between the mus and gms
        // extensions.
        s.gms = c.gms;
        EXPECT_EQ(tvx::song::song_file_name(c.input, c.dir, s), c.want) << c.input << " in '" << c.dir << "'";
    }
}

}  // namespace
