// The report page in a real browser: headless Chromium loads the page of a
// fixture, and its DOM holds the notes of both layers and the marks; a
// screenshot is kept in the build tree. Skipped where no Chromium is on
// PATH, unless TONVEX_REQUIRE_BROWSER is set (CI installs Debian's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "files.h"
#include "midi_fixture.h"
#include "process.h"

#include <nlohmann/json.hpp>

namespace {

using tvxtest::Bytes;
using tvxtest::cat;

std::string on_path(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        for (const std::string& n : names) {
            const std::string p = (dir.empty() ? "." : dir) + "/" + n;
            if (access(p.c_str(), X_OK) == 0) return p;
        }
    return "";
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

const std::string evil_name = "<script>document.title='owned'</script>";

Bytes fixture() {
    Bytes name = {0x00, 0xFF, 0x03, static_cast<uint8_t>(evil_name.size())};  // track name
    name.insert(name.end(), evil_name.begin(), evil_name.end());
    // clang-format off
    return tvxtest::smf(0, 96, {tvxtest::mtrk(cat({name,
                                                   {0x00, 0xB0, 0x07, 0x64,    // control change: volume
                                                    0x00, 0x90, 0x3C, 0x64,    // note on key 60
                                                    0x60, 0x80, 0x3C, 0x00,    // note off
                                                    0x00, 0x90, 0x40, 0x64,    // note on key 64
                                                    0x60, 0x80, 0x40, 0x00}}),  // note off
                                              576)});                          // 3 s to the end
    // clang-format on
}

std::vector<std::string> chromium_args(const tvxtest::ScratchDir& dir) {
    std::vector<std::string> a = {"--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + (dir.path() / "profile").string()};
    if (geteuid() == 0) a.push_back("--no-sandbox");
    return a;
}

TEST(ReportPage, LoadsInHeadlessChromium) {
    const std::string chromium = on_path({"chromium", "chromium-browser"});
    if (chromium.empty()) {
        if (std::getenv("TONVEX_REQUIRE_BROWSER")) FAIL() << "no chromium on PATH";
        GTEST_SKIP() << "no chromium on PATH";
    }
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "song.mid", fixture());
    tvxtest::RunOptions o;
    o.dir = dir.path();
    o.timeout_seconds = 120;
    const tvxtest::RunResult made = tvxtest::run(
        TVX_TONVEX, {"report", "--drop-end-silence", "--html", "page.html", "song.mid"}, o);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string url = "file://" + (dir.path() / "page.html").string();

    std::vector<std::string> args = chromium_args(dir);
    args.insert(args.end(), {"--dump-dom", url});
    const tvxtest::RunResult dom = tvxtest::run(chromium, args, o);
    ASSERT_EQ(dom.status, 0) << dom.err;
    const std::string& d = dom.out;
    // Both notes in each layer, one path a layer, and a mark for each change.
    EXPECT_EQ(count(d, "<path class=\"MIDI file\" data-ch=\"0\""), 1u) << d.substr(0, 2000);
    EXPECT_EQ(count(d, "<path class=\"song\" data-ch=\"0\""), 1u);
    const size_t notes = d.find(" d=\"", d.find("<path class=\"MIDI file\"")) + 4;
    EXPECT_EQ(count(d.substr(notes, d.find('"', notes) - notes), "h"), 2u);
    for (const char* kind : {"control_change_data", "end_silence", "meta_skipped"})
        EXPECT_NE(d.find(std::string("data-kind=\"") + kind + "\""), std::string::npos) << kind;
    EXPECT_NE(d.find("<path class=\"bar\""), std::string::npos);
    EXPECT_NE(d.find("class=\"sizebar\""), std::string::npos);
    // The track name is text: no script ran and none is in the document.
    EXPECT_EQ(d.find("<script"), std::string::npos);
    EXPECT_EQ(d.find("<title>owned</title>"), std::string::npos);
    EXPECT_NE(d.find("&lt;script&gt;document.title='owned'&lt;/script&gt;"), std::string::npos);

    const std::string shot = std::string(TVX_SHOT_DIR) + "/report-page.png";
    args = chromium_args(dir);
    args.insert(args.end(), {"--hide-scrollbars", "--window-size=1200,1400", "--screenshot=" + shot, url});
    const tvxtest::RunResult picture = tvxtest::run(chromium, args, o);
    ASSERT_EQ(picture.status, 0) << picture.err;
    const Bytes png = tvxtest::read_file(shot);
    ASSERT_GT(png.size(), 10000u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
}

// A song with a change of many kinds for the old SEGA driver: a track name
// (passed over), velocities through the log table, a
// controller dropped and repeated, a bend, a note struck again while it
// sounds, one too short to sound, a system-exclusive message and the end
// silence.
Bytes many_kinds() {
    Bytes name = {0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'};
    // clang-format off
    return tvxtest::smf(0, 96, {tvxtest::mtrk(cat({name,
                                                   {0x00, 0xB0, 0x40, 0x7F,   // sustain pedal
                                                    0x00, 0xB0, 0x40, 0x7F,   // again: an exact repeat
                                                    0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7,
                                                    0x00, 0x90, 0x3C, 0x64,   // note on key 60
                                                    0x30, 0xE0, 0x00, 0x30,   // a bend down
                                                    0x10, 0x90, 0x3C, 0x64,   // key 60 again while it sounds
                                                    0x20, 0x80, 0x3C, 0x00,
                                                    0x00, 0x80, 0x3C, 0x00,
                                                    0x00, 0x90, 0x40, 0x64,   // key 64 for one tick
                                                    0x01, 0x80, 0x40, 0x00}}),
                                              960)});
    // clang-format on
}

// Reads where the legend lies once the roll is scrolled into view, and the
// symbol of every kind in the legend and of every mark, with a script added
// to a copy of the page (the page itself has none).
const char* const measure = R"(<script>
document.getElementById('roll').scrollIntoView();
const box = document.getElementById('legend').getBoundingClientRect();
const kinds = {}, colours = {};
for (const k of document.querySelectorAll('#legend .key')) {
  kinds[k.dataset.kind] = k.dataset.symbol;
  const shape = k.querySelector('path, circle');
  colours[k.dataset.kind] = shape.getAttribute('stroke');
}
const marks = [...document.querySelectorAll('svg.plot .marks [data-kind]')].map(m => [m.dataset.kind, m.dataset.symbol]);
// Each mark drawn, whole inside the roll's scrolling area, in both kinds of view.
const whole = {};
const roll = document.getElementById('roll-box');
for (const zoom of ['zoom-1', 'zoom-fit']) {
  document.getElementById(zoom).checked = true;
  const b = roll.getBoundingClientRect(), left = b.left - roll.scrollLeft;
  whole[zoom] = [0, 0];
  for (const u of roll.querySelectorAll('svg.plot use')) {
    const r = u.getBoundingClientRect();
    if (!r.width) continue;
    whole[zoom][1]++;
    if (r.left >= left && r.right <= left + roll.scrollWidth && r.top >= b.top && r.bottom <= b.top + roll.clientHeight)
      whole[zoom][0]++;
  }
}
const out = document.createElement('pre');
out.id = 'measured';
out.textContent = JSON.stringify({left: box.left, top: box.top, right: box.right, bottom: box.bottom,
  width: window.innerWidth, height: window.innerHeight, kinds, colours, marks, whole});
document.body.appendChild(out);
</script>)";

TEST(ReportPage, LegendInViewAndASymbolPerKind) {
    const std::string chromium = on_path({"chromium", "chromium-browser"});
    if (chromium.empty()) {
        if (std::getenv("TONVEX_REQUIRE_BROWSER")) FAIL() << "no chromium on PATH";
        GTEST_SKIP() << "no chromium on PATH";
    }
    tvxtest::ScratchDir dir;
    tvxtest::write_file(dir.path() / "song.mid", many_kinds());
    tvxtest::RunOptions o;
    o.dir = dir.path();
    o.timeout_seconds = 120;
    const tvxtest::RunResult made = tvxtest::run(
        TVX_TONVEX, {"report", "-p", "sega-old", "--drop-end-silence", "--html", "page.html", "song.mid"}, o);
    ASSERT_EQ(made.status, 0) << made.err;
    std::string page = tvxtest::read_text(dir.path() / "page.html");
    const size_t policy = page.find("<meta http-equiv=\"Content-Security-Policy\"");
    ASSERT_NE(policy, std::string::npos);
    page.erase(policy, page.find('>', policy) + 1 - policy);
    page.insert(page.rfind("</body>"), measure);
    tvxtest::write_file(dir.path() / "measured.html", page);

    for (const char* size : {"600,800", "1600,900"}) {
        SCOPED_TRACE(size);
        std::vector<std::string> args = chromium_args(dir);
        args.insert(args.end(), {std::string("--window-size=") + size, "--dump-dom",
                                 "file://" + (dir.path() / "measured.html").string()});
        const tvxtest::RunResult dom = tvxtest::run(chromium, args, o);
        ASSERT_EQ(dom.status, 0) << dom.err;
        const size_t at = dom.out.find("<pre id=\"measured\">");
        ASSERT_NE(at, std::string::npos) << dom.out.substr(0, 2000);
        const size_t from = at + std::string("<pre id=\"measured\">").size();
        const nlohmann::json m = nlohmann::json::parse(dom.out.substr(from, dom.out.find("</pre>", from) - from));
        // The legend's box lies inside the window.
        EXPECT_GE(m["left"].get<double>(), 0) << m.dump();
        EXPECT_GE(m["top"].get<double>(), 0) << m.dump();
        EXPECT_LE(m["right"].get<double>(), m["width"].get<double>()) << m.dump();
        EXPECT_LE(m["bottom"].get<double>(), m["height"].get<double>()) << m.dump();
        // Every kind has a symbol and a colour of its own, and its marks show it.
        std::set<std::string> symbols, colours;
        for (const auto& [kind, symbol] : m["kinds"].items()) {
            symbols.insert(symbol.get<std::string>());
            colours.insert(m["colours"][kind].get<std::string>());
        }
        EXPECT_GE(m["kinds"].size(), 7u) << m["kinds"].dump();
        EXPECT_EQ(symbols.size(), m["kinds"].size());
        EXPECT_EQ(colours.size(), m["kinds"].size());
        std::set<std::string> marked;
        for (const nlohmann::json& mark : m["marks"]) {
            const std::string kind = mark[0];
            ASSERT_TRUE(m["kinds"].contains(kind)) << kind;
            EXPECT_EQ(mark[1], m["kinds"][kind]) << kind;
            marked.insert(kind);
        }
        EXPECT_EQ(marked.size(), m["kinds"].size());
        // Marks at the song's start and end too: none cut at an edge.
        for (const char* zoom : {"zoom-1", "zoom-fit"}) {
            EXPECT_GE(m["whole"][zoom][1].get<int>(), 8) << zoom;
            EXPECT_EQ(m["whole"][zoom][0], m["whole"][zoom][1]) << zoom;
        }
    }
}

#ifdef TONVEX_AUDIO
// Played in the page by a script added to a copy of it: the converted render
// plays, the playhead moves, "as written" carries on from the same moment,
// and a click on the roll seeks. Timers give the media clock real time to
// run under the browser's virtual time.
const char* const play_check = R"(<script>
(function () {
  const out = document.createElement('pre');
  out.id = 'check';
  document.body.appendChild(out);
  const w = document.getElementById('audio-written'), c = document.getElementById('audio-converted');
  const head = document.getElementById('playhead'), svg = document.querySelector('svg.plot');
  const r = {audios: document.querySelectorAll('audio').length, x0: parseFloat(head.getAttribute('x1')),
             playable: [w.canPlayType('audio/ogg; codecs=vorbis'), c.canPlayType('audio/ogg; codecs=vorbis')]};
  let step = 0, n = 0;
  const done = () => { out.textContent = JSON.stringify(r); };
  function tick() {
    let x = 0;
    for (let i = 0; i < 2e7; i++) x += i % 7;
    window.sink = x;
    if (++n > 600) { r.timeout = step; r.c = c.currentTime; r.w = w.currentTime; return done(); }
    if (step === 0 && c.currentTime > 0.4 && parseFloat(head.getAttribute('x1')) > r.x0) {
      r.converted_time = c.currentTime;
      r.head_time = (parseFloat(head.getAttribute('x1')) - r.x0) / 100 * +svg.dataset.seconds;  // x in per cent
      r.clock = document.getElementById('clock').textContent;
      r.switched_at = c.currentTime;
      document.querySelector('button[data-source=written]').click();
      r.written_from = w.currentTime;
      step = 1;
    } else if (step === 1 && !w.paused && w.currentTime > r.switched_at + 0.2) {
      r.written_time = w.currentTime;
      r.converted_paused = c.paused;
      r.durations = [w.duration, c.duration];
      const box = svg.getBoundingClientRect(), want = 1.5;
      const at = box.left + want / +svg.dataset.seconds * box.width;
      svg.dispatchEvent(new MouseEvent('click', {clientX: at, clientY: box.top + 60, bubbles: true}));
      r.seeked_to = w.currentTime;
      return done();
    }
    setTimeout(tick, 0);
  }
  document.getElementById('play').click();
  setTimeout(tick, 0);
})();
</script>
)";

TEST(ReportPage, PlaysBothRendersWithAMovingPlayhead) {
    const std::string chromium = on_path({"chromium", "chromium-browser"});
    if (chromium.empty()) {
        if (std::getenv("TONVEX_REQUIRE_BROWSER")) FAIL() << "no chromium on PATH";
        GTEST_SKIP() << "no chromium on PATH";
    }
    tvxtest::ScratchDir dir;
    // Four beats of notes at 120 bpm, a sustain pedal the PC drops, and 1 s to the end.
    tvxtest::write_file(dir.path() / "song.mid",
                        tvxtest::smf(0, 96,
                                     {tvxtest::mtrk({0x00, 0xB0, 0x40, 0x7F,  // sustain pedal down
                                                     0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0x90, 0x40,
                                                     0x64, 0x60, 0x80, 0x40, 0x00, 0x00, 0x90, 0x43, 0x64, 0x60, 0x80,
                                                     0x43, 0x00, 0x00, 0x90, 0x48, 0x64, 0x60, 0x80, 0x48, 0x00},
                                                    192)}));
    tvxtest::RunOptions o;
    o.dir = dir.path();
    o.timeout_seconds = 120;
    const tvxtest::RunResult made = tvxtest::run(TVX_TONVEX, {"report", "--html", "page.html", "--audio", "song.mid"},
                                                 o);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string page = tvxtest::read_text(dir.path() / "page.html");
    EXPECT_EQ(count(page, "<audio "), 2u);
    EXPECT_EQ(count(page, "src=\"data:audio/ogg;base64,"), 2u);
    EXPECT_NE(page.find("media-src data:"), std::string::npos);  // and nothing from elsewhere
    tvxtest::write_file(dir.path() / "checked.html",
                        page.substr(0, page.rfind("</body>")) + play_check + "</body></html>\n");

    std::vector<std::string> args = chromium_args(dir);
    args.insert(args.end(), {"--autoplay-policy=no-user-gesture-required", "--virtual-time-budget=120000", "--dump-dom",
                             "file://" + (dir.path() / "checked.html").string()});
    const tvxtest::RunResult dom = tvxtest::run(chromium, args, o);
    ASSERT_EQ(dom.status, 0) << dom.err;
    const size_t at = dom.out.find("<pre id=\"check\">");
    ASSERT_NE(at, std::string::npos) << dom.out.substr(0, 400);
    const size_t from = at + 16;
    const nlohmann::json r = nlohmann::json::parse(dom.out.substr(from, dom.out.find("</pre>", from) - from));
    SCOPED_TRACE(r.dump());
    EXPECT_FALSE(r.contains("timeout"));
    EXPECT_EQ(r["audios"], 2);
    EXPECT_EQ(r["playable"], nlohmann::json::array({"probably", "probably"}));
    // The playhead moved with the converted render (it is moved on the
    // media's time updates, so it may trail the moment it is looked at), and
    // the clock beside the buttons says the same time.
    EXPECT_GT(r["converted_time"].get<double>(), 0.4);
    const double head = r["head_time"].get<double>();
    EXPECT_GT(head, 0.0);
    EXPECT_LE(head, r["converted_time"].get<double>() + 0.01);
    const std::string clock = r["clock"].get<std::string>();  // "m:ss.s"
    ASSERT_EQ(clock.size(), 6u);
    EXPECT_NEAR(std::stod(clock.substr(0, 1)) * 60 + std::stod(clock.substr(2)), head, 0.051);
    // "as written" goes on from the same moment; "as converted" stops.
    EXPECT_NEAR(r["written_from"].get<double>(), r["switched_at"].get<double>(), 0.05);
    EXPECT_GT(r["written_time"].get<double>(), r["switched_at"].get<double>());
    EXPECT_EQ(r["converted_paused"], true);
    // Both renders last the song with its 1 s to the end, which the
    // conversion keeps, and the 2 s release.
    EXPECT_NEAR(r["durations"][0].get<double>(), 5.0, 0.1);
    EXPECT_NEAR(r["durations"][1].get<double>(), 5.0, 0.1);
    EXPECT_NEAR(r["seeked_to"].get<double>(), 1.5, 0.05);

    const std::string shot = std::string(TVX_SHOT_DIR) + "/report-player.png";
    args = chromium_args(dir);
    args.insert(args.end(), {"--hide-scrollbars", "--window-size=1200,900", "--screenshot=" + shot,
                             "file://" + (dir.path() / "page.html").string()});
    ASSERT_EQ(tvxtest::run(chromium, args, o).status, 0);
}
#endif

}  // namespace
