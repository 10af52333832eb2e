// Conversions in several threads at once: each gives exactly what it gives
// alone (song, lines, error code, what the observer hears), through
// tvx::engine::convert() and through parlok() with its per-thread switches. Built
// again under ThreadSanitizer, which reports any state two conversions share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "midi_fixture.h"

using namespace tvxtest;

namespace {

// Counts what the engine reports, in order, as one string.
struct Tally : tvx::engine::Observer {
    // Entries are appended in call order, each kind with its own letter and separators, so one
    // string comparison catches a changed value, a missing call or a swapped order. A header of
    // format 1, 3 tracks and division 96 reads "h1,3,96".
    std::string seen;
    void header(int16_t format, uint16_t tracks, int16_t division) override {
        seen += 'h';
        seen += std::to_string(format) + "," + std::to_string(tracks) + "," + std::to_string(division);
    }
    void event(const tvx::engine::MidiEvent& e) override {
        seen += " e";
        seen += std::to_string(e.track) + ":" + std::to_string(e.tick) + ":" +
                std::to_string(static_cast<int>(e.outcome)) + "@" + std::to_string(e.song_offset);
    }
    void delay(uint32_t at, uint32_t value, bool, bool) override {
        seen += " d" + std::to_string(at) + "=" + std::to_string(value);
    }
    void end(uint32_t at, uint64_t time) override { seen += " end" + std::to_string(at) + "@" + std::to_string(time); }
};

struct Job {
    const char* what;
    Bytes midi;
    ParlokArgs args;
};

// What one conversion gave. through_parlok() fills in only length, song and error, so its outcomes
// are compared field by field and not with this operator.
struct Outcome {
    Converted result;
    std::string heard;
    bool operator==(const Outcome& o) const {
        return result.length == o.result.length && result.song == o.result.song && result.log == o.result.log &&
               result.error == o.result.error && heard == o.heard;
    }
};

// Tempo changes, several tracks, bends, pressure and programs.
Bytes tempo_song(uint32_t seed) {
    std::vector<Timed> conductor = {{0, tempo(500000 + seed * 1000)}, {700, tempo(350000)}, {1900, tempo(610000)}};
    std::vector<Timed> lead, bass;
    for (uint32_t i = 0; i < 60; i++) {
        // Keys stay within 48 to 83: i = 10 with seed 7 gives 48 + 57 % 36 = 69.
        const uint8_t key = static_cast<uint8_t>(48 + (i * 5 + seed) % 36);
        lead.push_back({i * 41 + seed, {0x90, key, static_cast<uint8_t>(20 + i % 100)}});
        // Each lead note lasts 30 ticks and the next starts 41 after it, so lead notes never
        // overlap.
        lead.push_back({i * 41 + seed + 30, {0x80, key, 0x40}});
        // The bend is pushed after a note off that may have a later tick (5 against 30 for i = 0,
        // seed 0), so this list is not in tick order.
        if (i % 7 == 0)
            lead.push_back({i * 41 + 5, {0xE0, static_cast<uint8_t>(i), static_cast<uint8_t>(64 - i % 30)}});
        if (i % 5 == 0) bass.push_back({i * 53, {0xC1, static_cast<uint8_t>(i % 128)}});
        bass.push_back({i * 53 + 2, {0x91, static_cast<uint8_t>(30 + i % 12), 0x50}});
        // A note on with velocity 0 is a note off in MIDI, so both ways of ending a note occur in
        // the song.
        bass.push_back({i * 53 + 40, {0x91, static_cast<uint8_t>(30 + i % 12), 0x00}});
        if (i % 9 == 0) bass.push_back({i * 53 + 41, {0xD1, static_cast<uint8_t>(i)}});
    }
    // The track count in the header, 3, has to match the tracks that follow it.
    return cat(
        {mthd(1, 3, 96), mtrk(track_events(conductor)), mtrk(track_events(lead), 11), mtrk(track_events(bass), 3)});
}

std::vector<Job> jobs() {
    std::vector<Job> j;
    // One entry for each pass of the loop below, whose bound of 6 must change with this list.
    const uint16_t flags_of[] = {0,
                                 platform_flag(1),
                                 static_cast<uint16_t>(platform_flag(2) | tvx::engine::FLAG_LOG_VOLUMES),
                                 static_cast<uint16_t>(platform_flag(3) | tvx::engine::FLAG_SHIFT),
                                 static_cast<uint16_t>(platform_flag(4) | tvx::engine::FLAG_GMS),
                                 static_cast<uint16_t>(tvx::engine::FLAG_QUICKSTART | tvx::engine::FLAG_DYNAMIC | 3)};
    // Seeds 0, 7 and so on to 35 change the first tempo (500000 to 535000), the keys and the ticks
    // of the lead notes, so these songs differ in more than their flags.
    for (uint32_t i = 0; i < 6; i++) j.push_back({"tempo song", tempo_song(i * 7), {.flags = flags_of[i]}});
    j.push_back({"SNES, two-byte bend", tempo_song(3), {.flags = platform_flag(1), .pb2 = 1}});
    j.push_back({"SEGA, old bend", tempo_song(5), {.rate = 240, .flags = platform_flag(2), .pbold = 1}});
    j.push_back({"16 tracks of notes", song_gen::notes(16, 400).midi, {.tempo = 100}});
    j.push_back({"meta and system exclusive", song_gen::meta_heavy(4, 200000, 16).midi, {}});
    // Refusals set an error code that must stay in their own thread.
    j.push_back({"too long for the header", song_gen::notes(8, 3000).midi, {}});
    j.push_back({"format 2", cat({mthd(2, 1, 96), mtrk({0x00, 0x90, 0x3C, 0x40})}), {}});
    j.push_back({"refused tempo", tempo_song(1), {.tempo = 300}});
    return j;
}

Outcome through_convert(const Job& job) {
    Tally t;
    Outcome o{convert(job.midi, settings_of(job.args), 0, &t), {}};
    o.heard = std::move(t.seen);
    return o;
}

// parlok() with its switches set in this thread; what it prints is dropped
// (stdout is shared), the rest compared.
Outcome through_parlok(const Job& job) {
    const uint32_t capacity = tvx::engine::output_capacity(static_cast<uint32_t>(job.midi.size()));
    Bytes out(capacity);
    // Written for every job, since a thread runs many in turn and would otherwise keep the
    // switches of the one before.
    tvx::engine::pb_2_bytes = job.args.pb2;
    tvx::engine::pb_old_sega = job.args.pbold;
    // Reset so that a refusal earlier in this thread can't be taken for this job's result; the
    // code is read back below in the same thread.
    tvx::errors::global_error = -1;
    const uint32_t n = tvx::engine::parlok(job.midi.data(), out.data(), job.args.rate, job.args.tempo, job.args.flags,
                                           static_cast<uint32_t>(job.midi.size()), capacity);
    Outcome o;
    o.result.length = n;
    // The buffer has the full capacity, so only the n bytes reported as written are kept; n = 0
    // gives an empty song.
    o.result.song.assign(out.begin(), out.begin() + n);
    o.result.error = tvx::errors::global_error;
    return o;
}

TEST(Threads, ConcurrentConversionsMatchSingleThreaded) {
    const std::vector<Job> all = jobs();
    std::vector<Outcome> alone;
    // The reference results, made before any other thread starts.
    for (const Job& job : all) alone.push_back(through_convert(job));
    // The jobs differ from each other, and the refusals are refusals.
    for (size_t i = 0; i + 1 < all.size(); i++) EXPECT_FALSE(alone[i] == alone[i + 1]) << all[i].what;
    // Counts from the end: of the 13 jobs this is index 10, "too long for the header". A job added
    // after it shifts the index.
    EXPECT_EQ(alone[all.size() - 3].result.length, 0u);
    EXPECT_NE(alone[all.size() - 3].result.error, 0);

    std::vector<Outcome> parlok_alone;
    // Empties the buffer first, or text already waiting in it would go to /dev/null as well.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    // Descriptor 1 belongs to the whole process, so it is redirected once around all parlok()
    // calls and not inside each thread.
    dup2(null, 1);
    for (const Job& job : all) parlok_alone.push_back(through_parlok(job));
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(parlok_alone[i].result.song, alone[i].result.song) << all[i].what;
        EXPECT_EQ(parlok_alone[i].result.error, alone[i].result.error) << all[i].what;
    }

    constexpr int kThreads = 8, kRounds = 3;
    std::atomic<int> go{0};
    // Sized before the threads start, and each thread appends only to its own element, so no lock
    // is needed.
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        pool.emplace_back([&, t] {
            go.fetch_add(1);
            while (go.load() < kThreads) std::this_thread::yield();  // start together
            for (int round = 0; round < kRounds; round++) {
                // Each thread walks the jobs from its own starting point, so
                // different songs are converted at the same moment.
                for (size_t k = 0; k < all.size(); k++) {
                    // With 13 jobs the eight threads start at 0, 3, 6, 9, 12, 2, 5 and 8, all
                    // different, and the remainder wraps each walk so that it covers every job
                    // once a round.
                    const size_t i = (k + static_cast<size_t>(t) * 3) % all.size();
                    if (!(through_convert(all[i]) == alone[i]))
                        wrong[t].push_back(std::string("convert: ") + all[i].what);
                    const Outcome p = through_parlok(all[i]);
                    if (!(p.result.song == parlok_alone[i].result.song &&
                          p.result.error == parlok_alone[i].result.error))
                        wrong[t].push_back(std::string("parlok: ") + all[i].what);
                }
            }
        });
    }
    // Joining comes first: after it no thread can still print or write to its list of mismatches.
    for (std::thread& th : pool) th.join();
    // Flushed while descriptor 1 still leads to /dev/null, so that leftover parlok() text doesn't
    // appear once stdout is restored.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    // Checked after stdout is back, so a failure message naming the thread and its jobs is
    // visible.
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << "thread " << t;
}

}  // namespace
