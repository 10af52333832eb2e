// The count a conversion keeps of its song (tvx::engine::SongCount), taken another
// way: from what an observer is told as the events are written. Tests and
// the fuzzer hold the engine's own count against it.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "tvxconv.h"

namespace song_count {

struct Observed : tvx::engine::Observer {
    tvx::engine::SongCount count;

    void event(const tvx::engine::MidiEvent& e) override {
        if (e.outcome == tvx::engine::Outcome::Written) written(e.song_bytes);
    }
    // A long rest's carrier is an event of the song as any other.
    void carrier(uint32_t /*song_offset*/, std::span<const uint8_t> song_bytes, uint32_t /*after*/) override {
        written(song_bytes);
    }
    void end(uint32_t at, uint64_t /*time*/) override {
        count.ended = true;
        count.end_offset = at;
    }
    void instruments(std::span<const uint8_t> list) override { count.list_length = static_cast<uint32_t>(list.size()); }

private:
    void written(std::span<const uint8_t> b) {
        if (b.empty() || b.size() > 3) return;
        // Its size and bytes; the delay-follows bit comes later, if at all.
        uint32_t now = static_cast<uint32_t>(b.size()) | uint32_t{b[0] & 0x7Fu} << 8;
        for (size_t i = 1; i < b.size(); i++) now |= uint32_t{b[i]} << (8 * (i + 1));
        if (now == last_) return;
        count.unlike_bytes += b.size();
        last_ = now;
    }
    uint32_t last_ = 0;
};

// Where the engine's count differs from the observed one, in words; empty
// where they agree. Bytes of events are counted only for a song refused
// after its end byte, and only until they pass the largest song file.
inline std::string differs(const tvx::engine::SongCount& engine, const tvx::engine::SongCount& seen, bool refused) {
    auto field = [](const char* name, uint64_t a, uint64_t b) {
        return a == b ? std::string() : std::string(name) + " " + std::to_string(a) + " vs " + std::to_string(b) + "; ";
    };
    std::string d = field("ended", engine.ended, seen.ended) + field("end byte", engine.end_offset, seen.end_offset) +
                    field("instruments", engine.list_length, seen.list_length);
    constexpr uint64_t most = tvx::format::MAX_TOTAL;
    if (refused && seen.ended) {
        if (seen.unlike_bytes <= most)
            d += field("unlike bytes", engine.unlike_bytes, seen.unlike_bytes);
        else if (engine.unlike_bytes <= most || engine.unlike_bytes > most + 3)
            d += "unlike bytes " + std::to_string(engine.unlike_bytes) + ", not the first count past " +
                 std::to_string(most) + " (" + std::to_string(seen.unlike_bytes) + " in all); ";
    }
    return d;
}

}  // namespace song_count
