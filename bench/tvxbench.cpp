// Engine throughput on generated songs, beside the limit loop
// (tvxlimit.h) on the same songs, then a summary: MB/s of both and the
// time ratio, the cost of an observer, and how the time grows with 4 times
// the input.
//   build/tvxbench [--benchmark_filter=...] [--benchmark_repetitions=N]
//                  [--benchmark_enable_random_interleaving=true]
// TVXBENCH_FILES=a.mid:b.mid adds MIDI files of one's own to the songs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_songs.h"
#include "bench_stats.h"
#include "tvxconv_private.h"
#include "tvxlimit.h"

namespace {

void counters(benchmark::State& state, const song_gen::Song& song, const char* label) {
    const auto length = static_cast<int64_t>(song.midi.size());
    state.SetLabel(label);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(song.events),
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MIDI_KB"] = static_cast<double>(length) / 1024.0;
}

void engine(benchmark::State& state, const bench::SongCase& c) {
    const song_gen::Song& song = bench::song(c);
    const uint32_t length = static_cast<uint32_t>(song.midi.size());
    std::vector<tvx::engine::uchar> out(tvx::engine::output_capacity(length));
    uint32_t n = 0;
    for (auto _ : state) {
        n = tvx::engine::parlok(song.midi.data(), out.data(), 0, 0, 0, length, static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    // Songs too long for the song file header are refused only after the
    // whole conversion, so they cost the same.
    counters(state, song, n != 0 ? "converted" : "refused");
}

void limit(benchmark::State& state, const bench::SongCase& c) {
    const song_gen::Song& song = bench::song(c);
    // A byte per event for every event: the whole block the engine counts
    // in, where the engine past the largest song file only counts.
    std::vector<uint8_t> out(tvx::engine::output_counted(static_cast<uint32_t>(song.midi.size())));
    uint32_t n = 0;
    for (auto _ : state) {
        n = tvxlimit::walk(song.midi, out);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    // It writes a byte per event: a count other than the song's means it
    // missed events, and its figure would flatter the engine's ratio.
    if (n != song.events)
        state.SkipWithError(("walked " + std::to_string(n) + " of " + std::to_string(song.events) + " events").c_str());
    counters(state, song, n != 0 ? "walked" : "not walkable");
}

std::vector<bench::SongCase> file_cases() {
    std::vector<bench::SongCase> cases;
    const char* list = std::getenv("TVXBENCH_FILES");
    std::string rest = list != nullptr ? list : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string path = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (path.empty()) continue;
        std::ifstream f(path, std::ios::binary);
        song_gen::Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!f.good() && !f.eof()) {
            std::fprintf(stderr, "tvxbench: cannot read %s\n", path.c_str());
            std::exit(1);
        }
        std::vector<uint8_t> out(tvx::engine::output_counted(static_cast<uint32_t>(bytes.size())));
        const uint64_t events = tvxlimit::walk(bytes, out);  // a byte per event
        const std::string base = path.substr(path.find_last_of('/') + 1);
        cases.push_back({"file:" + base, [bytes, events] { return song_gen::Song{bytes, events}; }});
    }
    return cases;
}

// Collects the real time per iteration of every benchmark for the summary:
// with repetitions the fastest one (on a shared machine the other runs
// measure the neighbours too), else the median, else the one run.
class Summary : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    struct Figure {
        double seconds = 0;  // per iteration
        int rank = 0;        // 0 one run, 1 median, 2 fastest
    };
    std::map<std::string, Figure> figures;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            int rank = 0;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "min")
                    rank = 2;
                else if (r.aggregate_name == "median")
                    rank = 1;
                else
                    continue;
            }
            Figure& f = figures[r.run_name.function_name];
            if (f.seconds != 0 && f.rank > rank) continue;
            f = {rank != 0 ? r.GetAdjustedRealTime() / unit_per_second(r.time_unit)
                           : r.real_accumulated_time / static_cast<double>(r.iterations),
                 rank};
        }
    }

    // MB/s (10^6 bytes of MIDI input per second) of a figure.
    static double mb_s(const Figure* f, const bench::SongCase& c) {
        return f != nullptr && f->seconds > 0 ? static_cast<double>(bench::song(c).midi.size()) / f->seconds / 1e6 : 0;
    }

    static double unit_per_second(benchmark::TimeUnit u) {
        switch (u) {
        case benchmark::kNanosecond: return 1e9;
        case benchmark::kMicrosecond: return 1e6;
        case benchmark::kMillisecond: return 1e3;
        default: return 1;
        }
    }

    const Figure* find(const std::string& name) const {
        auto it = figures.find(name);
        return it == figures.end() ? nullptr : &it->second;
    }

    // The goal of the ratio: 1.5 on 64 tracks, where the limit loop's
    // merge is slow too, else 2.
    static double goal(const bench::SongCase& c) { return c.name.rfind("64/") != std::string::npos ? 1.5 : 2.0; }

    // The side-by-side table; out is where the benchmark's table goes.
    void print(std::ostream& out, const std::vector<bench::SongCase>& cases) const {
        char line[200];
        out << "\nengine against the limit loop (MB/s of MIDI input; ratio: engine time / limit time;\n"
               "goal: of the ratio, met or not; +observer: convert() with a do-nothing observer, cost: its time\n"
               "against convert() without one)\n";
        std::snprintf(line, sizeof line, "%-24s %10s %10s %7s %10s %12s %9s\n", "song", "engine", "limit", "ratio",
                      "goal", "+observer", "cost");
        out << line;
        for (const bench::SongCase& c : cases) {
            const Figure* e = find("engine/" + c.name);
            const Figure* l = find("limit/" + c.name);
            const Figure* v = find("convert/" + c.name);
            const Figure* o = find("observer/" + c.name);
            if (e == nullptr && l == nullptr) continue;
            const double ratio = e && l ? e->seconds / l->seconds : 0;
            std::snprintf(line, sizeof line, "%-24s %10.1f %10.1f %7.2f %4s %.1f %3s", c.name.c_str(), mb_s(e, c),
                          mb_s(l, c), ratio, "<=", goal(c),
                          !(e && l)          ? ""
                          : ratio <= goal(c) ? "met"
                                             : "not");
            out << line;
            if (o != nullptr && v != nullptr) {
                std::snprintf(line, sizeof line, " %12.1f %+8.1f%%", mb_s(o, c), 100 * (o->seconds / v->seconds - 1));
                out << line;
            }
            out << "\n";
        }
        out << "\nlinearity (time of the 16 MB song / time of the 4 MB song; the goal, linear, is 4)\n";
        for (const bench::SongCase& c : cases) {
            const std::string stem = c.name.substr(0, c.name.find('/'));
            if (c.name != stem + "/4096KB") continue;
            for (const char* who : {"engine/", "limit/"}) {
                const Figure* small = find(who + c.name);
                const Figure* large = find(who + stem + "/16384KB");
                if (small == nullptr || large == nullptr) continue;
                std::snprintf(line, sizeof line, "%-8s%-16s %6.2f\n", who, stem.c_str(),
                              large->seconds / small->seconds);
                out << line;
            }
        }
    }
};

}  // namespace

// Registers the observer benchmarks (tvxbench_observer.cpp).
void register_observer_benchmarks(const std::vector<bench::SongCase>& cases);

int main(int argc, char** argv) {
    // The engine prints its progress lines on stdout; the table goes to the
    // original stdout, the engine's lines to /dev/null.
    int saved = dup(fileno(stdout));
    std::ofstream table("/dev/fd/" + std::to_string(saved));
    if (saved < 0 || !table || std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::fprintf(stderr, "tvxbench: cannot redirect stdout\n");
        return 1;
    }
    std::vector<bench::SongCase> cases = bench::song_cases();
    for (bench::SongCase& c : file_cases()) cases.push_back(std::move(c));
    for (const bench::SongCase& c : cases) {
        bench::with_min(benchmark::RegisterBenchmark(("engine/" + c.name).c_str(), engine, c));
        bench::with_min(benchmark::RegisterBenchmark(("limit/" + c.name).c_str(), limit, c));
    }
    register_observer_benchmarks(cases);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colours only on a terminal; for JSON use --benchmark_out=FILE --benchmark_out_format=json.
    Summary reporter(isatty(saved) ? benchmark::ConsoleReporter::OO_ColorTabular
                                   : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&table);
    reporter.SetErrorStream(&table);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print(table, cases);
    benchmark::Shutdown();
    return 0;
}
