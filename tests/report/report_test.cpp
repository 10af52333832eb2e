// The report of small MIDI fixtures, each with one known effect, checked
// field by field in its JSON form; the escaping of the texts a MIDI file
// brings; the text form's width.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "midi_fixture.h"
#include "tvxbuild.h"
#include "tvxfit.h"
#include "tvxoutput.h"
#include "tvxprintf.h"
#include "tvxrender.h"
#include "tvxtext.h"

namespace {

using nlohmann::json;
using tvxtest::Bytes;
using tvxtest::cat;
using tvxtest::mtrk;
using tvxtest::smf;

json report_json(const Bytes& midi, const tvx::engine::Settings& s) {
    return json::parse(tvx::report::render_json(tvx::report::build_report(midi, s, "fixture.mid")));
}

// The change of the given id, or null.
json change(const json& j, const std::string& id) {
    for (const json& c : j.at("changes"))
        if (c.at("id") == id) return c;
    return nullptr;
}

json tried(const json& j, const std::string& what) {
    for (const json& t : j.at("ways_to_fit").at("tried"))
        if (t.at("change") == what) return t;
    return nullptr;
}

int kind_bytes(const json& j, const std::string& kind) {
    for (const json& k : j.at("fit").at("bytes_by_kind"))
        if (k.at("kind") == kind) return k.at("bytes");
    return -1;
}

tvx::engine::Settings on(uint16_t platform) {
    tvx::engine::Settings s;
    s.platform = platform;
    return s;
}

template <typename F>
tvx::engine::Settings with(tvx::engine::Settings s, F f) {
    f(s);
    return s;
}

// One note of key 60 on channel 0, a beat long at 96 ticks per beat.
const Bytes one_note = {
    0x00, 0x90, 0x3C, 0x64,  // note on key 60 vel 100
    0x60, 0x80, 0x3C, 0x00,  // note off a beat later
};

using tvxtest::notes_a_second_apart;

struct Case {
    const char* name;
    Bytes midi;
    tvx::engine::Settings settings;
    std::function<void(const json&)> check;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"control change on the PC carries no data",
         smf(0, 96, {mtrk(cat({{0x00, 0xB0, 0x07, 0x64},  // control change ch 0: volume 100
                               one_note}))}),
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             const json c = change(j, "control_change_data");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["count"], 1);
             EXPECT_EQ(c["parts"][0]["what"], "controller 7 (volume)");
             EXPECT_EQ(c["first"][0]["position"], "1:1:0");
             EXPECT_EQ(c["first"][0]["track"], 1);
             EXPECT_EQ(c["first"][0]["channel0"], 0);
             EXPECT_EQ(c["first"][0]["what"], "controller 7 (volume) value 100");
             EXPECT_EQ(kind_bytes(j, "control change"), 1);  // the event byte alone
         }},
        {"control change on the SEGA keeps its data",
         smf(0, 96, {mtrk(cat({{0x00, 0xB0, 0x07, 0x64}, one_note}))}),
         on(tvx::format::PLATFORM_SEGA),
         [](const json& j) { EXPECT_TRUE(change(j, "control_change_data").is_null()); }},
        {"the old SEGA driver keeps 7 bits of a bend",
         smf(0, 96, {mtrk({
                         0x00, 0x90, 0x3C, 0x64,  // note on key 60
                         0x00, 0xE0, 0x06, 0x43,  // pitch bend 0x43 << 7 | 0x06 = 8582: +390
                         0x60, 0x80, 0x3C, 0x00,  // note off
                     })}),
         on(tvx::format::PLATFORM_SEGA_OLD),
         [](const json& j) {
             const json c = change(j, "pitch_bend_reduced");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["count"], 1);
             EXPECT_EQ(c["first"][0]["what"], "pitch bend +390 kept as +6");
             EXPECT_DOUBLE_EQ(c["largest"]["value"].get<double>(), 384 * 200.0 / 8192);  // 9.375 cents
             EXPECT_EQ(c["largest"]["unit"], "cents");
         }},
        {"an exact repeat is dropped",
         smf(0, 96, {mtrk({
                         0x00, 0x90, 0x3C, 0x64,  // note on key 60
                         0x00, 0x90, 0x3C, 0x64,  // the same, same tick
                         0x60, 0x80, 0x3C, 0x00,  // note off
                     })}),
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             const json c = change(j, "repeat_dropped");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["count"], 1);
             EXPECT_EQ(c["parts"], json::parse(R"([{"what":"note on","count":1}])"));
             // Dropped, so it overlaps nothing in the song.
             EXPECT_TRUE(change(j, "overlapping_notes").is_null());
         }},
        {"a system exclusive message is passed over",
         smf(0, 96, {mtrk(cat({{0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7},  // system exclusive, 3 bytes
                               one_note}))}),
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             const json c = change(j, "sysex_skipped");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["count"], 1);
             EXPECT_EQ(c["parts"][0]["what"], "0xF0");
         }},
        {"82.85 bpm plays at 82 and at whole ticks per second",
         smf(0, 96, {mtrk({
                         0x00, 0xFF, 0x51, 0x03, 0x0B, 0x0C, 0xE8,  // tempo 724200 us: 82.85 bpm
                         0x00, 0x90, 0x3C, 0x64,                    // note on
                         0xCB, 0x00, 0x80, 0x3C, 0x00,              // 9600 ticks (100 beats): note off
                     })}),
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             const json& t = j["timing"];
             ASSERT_EQ(t["tempos"].size(), 1u);
             const json& tempo = t["tempos"][0];
             EXPECT_NEAR(tempo["exact_bpm"].get<double>(), 82.85, 1e-3);
             EXPECT_EQ(tempo["bpm"], 82);
             EXPECT_EQ(tempo["ticks_per_second"], 131);  // 82 * 96 / 60 = 131.2
             EXPECT_NEAR(tempo["slow_percent"].get<double>(), (132.56 / 131 - 1) * 100, 0.01);
             // The note off: exact 9600 / 132.56 = 72.420 s; played at
             // round(9600 * 146 / 131) = 10699 interrupts = 73.281 s.
             EXPECT_NEAR(t["end_drift_ms"].get<double>(), (10699 / 146.0 - 72.42) * 1000, 0.1);
             EXPECT_EQ(t["largest_at"]["position"], "26:1:0");
             // Exact timing keeps every note within half an interrupt.
             EXPECT_LE(std::abs(t["exact_timing"]["end_drift_ms"].get<double>()), 500.0 / 146);
             EXPECT_LE(t["exact_timing"]["largest_ms"].get<double>(), 500.0 / 146);
         }},
        {"3 s of silence at the end are not kept",
         smf(0, 96, {mtrk(one_note, 576)}),  // end of track 6 beats (3 s) after the note
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             const json c = change(j, "end_silence");
             ASSERT_FALSE(c.is_null());
             EXPECT_NEAR(c["largest"]["value"].get<double>(), 3.0, 1e-9);
             EXPECT_EQ(c["largest"]["unit"], "seconds");
             EXPECT_EQ(c["first"][0]["position"], "2:4:0");  // tick 672
         }},
        {"kept end silence is not reported",
         smf(0, 96, {mtrk(one_note, 576)}),
         with(on(tvx::format::PLATFORM_PC), [](tvx::engine::Settings& s) { s.keep_end_silence = true; }),
         [](const json& j) { EXPECT_TRUE(change(j, "end_silence").is_null()); }},
        {"two notes overlap on one key",
         smf(0, 96, {mtrk({
                         0x00, 0x90, 0x3C, 0x64,  // note on key 60
                         0x30, 0x90, 0x3C, 0x50,  // half a beat later, again, while it sounds
                         0x30, 0x80, 0x3C, 0x00,  // note off
                         0x30, 0x80, 0x3C, 0x00,  // note off
                     })}),
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             const json c = change(j, "overlapping_notes");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["count"], 1);
             EXPECT_EQ(c["first"][0]["position"], "1:1:48");
             EXPECT_EQ(c["first"][0]["key"], 60);
         }},
        {"a short note starts and stops on one interrupt",
         smf(0, 96, {mtrk({
                         0x00, 0x90, 0x3C, 0x64,  // note on
                         0x05, 0x80, 0x3C, 0x00,  // 5 ticks later (0.26 interrupt at 10/s): note off
                     })}),
         with(on(tvx::format::PLATFORM_PC), [](tvx::engine::Settings& s) { s.rate = 10; }),
         [](const json& j) {
             const json c = change(j, "zero_length_notes");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["count"], 1);
             EXPECT_EQ(c["first"][0]["key"], 60);
         }},
        {"channel pressure keeps the low 4 bits of its value",
         smf(0, 96, {mtrk(cat({{0x00, 0xD2, 0x35},  // channel pressure ch 2: 53
                               one_note}))}),
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             const json c = change(j, "pressure_reduced");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["first"][0]["what"], "channel pressure 53 kept as 5");
             EXPECT_EQ(c["first"][0]["channel0"], 2);
             EXPECT_EQ(c["largest"]["value"], 48);
         }},
        {"poly pressure keeps the low 4 bits of its key",
         smf(0, 96, {mtrk(cat({{0x00, 0xA0, 0x3C, 0x40},  // poly pressure ch 0 key 60: 64
                               one_note}))}),
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             const json c = change(j, "pressure_reduced");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["parts"][0]["what"], "poly pressure: key kept to its low 4 bits");
             EXPECT_EQ(c["first"][0]["what"], "poly pressure key 60: low 4 bits of the key kept");
             EXPECT_EQ(c["first"][0]["key"], 60);
             EXPECT_EQ(c["largest"]["value"], 0);
         }},
        {"a system message is passed over",
         smf(0, 96, {mtrk(cat({{0x00, 0xF2, 0x01, 0x02},  // song position pointer
                               one_note}))}),
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             const json c = change(j, "system_skipped");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["count"], 1);
             EXPECT_EQ(c["parts"][0]["what"], "0xF2");
             EXPECT_EQ(c["first"][0]["what"], "system message 0xF2");
             EXPECT_TRUE(change(j, "sysex_skipped").is_null());
         }},
        {"log volumes change velocities",
         smf(0, 96, {mtrk({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00})}),  // note on vel 64
         with(on(tvx::format::PLATFORM_PC), [](tvx::engine::Settings& s) { s.log_volumes = true; }),
         [](const json& j) {
             const json c = change(j, "velocity_log");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["first"][0]["what"], "velocity 64 written as 109");
             EXPECT_EQ(c["largest"]["value"], 45);
         }},
        {"SNES drum notes list instruments",
         smf(0, 96, {mtrk({0x00, 0x99, 0x24, 0x64,    // note on ch 9 key 36
                           0x60, 0x89, 0x24, 0x00})}),  // note off
         on(tvx::format::PLATFORM_SNES),
         [](const json& j) {
             const json c = change(j, "snes_drum_instruments");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["parts"][0]["what"], "key 36: instrument 63");
             EXPECT_EQ(j["fit"]["instruments"], 1);
         }},
        {"--shift moves a channel down",
         smf(0, 96, {mtrk({0x00, 0xC1, 0x05})}),  // program change ch 1: 5
         with(on(tvx::format::PLATFORM_PC), [](tvx::engine::Settings& s) { s.shift = true; }),
         [](const json& j) {
             const json c = change(j, "channel_shift");
             ASSERT_FALSE(c.is_null());
             EXPECT_EQ(c["parts"][0]["what"], "ch 2 -> ch 1");  // channels from 1, as people count them
         }},
        {"just over the .MUS offset limit: fits as .GMS or at a lower rate",
         notes_a_second_apart(3640),  // the stream ends 8 bytes past offset 32767
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             EXPECT_FALSE(j["converted"]);
             EXPECT_TRUE(j["too_long"]);
             const json& fit = j["fit"];
             EXPECT_FALSE(fit["fits"]);
             EXPECT_EQ(fit["size"], 16 + 3640 * 9 - 2 + 1);  // the last note off has no delay
             EXPECT_EQ(fit["binding"], "instrument list offset");
             EXPECT_EQ(fit["limits"][0]["margin"], 65537 - 32775);
             EXPECT_EQ(fit["limits"][1]["margin"], -8);
             const json& ways = j["ways_to_fit"];
             EXPECT_EQ(ways["excess"], 8);
             EXPECT_TRUE(tried(j, "--gms")["fits"]);
             EXPECT_TRUE(tried(j, "--quick-start").is_null());  // no smaller: not offered
             EXPECT_TRUE(tried(j, "--rate 120")["fits"]);  // delays of 120: one byte
             EXPECT_EQ(tried(j, "--rate 120")["size"], 16 + 3640 * 7 - 1 + 1);
             EXPECT_TRUE(tried(j, "--rate 146").is_null());  // the rate in use is not a way
             EXPECT_FALSE(ways["fits_until"].is_null());
             EXPECT_TRUE(tried(j, "--gms --rate 120").is_null());  // one alone fits
             EXPECT_EQ(ways["fits_with"], "--gms");                 // the smallest change first
             EXPECT_FALSE(ways["split"]);
         }},
        {"advice that would grow the song, or drop its one channel, is not given",
         tvxtest::grown_by_quick_start(),
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             EXPECT_TRUE(j["too_long"]);
             const json& ways = j["ways_to_fit"];
             const int64_t now = j["fit"]["limits"][1]["value"];
             EXPECT_TRUE(tried(j, "--quick-start").is_null());  // it would grow it
             for (const json& t : ways["tried"]) {
                 SCOPED_TRACE(t.dump());
                 EXPECT_TRUE(t["fits"] || t["binding_value"] < now);
                 EXPECT_EQ(t["change"].get<std::string>().find("--quick-start"), std::string::npos);
             }
             EXPECT_EQ(ways["fits_with"], "--gms");
             // One channel: dropping it is dropping the song; nor are the notes a kind to drop.
             for (const json& e : ways["enough_alone"]) {
                 EXPECT_EQ(e.get<std::string>().find("channel"), std::string::npos) << e;
                 EXPECT_EQ(e.get<std::string>().find("note"), std::string::npos) << e;
             }
             EXPECT_TRUE(ways["together"].is_null());
         }},
        {"nothing fits: the report says how to split",
         notes_a_second_apart(20000),
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             const json& ways = j["ways_to_fit"];
             EXPECT_TRUE(ways["fits_with"].is_null());
             EXPECT_TRUE(ways["split"]);
             for (const json& t : ways["tried"]) EXPECT_FALSE(t["fits"]) << t;
             EXPECT_FALSE(ways["fits_until"].is_null());
         }},
        {"only the choices together fit",
         notes_a_second_apart(7300),  // 65,717 bytes: over both limits; .GMS 65,703
         on(tvx::format::PLATFORM_PC),
         [](const json& j) {
             EXPECT_EQ(j["fit"]["size"], 16 + 7300 * 9 - 2 + 1);
             EXPECT_FALSE(tried(j, "--gms")["fits"]);
             EXPECT_FALSE(tried(j, "--rate 120")["fits"]);  // 51,117 bytes, past offset 32767
             // Quick start, which does not shrink this song, is no part of it.
             const json both = tried(j, "--gms --rate 120");
             ASSERT_FALSE(both.is_null());
             EXPECT_TRUE(both["fits"]);
             EXPECT_EQ(both["size"], 2 + 7300 * 7 - 1 + 1);
             EXPECT_TRUE(tried(j, "--gms --rate 146").is_null());  // tried, did not fit
             EXPECT_EQ(j["ways_to_fit"]["fits_with"], "--gms --rate 120");
         }},
    };
    return table;
}

TEST(Report, FixturesJsonFieldByField) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        c.check(report_json(c.midi, c.settings));
    }
}

// The page lists the ways that fit; those that do not are folded behind
// their count, so the way to take is the first thing read.
TEST(Report, PageFoldsTheWaysThatDoNotFit) {
    const struct {
        const char* name;
        Bytes midi;
        const char* summary;  // nullptr: nothing folded
    } table[] = {
        {"two ways fit, none misses", notes_a_second_apart(3640), nullptr},
        {"only the choices together fit", notes_a_second_apart(7300), "other ways do not fit"},
        {"nothing fits", notes_a_second_apart(20000), "None of the "},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const tvx::report::Report r = tvx::report::build_report(c.midi, on(tvx::format::PLATFORM_PC), "f.mid");
        const std::string html = tvx::report::render_html(r);
        const size_t ways = html.find("<h2 id=\"ways\">"), folded = html.find("<details class=\"misfits\">", ways);
        ASSERT_NE(ways, std::string::npos);
        ASSERT_EQ(folded == std::string::npos, c.summary == nullptr);
        size_t misses = 0;
        for (const tvx::song::Alternative& a : r.ways) {
            const size_t at = html.find("<code>" + tvx::report::html_escape(a.change) + "</code>", ways);
            ASSERT_NE(at, std::string::npos) << a.change;
            EXPECT_EQ(a.fits, at < folded) << a.change;  // shown or folded, never both
            misses += a.fits ? 0 : 1;
        }
        if (!c.summary) continue;
        const std::string summary = html.substr(folded, html.find("</summary>", folded) - folded);
        EXPECT_NE(summary.find(c.summary), std::string::npos) << summary;
        EXPECT_NE(summary.find(std::to_string(misses) + (misses == 1 ? " other way" : " ")), std::string::npos)
            << summary;
    }
}

TEST(Report, PitchBendInEachTargetsForm) {
    // +63 is lost to one byte (1.54 cents); +4096 is kept exactly in every
    // form, and a change under half a cent is not reported.
    // clang-format off
    const Bytes midi = smf(0, 96, {mtrk({
                                      0x00, 0x90, 0x3C, 0x64,  // note on key 60
                                      0x00, 0xE0, 0x3F, 0x40,  // pitch bend 8255: +63
                                      0x00, 0xE0, 0x00, 0x60,  // pitch bend 12288: +4096
                                      0x60, 0x80, 0x3C, 0x00,  // note off
                                  })});
    // clang-format on
    const struct {
        const char* name;
        tvx::engine::Settings settings;
        const char* what;  // nullptr: nothing reported
        const char* part;
        const char* first;
    } table[] = {
        {"SEGA", on(tvx::format::PLATFORM_SEGA), "pitch bends reduced to the target's form",
         "top 8 bits kept, bend range ±2 semitones", "pitch bend +63 kept as +0"},
        {"SNES", on(tvx::format::PLATFORM_SNES), "pitch bends reduced to the target's form",
         "top 8 bits kept, bend range ±2 semitones", "pitch bend +63 kept as +0"},
        {"SEGA --old-bend", with(on(tvx::format::PLATFORM_SEGA), [](tvx::engine::Settings& s) { s.old_bend = true; }),
         "pitch bends turned into a frequency", "frequency form", "pitch bend +63 off by 1.4 cents"},
        {"SNES --two-byte-bend",
         with(on(tvx::format::PLATFORM_SNES), [](tvx::engine::Settings& s) { s.two_byte_bend = true; }), nullptr,
         nullptr, nullptr},
        {"PC", on(tvx::format::PLATFORM_PC), nullptr, nullptr, nullptr},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        const json c = change(report_json(midi, t.settings), "pitch_bend_reduced");
        if (!t.what) {
            EXPECT_TRUE(c.is_null());
            continue;
        }
        ASSERT_FALSE(c.is_null());
        EXPECT_EQ(c["what"], t.what);
        EXPECT_EQ(c["count"], 1);
        EXPECT_EQ(c["parts"][0]["what"], t.part);
        EXPECT_EQ(c["first"][0]["what"], t.first);
        EXPECT_EQ(c["largest"]["unit"], "cents");
        EXPECT_GT(c["largest"]["value"].get<double>(), 1.0);
        EXPECT_LT(c["largest"]["value"].get<double>(), 2.0);
    }
}

// The bend range comes from registered parameter 0 on each channel: the
// same lost step counts six times the cents at +-12 as at +-2, and a
// channel that sets none keeps +-2.
TEST(Report, BendRangeFromRegisteredParameterZero) {
    // clang-format off
    const Bytes midi = smf(0, 96, {mtrk({
                                      0x00, 0xB0, 101, 0,      // ch 1: registered parameter 0
                                      0x00, 0xB0, 100, 0,      //
                                      0x00, 0xB0, 6, 12,       // bend range 12 semitones
                                      0x00, 0xB0, 38, 0,       // and 0 cents
                                      0x00, 0x90, 0x3C, 0x64,  // note on
                                      0x00, 0xE0, 0x3F, 0x40,  // pitch bend +63, lost to one byte
                                      0x00, 0xE1, 0x3F, 0x40,  // ch 2: the same, at +-2
                                      0x60, 0x80, 0x3C, 0x00,  // note off
                                  })});
    // clang-format on
    const json c = change(report_json(midi, on(tvx::format::PLATFORM_SNES)), "pitch_bend_reduced");
    ASSERT_FALSE(c.is_null());
    EXPECT_EQ(c["count"], 2);
    ASSERT_EQ(c["parts"].size(), 2u);
    EXPECT_EQ(c["parts"][0]["what"], "top 8 bits kept, bend range ±12 semitones");
    EXPECT_EQ(c["parts"][1]["what"], "top 8 bits kept, bend range ±2 semitones");
    EXPECT_NEAR(c["largest"]["value"].get<double>(), 63 * 1200.0 / 8192, 1e-9);  // 9.2 cents, not 1.5
}

// The changes a listener hears come first, in one order in the text, the
// JSON and the page; the bend range the file sets is shown on every target.
TEST(Report, HeardChangesFirstAndTheBendRangeOnEveryTarget) {
    // clang-format off
    const Bytes midi = smf(0, 96, {mtrk({
                                      0x00, 0xFF, 0x01, 0x02, 'h', 'i',  // a text, harmless
                                      0x00, 0xB0, 101, 0,                // registered parameter 0
                                      0x00, 0xB0, 100, 0,                //
                                      0x00, 0xB0, 6, 12,                 // bend range 12 semitones
                                      0x00, 0x90, 0x3C, 0x64,            // note on
                                      0x00, 0xE0, 0x00, 0x50,            // pitch bend, kept whole by one byte
                                      0x60, 0x80, 0x3C, 0x00,            // note off
                                  })});
    // clang-format on
    for (uint16_t p = 0; p < tvx::format::PLATFORM_COUNT; p++) {
        SCOPED_TRACE(tvx::format::platform_names[p]);
        const tvx::report::Report r = tvx::report::build_report(midi, on(p), "fixture.mid");
        ASSERT_EQ(r.bend_ranges.size(), 1u);
        EXPECT_EQ(r.bend_ranges[0].channel, 0);
        EXPECT_EQ(r.bend_ranges[0].cents, 1200);
        const std::string text = tvx::report::render_text(r);
        EXPECT_NE(text.find("Bend ranges the file sets (registered parameter 0):\n  ch 1 ±12 semitones at 1:1:0 "
                            "track 1\n"),
                  std::string::npos)
            << text;
        const std::string html = tvx::report::render_html(r);
        EXPECT_NE(html.find("ch 1 ±12 semitones at 1:1:0 track 1"), std::string::npos);
        const json j = json::parse(tvx::report::render_json(r));
        EXPECT_EQ(j["bend_ranges"][0]["cents"], 1200);
        // Heard first, then the harmless, the same in every form.
        bool harmless = false;
        size_t at = 0, page_at = 0;
        ASSERT_EQ(j["changes"].size(), r.findings.size());
        for (size_t i = 0; i < r.findings.size(); i++) {
            const tvx::report::Finding& f = r.findings[i];
            EXPECT_EQ(j["changes"][i]["id"], f.id);
            EXPECT_FALSE(harmless && f.heard) << f.id;
            harmless |= !f.heard;
            const size_t here = text.find("  " + f.what + ":", at);
            EXPECT_NE(here, std::string::npos) << f.id;
            at = here;
            const size_t page_here = html.find("<tr data-id=\"" + f.id + "\">", page_at);
            EXPECT_NE(page_here, std::string::npos) << f.id;
            page_at = page_here;
        }
        EXPECT_TRUE(harmless);  // the text passed over, last
        EXPECT_EQ(r.findings.back().id, "meta_skipped");
    }
}

TEST(Report, FitsAndSizeAgreeWithTheEngine) {
    // A song that converts: the size counted from the observer is the song's
    // length, instrument list included (two programs, one SNES drum mark).
    // clang-format off
    const Bytes midi = smf(1, 96, {mtrk(cat({{0x00, 0xC0, 0x05}, one_note})),
                                   mtrk({0x00, 0xC1, 0x07,           // program change ch 1: 7
                                         0x00, 0x99, 0x26, 0x64})});  // drum note 38 on ch 9
    // clang-format on
    for (uint16_t p : {tvx::format::PLATFORM_PC, tvx::format::PLATFORM_SNES}) {
        const tvx::report::Report r = tvx::report::build_report(midi, on(p), "f.mid");
        EXPECT_TRUE(r.converted);
        EXPECT_EQ(r.counted_size, r.engine_length) << p;
        EXPECT_EQ(r.instruments, p == tvx::format::PLATFORM_SNES ? 3u : 2u);
    }
    const json j = report_json(midi, on(tvx::format::PLATFORM_PC));
    EXPECT_TRUE(j["converted"]);
    EXPECT_TRUE(j["fit"]["fits"]);
    EXPECT_TRUE(j["ways_to_fit"].is_null());
    EXPECT_EQ(j["fit"]["instruments"], 2);
    uint64_t sum = 0;
    for (const json& k : j["fit"]["bytes_by_kind"]) sum += k["bytes"].get<uint64_t>();
    EXPECT_EQ(sum, j["fit"]["size"].get<uint64_t>());
}

TEST(Report, RefusedFileGivesTheEnginesReason) {
    const tvx::report::Report r = tvx::report::build_report(tvxtest::text("MThd"), {}, "x.mid");
    EXPECT_FALSE(r.converted);
    EXPECT_FALSE(r.too_long);
    EXPECT_EQ(r.error, "file too short for a MIDI header");
}

// The same control change again and again, ticks apart: each written
// behind a delay, but a repeat of the one before, dropped where the rate
// leaves no delay between. 12,000 half a second apart are too long for a
// .MUS header; 100,000 a tick apart fit only at a rate low enough.
Bytes repeats_apart(int count, uint32_t ticks = 48) {
    Bytes events;
    for (int i = 0; i < count; i++) {
        const Bytes cc = cat({tvxtest::vlq(i ? ticks : 0), {0xB0, 0x07, 0x64}});
        events.insert(events.end(), cc.begin(), cc.end());
    }
    return smf(0, 96, {mtrk(events)});
}

// tonvex convert's line for a refused song, made without the report, is
// the report's: whichever way fits first, together or none. Its search
// stops at MAX_TRIES conversions: past them (only together) it says that
// no option it tried fits, where the report goes on to one that does.
TEST(Report, TheRefusalWithoutTheReportIsTheReportsLine) {
    const auto quick = [](tvx::engine::Settings& s) { s.quick_start = true; };
    const auto gms = [](tvx::engine::Settings& s) { s.gms = true; };
    const struct {
        const char* name;
        Bytes midi;
        tvx::engine::Settings settings;
    } cases[] = {
        {"--gms fits", notes_a_second_apart(3640), on(tvx::format::PLATFORM_PC)},
        {"a lower rate fits, quick start set", notes_a_second_apart(3640), with(on(tvx::format::PLATFORM_PC), quick)},
        {"quick start would grow it", tvxtest::grown_by_quick_start(), on(tvx::format::PLATFORM_PC)},
        {"only together", notes_a_second_apart(7300), on(tvx::format::PLATFORM_PC)},
        {"only together, SEGA", notes_a_second_apart(7300), on(tvx::format::PLATFORM_SEGA)},
        {"none: the notes alone too long", notes_a_second_apart(20000), on(tvx::format::PLATFORM_PC)},
        {"none as .GMS", notes_a_second_apart(20000), with(on(tvx::format::PLATFORM_PC), gms)},
        {"repeats: --gms fits", repeats_apart(12000), on(tvx::format::PLATFORM_PC)},
        {"repeats as .GMS", repeats_apart(30000), with(on(tvx::format::PLATFORM_PC), gms)},
        {"repeats: none", repeats_apart(70000), on(tvx::format::PLATFORM_PC)},
        {"repeats a tick apart: a low rate drops them", repeats_apart(100000, 1), on(tvx::format::PLATFORM_PC)},
        {"not too long: the engine's reason", tvxtest::text("MThd"), on(tvx::format::PLATFORM_PC)},
        {"fits", smf(0, 96, {mtrk(one_note)}), on(tvx::format::PLATFORM_PC)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tvx::engine::ConvertResult result = tvx::engine::convert_song(c.midi, c.settings).result;
        const tvx::report::Report r = tvx::report::build_report(c.midi, c.settings, "f.mid");
        std::string full = !r.too_long ? result.reason
                                       : tvx::song::too_long_reason(r.limits[static_cast<size_t>(r.binding)], r.ways) +
                                             " (tonvex report --some f.mid tells more)";
        tvx::engine::SongCount count;
        tvx::engine::convert_song(c.midi, c.settings, nullptr, &count);
        if (r.too_long && !tvx::song::beyond_every_way(count.unlike_bytes, c.settings)) {
            const tvx::song::FirstWays first = tvx::song::first_ways(c.midi, c.settings,
                                                                     r.limits[static_cast<size_t>(r.binding)].value);
            EXPECT_LE(first.tries, tvx::song::MAX_TRIES);
            const bool past = std::string(c.name).starts_with("only together");
            EXPECT_EQ(first.cut_short, past);
            if (past) {
                EXPECT_EQ(tvx::song::first_fit(first.ways), nullptr);
                const size_t at = full.find("; it fits with --gms --rate ");
                ASSERT_NE(at, std::string::npos) << full;
                full = full.substr(0, at) +
                       "; no option tried makes it fit: --split writes it as parts that do (tonvex report --some "
                       "f.mid tells more)";
            }
        }
        EXPECT_EQ(tvx::song::refusal_line(c.midi, c.settings, result, "--some", "f.mid"), full);
        // Counted as the song converted, not converted again.
        tvx::engine::SongCount counted;
        const tvx::engine::ConvertResult observed =
            tvx::engine::convert_song(c.midi, c.settings, nullptr, &counted).result;
        EXPECT_EQ(tvx::song::refusal_line(c.midi, c.settings, observed, "--some", "f.mid", &counted), full);
    }
}

// A track name that is markup, and one that is not UTF-8.
Bytes named(const std::string& name) {
    Bytes meta = {0x00, 0xFF, 0x03, static_cast<uint8_t>(name.size())};  // track name
    meta.insert(meta.end(), name.begin(), name.end());
    return smf(0, 96, {mtrk(cat({meta, one_note}))});
}

TEST(Report, TextsFromTheFileAreEscaped) {
    const Bytes midi = named("<script>alert(1)</script>caf\xE9");
    // A file name is no Latin-1 text: its bad byte stays escaped.
    const tvx::report::Report r = tvx::report::build_report(midi, {}, "<b>\xE9.mid");
    const json j = json::parse(tvx::report::render_json(r));
    EXPECT_EQ(j["midi"]["track_names"][0], "<script>alert(1)</script>caf\xC3\xA9");
    EXPECT_EQ(change(j, "meta_skipped")["first"][0]["what"], "track name \"<script>alert(1)</script>caf\xC3\xA9\"");
    const std::string html = tvx::report::render_html(r);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<b>\\xE9.mid"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;\\xE9.mid"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;caf\xC3\xA9"), std::string::npos);
}

// A name not UTF-8 is read as Latin-1, in every form; its C1 bytes stay escaped.
TEST(Report, NamesNotUtf8AreLatin1) {
    const struct {
        std::string raw, shown;
    } table[] = {
        {"Sp\xE5r 1", "Sp\xC3\xA5r 1"},
        {"Sp\xC3\xA5r 1", "Sp\xC3\xA5r 1"},
        {"Sp\x85r \xE5", "Sp\\x85r \xC3\xA5"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.shown);
        const tvx::report::Report r = tvx::report::build_report(named(c.raw), {}, "f.mid");
        const json j = json::parse(tvx::report::render_json(r));
        EXPECT_EQ(j["midi"]["track_names"][0], c.shown);
        EXPECT_EQ(change(j, "meta_skipped")["first"][0]["what"], "track name \"" + c.shown + "\"");
        EXPECT_NE(tvx::report::render_text(r).find("\"" + c.shown + "\""), std::string::npos);
        EXPECT_NE(tvx::report::render_html(r).find(tvx::report::html_escape(c.shown)), std::string::npos);
    }
}

// Counts of one are singular; a value that rounds to zero has no minus sign.
TEST(Report, PluralsAndSigns) {
    tvx::report::Report one = tvx::report::build_report(smf(0, 96, {mtrk(one_note)}), on(tvx::format::PLATFORM_PC),
                                                        "a.mid");
    one.timing.largest_signed_ms = -0.04;
    one.timing.end_drift_ms = -0.3;
    const std::string text = tvx::report::render_text(one), html = tvx::report::render_html(one);
    for (const std::string& page : {text, html}) {
        EXPECT_NE(page.find("MIDI format 0, 1 track, "), std::string::npos);
        EXPECT_EQ(page.find("-0.0 ms"), std::string::npos);
    }
    EXPECT_NE(text.find("largest +0.0 ms"), std::string::npos);
    EXPECT_NE(text.find("drift at the end -0.3 ms"), std::string::npos);
    for (const size_t songs : {1, 2}) {
        SCOPED_TRACE(songs);
        const std::vector<tvx::report::Report> reports(songs, one);
        const tvx::report::Overview o = tvx::report::overview(reports, std::nullopt);
        const std::string counted = songs == 1 ? "1 song, 1 fit, " : "2 songs, 2 fit, ";
        const std::string table = tvx::report::render_overview_text(o),
                          page = tvx::report::render_overview_html(o, reports);
        EXPECT_NE(table.find("total: " + counted), std::string::npos) << table;
        EXPECT_NE(page.find("<p>" + counted), std::string::npos);
        // The drift at the end, -0.3 ms, is shown to the millisecond.
        EXPECT_NE(table.find(" 0 ms"), std::string::npos) << table;
        EXPECT_EQ(table.find("-0 ms"), std::string::npos);
        EXPECT_NE(page.find(">0 ms<"), std::string::npos);
        EXPECT_EQ(page.find("-0 ms"), std::string::npos);
    }
}

// The overview names what its songs were converted for, as a report does.
TEST(Report, TheOverviewNamesThePlatform) {
    for (const uint16_t platform : {tvx::format::PLATFORM_PC, tvx::format::PLATFORM_SNES}) {
        const std::string name = tvx::format::platform_names[platform];
        SCOPED_TRACE(name);
        const std::vector<tvx::report::Report> reports = {
            tvx::report::build_report(smf(0, 96, {mtrk(one_note)}), on(platform), "a.mid")};
        const tvx::report::Overview o = tvx::report::overview(reports, std::nullopt);
        const std::string head = "Converted for " + name + " at " + std::to_string(reports[0].rate) + " interrupts";
        EXPECT_EQ(tvx::report::render_overview_text(o).rfind(head, 0), 0u);
        EXPECT_NE(tvx::report::render_overview_html(o, reports).find("<p>" + head), std::string::npos);
        EXPECT_EQ(json::parse(tvx::report::render_overview_json(o, reports))[0]["platform"], name);
    }
}

TEST(Report, TextFitsEightyColumns) {
    std::vector<Case> songs = cases();
    // A long name is cut, on a character's boundary.
    songs.push_back({"long track name",
                     named(std::string(55, 'n') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(60, 'm')),
                     {},
                     nullptr});
    for (const auto& [name, midi, settings, check] : songs) {
        std::istringstream text(tvx::report::render_text(tvx::report::build_report(midi, settings, "fixture.mid")));
        std::string line;
        while (std::getline(text, line)) {
            size_t chars = 0;
            for (char ch : line) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            EXPECT_LE(chars, 80u) << name << ": " << line;
            EXPECT_EQ(tvx::format::printable(line), line) << "cut inside a character: " << line;
        }
    }
}

}  // namespace

namespace {

TEST(Report, AVeryLongSongIsDrawnInPart) {
    // 20,001 notes of one tick each, one tick apart: the roll stops at the last
    // of the first 20,000 and the page says so; the counts cover them all.
    Bytes events;
    for (int i = 0; i < 20001; i++) events.insert(events.end(), {0x00, 0x90, 0x3C, 0x64, 0x01, 0x80, 0x3C, 0x00});
    const tvx::report::Report r = tvx::report::build_report(smf(0, 96, {mtrk(events)}), {}, "long.mid");
    EXPECT_TRUE(r.roll_cut);
    EXPECT_EQ(r.original.size(), 20000u);
    EXPECT_EQ(r.timing.notes, 40002u);
    EXPECT_NE(tvx::report::render_html(r).find("Only the first 20000 notes are drawn"), std::string::npos);
}

}  // namespace

namespace {

TEST(Report, PlacesFollowTheTimeSignatures) {
    // 96 ticks per quarter note. A signature starts a bar, also in the
    // middle of one.
    const Bytes track = tvxtest::track_events({
        {0, {0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08}},     // 3/4
        {0, {0xB0, 0x07, 0x01}},                             // 1:1:0
        {300, {0xB0, 0x07, 0x02}},                           // bar 2 starts at 288
        {576, {0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}},   // 6/8 from bar 3: eighths of 48 ticks
        {912, {0xB0, 0x07, 0x03}},                           // 7 eighths into bar 3
        {1008, {0xFF, 0x58, 0x04, 0x02, 0x02, 0x18, 0x08}},  // 2/4 in the middle of bar 4
        {1104, {0xB0, 0x07, 0x04}},                          // a beat into bar 5
    });
    const json j = report_json(smf(0, 96, {mtrk(track)}), on(tvx::format::PLATFORM_PC));
    const json c = change(j, "control_change_data");
    ASSERT_EQ(c["first"].size(), 4u);
    const char* want[] = {"1:1:0", "2:1:12", "4:2:0", "5:2:0"};
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(c["first"][i]["position"], want[i]) << i;
    EXPECT_EQ(c["first"][1]["beat_tick"], 12);
}

}  // namespace

namespace {

// A part's places count in the whole song's bars, its signatures in force
// from its start.
TEST(Report, APartIsPlacedInTheSongsBars) {
    // clang-format off
    const Bytes midi = smf(0, 96, {mtrk(tvxtest::track_events({
                                      {0, {0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08}},    // 3/4
                                      {576, {0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}},  // 6/8 from bar 3
                                      {600, {0xB0, 0x07, 0x01}},
                                      {912, {0xB0, 0x07, 0x03}},
                                  }))});
    // clang-format on
    const tvx::cut::Source source = tvx::cut::Source::read(midi, {});
    tvx::cut::Range range;
    range.from = tvx::cut::BarBeat{3, 2};  // an eighth into bar 3: tick 624
    const json j = json::parse(tvx::report::render_json(tvx::report::build_report(source, range, {}, "p.mid")));
    EXPECT_EQ(j["part"], "--from 3:2");
    const json c = change(j, "control_change_data");
    ASSERT_EQ(c["first"].size(), 2u);
    EXPECT_EQ(c["first"][0]["position"], "3:2:0");  // the controller in force, at the part's start
    EXPECT_EQ(c["first"][0]["tick"], 0);
    EXPECT_EQ(c["first"][1]["position"], "4:2:0");
    EXPECT_EQ(c["first"][1]["tick"], 912 - 624);

    range.from = tvx::cut::BarBeat{3, 7};
    const tvx::report::Report bad = tvx::report::build_report(source, range, {}, "p.mid");
    EXPECT_FALSE(bad.converted);
    EXPECT_EQ(bad.error, "--from 3:7: bar 3 has 6 beats, not 7");
}

// Too long: the report names the options of a part that fits, tried.
TEST(Report, ASongTooLongNamesAPartThatFits) {
    std::vector<tvxtest::Timed> ev = {{0, {0xC0, 7}}};
    for (uint32_t n = 0; n < 6000; n++) {
        const uint8_t key = static_cast<uint8_t>(40 + n % 40);
        ev.push_back({n * 96, {0x90, key, static_cast<uint8_t>(1 + n % 126)}});
        ev.push_back({n * 96 + 90, {0x80, key, 0}});
    }
    const Bytes midi = smf(0, 96, {mtrk(tvxtest::track_events(ev))});
    const tvx::report::Report r = tvx::report::build_report(midi, {}, "long.mid");
    ASSERT_FALSE(r.fits);
    ASSERT_TRUE(r.fits_until);
    const std::string want = "--until " + std::to_string(r.fits_until->bar);
    EXPECT_EQ(r.fits_options, want);
    EXPECT_NE(tvx::report::render_text(r).find(want + " converts a part that fits"), std::string::npos);

    const tvx::cut::Source source = tvx::cut::Source::read(midi, {});
    for (uint32_t bar : {r.fits_until->bar, r.fits_until->bar + 1}) {
        const tvx::cut::Part part = source.cut({0, *source.bars().tick_of(bar), false});
        std::vector<uint8_t> out(tvx::engine::output_capacity(static_cast<uint32_t>(part.midi.size())));
        EXPECT_EQ(tvx::engine::convert(part.midi, out, {}).ok(), bar == r.fits_until->bar) << bar;
    }
}

}  // namespace

// The loop marks: the convention named, the two songs' lengths against
// their exact ones, the notes cut and restarted, and marks refused.
TEST(Report, TheLoopMarksAndTheSongsCutAtThem) {
    const Bytes start = {0xFF, 0x06, 0x01, '['}, end = {0xFF, 0x06, 0x01, ']'};
    auto song = [](std::vector<tvxtest::Timed> marks) {
        std::vector<tvxtest::Timed> ev = {{0, {0xC0, 7}},          {350, {0x90, 60, 0x40}}, {400, {0x80, 60, 0}},
                                          {700, {0x90, 62, 0x40}}, {800, {0x80, 62, 0}},    {1530, {0x90, 64, 0x40}},
                                          {1535, {0x80, 64, 0}}};
        ev.insert(ev.end(), marks.begin(), marks.end());
        return smf(0, 96, {mtrk(tvxtest::track_events(ev))});
    };
    tvx::engine::Settings s;
    s.exact_timing = s.keep_end_silence = true;
    const tvx::report::Report r = tvx::report::build_report(song({{384, start}, {768, end}}), s, "l.mid");
    ASSERT_TRUE(r.loop);
    const json j = json::parse(tvx::report::render_json(r))["loop"];
    EXPECT_EQ(j["convention"], "[ and ] markers");
    ASSERT_EQ(j["marks"].size(), 2u);
    EXPECT_EQ(j["marks"][0]["position"], "2:1:0");
    EXPECT_EQ(j["marks"][1]["what"], "marker \"]\"");
    EXPECT_EQ(j["intro"]["seconds"], 2.0);
    EXPECT_EQ(j["intro"]["interrupts"], 292);
    EXPECT_EQ(j["loop"]["bars"], 1);
    EXPECT_EQ(j["loop"]["beats"], 0);
    EXPECT_EQ(j["loop"]["interrupts"], 292);
    EXPECT_EQ(j["loop"]["drift_ms"], 0.0);
    ASSERT_EQ(j["notes"].size(), 3u);
    EXPECT_EQ(j["notes"][0]["action"], "ended in the intro");
    EXPECT_EQ(j["notes"][0]["note"]["position"], "1:4:62");
    EXPECT_EQ(j["notes"][1]["action"], "restarted in the loop");
    EXPECT_EQ(j["notes"][2]["action"], "ended in the loop");
    EXPECT_EQ(j["notes"][2]["note"]["key"], 62);
    const std::string text = tvx::report::render_text(r);
    EXPECT_NE(text.find("Loop marks: [ and ] markers.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("The loop drifts +0.0 ms a pass"), std::string::npos) << text;
    const std::string page = tvx::report::render_html(r);
    EXPECT_NE(page.find("<h2 id=\"loop\">Loop</h2>"), std::string::npos);
    EXPECT_NE(page.find("<g class=\"band\">"), std::string::npos);  // the roll shades the loop

    const tvx::report::Report cc = tvx::report::build_report(song({{384, {0xB0, 111, 0}}}), s, "c.mid");
    ASSERT_TRUE(cc.loop);
    EXPECT_EQ(cc.loop->convention, "controller 111");
    EXPECT_FALSE(cc.loop->end_marked);
    EXPECT_NE(tvx::report::render_text(cc).find("No loop end: the loop runs to the song's end."), std::string::npos);

    const tvx::report::Report bad = tvx::report::build_report(song({{768, start}, {384, end}}), s, "b.mid");
    ASSERT_TRUE(bad.loop);
    EXPECT_EQ(bad.loop->error,
              "the loop end is not after the loop start: marker \"]\" at 2:1 (2.000 s), marker \"[\" at 3:1 (4.000 s)");
    EXPECT_FALSE(bad.loop->loop);
    EXPECT_FALSE(tvx::report::build_report(song({}), s, "n.mid").loop);
}

// The JSON streamed is the JSON made whole, piece for piece, whether the
// lists are cut or whole; with all (--all) no list is cut at LIST_CAP.
TEST(Report, AllListsWholeAndStreamedAsMadeWhole) {
    using tvx::report::LIST_CAP;
    const size_t many = LIST_CAP + 500;
    auto streamed = [](const auto& write) {
        std::string out;
        size_t pieces = 0;
        write([&](std::string_view piece) {
            out += piece;
            pieces++;
        });
        return std::make_pair(out, pieces);
    };
    // Tempos at the start, and loop marks (track names are cut too, but the
    // engine takes no more than 64 tracks).
    Bytes tempos, marks, held, released;
    for (size_t i = 0; i < many; i++) tempos = cat({tempos, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}});
    for (size_t i = 0; i < many; i++) marks = cat({marks, {0x00, 0xFF, 0x06, 0x01, '['}});
    // Notes held across the loop start: each ended in the intro and
    // restarted in the loop.
    for (size_t i = 0; i < many / 2; i++) held = cat({held, {0x00, 0x90, 60, 0x40}});
    for (size_t i = 0; i < many / 2; i++) released = cat({released, {0x00, 0x80, 60, 0x00}});
    const Bytes loop_start = {0x60, 0xFF, 0x06, 0x01, '[', 0x60, 0xFF, 0x06, 0x01, ']'};
    struct Case {
        const char* name;
        Bytes midi;
        std::vector<std::string> path;  // to the list that is cut
        const char* count;              // beside it, the whole count
    } cases[] = {
        {"tempos", smf(0, 96, {mtrk(cat({tempos, one_note}))}), {"timing", "tempos"}, "tempo_count"},
        {"loop marks", smf(0, 96, {mtrk(cat({marks, one_note}))}), {"loop", "marks"}, "mark_count"},
        {"loop notes", smf(0, 96, {mtrk(cat({held, loop_start, released}))}), {"loop", "notes"}, "note_count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<tvx::report::Report> reports;
        for (bool all : {false, true}) {
            const tvx::report::Report r = tvx::report::build_report(c.midi, tvx::engine::Settings{}, "many.mid", all);
            const std::string whole = tvx::report::render_json(r);
            const auto [text, pieces] = streamed([&](const tvx::report::Sink& s) { tvx::report::stream_json(r, s); });
            EXPECT_EQ(text, whole);
            json list = json::parse(whole), outer;
            for (const std::string& key : c.path) {
                outer = list;
                list = list.at(key);
            }
            EXPECT_EQ(list.size(), all ? many : LIST_CAP);
            EXPECT_EQ(outer.at(c.count), many);
            if (all) {
                EXPECT_GT(pieces, many);  // an item at a time
            }
            reports.push_back(r);
        }
        const tvx::report::Overview o = tvx::report::overview(reports, std::nullopt);
        const auto [text, pieces] = streamed(
            [&](const tvx::report::Sink& s) { tvx::report::stream_overview_json(o, reports, s); });
        EXPECT_EQ(text, tvx::report::render_overview_json(o, reports));
        // The page lists them all too.
        const std::string page = tvx::report::render_html(reports[1]);
        EXPECT_EQ(page.find("more tempos"), std::string::npos);
        EXPECT_EQ(page.find("more marks"), std::string::npos);
        EXPECT_EQ(page.find("more notes"), std::string::npos);
    }
}

// Every list full at once, each tempo's place naming a track of 200
// characters of two bytes: the JSON and the page stay within the bounds
// the manual states.
TEST(Report, TheFullestReportStaysWithinItsBounds) {
    using tvx::report::LIST_CAP;
    const size_t many = LIST_CAP + 500;
    Bytes name = {0x00, 0xFF, 0x03};
    name = cat({name, tvxtest::vlq(1200)});
    for (int i = 0; i < 600; i++) name = cat({name, {0xD0, 0xB6}});  // U+0436
    Bytes tempos, held, marks, released;
    for (size_t i = 0; i < many; i++) tempos = cat({tempos, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}});
    for (size_t i = 0; i < many / 2; i++) held = cat({held, {0x00, 0x90, 60, 0x40}});
    for (size_t i = 0; i < many; i++) marks = cat({marks, {uint8_t(i ? 0x00 : 0x60), 0xFF, 0x06, 0x01, '['}});
    for (size_t i = 0; i < many / 2; i++) released = cat({released, {0x00, 0x80, 60, 0x00}});
    const Bytes loop = {0x60, 0x90, 61, 0x40, 0x60, 0xFF, 0x06, 0x01, ']'};
    const Bytes midi = smf(0, 96, {mtrk(cat({name, tempos, held, marks, loop, released}))});
    const tvx::report::Report r = tvx::report::build_report(midi, tvx::engine::Settings{}, "full.mid");
    ASSERT_TRUE(r.loop);
    EXPECT_EQ(r.tempos.size(), LIST_CAP);
    EXPECT_EQ(r.loop->marks.size(), LIST_CAP);
    EXPECT_EQ(r.loop->notes.size(), LIST_CAP);
    EXPECT_LE(tvx::report::render_json(r).size(),
              tvx::report::JSON_BOUND_CONSTANT + tvx::report::JSON_BOUND_PER_BYTE * midi.size());
    EXPECT_LE(tvx::report::render_html(r).size(),
              tvx::report::PAGE_BOUND_CONSTANT + tvx::report::PAGE_BOUND_PER_BYTE * midi.size());
}

// Notes at once as the song plays them, in all and per channel, with the
// place of the note that first makes that many, in the three forms: a
// chord of three on channel 1 with a drum at 1:2:0, then a legato pair.
TEST(Report, NotesAtOnceInAllAndPerChannel) {
    // clang-format off
    const Bytes midi = smf(0, 96, {mtrk({
                                      0x00, 0x90, 0x3C, 0x64,  // key 60
                                      0x00, 0x90, 0x40, 0x64,  // key 64
                                      0x60, 0x90, 0x43, 0x64,  // 1:2:0 key 67
                                      0x00, 0x99, 0x24, 0x64,  // and a drum on channel 10
                                      0x60, 0x80, 0x3C, 0x00,
                                      0x00, 0x80, 0x40, 0x00,
                                      0x00, 0x80, 0x43, 0x00,
                                      0x00, 0x89, 0x24, 0x00,
                                      0x00, 0x90, 0x3C, 0x64,  // 1:3:0 legato: one at a time
                                      0x60, 0x80, 0x3C, 0x00,
                                      0x00, 0x90, 0x3E, 0x64,
                                      0x60, 0x80, 0x3E, 0x00,
                                  })});
    // clang-format on
    const tvx::report::Report r = tvx::report::build_report(midi, {}, "fixture.mid");
    const json j = json::parse(tvx::report::render_json(r)).at("voices");
    EXPECT_EQ(j.at("peak"), 4);
    EXPECT_EQ(j.at("at").at("position"), "1:2:0");
    ASSERT_EQ(j.at("channels").size(), 2u);
    EXPECT_EQ(j.at("channels")[0].at("channel0"), 0);
    EXPECT_EQ(j.at("channels")[0].at("peak"), 3);
    EXPECT_EQ(j.at("channels")[0].at("at").at("position"), "1:2:0");
    EXPECT_EQ(j.at("channels")[1].at("channel0"), 9);
    EXPECT_EQ(j.at("channels")[1].at("peak"), 1);
    const std::string text = tvx::report::render_text(r);
    EXPECT_NE(text.find("\nNotes at once, as converted: at most 4, first at 1:2:0 track 1.\n"
                        "  By channel: ch 1 3 at 1:2:0, ch 10 1 at 1:2:0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(tvx::report::render_html(r).find("as converted (the strip under the roll): at most 4, first at 1:2:0 "
                                               "track 1; by channel: ch 1 3 at 1:2:0, ch 10 1 at 1:2:0.</p>"),
              std::string::npos);

    const json none = json::parse(tvx::report::render_json(tvx::report::build_report(
                                      smf(0, 96, {mtrk({0x00, 0xB0, 0x07, 0x64})}), {}, "fixture.mid")))
                          .at("voices");
    EXPECT_EQ(none, json::parse(R"({"peak": 0, "at": null, "channels": []})"));
}

namespace {

// Each carrier of a rest longer than one delay, at its bar:beat, as a change
// no listener hears; the page marks them and the text lists them.
TEST(Report, CarriersOfALongRestAreListedWithTheirPlaces) {
    tvx::engine::Settings s;
    s.exact_timing = s.keep_end_silence = s.carry_long_rests = true;
    const Bytes midi = tvxtest::long_rest_song(tvxtest::RestEnd::Note, false);
    const tvx::report::Report r = tvx::report::build_report(midi, s, "rest.mid");
    ASSERT_TRUE(r.converted) << r.error;
    const json j = json::parse(tvx::report::render_json(r));
    const json* found = nullptr;
    for (const json& f : j["changes"])
        if (f["id"] == "long_rest_carriers") found = &f;
    ASSERT_NE(found, nullptr) << j["changes"].dump(2);
    // 400 s at 146 a second: 58,400 interrupts, three full delays carried.
    EXPECT_EQ((*found)["count"], 3);
    ASSERT_EQ((*found)["first"].size(), 3u);
    // The first carrier 16,383 interrupts after the note off at 1:1:96:
    // 112.7 s in, beat 226.4 at 120 bpm, in bar 57 (4/4).
    EXPECT_EQ((*found)["first"][0]["bar"], 57);
    EXPECT_EQ((*found)["first"][0]["beat"], 2);
    EXPECT_EQ((*found)["first"][0]["track"], 1);
    EXPECT_NE(tvx::report::render_text(r).find("carrier in a rest of 400.000 s"), std::string::npos);
    EXPECT_NE(tvx::report::render_html(r).find("long rests carried"), std::string::npos);
}

}  // namespace
