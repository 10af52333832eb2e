// The observer that records one conversion for the report.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tvxconv.h"

namespace tvx::report {

// One MIDI event as the engine handled it, without the spans into the
// buffers (they do not outlive the call).
// Kept for every event of a song, so packed in 40 bytes.
struct Event {
    uint64_t tick = 0;
    uint64_t time = 0;   // interrupts
    uint16_t track = 0;  // from 1
    engine::Outcome outcome = engine::Outcome::Written;
    uint8_t status = 0;
    uint8_t meta_type = 0;
    uint8_t data[2] = {0, 0};  // the MIDI data bytes of a channel message
    uint8_t ndata = 0;
    uint8_t song[3] = {0, 0, 0};  // Written: the event's bytes in the song, delay-follows bit cleared
    uint8_t song_size = 0;
    uint32_t song_offset = 0;
    uint32_t microseconds = 0;   // Tempo
    uint32_t text = UINT32_MAX;  // meta events with data: index into Collector::texts
    // Tempo: the whole beats per minute the engine's timing follows.
    uint32_t bpm() const { return microseconds ? 60000000u / microseconds : 0; }
    uint8_t song_type() const { return static_cast<uint8_t>((song[0] >> 4) & 7); }
    uint8_t song_channel() const { return song[0] & 0x0F; }
    uint8_t channel() const { return status & 0x0F; }
};
static_assert(sizeof(Event) <= 40);

// An event the engine wrote only to carry a rest longer than one delay,
// placed between the events around the rest.
struct Carrier {
    uint32_t song_offset = 0;
    uint64_t time = 0;  // interrupts
    uint64_t tick = 0;  // in proportion to its time within the rest
    int track = 0;      // of the event after the rest (the last to end, at the end)
    uint64_t rest = 0;  // the whole rest, in interrupts
};

class Collector : public engine::Observer {
public:
    enum class Keep : uint8_t {
        Size,  // only count the size
        All,   // and keep every event
    };
    Collector(const engine::Settings& settings, Keep keep) : settings_(settings), keep_(keep) {}

    void header(int16_t format, uint16_t tracks, int16_t division) override;
    void event(const engine::MidiEvent& e) override;
    void end(uint32_t song_offset, uint64_t time) override;
    void carrier(uint32_t song_offset, std::span<const uint8_t> /*song_bytes*/, uint32_t after) override {
        pending_.push_back({song_offset, after});
    }
    void instruments(std::span<const uint8_t> list) override { list_length = static_cast<uint32_t>(list.size()); }

    // What the song holds (or would hold, when too long for its header).
    bool ended = false;
    uint32_t end_offset = 0;  // of the end byte
    uint64_t end_time = 0;
    uint32_t list_length = 0;  // entries in the instrument list (.MUS)
    uint32_t stream_end() const { return end_offset + 1; }
    uint32_t size() const;  // the song file's length
    uint64_t event_bytes = 0;

    int16_t format = 0, division = 0;
    uint16_t tracks = 0;
    std::vector<Event> events;
    std::vector<std::string> texts;  // raw meta payloads
    std::vector<Carrier> carriers;

protected:
    // Every event as it is handled, whatever is kept.
    virtual void seen(const Event&) {}

private:
    // The carriers since the last event, each after interrupts before the
    // next; placed when that comes, between it and last_.
    struct Pending {
        uint32_t song_offset;
        uint32_t after;
    };
    void place_carriers(uint64_t tick, uint64_t time, int track);

    engine::Settings settings_;
    Keep keep_;
    std::vector<Pending> pending_;
    uint64_t last_tick_ = 0, last_time_ = 0;  // of the last event whose delay was placed
    uint64_t end_tick_ = 0;
    int end_track_ = 0;
};

}  // namespace tvx::report
