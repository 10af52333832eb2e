// The page's conversion timed natively: web/tvxweb.cpp, the page's one
// entry into the engine and the report, built for this machine and called
// as the page's worker calls it, so bench/webtime.js can set the
// WebAssembly module's time beside it on the same songs.
//   tvxwebtime [--runs N] [--html] [--options JSON] SONG... [--options JSON] SONG...
// --options (the page's options object; default {}) holds for the songs
// after it; --runs (default 5) conversions of each song. Prints, tab-separated, a line per song: the song, its bytes,
// the outcome, the song file's bytes (0 when refused), the fastest and the
// median run in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvxnumber.h"

// The module's C entry, as the page sees it: a result behind a pointer.
extern "C" {
struct WebResult;
WebResult* tvxweb_convert(const uint8_t* midi, uint32_t size, const char* options, const char* name, int want);
const char* tvxweb_meta(const WebResult* r);
uint32_t tvxweb_song_size(const WebResult* r);
uint32_t tvxweb_part_size(const WebResult* r, uint32_t i);
void tvxweb_free(WebResult* r);
}

namespace {

struct Song {
    std::string path, options;
    std::vector<uint8_t> midi;
};

struct Outcome {
    std::string what;    // converted, N parts, refused, usage
    uint64_t bytes = 0;  // of the song file, or of every part
};

// What one conversion gave, read as the worker reads it: the meta parsed
// whole (the report's JSON in it), then the song or the parts.
Outcome outcome(const WebResult* r) {
    const nlohmann::json meta = nlohmann::json::parse(tvxweb_meta(r));
    if (!meta.value("ok", false)) return {meta.value("usage", false) ? "usage" : "refused", 0};
    if (!meta.contains("parts")) return {"converted", tvxweb_song_size(r)};
    const auto n = static_cast<uint32_t>(meta["parts"].size());
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < n; i++) bytes += tvxweb_part_size(r, i);
    return {std::to_string(n) + " parts", bytes};
}

std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return std::nullopt;
    return bytes;
}

int usage() {
    std::fprintf(stderr, "usage: tvxwebtime [--runs N] [--html] [--options JSON] SONG... [--options JSON] SONG...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned runs = 5;
    bool html = false;
    std::string options = "{}";
    std::vector<Song> songs;
    for (int i = 1; i < argc; i++) {
        const std::string_view a = argv[i];
        if (a == "--html") {
            html = true;
        } else if ((a == "--runs" || a == "--options") && i + 1 < argc) {
            const char* value = argv[++i];
            if (a == "--options") {
                options = value;
                continue;
            }
            const std::optional<unsigned> n = tvx::song::digits_value<unsigned>(value);
            if (!n || *n == 0) return usage();
            runs = *n;
        } else if (a.starts_with("-")) {
            return usage();
        } else {
            std::optional<std::vector<uint8_t>> midi = read_file(argv[i]);
            if (!midi) {
                std::fprintf(stderr, "tvxwebtime: cannot read %s\n", argv[i]);
                return 1;
            }
            songs.push_back({argv[i], options, std::move(*midi)});
        }
    }
    if (songs.empty()) return usage();

    std::printf("song\tbytes\toutcome\tsong bytes\tfastest ms\tmedian ms\n");
    for (const Song& s : songs) {
        const std::string name = s.path.substr(s.path.find_last_of('/') + 1);
        std::vector<double> ms;
        Outcome got;
        for (unsigned k = 0; k < runs; k++) {
            const auto t0 = std::chrono::steady_clock::now();
            WebResult* r = tvxweb_convert(s.midi.data(), static_cast<uint32_t>(s.midi.size()), s.options.c_str(),
                                          name.c_str(), html ? 1 : 0);
            const Outcome o = outcome(r);
            tvxweb_free(r);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            got = o;
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%s\t%zu\t%s\t%llu\t%.4f\t%.4f\n", s.path.c_str(), s.midi.size(), got.what.c_str(),
                    static_cast<unsigned long long>(got.bytes), ms.front(), ms[ms.size() / 2]);
    }
    return 0;
}
