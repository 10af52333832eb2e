// libFuzzer target for the report path: the engine's observer, building the
// report (with its conversions again in memory) and all three forms.
//
// Input layout: a 6-byte settings prefix (as long as the engine fuzzer's,
// so its seeds serve here too), then the MIDI image.
//   0    platform (modulo the count)
//   1    bit 0 gms, 1 shift, 2 log volumes, 3 quick start, 4 exact timing,
//        5 kept end silence, 6 two-byte bend (SNES), 7 old bend (SEGA)
//   2-3  interrupt rate, big-endian (0: the platform's)
//   4    tempo: 0 follows the song, else 10 + n % 247
//   5    not used
// Findings: JSON that does not parse, markup from the file in the page, a
// control character in the text form, a size counted from the observer that
// is not the engine's, a page or JSON past the bounds the manual states, an
// engine's count of the song (what a refusal for length needs) that is not
// what the observer sees.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "song_count.h"
#include "tvxbuild.h"
#include "tvxrender.h"

namespace {

constexpr size_t PREFIX = 6;

[[noreturn]] void finding(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "tvxreportfuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < PREFIX) return 0;
    tvx::engine::Settings s;
    s.platform = static_cast<uint16_t>(data[0] % tvx::format::PLATFORM_COUNT);
    s.gms = data[1] & 1;
    s.shift = data[1] & 2;
    s.log_volumes = data[1] & 4;
    s.quick_start = data[1] & 8;
    s.exact_timing = data[1] & 16;
    s.keep_end_silence = data[1] & 32;
    s.carry_long_rests = s.exact_timing || s.keep_end_silence;  // as tonvex's options give it
    s.two_byte_bend = (data[1] & 64) && s.platform == tvx::format::PLATFORM_SNES;
    s.old_bend = (data[1] & 128) && s.platform == tvx::format::PLATFORM_SEGA;
    s.rate = static_cast<uint16_t>((data[2] << 8) | data[3]);
    s.tempo = data[4] ? static_cast<uint16_t>(10 + data[4] % 247) : 0;

    // Copied so the image ends exactly where the sanitizers can see it.
    const std::vector<uint8_t> midi(data + PREFIX, data + size);
    const tvx::report::Report r = tvx::report::build_report(midi, s, "fuzz.mid");
    if (r.converted && r.counted_size != r.engine_length)
        finding("size counted from the observer differs from the engine's:",
                std::to_string(r.counted_size) + " vs " + std::to_string(r.engine_length));

    std::vector<uint8_t> out(tvx::engine::output_capacity(static_cast<uint32_t>(midi.size()), s.carry_long_rests));
    song_count::Observed seen;
    const tvx::engine::ConvertResult observed = tvx::engine::convert(midi, out, s, &seen);
    tvx::engine::SongCount counted;
    const tvx::engine::ConvertResult plain = tvx::engine::convert(midi, out, s, nullptr, &counted);
    if (plain.length != observed.length) finding("the observer changed the conversion");
    if (std::string why = song_count::differs(counted, seen.count, !plain.ok()); !why.empty())
        finding("the engine's count is not the observer's:", why);

    const std::string text = tvx::report::render_text(r);
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) finding("control character in the text");
    const std::string json = tvx::report::render_json(r);
    if (json.size() > tvx::report::JSON_BOUND_CONSTANT + tvx::report::JSON_BOUND_PER_BYTE * midi.size())
        finding("JSON past its bound:", std::to_string(json.size()) + " bytes for " + std::to_string(midi.size()));
    try {
        (void)nlohmann::json::parse(json);
    } catch (const std::exception& e) {
        finding("JSON does not parse:", e.what());
    }
    // Every tag in the page is one the page writes itself.
    const std::string html = tvx::report::render_html(r);
    if (html.size() > tvx::report::PAGE_BOUND_CONSTANT + tvx::report::PAGE_BOUND_PER_BYTE * midi.size())
        finding("page past its bound:", std::to_string(html.size()) + " bytes for " + std::to_string(midi.size()));
    static const std::set<std::string> tags = {
        "!DOCTYPE", "html", "head",  "meta", "title",  "style", "body",  "h1",      "h2",      "p",    "b",   "small",
        "div",      "span", "table", "tr",   "th",     "td",    "code",  "br",      "ul",      "li",   "svg", "rect",
        "text",     "line", "path",  "g",    "circle", "input", "label", "details", "summary", "defs", "use"};
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        size_t from = at + 1 + (html.compare(at + 1, 1, "/") == 0);
        size_t to = html.find_first_of(" >\n", from);
        const std::string tag = html.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (!tags.count(tag)) finding("markup in the page:", tag.substr(0, 40));
    }
    return 0;
}
