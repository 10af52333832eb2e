// Engine throughput on generated songs of 1, 16 and 64 tracks.
// Reports MB/s of MIDI input (bytes_per_second) and MIDI events per second.
//   build/tvxbench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "midi_fixture.h"
#include "tvxconv.h"

namespace {

void run(benchmark::State& state, const song_gen::Song& song) {
    const uint32_t length = static_cast<uint32_t>(song.midi.size());
    std::vector<uchar> out(output_capacity(length));
    uint32_t n = 0;
    for (auto _ : state) {
        n = parlok(song.midi.data(), out.data(), 0, 0, 0, length, static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    // Songs too long for the song file header are refused only after the
    // whole conversion, so they cost the same.
    state.SetLabel(n != 0 ? "converted" : "refused");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(song.events), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MIDI_KB"] = static_cast<double>(length) / 1024.0;
}

void BM_Notes(benchmark::State& state) {
    auto tracks = static_cast<uint16_t>(state.range(0));
    song_gen::Song song = song_gen::notes_sized(tracks, static_cast<uint64_t>(state.range(1)) << 10);
    run(state, song);
}

// Every track on an instant of its own: the widest merge per event.
void BM_NotesSpread(benchmark::State& state) {
    auto tracks = static_cast<uint16_t>(state.range(0));
    song_gen::Song song = song_gen::notes_sized(tracks, static_cast<uint64_t>(state.range(1)) << 10, 64);
    run(state, song);
}

void BM_MetaHeavy(benchmark::State& state) {
    auto tracks = static_cast<uint16_t>(state.range(0));
    song_gen::Song song = song_gen::meta_heavy(tracks, static_cast<uint64_t>(state.range(1)) << 10, 64);
    run(state, song);
}

// Arguments: tracks, size in KB.
BENCHMARK(BM_Notes)
    ->ArgsProduct({{1, 16, 64}, {64, 1024, 16384}})
    ->ArgNames({"tracks", "KB"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesSpread)->Args({64, 16384})->ArgNames({"tracks", "KB"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetaHeavy)->ArgsProduct({{1, 16}, {1024, 16384}})->ArgNames({"tracks", "KB"})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The engine prints its progress lines on stdout; the table goes to the
    // original stdout, the engine's lines to /dev/null.
    int saved = dup(fileno(stdout));
    std::ofstream table("/dev/fd/" + std::to_string(saved));
    if (saved < 0 || !table || std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::fprintf(stderr, "tvxbench: cannot redirect stdout\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colours only on a terminal; for JSON use --benchmark_out=FILE --benchmark_out_format=json.
    benchmark::ConsoleReporter reporter(isatty(saved) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                      : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&table);
    reporter.SetErrorStream(&table);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
