// The engine through convert() with no observer and with one that does
// nothing: the observer must cost nothing measurable.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_songs.h"
#include "bench_stats.h"
#include "tvxconv.h"

namespace {

void run(benchmark::State& state, const bench::SongCase& c, tvx::engine::Observer* observer) {
    const song_gen::Song& song = bench::song(c);
    // Allocated once, outside the timed loop, so every iteration writes into the same buffer and
    // no allocation is measured.
    std::vector<uint8_t> out(tvx::engine::output_capacity(static_cast<uint32_t>(song.midi.size())));
    const tvx::engine::Settings settings;
    uint32_t n = 0;
    for (auto _ : state) {
        n = tvx::engine::convert(song.midi, out, settings, observer).length;
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    // A length of 0 from the last conversion is what counts as refused.
    state.SetLabel(n != 0 ? "converted" : "refused");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(song.midi.size()));
}

}  // namespace

void register_observer_benchmarks(const std::vector<bench::SongCase>& cases) {
    // Static because the registered benchmarks keep its address and run after this function has
    // returned.
    static tvx::engine::Observer nothing;  // every default does nothing
    for (const bench::SongCase& c : cases) {
        // Keeps names that contain 16384KB or begin with "file:"; rfind from position 0 can match
        // only at the start, so "x/file:a" is skipped.
        if (c.name.find("16384KB") == std::string::npos && c.name.rfind("file:", 0) != 0) continue;
        bench::with_min(benchmark::RegisterBenchmark(("convert/" + c.name).c_str(), run, c, nullptr));
        bench::with_min(benchmark::RegisterBenchmark(("observer/" + c.name).c_str(), run, c, &nothing));
    }
}
